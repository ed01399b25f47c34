// The window layer's pass on the offscreen server and a virtual media clock: how long the loop
// may wait after it (the next timer; a frame while a layer window animates; no bound otherwise),
// and the animation completions it delivers.

#include "receiver/uikit/host/window_layer.h"

#include "platform/ui/animation.h"
#include "platform/ui/layer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using mw::ui::Rect;

class WindowLayerLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        vc_ = mw_vclock_create(100 * MW_NS_PER_SEC);
        clock_ = mw_vclock_source(vc_);
        host_ = mw_uikit_host_create_offscreen(&clock_);
        ASSERT_NE(host_, nullptr);
        app_ = mw_uikit_host_app(host_);
    }
    void TearDown() override {
        window_.reset(); // before the layer
        mw_uikit_host_destroy(host_);
        mw_vclock_destroy(vc_);
    }
    void advanceMs(int64_t ms) { mw_vclock_advance(vc_, ms * MW_NS_PER_MS); }

    mw_vclock *vc_ = nullptr;
    mw_clock clock_{};
    mw_uikit_host *host_ = nullptr;
    mw::ui::Application *app_ = nullptr;
    std::unique_ptr<mw::ui::Window> window_;
};

TEST_F(WindowLayerLoop, WaitsNoLongerThanTheNextTimerOnTheLoopsClock) {
    EXPECT_EQ(mw_uikit_host_pump(host_), -1) << "no timer, nothing moves";
    int fired = 0;
    app_->addTimer(0.25, 0, [&] { ++fired; });
    EXPECT_EQ(mw_uikit_host_pump(host_), 250);
    advanceMs(100);
    EXPECT_EQ(mw_uikit_host_pump(host_), 150);
    advanceMs(150);
    EXPECT_EQ(mw_uikit_host_pump(host_), -1);
    EXPECT_EQ(fired, 1);
}

TEST_F(WindowLayerLoop, AnAnimatingWindowBoundsTheWaitToAFrameUntilItsAnimationEnds) {
    window_ = std::make_unique<mw::ui::Window>(
        Rect::make(100, 100, 200, 100), mw::ui::StyleMask::borderless, mw_uikit_host_server(host_));
    auto view = mw::ui::View::make(Rect::make(0, 0, 200, 100));
    view->setWantsLayer(true);
    window_->setContentView(view);
    window_->orderFront();
    EXPECT_FALSE(mw_uikit_host_animating(host_));
    EXPECT_EQ(mw_uikit_host_pump(host_), -1);

    int finished = 0, unfinished = 0;
    mw::ui::Animation fade;
    fade.keyPath = "opacity";
    fade.from = 0.0;
    fade.to = 1.0;
    fade.duration = 0.5;
    fade.completion = [&](bool done) { ++(done ? finished : unfinished); };
    view->layer()->addAnimation(fade, "fade");
    EXPECT_TRUE(mw_uikit_host_animating(host_));
    window_->updateBacking();
    EXPECT_EQ(mw_uikit_host_pump(host_), 16);
    EXPECT_TRUE(window_->updateBacking()) << "a moving window is drawn again each pass";
    // A timer sooner than the next frame is the bound.
    int timer = app_->addTimer(0.005, 0, [] {});
    EXPECT_EQ(mw_uikit_host_pump(host_), 5);
    app_->invalidateTimer(timer);
    advanceMs(100);
    EXPECT_EQ(mw_uikit_host_pump(host_), 16);

    advanceMs(500); // past its end: the pass delivers the completion and the bound goes
    mw_uikit_host_pump(host_);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(unfinished, 0);
    EXPECT_FALSE(mw_uikit_host_animating(host_));
    window_->updateBacking();
    EXPECT_EQ(mw_uikit_host_pump(host_), -1);
    EXPECT_FALSE(window_->updateBacking()) << "a still window is not drawn again";
}

TEST_F(WindowLayerLoop, TheLayersMediaClockIsTheLoopsUntilItGoes) {
    double t0 = mw::ui::mediaTime();
    advanceMs(1500);
    EXPECT_DOUBLE_EQ(mw::ui::mediaTime() - t0, 1.5);
}

} // namespace
