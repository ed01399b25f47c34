// The display monitor on a private Xvfb: finding the picture window among this process's real
// windows, a window covering it, the shield, bringing it to the front; without a window manager
// (one desktop) and with a private openbox (desktops switched with xdotool).
#include "receiver/display/monitor/display_monitor.h"

#include "platform/clock/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/power/console.h"
#include "platform/screen/screen.h"
#include "receiver/base/input_log.h"
#include "receiver/display/monitor/active_space.h"
#include "receiver/display/monitor/picture_window_find.h"
#include "tests/receiver/display/monitor/x_test_windows.h"
#include "tests/support/scoped_env.h"
#include "tests/support/xcapture/x_capture.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kW = 640, kH = 400;
constexpr uint32_t kPicture = 0x2060A0, kOther = 0xC04020;

// The input log's text from `mark` (its length before) on.
size_t input_log_mark() {
    std::vector<char> buf(MW_INPUT_RING_SIZE + 1);
    return mw_input_log_copy(buf.data(), buf.size());
}
std::string input_log_since(size_t mark) {
    std::vector<char> buf(MW_INPUT_RING_SIZE + 1);
    const size_t n = mw_input_log_copy(buf.data(), buf.size());
    return n > mark ? std::string(buf.data() + mark, n - mark) : std::string();
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Drains the screen's events until `done` (bounded): the server's answers come in their time.
bool drained_until(const std::function<bool()> &done, int bound_ms = 5000) {
    return mwtest::wait_until(
        [&] {
            mw_display_monitor_drain();
            return done();
        },
        bound_ms);
}

class MonitorX : public ::testing::Test {
  protected:
    void SetUp() override {
        mwtest::XvfbServer &server = mwtest::monitor_test_server();
        if (!server.started()) GTEST_SKIP() << server.error();
        mw_screen_use(nullptr);
        mw_display_monitor_reset();
        windows_ = std::make_unique<mwtest::XTestWindows>();
        ASSERT_TRUE(windows_->open());
    }
    void TearDown() override {
        mw_display_monitor_shield(0);
        mw_display_monitor_reset();
        windows_.reset();
    }
    std::unique_ptr<mwtest::XTestWindows> windows_;
};

TEST_F(MonitorX, WithoutAWindowTheGateIsOpenAndTheShieldChangesNoLevel) {
    const size_t mark = input_log_mark();
    EXPECT_EQ(mw_picture_window_on_active_space(), 1);
    EXPECT_NE(input_log_since(mark).find("[input] forward-gate on_active_space=1 (window=none "
                                         "area=0 collectionBehavior=0x0 windows=0)\n"),
              std::string::npos)
        << input_log_since(mark);
    mw_display_monitor_shield(1);
    EXPECT_EQ(mw_display_monitor_shield_level(), 26);
    EXPECT_EQ(mw_picture_window_covered(), 0);
    EXPECT_STREQ(mw_picture_window_unseen_reason(), "hidden or minimised");
}

TEST_F(MonitorX, TheLargestWindowOfThisProcessOfAtLeast40000Pixels) {
    struct Win {
        int w, h;
        bool cover;
        long pid; // 0: this process
    };
    struct Case {
        const char *what;
        std::vector<Win> windows;
        int found_w, found_h; // 0: none
    };
    const Case cases[] = {
        {"199 x 200 is never found", {{199, 200, false, 0}}, 0, 0},
        {"200 x 200 is", {{199, 200, false, 0}, {200, 200, false, 0}}, 200, 200},
        {"the cover is never taken", {{kW, kH, true, 0}, {300, 250, false, 0}}, 300, 250},
        {"another process's window is not ours",
         {{500, 300, false, 1}, {250, 200, false, 0}},
         250,
         200},
        {"the largest", {{300, 200, false, 0}, {400, 300, false, 0}}, 400, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned long> made;
        for (const Win &w : c.windows)
            made.push_back(windows_->make(10, 10, w.w, w.h, kOther, w.cover, w.pid));
        mw_picture_window_facts f{};
        const int found = mw_picture_window_find(&f);
        EXPECT_EQ(found, c.found_w ? 1 : 0);
        EXPECT_EQ(f.width, c.found_w);
        EXPECT_EQ(f.height, c.found_h);
        if (found) {
            EXPECT_EQ(f.viewable, 1);
        }
        for (unsigned long w : made)
            windows_->destroy(w);
    }
}

TEST_F(MonitorX, WithoutAWindowManagerThereIsOneDesktop) {
    windows_->make(0, 0, 300, 300, kPicture);
    mw_picture_window_facts f{};
    ASSERT_EQ(mw_picture_window_find(&f), 1);
    long desktop = -5, current = -5;
    EXPECT_EQ(mw_screen_desktop_of(f.window, &desktop, &current), 0);
    EXPECT_EQ(desktop, 0);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(mw_picture_window_on_active_space(), 1);
    EXPECT_EQ(mw_picture_window_unseen_reason(), nullptr);
    int w = 0, h = 0;
    EXPECT_EQ(mw_picture_screen_pixels(&w, &h), 0);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
}

TEST_F(MonitorX, ALockedScreenIsNotSeenAndAConsoleWithoutAnswerIs) {
    windows_->make(0, 0, 300, 300, kPicture);
    mw_console_model_set(1, 1, 0);
    EXPECT_STREQ(mw_picture_window_unseen_reason(), "screen locked");
    EXPECT_STREQ(mw_display_monitor_locked_reason(nullptr), "the screen is locked");
    mw_console_model_set(0, 0, 0);
    EXPECT_STREQ(mw_picture_window_unseen_reason(), "screen locked") << "not on the console";
    mw_console_model_set(-1, -1, -1);
    EXPECT_EQ(mw_picture_window_unseen_reason(), nullptr);
    EXPECT_EQ(mw_display_monitor_locked_reason(nullptr), nullptr);
    mw_console_model_reset();
}

TEST_F(MonitorX, AWindowOverThePictureCoversIt) {
    windows_->make(0, 0, 300, 300, kPicture);
    mw_picture_window_facts f{};
    ASSERT_EQ(mw_picture_window_find(&f), 1); // watched from here on
    EXPECT_EQ(mw_picture_window_covered(), 0);
    const unsigned long over = windows_->make(0, 0, 400, 400, kOther, true, 1);
    EXPECT_TRUE(drained_until([] { return mw_picture_window_covered() == 1; }));
    EXPECT_STREQ(mw_picture_window_unseen_reason(), "covered by other windows");
    windows_->unmap(over);
    EXPECT_TRUE(drained_until([] { return mw_picture_window_covered() == 0; }));
    EXPECT_EQ(mw_picture_window_unseen_reason(), nullptr);
}

TEST_F(MonitorX, TheShieldLogsOnceAndKeepsThePictureAbove) {
    const unsigned long picture = windows_->make(0, 0, 300, 300, kPicture);
    mwtest::StderrCapture err;
    mw_display_monitor_shield(1);
    mw_display_monitor_shield(1);
    EXPECT_TRUE(windows_->has_state(picture, "_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(mw_display_monitor_shield_level(), 26);
    mw_display_monitor_shield(0);
    EXPECT_FALSE(windows_->has_state(picture, "_NET_WM_STATE_ABOVE"));
    mw_display_monitor_shield(0);
    const std::string log = err.finish();
    EXPECT_EQ(count(log, "[display] monitor shield=1 level=26\n"), 1u) << log;
    EXPECT_EQ(count(log, "[display] monitor shield=0 level=0\n"), 1u) << log;
    EXPECT_EQ(count(log, "[display] monitor shield="), 2u) << log;
}

TEST_F(MonitorX, TheShieldComesBackWhenTheWindowChangesAndAQuarterSecondLater) {
    mw_vclock *clock = mw_vclock_create(0);
    const mw_clock source = mw_vclock_source(clock);
    mw_main_queue *queue = mw_main_queue_create(&source);
    mw_display_monitor_set_queue(queue);
    const unsigned long picture = windows_->make(0, 0, 300, 300, kPicture);
    auto above = [&] { return windows_->has_state(picture, "_NET_WM_STATE_ABOVE"); };
    mw_display_monitor_shield(1);
    ASSERT_TRUE(above());

    windows_->clear_state(picture);
    EXPECT_TRUE(drained_until(above)) << "the window's change re-applies it at once";

    windows_->clear_state(picture); // not drained: only the later re-apply sees to it
    mw_vclock_advance(clock, 249'000'000);
    mw_main_queue_run(queue);
    EXPECT_FALSE(above());
    mw_vclock_advance(clock, 1'000'000);
    mw_main_queue_run(queue);
    EXPECT_TRUE(above());

    mw_display_monitor_shield(0);
    EXPECT_FALSE(above());
    mw_vclock_advance(clock, 3'000'000'000);
    mw_main_queue_run(queue);
    EXPECT_FALSE(above()) << "re-applies of a shield that went do nothing";

    mw_display_monitor_set_queue(nullptr);
    mw_main_queue_destroy(queue);
    mw_vclock_destroy(clock);
}

TEST_F(MonitorX, FromAnotherThreadToTheFrontGoesThroughTheMainQueue) {
    windows_->make(0, 0, 300, 300, kPicture);
    const unsigned long other = windows_->make(0, 0, 300, 300, kOther, false, 1);
    mw_main_queue *queue = mw_main_queue_create(nullptr);
    mw_display_monitor_set_queue(queue);
    std::thread([] { mw_picture_window_to_front(); }).join();
    EXPECT_EQ(mw_main_queue_pending(queue), 1);
    mwtest::XScreenReader reader;
    ASSERT_TRUE(reader.open());
    auto centre = [&] {
        auto cap = reader.capture(150, 150, 1, 1);
        return cap ? cap->at(0, 0) & 0xFFFFFFu : 0u;
    };
    EXPECT_EQ(centre(), kOther) << "nothing moves off the main thread";
    mw_main_queue_run(queue);
    EXPECT_TRUE(mwtest::wait_until([&] { return centre() == kPicture; }, 3000));
    reader.close();
    windows_->destroy(other);
    mw_display_monitor_set_queue(nullptr);
    mw_main_queue_destroy(queue);
}

TEST_F(MonitorX, ToTheFrontRaisesThePictureOverAnotherWindow) {
    windows_->make(0, 0, 300, 300, kPicture);
    windows_->make(0, 0, 300, 300, kOther, false, 1);
    mwtest::XScreenReader reader;
    ASSERT_TRUE(reader.open());
    auto centre = [&] {
        auto cap = reader.capture(150, 150, 1, 1);
        return cap ? cap->at(0, 0) & 0xFFFFFFu : 0u;
    };
    ASSERT_EQ(centre(), kOther);
    mw_picture_window_to_front();
    EXPECT_TRUE(mwtest::wait_until([&] { return centre() == kPicture; }, 3000));
    reader.close();
}

// --- with a window manager ---

class MonitorOpenbox : public ::testing::Test {
  protected:
    // The window manager goes with the suite; the server stays for the program.
    static void SetUpTestSuite() {
        if (!mwtest::monitor_test_server().started()) return;
        wm_ = std::make_unique<mwtest::PrivateOpenbox>();
        if (!wm_->start()) fprintf(stderr, "no window manager: %s\n", wm_->error().c_str());
    }
    static void TearDownTestSuite() { wm_.reset(); }
    void SetUp() override {
        mwtest::XvfbServer &server = mwtest::monitor_test_server();
        if (!server.started()) GTEST_SKIP() << server.error();
        if (!wm_ || !wm_->error().empty()) GTEST_SKIP() << (wm_ ? wm_->error() : "");
        mw_screen_use(nullptr);
        mw_display_monitor_reset();
        windows_ = std::make_unique<mwtest::XTestWindows>();
        ASSERT_TRUE(windows_->open());
        ASSERT_EQ(std::system("xdotool set_desktop 0"), 0);
        picture_ = windows_->make(0, 0, 300, 300, kPicture);
        // Managed once the window manager lists it.
        ASSERT_TRUE(mwtest::wait_until(
            [] {
                mw_picture_window_facts f{};
                return mw_picture_window_find(&f) == 1 && f.viewable;
            },
            5000));
    }
    void TearDown() override {
        mw_display_monitor_shield(0);
        mw_display_monitor_reset();
        windows_.reset();
    }
    static std::unique_ptr<mwtest::PrivateOpenbox> wm_;
    std::unique_ptr<mwtest::XTestWindows> windows_;
    unsigned long picture_ = 0;
};
std::unique_ptr<mwtest::PrivateOpenbox> MonitorOpenbox::wm_;

TEST_F(MonitorOpenbox, AnotherDesktopClosesTheGateAndItReadsClosedUntilThePoll) {
    mw_active_space_cache_enable(1);
    mw_display_monitor_drain(); // what the window manager said of the new window
    mw_active_space_poll();
    ASSERT_EQ(mw_active_space_cached(), 1);

    const size_t mark = input_log_mark();
    ASSERT_EQ(std::system("xdotool set_desktop 1"), 0);
    EXPECT_EQ(mw_active_space_cached(), 1) << "nothing drained yet";
    ASSERT_TRUE(drained_until([] { return mw_active_space_cached() == 0; }));
    EXPECT_TRUE(mwtest::wait_until(
        [] {
            const char *why = mw_picture_window_unseen_reason();
            return why && std::string(why) == "on another Space";
        },
        5000));
    mw_active_space_poll();
    EXPECT_EQ(mw_active_space_cached(), 0);
    EXPECT_NE(input_log_since(mark).find("[input] forward-gate on_active_space=0 (window=found "
                                         "area=90000"),
              std::string::npos)
        << input_log_since(mark);

    ASSERT_EQ(std::system("xdotool set_desktop 0"), 0);
    ASSERT_TRUE(mwtest::wait_until(
        [] {
            long desktop = -1, current = -1;
            mw_screen_desktop_of(0, &desktop, &current);
            return current == 0;
        },
        5000));
    mw_display_monitor_drain();
    EXPECT_EQ(mw_active_space_cached(), 0) << "closed until the next poll";
    // The window manager maps the window back a moment after it names the desktop current.
    EXPECT_TRUE(mwtest::wait_until(
        [] {
            mw_active_space_poll();
            return mw_active_space_cached() == 1;
        },
        5000));
    EXPECT_NE(input_log_since(mark).find("[input] forward-gate on_active_space=1 (window=found"),
              std::string::npos);
}

TEST_F(MonitorOpenbox, TheShieldIsAskedOfTheWindowManager) {
    mw_display_monitor_shield(1);
    EXPECT_TRUE(mwtest::wait_until(
        [&] { return windows_->has_state(picture_, "_NET_WM_STATE_ABOVE"); }, 3000));
    mw_display_monitor_shield(0);
    EXPECT_TRUE(mwtest::wait_until(
        [&] { return !windows_->has_state(picture_, "_NET_WM_STATE_ABOVE"); }, 3000));
}

TEST_F(MonitorOpenbox, ToTheFrontMakesThePictureTheActiveWindow) {
    const unsigned long other = windows_->make(100, 100, 300, 300, kOther, false, 1);
    ASSERT_TRUE(mwtest::wait_until([&] { return windows_->active_window() == other; }, 3000));
    mw_picture_window_to_front();
    EXPECT_TRUE(mwtest::wait_until([&] { return windows_->active_window() == picture_; }, 3000));
}

} // namespace
