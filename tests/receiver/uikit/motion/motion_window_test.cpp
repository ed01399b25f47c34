// Window moves on the main loop's 60 Hz timer, on a virtual media clock, against a separate
// evaluation of the two curves.

#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/uikit/motion/motion_window.h"

#include "platform/ui/offscreen_server.h"

#include "tests/platform/ui/virtual_media_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using mw::ui::Rect;
using mw::ui::Window;

// Counts every change a window reports, with the frame it then has.
class RecordingServer : public mw::ui::OffscreenWindowServer {
  public:
    // The frame is noted before the base class handles the change, so the list keeps the frames in
    // the order the window reported them.
    void windowChanged(Window &window) override {
        frames.push_back(window.frame());
        OffscreenWindowServer::windowChanged(window);
    }
    std::vector<Rect> frames;
};

// The ease-in-out curve solved by Newton's method on x(s) = u, then y(s).
double ease_reference(double u) {
    if (u <= 0) return 0;
    if (u >= 1) return 1;
    // One coordinate of a cubic Bézier curve that runs from 0 to 1 with inner control values p1
    // and p2; the start point's term is left out because it is 0.
    auto bez = [](double p1, double p2, double s) {
        return 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
    };
    // The derivative of that coordinate by s. With 0.42 and 0.58 it is 1.26 at both ends and 0.87
    // in the middle, so the Newton step does not divide by zero between 0 and 1.
    auto dbez = [](double p1, double p2, double s) {
        return 3 * (1 - s) * (1 - s) * p1 + 6 * (1 - s) * s * (p2 - p1) + 3 * s * s * (1 - p2);
    };
    // The steps have a fixed count instead of a tolerance. For u = 0.5 the guess already fits: x =
    // 0.1575 + 0.2175 + 0.125 = 0.5, so s stays and y = 0.375 + 0.125 = 0.5.
    double s = u;
    for (int i = 0; i < 50; ++i)
        s -= (bez(0.42, 0.58, s) - u) / dbez(0.42, 0.58, s);
    return bez(0, 1, s);
}

// A critically damped spring with a 0.4 s period; t is in seconds, whereas ease_reference takes a
// fraction of the duration. It nears 1 without reaching it, about 0.998 at 0.535 s, so the move
// test expects the target itself from 535 ms on.
double spring_reference(double t) {
    double w = 2 * std::numbers::pi / 0.4;
    return 1 - std::exp(-w * t) * (1 + w * t);
}

// The off test is a plain function without arguments, so its answer has to come from a global that
// a test can change in the middle of a move.
int g_off = 0;
int off_test() {
    return g_off;
}

class WindowMoves : public mw::ui::VirtualMediaClockTest {
  protected:
    void SetUp() override {
        VirtualMediaClockTest::SetUp();
        mw_imac_motion_set_off_test(off_test);
        g_off = 0;
        window_ = std::make_shared<Window>(kFrom, mw::ui::StyleMask::borderless, &server_);
        // Anything the window reported while being built is dropped, so the counts in the tests
        // start at zero.
        server_.frames.clear();
    }
    void TearDown() override {
        // A test may end with a move still running; it is stopped while the window still exists,
        // and the off test is removed so that it does not reach into later tests.
        if (window_) mw_imac_motion_window_stop(window_.get());
        window_.reset();
        mw_imac_motion_set_off_test(nullptr);
        VirtualMediaClockTest::TearDown();
    }
    // One main-loop pass 1/60 s later; returns how many timers fired.
    int frame() {
        advance(1.0 / 60);
        return app_.fireTimers();
    }

    static constexpr Rect kFrom = Rect{{100, 100}, {400, 300}};
    // All four components differ from kFrom, and by different distances (201, 107, 120 and 30), so
    // a mixed-up or skipped component shows.
    static constexpr Rect kTo = Rect{{301, 207}, {520, 330}};
    // The server comes first because app_ and window_ are both built on it; members are destroyed
    // in reverse order, so it also outlives them.
    RecordingServer server_;
    mw::ui::Application app_{server_};
    std::shared_ptr<Window> window_;
};

// Position and size are rounded separately, halves away from zero. At p = 0.5 the move from kFrom
// to kTo gives x = 200.5, rounded to 201, y = 153.5, rounded to 154, width 460 and height 315.
Rect expected_frame(const Rect &from, const Rect &to, double p) {
    auto at = [p](double a, double b) { return std::round(a + (b - a) * p); };
    return Rect::make(at(from.minX(), to.minX()), at(from.minY(), to.minY()),
                      at(from.width(), to.width()), at(from.height(), to.height()));
}

TEST_F(WindowMoves, EaseAndSpringAfterTheDelayMatchAnIndependentEvaluation) {
    struct Case {
        int kind;
        double ms;
        double (*reference)(double elapsed_ms);
    } cases[] = {
        {1, 240, [](double ms) { return ease_reference(ms / 240); }},
        {0, 535, [](double ms) { return spring_reference(ms / 1000); }},
        {7, 535, [](double ms) { return spring_reference(ms / 1000); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // The case before ended at kTo, so the window is put back and the report of that change is
        // cleared.
        window_->setFrame(kFrom);
        server_.frames.clear();
        // Taken before the call, so it is the moment at which the delay ends and the curve begins;
        // elapsed is negative until then.
        double start = mw::ui::mediaTime() + 0.3;
        mw_imac_motion_move_window(app_, window_, c.kind, MW_MOTION_FULL, 0.3, kTo);
        EXPECT_TRUE(mw_imac_motion_window_moving(window_.get()));
        EXPECT_EQ(mw_imac_motion_window_target(window_.get()), kTo);
        EXPECT_EQ(window_->frame(), kFrom);
        int passes = 0;
        // The cap of 200 ends the loop if a move never finishes. The longest case needs about (0.3
        // + 0.535) * 60 = 50.1 passes, so 51.
        while (mw_imac_motion_window_moving(window_.get()) && passes < 200) {
            Rect before = window_->frame();
            size_t sets = server_.frames.size();
            ASSERT_EQ(frame(), 1);
            ++passes;
            double elapsed = (mw::ui::mediaTime() - start) * 1000;
            Rect want;
            if (elapsed < 0)
                want = kFrom; // still during the delay
            else if (elapsed >= c.ms)
                want = kTo;
            else
                want = expected_frame(kFrom, kTo, c.reference(elapsed));
            EXPECT_EQ(window_->frame(), want) << elapsed << " ms";
            // A frame is set only when the rounded frame changed.
            EXPECT_EQ(server_.frames.size() - sets, before == want ? 0u : 1u) << elapsed;
        }
        EXPECT_EQ(window_->frame(), kTo); // exactly the target
        EXPECT_FALSE(mw_imac_motion_window_moving(window_.get()));
        EXPECT_EQ(app_.timeUntilNextTimer(), std::nullopt); // the timer is gone
        // 0.3 s still, then the move: the passes cover both and end within one more.
        EXPECT_NEAR(passes, std::ceil((0.3 + c.ms / 1000) * 60), 1.5);
    }
}

TEST_F(WindowMoves, ProgressCurvesAtTheirEnds) {
    EXPECT_EQ(mw_imac_motion_ease_progress(0), 0);
    EXPECT_EQ(mw_imac_motion_ease_progress(-5), 0);
    EXPECT_EQ(mw_imac_motion_ease_progress(240), 1);
    EXPECT_NEAR(mw_imac_motion_ease_progress(120), 0.5, 1e-12);
    for (double ms = 10; ms < 240; ms += 23)
        EXPECT_NEAR(mw_imac_motion_ease_progress(ms), ease_reference(ms / 240), 1e-12) << ms;
    EXPECT_EQ(mw_imac_motion_spring_progress(0), 0);
    // The curve itself is still about 0.002 short here; the exact 1 is what lets a move end on its
    // target.
    EXPECT_EQ(mw_imac_motion_spring_progress(535), 1);
    EXPECT_NEAR(mw_imac_motion_spring_progress(100), spring_reference(0.1), 1e-15);
}

// The off test is switched after the move began, with about 33 of its 240 ms gone, so the answer
// must be asked for again at a tick and not just at the start.
TEST_F(WindowMoves, MotionOffLandsAMovingWindowAtTheNextTick) {
    mw_imac_motion_move_window(app_, window_, 1, MW_MOTION_FULL, 0, kTo);
    frame();
    frame();
    Rect midway = window_->frame();
    EXPECT_NE(midway, kFrom);
    EXPECT_NE(midway, kTo);
    g_off = 1;
    frame();
    EXPECT_EQ(window_->frame(), kTo);
    EXPECT_FALSE(mw_imac_motion_window_moving(window_.get()));
}

TEST_F(WindowMoves, OtherPoliciesJumpAndStopHoldsWhereItIs) {
    // The 0.3 s delay has no effect under this policy: the frame is set once, during the call.
    mw_imac_motion_move_window(app_, window_, 1, MW_MOTION_REDUCED, 0.3, kTo);
    EXPECT_EQ(window_->frame(), kTo);
    EXPECT_FALSE(mw_imac_motion_window_moving(window_.get()));
    EXPECT_EQ(server_.frames.size(), 1u);

    // Already there: nothing to move, nothing set.
    mw_imac_motion_move_window(app_, window_, 1, MW_MOTION_FULL, 0, kTo);
    EXPECT_FALSE(mw_imac_motion_window_moving(window_.get()));
    EXPECT_EQ(server_.frames.size(), 1u);

    mw_imac_motion_move_window(app_, window_, 0, MW_MOTION_FULL, 0, kFrom);
    frame();
    frame();
    Rect here = window_->frame();
    // Moving to the present frame without motion stops the spring; the five passes that follow
    // would show a timer that went on setting frames.
    mw_imac_motion_move_window(app_, window_, 0, MW_MOTION_OFF, 0, here);
    EXPECT_FALSE(mw_imac_motion_window_moving(window_.get()));
    for (int i = 0; i < 5; ++i)
        frame();
    EXPECT_EQ(window_->frame(), here);
    EXPECT_EQ(mw_imac_motion_window_target(window_.get()), here);
    EXPECT_EQ(mw_imac_motion_window_target(nullptr), Rect{});

    // A new move replaces the one under way: one timer only.
    mw_imac_motion_move_window(app_, window_, 1, MW_MOTION_FULL, 0, kTo);
    mw_imac_motion_move_window(app_, window_, 1, MW_MOTION_FULL, 0, kFrom);
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(mw_imac_motion_window_target(window_.get()), kFrom);
}

TEST_F(WindowMoves, AGoneWindowEndsItsTimerAndNonFiniteInputsCountAsZero) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    mw_imac_motion_move_window(app_, window_, 1, MW_MOTION_FULL, nan, kTo);
    frame();
    EXPECT_NE(window_->frame(), kFrom); // no delay
    // The raw pointer is kept purely to ask about the window after it is gone; the test does not
    // read through it.
    const Window *key = window_.get();
    window_.reset();
    // The pass after the window's end is where its timer finds it gone and removes itself.
    frame();
    EXPECT_FALSE(mw_imac_motion_window_moving(key));
    EXPECT_EQ(app_.timeUntilNextTimer(), std::nullopt);

    window_ = std::make_shared<Window>(kFrom, mw::ui::StyleMask::borderless, &server_);
    // The NaN x and the infinite width become 0 one by one, while the finite 10 and 20 beside them
    // are kept.
    Rect odd = Rect::make(nan, 10, std::numeric_limits<double>::infinity(), 20);
    mw_imac_motion_move_window(app_, window_, 1, MW_MOTION_REDUCED, 0, odd);
    EXPECT_EQ(window_->frame(), Rect::make(0, 10, 0, 20));
}

} // namespace
