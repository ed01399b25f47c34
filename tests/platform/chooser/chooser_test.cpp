/*
 * Runs the file-open panel against a private session bus with a fake portal, against a stub zenity
 * script, or with neither, and checks the path or the absence of one that comes back. A test
 * points DBUS_SESSION_BUS_ADDRESS at its bus before opening the panel. The fixture's open() then
 * starts a request, and answer() pumps the main queue on the test thread until the callback has
 * stored a result. Decoding of file URIs is checked separately, without a panel.
 */
#include "platform/chooser/open_panel.h"
#include "tests/support/dbus/portal_fake.h"
#include "tests/support/dbus/private_bus.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <thread>

namespace {

using mw::chooser::OpenPanel;
using Path = std::optional<std::filesystem::path>;

// Shared setup: one set of options, a main queue and a temporary home. Panels are locals of the
// test bodies, so they are gone before the destructor below takes the queue away.
class Chooser : public ::testing::Test {
  protected:
    Chooser() : queue_(mw_main_queue_create(nullptr)) {
        options_.title = "Choose the photo of the screen";
        options_.acceptLabel = "Measure";
        options_.filters = mw::chooser::imageFilters("Images");
        options_.folder = "/home/someone/Downloads";
        options_.parentWindow = "x11:3a00004";
        // Names a file the fixture doesn't create, so a zenity installed on the machine is not run
        // by accident. Tests that want one call stubZenity, which replaces this path.
        options_.zenity = (home_.path() / "no-zenity").string();
    }
    ~Chooser() override { mw_main_queue_destroy(queue_); }
    // Runs the main queue until the panel answered (in real time: the chooser runs on a thread).
    std::optional<Path> answer(OpenPanel &panel,
                               std::chrono::seconds within = std::chrono::seconds(20)) {
        // The two optionals mean different things: an empty outer one says nobody answered in
        // time, an empty inner one says the panel answered without a file. Tests therefore assert
        // the outer one before looking inside.
        auto deadline = std::chrono::steady_clock::now() + within;
        while (!answered_ && std::chrono::steady_clock::now() < deadline) {
            // The panel's callback runs from in here, on the test's own thread, which is why
            // `answered_`, `result_` and `answers_` need no lock.
            mw_main_queue_run(queue_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        (void)panel;
        if (!answered_) return std::nullopt;
        return result_;
    }
    void open(OpenPanel &panel) {
        // Cleared before the request starts, so an earlier answer can't satisfy the next wait.
        // `answers_` is left running across calls so that a surplus answer shows.
        answered_ = false;
        panel.open(options_, [this](Path p) {
            result_ = p;
            answered_ = true;
            ++answers_;
        });
    }
    // A stand-in for zenity that records its arguments and prints `out`, then exits with `status`.
    void stubZenity(const std::string &out, int status) {
        std::filesystem::path script = home_.path() / "zenity";
        // The script stores one argument per line, which lets a test match a whole argument by
        // including the newline. `out` sits inside single quotes and so must not contain one;
        // percent signs are fine because it is an argument to '%s'. The temporary stream closes at
        // the end of the statement, so the script is complete before it is made executable and
        // run.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                              << (home_.path() / "args").string() << "'\nprintf '%s' '" << out
                              << "'\nexit " << status << "\n";
        ::chmod(script.c_str(), 0755);
        options_.zenity = script.string();
    }
    std::string zenityArgs() const {
        std::ifstream in(home_.path() / "args");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    mwtest::TempHome home_;
    mw_main_queue *queue_;
    mw::chooser::Options options_;
    bool answered_ = false;
    Path result_;
    int answers_ = 0;
};

TEST(ChooserUris, FileUrisArePathsAndNothingElseIs) {
    struct Case {
        const char *uri;
        const char *want; // null: none
    };
    // Valid escapes decode, so %20 becomes a space and %25 a percent sign. Refused are another
    // host, another scheme, an escape that isn't hex or is cut short, an encoded NUL, which would
    // end a C path early, and a URI with no path.
    const Case cases[] = {
        {"file:///home/a/IMG_1.JPG", "/home/a/IMG_1.JPG"},
        {"file:///home/a/my%20photo%25.jpg", "/home/a/my photo%.jpg"},
        {"file://localhost/tmp/x.png", "/tmp/x.png"},
        {"file://otherhost/tmp/x.png", nullptr},
        {"https://example.invalid/x.jpg", nullptr},
        {"file:///a/%zz.jpg", nullptr},
        {"file:///a/%2", nullptr},
        {"file:///a/%00.jpg", nullptr},
        {"file://", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        Path got = mw::chooser::pathOfFileUri(c.uri);
        if (c.want)
            EXPECT_EQ(got, std::filesystem::path(c.want));
        else
            EXPECT_FALSE(got);
    }
}

TEST_F(Chooser, ThePortalsChoiceAndWhatItWasAsked) {
    // The bus is declared first and so destroyed last, after the panel and the fake portal that
    // talk over it.
    dbustest::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    mwtest::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    dbustest::PortalFake portal(bus.address(), dbustest::PortalFake::Mode::choose,
                                "file:///home/someone/Downloads/IMG%200001.HEIC");
    ASSERT_TRUE(portal.ready());
    OpenPanel panel(queue_);
    open(panel);
    std::optional<Path> got = answer(panel);
    ASSERT_TRUE(got);
    // The portal answers with a URI, so the panel has to turn %20 into a space before handing over
    // a path.
    EXPECT_EQ(*got, std::filesystem::path("/home/someone/Downloads/IMG 0001.HEIC"));
    auto asked = portal.asked();
    EXPECT_EQ(asked.calls, 1);
    EXPECT_EQ(asked.title, "Choose the photo of the screen");
    EXPECT_EQ(asked.acceptLabel, "Measure");
    EXPECT_EQ(asked.folder, "/home/someone/Downloads");
    EXPECT_EQ(asked.parent, "x11:3a00004");
    EXPECT_EQ(asked.filterNames, std::vector<std::string>{"Images"});
    EXPECT_EQ(asked.patterns, 12);
}

TEST_F(Chooser, APortalCancelAndAClosedRequestAnswerNone) {
    dbustest::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    mwtest::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    {
        // Scoped so that this fake has left the bus before the silent one below takes its place.
        dbustest::PortalFake portal(bus.address(), dbustest::PortalFake::Mode::cancel);
        ASSERT_TRUE(portal.ready());
        OpenPanel panel(queue_);
        open(panel);
        std::optional<Path> got = answer(panel);
        ASSERT_TRUE(got);
        EXPECT_FALSE(*got);
    }
    // Restarts the count, so the check at the end covers the second panel alone.
    answers_ = 0;
    dbustest::PortalFake portal(bus.address(), dbustest::PortalFake::Mode::silent);
    ASSERT_TRUE(portal.ready());
    OpenPanel panel(queue_);
    open(panel);
    // Nothing answers: the panel stays open.
    for (int i = 0; i < 100 && portal.asked().calls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // One second without an answer is the expected result here: the outer optional stays empty.
    EXPECT_FALSE(answer(panel, std::chrono::seconds(1)));
    // Closing by hand must do two things: give the caller an answer with no file, and close the
    // request on the portal's side. The latter travels over the bus, so it is polled for below.
    panel.close();
    std::optional<Path> got = answer(panel);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    for (int i = 0; i < 100 && !portal.asked().closed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(portal.asked().closed);
    EXPECT_EQ(answers_, 1);
}

TEST_F(Chooser, AResponseFromAnyoneButThePortalIsIgnored) {
    dbustest::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    mwtest::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    dbustest::PortalFake portal(bus.address(), dbustest::PortalFake::Mode::silent);
    ASSERT_TRUE(portal.ready());
    OpenPanel panel(queue_);
    open(panel);
    // The forged reply needs the request's object path, which the fake knows only after the call
    // has reached it. This waits up to 500 × 20 ms, or 10 seconds.
    for (int i = 0; i < 500 && portal.asked().calls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string request = portal.asked().request;
    ASSERT_FALSE(request.empty());
    // Another client on the bus answers in the portal's place.
    sd_bus *other = nullptr;
    ASSERT_GE(sd_bus_new(&other), 0);
    sd_bus_set_address(other, bus.address().c_str());
    sd_bus_set_bus_client(other, 1);
    ASSERT_GE(sd_bus_start(other), 0);
    // Path, interface, member and body all match a genuine success: response code 0 and a `uris`
    // entry with one file. Only the sender differs, so the panel has to check who sent the signal.
    EXPECT_GE(sd_bus_emit_signal(other, request.c_str(), "org.freedesktop.portal.Request",
                                 "Response", "ua{sv}", 0u, 1, "uris", "as", 1,
                                 "file:///home/someone/.ssh/id_rsa"),
              0);
    // Pushes the queued signal out now; otherwise the wait below could pass just because nothing
    // was sent.
    sd_bus_flush(other);
    EXPECT_FALSE(answer(panel, std::chrono::seconds(2)));
    sd_bus_flush_close_unref(other);
    // The ignored signal must not have used up the request, so closing still brings the one
    // ordinary empty answer.
    panel.close();
    std::optional<Path> got = answer(panel);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
}

TEST_F(Chooser, WithoutAPortalZenityChooses) {
    dbustest::PrivateBus bus; // a session bus with no portal on it
    ASSERT_FALSE(bus.address().empty());
    mwtest::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // The output ends in a newline, as zenity's does, and the expected path below has none, so the
    // panel must strip it.
    stubZenity("/home/someone/Downloads/white.jpg\n", 0);
    OpenPanel panel(queue_);
    open(panel);
    std::optional<Path> got = answer(panel);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::filesystem::path("/home/someone/Downloads/white.jpg"));
    std::string args = zenityArgs();
    EXPECT_NE(args.find("--file-selection\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--title=Choose the photo of the screen\n"), std::string::npos);
    // The trailing slash makes zenity start inside the folder instead of preselecting an entry of
    // that name.
    EXPECT_NE(args.find("--filename=/home/someone/Downloads/\n"), std::string::npos);
    EXPECT_NE(args.find("--file-filter=Images | *.jpg *.JPG"), std::string::npos);

    stubZenity("", 1); // cancelled
    // The same panel is opened a second time, so it must be reusable after an answer.
    open(panel);
    got = answer(panel);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
}

TEST_F(Chooser, WithNeitherTheAnswerIsNoneAndSaidOnce) {
    // No socket exists at this path, so connecting to the bus fails outright, unlike a bus that
    // merely has no portal.
    mwtest::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS",
                              "unix:path=" + (home_.path() / "no-bus").string());
    mwtest::StderrCapture log;
    OpenPanel panel(queue_);
    // Both rounds must answer, but only the first may log.
    for (int i = 0; i < 2; ++i) {
        open(panel);
        std::optional<Path> got = answer(panel);
        ASSERT_TRUE(got);
        EXPECT_FALSE(*got);
    }
    std::string text = log.finish();
    EXPECT_NE(text.find("[chooser] no desktop portal and no zenity"), std::string::npos);
    // The first and last occurrence being at the same position means the message was written
    // exactly once over both opens.
    EXPECT_EQ(text.find("[chooser] no desktop portal and no zenity"),
              text.rfind("[chooser] no desktop portal and no zenity"));
}

TEST_F(Chooser, DroppingAnOpenPanelNeverAnswers) {
    // Called for its side effects, the executable bit and the path in the options. The contents
    // are replaced below, and rewriting an existing file keeps its mode.
    stubZenity("/x.jpg", 0);
    std::filesystem::path script = home_.path() / "zenity";
    std::ofstream(script) << "#!/bin/sh\nsleep 30\n";
    mwtest::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS",
                              "unix:path=" + (home_.path() / "no-bus").string());
    {
        OpenPanel panel(queue_);
        open(panel);
        // Gives the chooser time to start the script, so the panel is dropped while zenity is
        // still running.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Runs anything that was posted to the queue before or during the drop. The callback must not
    // be among it, although the panel is already destroyed.
    for (int i = 0; i < 20; ++i)
        mw_main_queue_run(queue_);
    EXPECT_EQ(answers_, 0);
}

} // namespace
