// The system-bus backend's idle blockers and session Active notices against python3-dbusmock's
// login manager template on a private bus: ListInhibitors read for another program's "idle"
// block, and PropertiesChanged of a session's Active delivered on the watch thread.
#include "platform/logind/logind.h"
#include "tests/platform/logind/active_seen.h"
#include "tests/support/dbus/private_bus.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using mwtest::eventually;

using Seen = logindtest::ActiveSeen;

// Each test gets its own bus, mocked login manager and handle. The order in SetUp matters: the
// mock needs the bus address, the session needs the mock, and the handle needs the environment to
// point at the bus.
class MockLogind : public testing::Test {
  protected:
    void SetUp() override {
        const std::string why = dbustest::MockTemplate::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "dbus-daemon is not installed";
        bus_ = std::make_unique<dbustest::PrivateBus>();
        if (bus_->address().empty()) GTEST_SKIP() << "the private dbus-daemon did not start";
        mock_ = std::make_unique<dbustest::MockTemplate>(bus_->address(), "logind",
                                                         "org.freedesktop.login1");
        ASSERT_TRUE(mock_->ready());
        // The session is added through the mock's own control interface and has to exist before a
        // test can watch it or change its Active property.
        ASSERT_EQ(python("o = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1')\n"
                         "o.AddSession('c1', 'seat0', dbus.UInt32(1000), 'user', True,\n"
                         "             dbus_interface='org.freedesktop.DBus.Mock')\n"),
                  0);
        // Set before the handle is opened, since that is how the system bus address is found. It
        // stays set for the whole test, so a connection made later reaches the private bus too.
        env_ = std::make_unique<mwtest::ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
        l_ = mw_logind_open_system();
        ASSERT_NE(l_, nullptr);
    }
    // This runs even when SetUp skipped or failed part of the way, so the handle may still be
    // null. The handle is closed while its bus is alive, and the mock goes before the bus it is
    // connected to.
    void TearDown() override {
        if (l_) mw_logind_close(l_);
        mock_.reset();
        bus_.reset();
    }
    int python(const std::string &code) { return dbustest::run_python(bus_->address(), code); }
    // UpdateProperties on the mock stores the value and also emits PropertiesChanged, which is the
    // signal the watch waits for. The flag is spelled as a Python literal because it is pasted
    // into the script.
    int setActive(bool on) {
        return python(std::string("o = bus.get_object('org.freedesktop.login1', "
                                  "'/org/freedesktop/login1/session/c1')\n"
                                  "o.UpdateProperties('org.freedesktop.login1.Session', "
                                  "{'Active': ") +
                      (on ? "True" : "False") + "}, dbus_interface='org.freedesktop.DBus.Mock')\n");
    }

    std::unique_ptr<dbustest::PrivateBus> bus_;
    std::unique_ptr<dbustest::MockTemplate> mock_;
    // Not reset in TearDown, so the old address comes back only when the fixture itself is
    // destroyed, after the handle is closed.
    std::unique_ptr<mwtest::ScopedEnv> env_;
    mw_logind *l_ = nullptr;
};

// The template gives every inhibitor a pid of its own, so ours stand for another program's.
TEST_F(MockLogind, AnotherProgramsIdleBlockIsAHold) {
    EXPECT_EQ(mw_logind_idle_blocked(l_), 0);
    // These two stay open until the end, so the later change from 0 to 1 and back can only be the
    // work of the "sleep:idle" blocker.
    int delay = mw_logind_inhibit(l_, "idle", "player", "film", "delay");
    int sleep = mw_logind_inhibit(l_, "sleep", "player", "film", "block");
    ASSERT_GE(delay, 0);
    ASSERT_GE(sleep, 0);
    EXPECT_EQ(mw_logind_idle_blocked(l_), 0) << "a delay, and a sleep block";
    // The first argument is a colon-separated list, and "idle" counts even when it is not the
    // first entry.
    int idle = mw_logind_inhibit(l_, "sleep:idle", "player", "film", "block");
    ASSERT_GE(idle, 0);
    EXPECT_EQ(mw_logind_idle_blocked(l_), 1);
    close(idle);
    // Closing the descriptor is the release, but the login manager learns of it in its own time,
    // so the answer is polled.
    EXPECT_TRUE(eventually([&] { return mw_logind_idle_blocked(l_) == 0; }));
    close(delay);
    close(sleep);
}

TEST_F(MockLogind, ASessionLeftActiveIsTold) {
    // The "auto" watch has to land on c1, the session setActive changes, so the variable names it
    // first.
    mwtest::ScopedEnv own("XDG_SESSION_ID", std::string("c1"));
    Seen seen;
    const int id = mw_logind_watch_active(l_, "auto", Seen::fn, &seen);
    ASSERT_GT(id, 0);
    EXPECT_LT(mw_logind_watch_active(l_, "", Seen::fn, &seen), 0);
    // The watch thread subscribes on its own connection: change the property until a change
    // has come through.
    bool on = true;
    // Each try flips the value, starting with False, so every call is a real change. A watch that
    // subscribes late and misses the first False gets another two tries later.
    EXPECT_TRUE(eventually([&] {
        on = !on;
        EXPECT_EQ(setActive(on), 0);
        return seen.has(false);
    }));
    EXPECT_TRUE(eventually([&] {
        setActive(true);
        return seen.has(true);
    }));
    // The watch holds the address of seen, a local, so it has to end before this function returns.
    mw_logind_unwatch_active(l_, id);
}

} // namespace
