// The system-bus backend against a fake login manager on a private dbus-daemon: descriptors
// passed and released on close, SuspendWithFlags' flag, PrepareForSleep delivered, seat0's
// session and its properties, SetIdleHint and the user's runtime path.
#include "platform/logind/logind.h"
#include "tests/support/logindfake/fake_login1.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Notices arrive on the watch's thread while the test reads them, so both sides take the lock.
// True stands for the notice before a sleep and false for the one after it.
struct Seen {
    std::mutex lock;
    std::vector<bool> notices;
    static void fn(void *ctx, bool before) {
        auto *self = static_cast<Seen *>(ctx);
        std::lock_guard<std::mutex> hold(self->lock);
        self->notices.push_back(before);
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(lock);
        return notices.size();
    }
};

// Tries up to 500 times with 10 ms between tries, so it gives up after about 5 seconds plus
// whatever f itself takes.
template <typename F> bool eventually(F f) {
    for (int i = 0; i < 500; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(SystemBus, AgainstAFakeLoginManager) {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    dbustest::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "the private dbus-daemon did not start";
    logindfake::FakeLogin1 fake(bus.address());
    ASSERT_TRUE(fake.ready());
    // Has to be in place before the handle is opened. It is declared after the bus and the fake,
    // so it is undone before either of them goes.
    mwtest::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    mw_logind *l = mw_logind_open_system();
    ASSERT_NE(l, nullptr);

    mw_logind_session s{};
    ASSERT_EQ(mw_logind_active_session(l, "seat0", &s), 1);
    EXPECT_STREQ(s.id, "c1");
    EXPECT_EQ(s.uid, 1000u);
    EXPECT_STREQ(s.cls, "user");
    EXPECT_STREQ(s.type, "x11");
    EXPECT_STREQ(s.display, ":1");
    EXPECT_FALSE(s.remote);
    EXPECT_EQ(s.timestamp_us, 1700000000500000ull);
    EXPECT_TRUE(s.idle_hint);
    EXPECT_EQ(s.idle_since_monotonic_us, 123456789ull);
    EXPECT_TRUE(s.locked_hint);
    // An unknown seat is an error on this backend, whereas the model answers 0 for a seat with no
    // session.
    EXPECT_LT(mw_logind_active_session(l, "seat9", &s), 0);

    EXPECT_EQ(mw_logind_set_idle_hint(l, "c1", false), 0);
    EXPECT_EQ(fake.idle_hints(), std::vector<int>{0});
    EXPECT_LT(mw_logind_set_idle_hint(l, "c7", false), 0);

    char runtime[64];
    ASSERT_EQ(mw_logind_user_runtime_path(l, 1000, runtime, sizeof runtime), 0);
    EXPECT_STREQ(runtime, "/run/user/1000");
    EXPECT_LT(mw_logind_user_runtime_path(l, 1001, runtime, sizeof runtime), 0);

    int fd = mw_logind_inhibit(l, "sleep", "Marlowave Display", "test", "delay");
    ASSERT_GE(fd, 0);
    auto inh = fake.inhibitors();
    ASSERT_EQ(inh.size(), 1u);
    EXPECT_EQ(inh[0].first.what, "sleep");
    EXPECT_EQ(inh[0].first.mode, "delay");
    EXPECT_TRUE(inh[0].second);
    EXPECT_EQ(mw_logind_sleep_blocked(l), 0) << "a delay inhibitor blocks nothing";
    // "sleep" is second in the list and still has to be found.
    int block = mw_logind_inhibit(l, "idle:sleep", "another program", "test", "block");
    ASSERT_GE(block, 0);
    EXPECT_EQ(mw_logind_sleep_blocked(l), 1);
    {
        // report_pid is the process id the fake gives for its inhibitors. Set to this process, it
        // turns the same open blocker into one of our own, which must not count.
        std::lock_guard<std::mutex> hold(fake.lock);
        fake.report_pid = static_cast<uint32_t>(getpid());
    }
    EXPECT_EQ(mw_logind_sleep_blocked(l), 0) << "our own blocker is not another program's";
    {
        // Back to a foreign id, so the blocker counts again; otherwise the wait below would see 0
        // whether or not the close had released it.
        std::lock_guard<std::mutex> hold(fake.lock);
        fake.report_pid = 1;
    }
    close(block);
    EXPECT_TRUE(eventually([&] { return mw_logind_sleep_blocked(l) == 0; }));
    close(fd);
    // The fake keeps the entry after the release and only clears its flag, so index 0 is still the
    // delay inhibitor.
    EXPECT_TRUE(eventually([&] { return !fake.inhibitors()[0].second; }));

    Seen seen;
    int id = mw_logind_watch_sleep(l, Seen::fn, &seen);
    ASSERT_GT(id, 0);
    // The watch's own connection subscribes on its thread, possibly between the two signals of
    // one suspend: suspend again until a "before" followed by an "after" has come through.
    auto pair_seen = [&] {
        std::lock_guard<std::mutex> hold(seen.lock);
        // Written as i + 1 < size so that an empty list ends the loop at once. With {false, true,
        // false} the pair is found at i = 1, and the stray first notice does no harm.
        for (size_t i = 0; i + 1 < seen.notices.size(); ++i)
            if (seen.notices[i] && !seen.notices[i + 1]) return true;
        return false;
    };
    // Looks before suspending, so no further suspend is sent once a pair is there. The 40 ms give
    // the two signals time to cross the bus.
    bool delivered = eventually([&] {
        if (pair_seen()) return true;
        mw_logind_suspend(l, MW_LOGIND_ROOT_CHECK_INHIBITORS);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return pair_seen();
    });
    EXPECT_TRUE(delivered);
    for (uint64_t f : fake.suspend_flags())
        EXPECT_EQ(f, MW_LOGIND_ROOT_CHECK_INHIBITORS);
    // The watch is ended while seen still exists and before the handle it was made on is closed.
    mw_logind_unwatch_sleep(l, id);
    mw_logind_close(l);
}

TEST(SystemBus, NoBusIsNoHandle) {
    mwtest::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/mw-no-bus");
    // Failing to connect gives null at once, not a handle whose calls fail later.
    EXPECT_EQ(mw_logind_open_system(), nullptr);
}

} // namespace
