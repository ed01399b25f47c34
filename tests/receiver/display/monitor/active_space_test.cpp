// The forward gate's cache on a modelled screen and window list: when it answers fresh, when it
// keeps its answer, and that any change reads closed until the next poll.
#include "receiver/display/monitor/active_space.h"

#include "platform/display/window_list.h"
#include "platform/screen/screen.h"
#include "receiver/display/monitor/display_monitor.h"
#include "receiver/display/monitor/picture_window_find.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

namespace {

// This process's one window, 800 × 600.
int one_window(void *, mw_window_info *out, int max, int *, int *) {
    if (max < 1) return 0;
    out[0] = mw_window_info{};
    out[0].pid = static_cast<int>(getpid());
    out[0].width = 800;
    out[0].height = 600;
    out[0].window = 42;
    out[0].viewable = 1;
    return 1;
}

class MonitorActiveSpace : public ::testing::Test {
  protected:
    void SetUp() override {
        mw_display_monitor_reset();
        screen_ = mw_screen_model_install();
        mw_window_list_use(one_window, nullptr);
    }
    void TearDown() override {
        mw_display_monitor_reset();
        mw_window_list_use(nullptr, nullptr);
        mw_screen_use(nullptr);
    }
    void desktop_changes() {
        mw_screen_event e{};
        e.kind = MW_SCREEN_EVENT_DESKTOP;
        ASSERT_EQ(mw_screen_model_push(&e), 0);
        mw_display_monitor_drain();
    }
    mw_screen_model *screen_ = nullptr;
};

TEST_F(MonitorActiveSpace, OffEveryPollAnswersFresh) {
    screen_->on_active_space = 1;
    mw_active_space_poll();
    EXPECT_EQ(mw_active_space_cached(), 1);
    screen_->on_active_space = 0;
    mw_active_space_poll();
    EXPECT_EQ(mw_active_space_cached(), 0);
}

TEST_F(MonitorActiveSpace, OnAChangeReadsClosedUntilTheNextPollEvenOnTheActiveDesktop) {
    mw_active_space_cache_enable(1);
    EXPECT_EQ(mw_active_space_cached(), 0) << "stale from the start";
    mw_active_space_poll();
    EXPECT_EQ(mw_active_space_cached(), 1);

    screen_->on_active_space = 0;
    mw_active_space_poll();
    EXPECT_EQ(mw_active_space_cached(), 1) << "nothing changed that the cache heard of";

    desktop_changes();
    EXPECT_EQ(mw_active_space_cached(), 0);
    mw_active_space_poll();
    EXPECT_EQ(mw_active_space_cached(), 0);

    screen_->on_active_space = 1;
    desktop_changes();
    EXPECT_EQ(mw_active_space_cached(), 0) << "closed until the next poll";
    mw_active_space_poll();
    EXPECT_EQ(mw_active_space_cached(), 1);
}

TEST_F(MonitorActiveSpace, WithoutAPictureWindowTheGateIsOpen) {
    mw_window_list_use([](void *, mw_window_info *, int, int *, int *) { return 0; }, nullptr);
    screen_->on_active_space = 0;
    EXPECT_EQ(mw_picture_window_on_active_space(), 1);
}

TEST(MonitorPick, TheLargestOfThisProcessAtLeast40000AndNeverTheCover) {
    auto win = [](int pid, int w, int h, int override_redirect = 0) {
        mw_window_info i{};
        i.pid = pid;
        i.width = w;
        i.height = h;
        i.override_redirect = override_redirect;
        return i;
    };
    struct Case {
        const char *what;
        std::vector<mw_window_info> list;
        int picked;
    };
    const Case cases[] = {
        {"199 x 200 is too small", {win(7, 199, 200)}, -1},
        {"200 x 200 is enough", {win(7, 199, 200), win(7, 200, 200)}, 1},
        {"the cover is never taken", {win(7, 2560, 1440, 1), win(7, 400, 300)}, 1},
        {"another process's window is not ours", {win(8, 2560, 1440), win(7, 300, 200)}, 1},
        {"the largest wins", {win(7, 300, 200), win(7, 800, 600), win(7, 640, 480)}, 1},
        {"nothing at all", {}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mw_picture_window_pick(c.list.data(), static_cast<int>(c.list.size()), 7),
                  c.picked);
    }
}

TEST(MonitorShieldLevel, JustAboveTheStatusLevelAndBelowPopUpMenus) {
    EXPECT_EQ(mw_shield_level_for(25, 101), 26);
    EXPECT_EQ(mw_shield_level_for(25, 26), 25);
    EXPECT_EQ(mw_shield_level_for(100, 101), 100);
}

} // namespace
