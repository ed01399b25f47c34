// The move hold's screen on a private Xvfb: the whole screen in the hold's colour as soon as the
// hold is taken, the screen back as soon as it is given back, back by itself 6 s in while the
// thread that took it never returns, and back when the holding process is killed.
#include "receiver/display/monitor/move_hold.h"

#include "platform/dispatch/main_queue.h"
#include "tests/receiver/display/monitor/x_test_windows.h"
#include "tests/support/childproc/child_process.h"
#include "tests/support/xcapture/x_capture.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kW = 640, kH = 400;
constexpr uint32_t kBelow = 0x00C000;  // the desktop's window under the hold
constexpr uint32_t kColour = 0x0E0B08; // the night cover's colour

// The one colour the screen shows at its corners and centre (0xRRGGBB), or -1 when they differ.
long screen_colour(const mwtest::XScreenReader &reader) {
    auto cap = reader.capture_screen();
    if (!cap) return -1;
    const int pts[][2] = {{0, 0}, {kW - 1, 0}, {kW / 2, kH / 2}, {0, kH - 1}, {kW - 1, kH - 1}};
    const uint32_t first = cap->at(pts[0][0], pts[0][1]) & 0xFFFFFFu;
    for (const auto &p : pts)
        if ((cap->at(p[0], p[1]) & 0xFFFFFFu) != first) return -1;
    return static_cast<long>(first);
}

class MoveHoldX : public ::testing::Test {
  protected:
    void SetUp() override {
        mwtest::XvfbServer &server = mwtest::monitor_test_server();
        if (!server.started()) GTEST_SKIP() << server.error();
        mw_move_hold_reset();
        windows_ = std::make_unique<mwtest::XTestWindows>();
        ASSERT_TRUE(windows_->open());
        below_ = windows_->make(0, 0, kW, kH, kBelow, true);
        reader_ = std::make_unique<mwtest::XScreenReader>();
        ASSERT_TRUE(reader_->open());
        ASSERT_EQ(screen_colour(*reader_), static_cast<long>(kBelow));
    }
    void TearDown() override {
        mw_move_hold_reset();
        if (reader_) reader_->close();
        reader_.reset();
        windows_.reset();
    }
    bool shows(uint32_t colour, int bound_ms = 5000) {
        return mwtest::wait_until(
            [&] { return screen_colour(*reader_) == static_cast<long>(colour); }, bound_ms);
    }

    std::unique_ptr<mwtest::XTestWindows> windows_;
    std::unique_ptr<mwtest::XScreenReader> reader_;
    unsigned long below_ = 0;
};

TEST_F(MoveHoldX, TheScreenIsHeldWhenTakeReturnsAndBackWhenGiveBackReturns) {
    mw_main_queue *queue = mw_main_queue_create(nullptr);
    mw_move_hold_set_queue(queue);
    ASSERT_EQ(mw_move_hold_take(kColour, "a test moves the window"), 1);
    EXPECT_EQ(screen_colour(*reader_), static_cast<long>(kColour)) << "held before take returned";
    mw_move_hold_give_back("the test is done", 0.12);
    EXPECT_EQ(screen_colour(*reader_), static_cast<long>(kBelow))
        << "back before give-back returned";
    mw_move_hold_set_queue(nullptr);
    mw_main_queue_destroy(queue);
}

TEST_F(MoveHoldX, TheReservationEndsTheHoldWhileTheMainThreadIsStuck) {
    mw_main_queue *queue = mw_main_queue_create(nullptr);
    mw_move_hold_set_queue(queue);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(mw_move_hold_take(kColour, nullptr), 1);
    // This thread runs no main queue from here on: the 4 s check never comes.
    ASSERT_TRUE(shows(kColour, 1000));
    ASSERT_TRUE(shows(kBelow, 10000)) << "the screen stayed held";
    const double held =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(held, 5.9) << "the reservation lasts 6 s";
    EXPECT_EQ(mw_move_hold_holding(), 1) << "the main thread has not looked yet";
    mw_move_hold_check();
    EXPECT_EQ(mw_move_hold_holding(), 0);
    EXPECT_EQ(screen_colour(*reader_), static_cast<long>(kBelow));
    mw_move_hold_set_queue(nullptr);
    mw_main_queue_destroy(queue);
}

TEST_F(MoveHoldX, TheHoldGoesWithItsKilledProcess) {
    std::string said;
    const pid_t pid = mwtest::spawn_and_read(MW_MOVE_HOLD_CHILD, {"0x0E0B08"}, 5, &said);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(said, "held\n") << "the child took no hold";
    EXPECT_EQ(screen_colour(*reader_), static_cast<long>(kColour));

    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(shows(kBelow, 3000)) << "the server took the killed client's hold away";
}

} // namespace
