/*
 * Pins down what a layer shows at a given media time while animations run on it. Tests add
 * animations to a Layer and read presentation(t), which combines them with the model value and
 * leaves the model as it was. Times are absolute on a clock that starts at 100, so 100.5 is half a
 * second after an animation added at the start. Finishing is a separate step: animationsTick ends
 * what is due, calls completions and removes the animation unless it asks to be kept. Transactions
 * reach the same machinery through plain property setters.
 */
#include "platform/clock/clock.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/animation.h"
#include "platform/ui/layer.h"
#include "platform/ui/render.h"
#include "platform/ui/surface.h"
#include "tests/support/scoped_env.h"

#include "tests/platform/ui/virtual_media_clock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mw::ui {
namespace {

// Every test runs on a virtual media clock that starts at 100 s.
class UiAnimation : public VirtualMediaClockTest {
  protected:
    // Takes the time as an argument, so a test can look at any moment, in any order, without
    // advancing the clock.
    static double opacity(const LayerRef &l, double t) { return l->presentation(t).opacity; }
};

TEST_F(UiAnimation, MediaTimeFollowsTheVirtualClock) {
    EXPECT_DOUBLE_EQ(mediaTime(), 100);
    advance(0.5);
    EXPECT_DOUBLE_EQ(mediaTime(), 100.5);
}

TEST_F(UiAnimation, BasicFromToWithFillModes) {
    LayerRef l = Layer::make();
    Animation a = Animation::basic("opacity", 0.0, 1.0, 2);
    // With a duration of 2 the fade runs from 101 to 103, so 102 is half way and gives 0.5.
    a.beginTime = 101;
    l->addAnimation(a, "fade");
    EXPECT_DOUBLE_EQ(opacity(l, 100.5), 1); // before: the model value
    EXPECT_DOUBLE_EQ(opacity(l, 102), 0.5);
    EXPECT_DOUBLE_EQ(opacity(l, 103.5), 1); // after, removed fill: the model again
    // A model value that is neither end of the fade, so the filled 0 and 1 below cannot be
    // mistaken for the model showing through.
    l->setOpacity(0.3);
    a.fillMode = FillMode::both;
    l->addAnimation(a, "fade");
    EXPECT_DOUBLE_EQ(opacity(l, 100.5), 0); // filled backwards
    EXPECT_DOUBLE_EQ(opacity(l, 104), 1);   // filled forwards
    EXPECT_DOUBLE_EQ(l->opacity(), 0.3);    // the model never moves
}

TEST_F(UiAnimation, BeginTimeZeroMeansNowAndToDefaultsToTheModel) {
    LayerRef l = Layer::make();
    l->setPosition({10, 10});
    // With no end value the animation runs to the model's 10, so half way from 0 is 5. The begin
    // time left at zero is replaced by the media time of adding, 100.
    l->addAnimation(Animation::basic("position.x", 0.0, std::nullopt, 1), "x");
    EXPECT_DOUBLE_EQ(l->animation("x")->beginTime, 100);
    EXPECT_DOUBLE_EQ(l->presentation(100.5).position.x, 5);
}

TEST_F(UiAnimation, TimingFunctionShapesProgress) {
    LayerRef l = Layer::make();
    Animation a = Animation::basic("opacity", 0.0, 1.0, 1);
    a.timing = TimingFunction::easeInEaseOut();
    l->addAnimation(a, "o");
    EXPECT_NEAR(opacity(l, 100.5), 0.5, 1e-9);
    EXPECT_LT(opacity(l, 100.1), 0.1);
    EXPECT_GT(opacity(l, 100.9), 0.9);
    // Progress that is not a number counts as 0, and progress past the end is held at 1.
    EXPECT_DOUBLE_EQ(TimingFunction::linear().value(NAN), 0);
    EXPECT_DOUBLE_EQ(TimingFunction::easeIn().value(2), 1);
}

TEST_F(UiAnimation, AdditiveAddsToTheModel) {
    LayerRef l = Layer::make();
    l->setValue("transform.translation.x", 10.0);
    Animation a = Animation::basic("transform.translation.x", 0.0, 20.0, 1);
    a.additive = true;
    l->addAnimation(a, "nudge");
    // Half way the animation gives 10, and the model's own 10 is added to it.
    EXPECT_DOUBLE_EQ(l->presentation(100.5).transform.tx, 20);
    // Not additive, so the value replaces the model's scale: half way from 1 to 3 is 2, on both
    // axes. It runs beside the translation because it has its own key.
    Animation s = Animation::basic("transform.scale", 1.0, 3.0, 1);
    l->addAnimation(s, "grow");
    Affine t = l->presentation(100.5).transform;
    EXPECT_DOUBLE_EQ(t.a, 2);
    EXPECT_DOUBLE_EQ(t.d, 2);
}

TEST_F(UiAnimation, KeyframesLinearAndDiscrete) {
    LayerRef l = Layer::make();
    // Key times are fractions of the duration: 0.25 of 2 s is 0.5 s. At 101.25 the fraction is
    // 0.625, half way between the keys at 0.25 and 1, hence 0.75 between the values 1 and 0.5.
    l->addAnimation(Animation::keyframes("opacity", {0.0, 1.0, 0.5}, 2, {0, 0.25, 1}), "k");
    EXPECT_DOUBLE_EQ(opacity(l, 100.25), 0.5); // half way to the 0.25 key
    EXPECT_DOUBLE_EQ(opacity(l, 100.5), 1.0);
    EXPECT_DOUBLE_EQ(opacity(l, 101.25), 0.75);
    // Discrete with no key times: the three values share the 3 s evenly and each holds for one
    // second, with no blending at the steps.
    l->addAnimation(Animation::keyframes("opacity", {0.0, 1.0, 0.5}, 3, {}, true), "k");
    EXPECT_DOUBLE_EQ(opacity(l, 100.9), 0);
    EXPECT_DOUBLE_EQ(opacity(l, 101.1), 1);
    EXPECT_DOUBLE_EQ(opacity(l, 102.9), 0.5);
}

// The closed form against a plain numerical integration of m·x'' = −k·(x − 1) − c·x'.
TEST_F(UiAnimation, SpringMatchesItsEquationOfMotion) {
    struct Case {
        double mass, stiffness, damping, velocity;
    };
    // Critical damping is 2·√(k·m), which is 20 for the first three cases. Their dampings of 10,
    // 20 and 30 therefore cover under, critical and over damping, each with its own closed form.
    // The last case is underdamped too, about 14 against 31, and starts with a velocity.
    for (Case c : {Case{1, 100, 10, 0}, Case{1, 100, 20, 0}, Case{2, 50, 30, 0},
                   Case{1, 246.74, 14.137, 3}}) {
        Animation a =
            Animation::spring("opacity", 0.0, 1.0, c.mass, c.stiffness, c.damping, c.velocity);
        double x = 0, v = c.velocity, dt = 1e-5;
        for (int step = 1; step <= 100000; ++step) {
            double acc = (-c.stiffness * (x - 1) - c.damping * v) / c.mass;
            // The speed is updated first and the new speed then moves x, which keeps the
            // integration stable for an oscillation. 100000 steps of 1e-5 cover one second,
            // compared every 0.1 s.
            v += acc * dt;
            x += v * dt;
            if (step % 10000 == 0) {
                SCOPED_TRACE(testing::Message() << c.damping << " at " << step * dt);
                EXPECT_NEAR(a.springProgress(step * dt), x, 2e-3);
            }
        }
        EXPECT_GT(a.duration, 0);
        // The spring works out its own duration; by then it has to be so close to its target that
        // ending there causes no visible jump.
        EXPECT_NEAR(a.springProgress(a.duration), 1, 1.5e-3);
    }
    // A mass of zero would be a division by zero in the equation of motion.
    Animation bad = Animation::spring("opacity", 0.0, 1.0, 0, 100, 10);
    EXPECT_DOUBLE_EQ(bad.springProgress(0.1), 1); // no mass: straight to the end
}

TEST_F(UiAnimation, GroupRunsItsChildrenOnItsOwnClock) {
    LayerRef l = Layer::make();
    Animation fade = Animation::basic("opacity", 0.0, 1.0, 1);
    Animation move = Animation::basic("position.y", 0.0, 10.0, 1);
    move.beginTime = 1;
    // A child's begin time counts from the start of the group, so the move runs from 101 to 102
    // and is half way, at 5, at 101.5.
    l->addAnimation(Animation::group({fade, move}, 2), "g");
    EXPECT_DOUBLE_EQ(opacity(l, 100.5), 0.5);
    EXPECT_DOUBLE_EQ(l->presentation(100.5).position.y, 0); // move not begun: the model
    EXPECT_DOUBLE_EQ(l->presentation(101.5).position.y, 5);
}

TEST_F(UiAnimation, CompletionIsCalledOnceAtTheEndOrOnRemoval) {
    LayerRef l = Layer::make();
    int finished = 0, cut = 0;
    Animation a = Animation::basic("opacity", 0.0, 1.0, 1);
    // Counts the two outcomes apart: true for an animation that ran to its end, false for one cut
    // short.
    a.completion = [&](bool done) { (done ? finished : cut)++; };
    l->addAnimation(a, "a");
    animationsTick(*l, 100.5);
    EXPECT_EQ(finished + cut, 0);
    // The end itself already counts as finished; the later tick finds nothing left to report.
    animationsTick(*l, 101);
    animationsTick(*l, 102);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(l->animation("a"), nullptr);

    l->addAnimation(a, "b");
    l->removeAnimation("b");
    // Removing a key that is gone does nothing, so the count of cut animations stays at 1.
    l->removeAnimation("b");
    EXPECT_EQ(cut, 1);
    l->addAnimation(a, "c");
    l->addAnimation(a, "c"); // replacing cuts the old one short
    EXPECT_EQ(cut, 2);
    l->removeAllAnimations();
    EXPECT_EQ(cut, 3);
    EXPECT_EQ(finished, 1);
}

TEST_F(UiAnimation, PresentationIsAPureFunctionOfTime) {
    LayerRef l = Layer::make();
    Animation a = Animation::basic("opacity", 0.0, 1.0, 1);
    a.fillMode = FillMode::forwards;
    // Without this the tick at 105 would drop the animation, and the last read would give the
    // model value.
    a.removedOnCompletion = false;
    l->addAnimation(a, "a");
    // Read late, then early, then late again: the same answer twice shows that a read leaves
    // nothing behind for the next one.
    double late = opacity(l, 100.75);
    EXPECT_DOUBLE_EQ(opacity(l, 100.25), 0.25);
    EXPECT_DOUBLE_EQ(opacity(l, 100.75), late);
    animationsTick(*l, 105);
    EXPECT_DOUBLE_EQ(opacity(l, 100.25), 0.25); // kept, and still answers for any t
}

TEST_F(UiAnimation, TransactionsTurnChangesIntoAnimations) {
    LayerRef l = Layer::make();
    l->setOpacity(0.2); // outside a transaction: at once
    EXPECT_TRUE(l->animationKeys().empty());
    int done = 0;
    {
        // The static setters below act on the transaction in scope, and its settings end with the
        // block.
        Transaction tx;
        Transaction::setAnimationDuration(0.5);
        Transaction::setTimingFunction(TimingFunction::linear());
        Transaction::setCompletion([&] { ++done; });
        l->setOpacity(1);
    }
    EXPECT_EQ(l->animationKeys(), std::vector<std::string>{"opacity"});
    // The animation starts from the old model value: half way from 0.2 to 1 is 0.6.
    EXPECT_DOUBLE_EQ(opacity(l, 100.25), 0.6);
    EXPECT_EQ(done, 0);
    animationsTick(*l, 100.5);
    EXPECT_EQ(done, 1);
    {
        Transaction tx;
        // Stops the setter from making an animation, so the completion has run by the end of the
        // block, without a tick.
        Transaction::setDisableActions(true);
        l->setOpacity(0);
        Transaction::setCompletion([&] { ++done; });
    }
    EXPECT_TRUE(l->animationKeys().empty());
    EXPECT_EQ(done, 2); // nothing to wait for
    // The same switch on the layer itself: it holds even in a transaction that leaves actions on.
    l->setActionsEnabled(false);
    {
        Transaction tx;
        l->setOpacity(1);
    }
    EXPECT_TRUE(l->animationKeys().empty());
}

TEST_F(UiAnimation, FadeTransitionCrossFades) {
    LayerRef l = Layer::make();
    l->setFrame(Rect::make(0, 0, 10, 10));
    l->setBackgroundColor({1, 0, 0, 1});
    // Has to come before the colour change, as the fade runs from the look the layer has at this
    // point.
    l->addFadeTransition(1, TimingFunction::linear());
    l->setBackgroundColor({0, 0, 1, 1});
    Surface s(10, 10);
    renderLayerTree(*l, s, 100.5);
    Pixel mid = s.pixel(5, 5);
    EXPECT_NEAR(mid.r, 128, 2);
    EXPECT_NEAR(mid.b, 128, 2);
    // Old and new are mixed by weight. Drawing each at half opacity, one over the other, would
    // leave an alpha of 1 − 0.5 × 0.5 = 0.75, about 191.
    EXPECT_EQ(mid.a, 255); // no dip in the middle
    renderLayerTree(*l, s, 101.5);
    EXPECT_EQ(s.pixel(5, 5).b, 255);
    EXPECT_EQ(s.pixel(5, 5).r, 0);
}

TEST(UiReduceMotion, OverrideThenEnvironment) {
    setReduceMotionOverride(true);
    EXPECT_TRUE(reduceMotion());
    setReduceMotionOverride(false);
    EXPECT_FALSE(reduceMotion());
    // Clearing the override lets the environment decide again; while one is set it would hide the
    // variable tested below.
    setReduceMotionOverride(std::nullopt);
    {
        mwtest::ScopedEnv env("MW_UI_REDUCE_MOTION", "yes");
        EXPECT_TRUE(reduceMotion());
    }
    {
        mwtest::ScopedEnv env("MW_UI_REDUCE_MOTION", "0");
        EXPECT_FALSE(reduceMotion());
    }
}

} // namespace
} // namespace mw::ui
