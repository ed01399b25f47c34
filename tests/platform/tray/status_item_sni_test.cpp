// The live tray item on a private session bus against the watcher stand-in: registration,
// properties, the New* signals, clicks, the watcher coming and going, and watchers that err or
// never answer.
#include "platform/tray/status_item_sni.h"
#include "tests/support/dbus/private_bus.h"
#include "tests/support/dbus/sni_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using dbustest::SniWatcher;

// Builds a square of one colour, four bytes a pixel with alpha first: side 22 gives 22 * 22 * 4 =
// 1936 bytes.
mw::TrayPixmap solid(int side, uint8_t alpha, uint8_t red) {
    mw::TrayPixmap p;
    p.width = p.height = side;
    for (int i = 0; i < side * side; ++i)
        p.argb.insert(p.argb.end(), {alpha, red, 0, 0});
    return p;
}

// Gives each test its own session bus. Items and watchers are locals of the test bodies, so they
// are gone before the fixture's members, which their callbacks and connections use.
class TrayItem : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the bodies may take a working
        // bus for granted.
        if (access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs dbus)";
        bus_ = std::make_unique<dbustest::PrivateBus>("", dbustest::BusKind::session);
        if (bus_->address().empty()) GTEST_SKIP() << "the private dbus-daemon did not start";
    }

    const std::string &address() const { return bus_->address(); }

    // The callback is set only after construction, so hostChanges sees just what the item hands
    // over later, from its serving loop. It captures the fixture, which the item must not outlive.
    std::unique_ptr<mw::SniStatusItem> makeItem(int callTimeoutMs = 2000) {
        mw::SniOptions o;
        o.busAddress = address();
        o.callTimeoutMs = callTimeoutMs;
        auto item = std::make_unique<mw::SniStatusItem>(o);
        EXPECT_EQ(item->error(), "");
        item->onHostChanged = [this](bool available) { hostChanges.push_back(available); };
        return item;
    }

    // Serves the item as the app's loop does until done() holds (at most 20 s: a loaded
    // machine is slow, never wrong).
    bool pump(mw::StatusItem &item, const std::function<bool()> &done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            int wait = item.timeoutMs();
            // A negative timeout means the item has no deadline. The wait is held to 20 ms because
            // done() often looks at the watcher, whose state can change without waking the item's
            // descriptor.
            if (wait < 0 || wait > 20) wait = 20;
            pollfd p{item.fd(), item.events(), 0};
            // Without a descriptor poll gets an empty set and merely sleeps for the wait.
            poll(&p, p.fd >= 0 ? 1 : 0, wait);
            // Runs after a timeout too, not only when the descriptor is ready, so that the item
            // can act on its own deadlines.
            item.process();
        }
        return true;
    }

    // Each answer the item gave about the host, in order, so tests can check that none is missing
    // or repeated.
    std::vector<bool> hostChanges;

  private:
    std::unique_ptr<dbustest::PrivateBus> bus_;
};

TEST_F(TrayItem, RegistersAndServesItsProperties) {
    SniWatcher watcher(address());
    ASSERT_TRUE(watcher.ready());
    auto item = makeItem();
    item->setIcon({solid(22, 255, 200), solid(44, 128, 255)});
    item->setToolTip("CorVex", "Correcting the edges");
    EXPECT_FALSE(item->hostKnown());
    // Both conditions are needed: the item can know its host before the watcher has read the
    // properties that are checked below.
    ASSERT_TRUE(pump(*item, [&] { return item->hostKnown() && watcher.item().reads > 0; }));
    EXPECT_TRUE(item->hostAvailable());
    EXPECT_EQ(hostChanges, std::vector<bool>{true});

    const auto regs = watcher.registrations();
    ASSERT_EQ(regs.size(), 1u);
    // The service the item names and the connection the call came from must be the same bus name.
    EXPECT_EQ(regs[0].service, item->busName());
    EXPECT_EQ(regs[0].sender, item->busName());

    const auto view = watcher.item();
    EXPECT_EQ(view.text.at("Category"), "ApplicationStatus");
    EXPECT_EQ(view.text.at("Id"), "corvex");
    EXPECT_EQ(view.text.at("Title"), "CorVex");
    EXPECT_EQ(view.text.at("Status"), "Active");
    // The item exports no menu and says it is not one, so a right click arrives as a ContextMenu
    // call instead.
    EXPECT_EQ(view.text.at("Menu"), "/NO_DBUSMENU");
    EXPECT_FALSE(view.itemIsMenu);
    EXPECT_EQ(view.toolTipTitle, "CorVex");
    EXPECT_EQ(view.toolTipDescription, "Correcting the edges");
    ASSERT_EQ(view.icon.size(), 2u);
    EXPECT_EQ(view.icon[0].width, 22);
    EXPECT_EQ(view.icon[1].height, 44);
    // The pixels cross the bus byte for byte in the order solid() wrote them, alpha first.
    EXPECT_EQ(view.icon[1].bytes, solid(44, 128, 255).argb);
}

TEST_F(TrayItem, ChangesAreSignalledAndReadAgain) {
    SniWatcher watcher(address());
    ASSERT_TRUE(watcher.ready());
    auto item = makeItem();
    item->setIcon({solid(22, 255, 10)});
    ASSERT_TRUE(pump(*item, [&] { return watcher.item().reads > 0; }));
    // Later counts are taken relative to this one, since the first icon may already have been
    // signalled.
    const int icons = watcher.signals("NewIcon");

    // Drawn disabled: the same icon at half alpha, and a malformed size left out.
    mw::TrayPixmap broken = solid(22, 255, 10);
    // One byte short: 1935 bytes where a side of 22 needs 1936.
    broken.argb.pop_back();
    item->setIcon({solid(22, 128, 10), broken});
    ASSERT_TRUE(pump(*item, [&] {
        auto v = watcher.item();
        // The signal carries no icon, so its count alone would not show that the new pixels were
        // fetched. The second read must hold one size, whose first byte is the alpha of 128.
        return watcher.signals("NewIcon") == icons + 1 && v.icon.size() == 1 &&
               v.icon[0].bytes[0] == 128;
    }));
    item->setTitle("CorVex (resting)");
    item->setStatus(mw::TrayStatus::passive);
    ASSERT_TRUE(pump(*item, [&] {
        auto v = watcher.item();
        return watcher.signals("NewTitle") >= 1 && watcher.signals("NewStatus") >= 1 &&
               v.text["Title"] == "CorVex (resting)" && v.text["Status"] == "Passive";
    }));
    // Changing the title and the status must not announce the icon again.
    EXPECT_EQ(watcher.signals("NewIcon"), icons + 1);
}

TEST_F(TrayItem, ClicksReachTheAppWithTheirPoints) {
    SniWatcher watcher(address());
    ASSERT_TRUE(watcher.ready());
    auto item = makeItem();
    std::vector<std::string> clicks;
    item->onActivate = [&](int x, int y) {
        clicks.push_back("left " + std::to_string(x) + "," + std::to_string(y));
    };
    item->onContextMenu = [&](int x, int y) {
        clicks.push_back("right " + std::to_string(x) + "," + std::to_string(y));
    };
    ASSERT_TRUE(pump(*item, [&] { return item->hostKnown(); }));
    watcher.click("Activate", 1800, 12);
    watcher.click("SecondaryActivate", 5, 5);
    // Coordinates are signed and pass through unchanged, including a negative one and the largest
    // 32-bit value.
    watcher.click("ContextMenu", -3, 2147483647);
    // Three replies but two clicks: SecondaryActivate is answered, so the caller is not left
    // waiting, yet it reaches neither callback.
    ASSERT_TRUE(pump(*item, [&] { return clicks.size() == 2 && watcher.clickReplies() == 3; }));
    EXPECT_EQ(clicks, (std::vector<std::string>{"left 1800,12", "right -3,2147483647"}));
}

TEST_F(TrayItem, TheAppMayDropTheItemFromAClick) {
    SniWatcher watcher(address());
    ASSERT_TRUE(watcher.ready());
    auto item = makeItem();
    ASSERT_TRUE(pump(*item, [&] { return item->hostKnown(); }));
    // Stays usable only while item is set. The loop below tests item before each pass and does not
    // touch raw once the callback has dropped it.
    mw::SniStatusItem *raw = item.get();
    int clicks = 0;
    item->onActivate = [&](int, int) {
        // Counted before the reset, because destroying the item can also destroy the function that
        // is running; nothing of the closure may be used after it.
        ++clicks;
        item.reset();
    };
    watcher.click("Activate", 1, 1);
    // A second click may already be queued when the first one deletes the item. It must not be
    // delivered, hence the count of 1.
    watcher.click("Activate", 2, 2);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (item && std::chrono::steady_clock::now() < end) {
        pollfd p{raw->fd(), raw->events(), 0};
        poll(&p, 1, 20);
        // The item is destroyed inside this call, so process() must not touch its members after a
        // callback that dropped it.
        raw->process();
    }
    EXPECT_FALSE(item);
    EXPECT_EQ(clicks, 1);
}

TEST_F(TrayItem, RegistersAgainWhenTheWatcherComesBack) {
    SniWatcher watcher(address());
    ASSERT_TRUE(watcher.ready());
    auto item = makeItem();
    ASSERT_TRUE(pump(*item, [&] { return item->hostAvailable(); }));
    watcher.stop();
    // The loss has to be noticed before the watcher starts again, or the false in the middle of
    // hostChanges could be missing.
    ASSERT_TRUE(pump(*item, [&] { return !item->hostAvailable(); }));
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(pump(*item, [&] {
        // The watcher keeps its list over stop and start, so 2 means the first registration and
        // one more after the return.
        return item->hostAvailable() && watcher.registrations().size() == 2 &&
               watcher.item().reads > 0;
    }));
    EXPECT_EQ(watcher.registrations()[1].service, item->busName());
    EXPECT_EQ(hostChanges, (std::vector<bool>{true, false, true}));
}

TEST_F(TrayItem, NoWatcherIsNoHostUntilOneStarts) {
    auto item = makeItem();
    // Known and available are separate: with no watcher on the bus the question is settled, and
    // the answer is no.
    ASSERT_TRUE(pump(*item, [&] { return item->hostKnown(); }));
    EXPECT_FALSE(item->hostAvailable());
    EXPECT_EQ(hostChanges, std::vector<bool>{false});
    // The test only starts the watcher; the item has to notice the new name on the bus and
    // register by itself.
    SniWatcher watcher(address());
    ASSERT_TRUE(watcher.ready());
    ASSERT_TRUE(pump(*item, [&] { return item->hostAvailable(); }));
    EXPECT_EQ(watcher.registrations().size(), 1u);
    EXPECT_EQ(hostChanges, (std::vector<bool>{false, true}));
}

TEST_F(TrayItem, AWatcherWithoutHostIsNoHostUntilOneRegisters) {
    SniWatcher watcher(address(), false);
    ASSERT_TRUE(watcher.ready());
    auto item = makeItem();
    ASSERT_TRUE(pump(*item, [&] { return item->hostKnown(); }));
    EXPECT_FALSE(item->hostAvailable());
    // The item registers even though no host is there, so it is already listed when one arrives.
    EXPECT_EQ(watcher.registrations().size(), 1u);
    watcher.setHostRegistered(true);
    ASSERT_TRUE(pump(*item, [&] { return item->hostAvailable(); }));
    watcher.setHostRegistered(false);
    ASSERT_TRUE(pump(*item, [&] { return !item->hostAvailable(); }));
    EXPECT_EQ(hostChanges, (std::vector<bool>{false, true, false}));
}

TEST_F(TrayItem, ErringOrSilentWatchersCountAsNone) {
    for (auto mode : {SniWatcher::Mode::erring, SniWatcher::Mode::silent}) {
        // The list belongs to the fixture and would still hold the first mode's answer in the
        // second round.
        hostChanges.clear();
        SniWatcher watcher(address(), true, mode);
        ASSERT_TRUE(watcher.ready());
        // A short call timeout, since the silent watcher is given up only when it runs out.
        auto item = makeItem(300);
        ASSERT_TRUE(item->settle(20000));
        EXPECT_FALSE(item->hostAvailable());
        EXPECT_EQ(hostChanges, std::vector<bool>{false});
        EXPECT_EQ(watcher.registrations().size(), 1u);
    }
}

TEST_F(TrayItem, AWatcherThatRefusedTheItemGetsItAgainWhenAHostArrives) {
    SniWatcher watcher(address(), false, SniWatcher::Mode::erring);
    ASSERT_TRUE(watcher.ready());
    auto item = makeItem();
    ASSERT_TRUE(item->settle(20000));
    EXPECT_FALSE(item->hostAvailable());
    // The mode changes before the host is announced: the announcement makes the item try again,
    // and that attempt must meet a watcher that answers.
    watcher.setMode(SniWatcher::Mode::answering);
    watcher.setHostRegistered(true);
    ASSERT_TRUE(pump(*item, [&] { return item->hostAvailable(); }));
    // The refused attempt counts as the first registration, the repeated one as the second.
    EXPECT_EQ(watcher.registrations().size(), 2u);
}

TEST_F(TrayItem, AWatcherThatRegistersButErrsOnTheHostQuestionIsNone) {
    SniWatcher watcher(address());
    ASSERT_TRUE(watcher.ready());
    auto item = makeItem();
    ASSERT_TRUE(pump(*item, [&] { return item->hostAvailable(); }));
    watcher.setMode(SniWatcher::Mode::erring);
    watcher.setHostRegistered(false); // the notice makes the item ask, and the answer is an error
    // The watcher now does have a host, but the item goes by the reply to its question, not by the
    // notice, and an error counts as none.
    watcher.setHostRegistered(true);
    ASSERT_TRUE(pump(*item, [&] { return !item->hostAvailable(); }));
}

TEST(TrayItemWithoutBus, IsInertAndSaysWhy) {
    mw::SniOptions o;
    o.busAddress = "unix:path=/nonexistent/mw-tray-test-bus";
    mw::SniStatusItem item(o);
    EXPECT_NE(item.error(), "");
    EXPECT_TRUE(item.hostKnown());
    EXPECT_FALSE(item.hostAvailable());
    EXPECT_EQ(item.fd(), -1);
    bool told = false;
    // told turns true only if the callback runs and reports that no host is available.
    item.onHostChanged = [&](bool available) { told = !available; };
    // The answer is handed over at the first pass, once the app has set its callbacks.
    EXPECT_EQ(item.timeoutMs(), 0);
    // Setters are still accepted on an item without a bus, so the app needs no special case.
    item.setIcon({solid(22, 255, 0)});
    item.process();
    EXPECT_TRUE(told);
    // Once the answer is delivered nothing is pending, so there is no deadline left and settle
    // returns true at once.
    EXPECT_EQ(item.timeoutMs(), -1);
    EXPECT_TRUE(item.settle(10));
}

TEST(TrayItemWithoutBus, ASilentBusIsNoBusOnceTheCallTimeoutPassed) {
    // A socket that takes the connection and never says a word: the item gives up on it after its
    // call timeout, not after the bus library's own minute and a half of handshake.
    char dir[] = "/tmp/mw-tray-silent-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/bus";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The bound keeps the path and its terminator inside sun_path; at 30 characters this one fits
    // whole.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // There is no accept: the kernel completes connections into the backlog, so connecting
    // succeeds while nobody ever replies.
    ASSERT_EQ(listen(fd, 4), 0);
    mw::SniOptions o;
    o.busAddress = "unix:path=" + path;
    o.callTimeoutMs = 300;
    {
        mw::SniStatusItem item(o);
        // The error is there straight after construction, so the constructor itself waits out the
        // 300 ms.
        EXPECT_NE(item.error().find("did not answer"), std::string::npos) << item.error();
        EXPECT_TRUE(item.hostKnown());
        EXPECT_FALSE(item.hostAvailable());
        EXPECT_EQ(item.fd(), -1);
    }
    // The item's own scope has ended, so its connection is gone before the socket closes. The file
    // is unlinked before rmdir, which removes only an empty folder.
    close(fd);
    unlink(path.c_str());
    rmdir(dir);
}

} // namespace
