// The plain functions over the one updater: made on first use, ticks forwarded on a change or
// once a second, the status line copied out, the quit hook run once.
#include "receiver/upkeep/updater_glue.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Checks the plain functions that share one updater for the whole process. A test installs a
// maker, the first call that needs the updater runs it, and later calls reach the same object.
// Setting a maker drops the updater made before, which keeps the tests apart. The counters are
// filled by the replaced operations.
struct Counts {
    int fetches = 0, at_quit = 0, made = 0;
};

// The fetch is counted but its callbacks are dropped, so a check that starts here stays under way.
std::unique_ptr<mw_updater> made_updater(Counts *c, bool available) {
    c->made++;
    mw_update_config cfg{};
    cfg.available = available;
    snprintf(cfg.build, sizeof cfg.build, "100");
    mw_updater_ops ops;
    ops.now = [] { return 1800000000.0; };
    ops.fetch = [c](const char *, const char *, uint64_t, mw_https_done, mw_https_progress) {
        c->fetches++;
    };
    ops.log = [](const char *) {};
    ops.install.install_ready_at_quit = [c](mw_updater *) { c->at_quit++; };
    return mw_updater_make(cfg, std::move(ops));
}

TEST(UpdaterGlue, MadeOnceAndUnavailableWithoutAMaker) {
    mw_updater_shared_set_maker(nullptr);
    EXPECT_EQ(mw_updater_available(), 0);
    mw_update_line line;
    // A leftover value, so that the clearing can be seen.
    line.state = 9;
    EXPECT_EQ(mw_updater_status_line(&line), 0);
    EXPECT_EQ(line.state, 0) << "the caller's line is cleared";
    EXPECT_EQ(mw_updater_mac_asked(), 0);

    Counts c;
    mw_updater_shared_set_maker([&] { return made_updater(&c, false); });
    EXPECT_EQ(mw_updater_available(), 0);
    EXPECT_EQ(mw_updater_available(), 0);
    EXPECT_EQ(c.made, 1);
    mw_updater_install_at_quit();
    EXPECT_EQ(c.at_quit, 0) << "nothing for an unavailable updater";
}

TEST(UpdaterGlue, TicksAreForwardedOnAChangeOrOnceASecond) {
    Counts c;
    mw_updater_shared_set_maker([&] { return made_updater(&c, true); });
    ASSERT_EQ(mw_updater_available(), 1);
    mw_updater *u = mw_updater_shared();
    mw_updater_tick(1, 0);
    EXPECT_TRUE(u->started);
    mw_updater_tick(0, 1);
    EXPECT_TRUE(u->busy) << "a change goes through at once";
    u->busy = false; // as if something else had moved it
    mw_updater_tick(0, 1);
    EXPECT_FALSE(u->busy) << "the same flags within a second are not forwarded";
    // A real wait: the updater's own clock stands still at one value, so the once-a-second limit
    // must run on another clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    mw_updater_tick(0, 1);
    EXPECT_TRUE(u->busy);

    EXPECT_EQ(mw_updater_mac_asked(), 2) << "a Mac is on the screen";
    mw_update_line line;
    EXPECT_EQ(mw_updater_status_line(&line), 0);
    mw_updater_tick(1, 0);
    EXPECT_EQ(c.fetches, 1) << "the Mac's ask starts the check once the screen is free";
    EXPECT_EQ(mw_updater_status_line(&line), MW_UPDATE_LINE_UPDATING);
    EXPECT_EQ(mw_updater_can_check(), 0) << "a check is under way";

    mw_updater_install_at_quit();
    mw_updater_install_at_quit();
    EXPECT_EQ(c.at_quit, 1);
    // The maker and the updater hold references to c, so they have to go before it does.
    mw_updater_shared_set_maker(nullptr);
}

} // namespace
