// Layer effects on a virtual media clock: staggering, removers, text swaps and motion off.

#include "receiver/uikit/motion/motion_effects.h"
#include "receiver/uikit/motion/motion_policy.h"

#include "platform/ui/font.h"
#include "platform/ui/text_field.h"

#include "tests/platform/ui/virtual_media_clock.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using mw::ui::Animation;
using mw::ui::Layer;
using mw::ui::LayerRef;
using mw::ui::Rect;
using mw::ui::View;
using mw::ui::ViewRef;

// The answer off_test gives the motion code; nonzero means motion is off. It sits at namespace
// scope because the registered callback is a plain function without arguments, and tests change it
// midway.
int g_off = 0;
int off_test() {
    return g_off;
}

class MotionEffects : public mw::ui::VirtualMediaClockTest {
  protected:
    // The base fixture goes first so that the virtual clock, which starts at 100, is in place
    // before any layer exists. The container gets a layer here because the tests count the
    // effects' snapshots, dots and rings among its sublayers.
    void SetUp() override {
        VirtualMediaClockTest::SetUp();
        mwtest::useAppFonts();
        mw_imac_motion_set_off_test(off_test);
        g_off = 0;
        container_ = View::make(Rect::make(0, 0, 400, 300), "container");
        container_->setWantsLayer(true);
    }
    // The off test is registered globally, so it is taken out here; otherwise it would still
    // answer for tests that do not use this fixture.
    void TearDown() override {
        mw_imac_motion_set_off_test(nullptr);
        g_off = 0;
        VirtualMediaClockTest::TearDown();
    }
    // Looks at direct sublayers only; each name match adds 1 through the bool.
    int count_named(const char *name) const {
        int n = 0;
        for (const LayerRef &l : container_->layer()->sublayers())
            n += l->name() == name;
        return n;
    }
    // The container holds the field as a subview, so a swap has a parent layer to put the old text
    // in. The frame matters: the snapshot is later expected at exactly this rectangle.
    std::shared_ptr<mw::ui::TextField> field(const std::string &text) {
        auto colour = mw::ui::makeDynamicColour("ink", [](mw::ui::Appearance) {
            return mw::ui::Colour{0, 0, 0, 1};
        });
        auto f = std::make_shared<mw::ui::TextField>(text, mw::ui::Font::system(13), colour);
        f->setFrame(Rect::make(20, 40, 200, 20));
        container_->addSubview(f);
        return f;
    }
    // Advances the clock and delivers the completions due.
    void run(double seconds) {
        // The clock must move before the tick, which reads the new time. An animation ending
        // exactly then counts as finished, so run(0.14) is enough to complete a 0.14 s fade.
        advance(seconds);
        mw::ui::animationsTick(*container_->layer(), mw::ui::mediaTime());
    }

    ViewRef container_;
};

// The layers have no parent and no name; mw_imac_motion_leave puts them into the container and
// names them, which is how count_named finds them.
std::vector<LayerRef> plain_layers(int n) {
    std::vector<LayerRef> out;
    for (int i = 0; i < n; ++i) {
        LayerRef l = Layer::make();
        l->setFrame(Rect::make(10, 10 + 20 * i, 100, 16));
        out.push_back(l);
    }
    return out;
}

TEST_F(MotionEffects, LeaveStaggersAndSaysWhenItIsDone) {
    std::vector<LayerRef> ten = plain_layers(10);
    // The result is the time until the last fade ends: the stagger stops growing at six steps, so
    // 6 × 0.018 + 0.14 = 0.248 s.
    EXPECT_DOUBLE_EQ(mw_imac_motion_leave(container_.get(), ten, MW_MOTION_FULL), 0.248);
    EXPECT_EQ(count_named(MW_MOTION_LEAVE_LAYER), 10);
    for (size_t i = 0; i < ten.size(); ++i) {
        const Animation *g = ten[i]->animation(MW_MOTION_LEAVE);
        ASSERT_NE(g, nullptr) << i;
        // Layer 3 begins at 100.054; layers 6 to 9 all begin at 100.108.
        EXPECT_NEAR(g->beginTime - 100, std::min<double>(i, 6) * 0.018, 1e-9) << i;
        EXPECT_DOUBLE_EQ(g->duration, 0.14);
        EXPECT_EQ(g->children.size(), 2u); // fade and rise
        // The model value is already 0, so a layer does not flash back to full opacity between the
        // end of its fade and its removal.
        EXPECT_EQ(ten[i]->opacity(), 0);
    }
    // Half-way through the first one's fade it has risen 3 pt (up is +y in a layer).
    double t = 100 + 0.07;
    EXPECT_GT(ten[0]->presentation(t).opacity, 0);
    EXPECT_GT(ten[0]->presentation(t).transform.ty, 0);
    // The removers take every snapshot out once its fade is done.
    run(0.248);
    EXPECT_EQ(count_named(MW_MOTION_LEAVE_LAYER), 0);

    std::vector<LayerRef> reduced = plain_layers(3);
    // Without a stagger the total is a single fade. The clock now stands at 100.248, so begin
    // times are compared with mediaTime() and not with 100.
    EXPECT_DOUBLE_EQ(mw_imac_motion_leave(container_.get(), reduced, MW_MOTION_REDUCED), 0.14);
    for (const LayerRef &l : reduced) {
        EXPECT_DOUBLE_EQ(l->animation(MW_MOTION_LEAVE)->beginTime, mw::ui::mediaTime());
        EXPECT_EQ(l->animation(MW_MOTION_LEAVE)->children.size(), 1u); // fade only
    }
    // Nothing to animate, motion off and no container all return 0, so a caller waiting for that
    // long does not wait at all.
    EXPECT_EQ(mw_imac_motion_leave(container_.get(), {nullptr, nullptr}, MW_MOTION_FULL), 0);
    EXPECT_EQ(mw_imac_motion_leave(container_.get(), plain_layers(2), MW_MOTION_OFF), 0);
    EXPECT_EQ(mw_imac_motion_leave(nullptr, plain_layers(2), MW_MOTION_FULL), 0);
    // Still the three reduced layers from above: the calls that returned 0 added nothing to the
    // container.
    EXPECT_EQ(count_named(MW_MOTION_LEAVE_LAYER), 3);
}

// A remover is tied to the end of its animation, whether that comes by running out or by removal.
// This takes one off by hand, clears the rest, then lets the clock pass the times at which they
// would have ended.
TEST_F(MotionEffects, RemoversRunAlsoWhenTakenOffEarly) {
    std::vector<LayerRef> two = plain_layers(2);
    mw_imac_motion_leave(container_.get(), two, MW_MOTION_FULL);
    LayerRef dot_owner = container_->layer()->sublayers().front();
    mw_imac_motion_dot(container_.get(), {1, 0, 0, 1}, MW_MOTION_FULL, 0.5, Rect::make(5, 5, 8, 8));
    EXPECT_EQ(count_named(MW_MOTION_DOT_LAYER), 1);
    two[1]->removeAnimation(MW_MOTION_LEAVE); // early: its remover runs at once
    EXPECT_EQ(count_named(MW_MOTION_LEAVE_LAYER), 1);
    auto view = View::make(Rect::make(0, 0, 50, 50));
    view->setWantsLayer(true);
    // One key belongs to the motion code and one does not; clearing must take the first and leave
    // the second alone.
    view->layer()->addAnimation(Animation::basic("opacity", 0.0, 1.0, 1), MW_MOTION_ARRIVE);
    view->layer()->addAnimation(Animation::basic("opacity", 0.0, 1.0, 1), "other");
    mw_imac_motion_clear(container_.get(), {view});
    EXPECT_EQ(count_named(MW_MOTION_LEAVE_LAYER), 0);
    EXPECT_EQ(count_named(MW_MOTION_DOT_LAYER), 0);
    EXPECT_EQ(view->layer()->animationKeys(), std::vector<std::string>{"other"});
    // The dot, delayed by 0.5 s, would have been over by 1.52 s, so 2 s lies beyond every natural
    // end.
    run(2); // nothing left to finish, and nothing runs twice
    EXPECT_TRUE(container_->layer()->sublayers().empty());
}

TEST_F(MotionEffects, ArriveStaggersUpTo495Milliseconds) {
    std::vector<ViewRef> views;
    for (int i = 0; i < 12; ++i)
        views.push_back(View::make(Rect::make(0, 20 * i, 100, 16)));
    auto hidden = View::make(Rect::make(0, 0, 100, 16));
    hidden->setHidden(true);
    // The skipped views go right after the first one, so counting either by mistake would shift
    // the start of every later view and fail the begin time check.
    views.insert(views.begin() + 1, hidden); // not animated, not counted
    views.insert(views.begin() + 2, View::make(Rect::make(0, 0, 0, 0)));
    mw_imac_motion_arrive(views, true, MW_MOTION_FULL, 0.1);
    // A skipped view is not even given a layer, whereas the animated ones get theirs from the
    // call.
    EXPECT_EQ(hidden->layer(), nullptr);
    int i = 0;
    for (const ViewRef &v : views) {
        if (v->isHidden() || v->bounds().isEmpty()) continue;
        const Animation *fade = v->layer()->animation(MW_MOTION_ARRIVE);
        const Animation *move = v->layer()->animation(MW_MOTION_ARRIVE_MOVE);
        ASSERT_TRUE(fade && move) << i;
        // With the 0.1 s delay, view 3 starts at 100.265 and views 9, 10 and 11 all start at
        // 100.595.
        double expected = 100 + 0.1 + 0.055 * std::min(i, 9);
        EXPECT_NEAR(fade->beginTime, expected, 1e-9) << i;
        EXPECT_NEAR(move->beginTime, expected, 1e-9) << i;
        // Backwards fill holds the start value during the delay; without it a view would show at
        // full opacity, vanish when its turn came and then fade in.
        EXPECT_EQ(fade->fillMode, mw::ui::FillMode::backwards);
        EXPECT_DOUBLE_EQ(fade->duration, i == 0 ? 0.26 : 0.22) << i;
        EXPECT_EQ(move->kind, Animation::Kind::spring);
        // The first animated view gets a whole transform, scale and offset together, on a slower
        // curve. The others only slide, by an additive offset that leaves their own transform in
        // force.
        if (i == 0) {
            EXPECT_EQ(move->keyPath, "transform");
            EXPECT_DOUBLE_EQ(move->duration, 0.86); // the settle curve
            // Scaled 0.9 about the centre (the anchor: the transform's origin) and 8 pt lower.
            auto from = std::get<mw::ui::Affine>(*move->from);
            mw::ui::Point c = from.apply(mw::ui::Point{0, 0});
            EXPECT_NEAR(c.x, 0, 1e-9);
            EXPECT_NEAR(c.y, -8, 1e-9);
            // The view is 100 wide, so its right edge lies 50 from the centre and 50 × 0.9 = 45
            // after scaling.
            mw::ui::Point edge = from.apply(mw::ui::Point{50, 0});
            EXPECT_NEAR(edge.x, 45, 1e-9);
            EXPECT_NEAR(from.a, 0.9, 1e-12);
        } else {
            EXPECT_EQ(move->keyPath, "transform.translation.y");
            EXPECT_TRUE(move->additive);
            EXPECT_EQ(std::get<double>(*move->from), -10);
            EXPECT_DOUBLE_EQ(move->duration, 0.74); // bouncy
        }
        ++i;
    }
    EXPECT_EQ(i, 12);
    // The last view has i = 11, which is held at 9, so its extra delay is the full 0.495 s.
    EXPECT_NEAR(views.back()->layer()->animation(MW_MOTION_ARRIVE)->beginTime - 100.1, 0.495, 1e-9);

    // Reduced: a plain fade after the delay; off: nothing.
    auto calm = View::make(Rect::make(0, 0, 10, 10));
    mw_imac_motion_arrive({calm}, false, MW_MOTION_REDUCED, 0.3);
    EXPECT_DOUBLE_EQ(calm->layer()->animation(MW_MOTION_ARRIVE)->duration, 0.2);
    EXPECT_EQ(calm->layer()->animation(MW_MOTION_ARRIVE_MOVE), nullptr);
    auto still = View::make(Rect::make(0, 0, 10, 10));
    mw_imac_motion_arrive({still}, false, MW_MOTION_OFF, 0);
    EXPECT_EQ(still->layer(), nullptr);
    auto odd = View::make(Rect::make(0, 0, 10, 10));
    // A NaN delay counts as 0; passed on, it would give a begin time that never compares as
    // reached.
    mw_imac_motion_arrive({odd}, false, MW_MOTION_FULL, std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(odd->layer()->animation(MW_MOTION_ARRIVE)->beginTime, 100);
}

// The second swap comes 0.05 s into the first one's 0.14 s fade. The earlier snapshot has to go at
// once, or two old texts would fade on top of each other.
TEST_F(MotionEffects, TwoQuickTextSwapsLeaveOneOldText) {
    auto f = field("Looking");
    mw_imac_motion_swap_text(f, "Found", false, 1);
    run(0.05);
    mw_imac_motion_swap_text(f, "Connected", false, 2);
    EXPECT_EQ(f->text(), "Connected");
    EXPECT_EQ(count_named(MW_MOTION_OLD_TEXT), 1);
    LayerRef old = mw_imac_motion_field_snapshot(f.get());
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->name(), MW_MOTION_OLD_TEXT);
    EXPECT_EQ(old->opacity(), 0);
    EXPECT_EQ(old->frame(), Rect::make(20, 40, 200, 20));
    EXPECT_TRUE(old->model().contents.has_value());
    // Old text rises 4 pt × scale 2 as it fades; the new one comes from 10 pt below after it.
    double now = mw::ui::mediaTime();
    // Sampled just before the end, because the rise no longer applies once the animation is over.
    EXPECT_NEAR(old->presentation(now + 0.14 - 1e-6).transform.ty, 8, 1e-3);
    const Animation *in = f->layer()->animation(MW_MOTION_TEXT_SWAP);
    ASSERT_NE(in, nullptr);
    EXPECT_NEAR(in->beginTime, now + 0.14, 1e-9);
    // The new text has not begun at this moment, yet it must already be held at its start values;
    // otherwise both texts would be seen at once.
    EXPECT_EQ(f->layer()->presentation(now + 0.1).opacity, 0);
    EXPECT_NEAR(f->layer()->presentation(now + 0.1).transform.ty, -10, 1e-9);

    run(0.14);
    EXPECT_EQ(count_named(MW_MOTION_OLD_TEXT), 0);
    // When the fade ends the field's link to its snapshot is dropped along with the layer, so a
    // later swap does not find a stale one.
    EXPECT_EQ(mw_imac_motion_field_snapshot(f.get()), nullptr);

    // The text already shown is set again without motion.
    mw_imac_motion_swap_text(f, "Connected", false, 1);
    EXPECT_EQ(count_named(MW_MOTION_OLD_TEXT), 0);
}

TEST_F(MotionEffects, ReducedSwapFadesWithoutRising) {
    auto f = field("One");
    mw_imac_motion_swap_text(f, "Two", true, 1);
    LayerRef old = mw_imac_motion_field_snapshot(f.get());
    ASSERT_NE(old, nullptr);
    const Animation *out = old->animation(MW_MOTION_TEXT_SWAP);
    ASSERT_NE(out, nullptr);
    // One child means the fade alone; a full swap has a second one for the movement.
    ASSERT_EQ(out->children.size(), 1u);
    EXPECT_EQ(out->children[0].timing, mw_imac_motion_timing(MW_MOTION_BOUNCY));
    EXPECT_EQ(f->layer()->animation(MW_MOTION_TEXT_SWAP)->children.size(), 1u);
    // Taken off early, the snapshot goes and the field forgets it.
    old->removeAnimation(MW_MOTION_TEXT_SWAP);
    EXPECT_EQ(count_named(MW_MOTION_OLD_TEXT), 0);
    EXPECT_EQ(mw_imac_motion_field_snapshot(f.get()), nullptr);
}

// These entry points take no policy argument and read the off test themselves at each call, so
// changing g_off takes effect at once. Off must drop the motion but never the change of text.
TEST_F(MotionEffects, MotionOffStopsEffectsButTheTextStillChanges) {
    auto f = field("Before");
    auto child = Layer::make();
    child->setBounds(Rect::make(0, 0, 40, 20));
    container_->layer()->addSublayer(child);
    g_off = 1;
    mw_imac_motion_swap_string(f, "After", 1);
    EXPECT_EQ(f->text(), "After");
    EXPECT_EQ(count_named(MW_MOTION_OLD_TEXT), 0);
    mw_imac_motion_shake(child.get(), 1);
    EXPECT_EQ(child->animation(MW_MOTION_SHAKE), nullptr);
    EXPECT_EQ(mw_imac_motion_ring(child.get(), 4, 1, mw_imac_motion_ring_green()), nullptr);
    EXPECT_EQ(count_named(MW_MOTION_RING_LAYER), 0);

    g_off = 0;
    mw_imac_motion_shake(child.get(), 2);
    const Animation *shake = child->animation(MW_MOTION_SHAKE);
    ASSERT_NE(shake, nullptr);
    // An additive shake holds offsets and not positions, so the same values serve a layer wherever
    // it is placed.
    EXPECT_EQ(std::get<double>(shake->values[1]), -14);
    EXPECT_DOUBLE_EQ(shake->duration, 0.44);
    EXPECT_TRUE(shake->additive);
}

// The caller's change runs exactly once in every mode. The old look has to be captured before it,
// since afterwards the view already draws the new content.
TEST_F(MotionEffects, SwapBlockSnapshotsAnyViewAroundItsChange) {
    auto pill = View::make(Rect::make(30, 30, 80, 24));
    container_->addSubview(pill);
    int changes = 0;
    mw_imac_motion_text_swap_block(
        pill.get(), [&] { ++changes; }, MW_MOTION_FULL);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(count_named(MW_MOTION_OLD_TEXT), 1);
    // The snapshot goes on top, at the view's own frame in the container.
    EXPECT_EQ(container_->layer()->sublayers().back()->frame(), Rect::make(30, 30, 80, 24));
    EXPECT_EQ(pill->layer()->animation(MW_MOTION_TEXT_SWAP)->children.size(), 2u);
    run(0.14);
    EXPECT_EQ(count_named(MW_MOTION_OLD_TEXT), 0);

    // Off or hidden: only the change.
    mw_imac_motion_text_swap_block(
        pill.get(), [&] { ++changes; }, MW_MOTION_OFF);
    pill->setHidden(true);
    mw_imac_motion_text_swap_block(
        pill.get(), [&] { ++changes; }, MW_MOTION_FULL);
    // One change from each of the three calls: full, off and hidden.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(count_named(MW_MOTION_OLD_TEXT), 0);
}

TEST_F(MotionEffects, DotTabFadeAndSuccess) {
    // Reduced motion draws no dot, and neither does full motion with an empty rectangle.
    mw_imac_motion_dot(container_.get(), {0, 1, 0, 1}, MW_MOTION_REDUCED, 0,
                       Rect::make(5, 5, 8, 8));
    mw_imac_motion_dot(container_.get(), {0, 1, 0, 1}, MW_MOTION_FULL, 0, Rect{});
    EXPECT_EQ(count_named(MW_MOTION_DOT_LAYER), 0);
    mw_imac_motion_dot(container_.get(), {0, 1, 0, 1}, MW_MOTION_FULL, 0.2,
                       Rect::make(5, 5, 12, 8));
    LayerRef dot = container_->layer()->sublayers().back();
    EXPECT_EQ(dot->name(), MW_MOTION_DOT_LAYER);
    // Half of the 8 pt height, not of the 12 pt width, so the ends are round.
    EXPECT_EQ(dot->cornerRadius(), 4);
    double now = mw::ui::mediaTime();
    // Shown at 2.1 times its size, held for 0.14 s, then springing down onto the rectangle.
    EXPECT_NEAR(dot->presentation(now + 0.2 + 0.1).transform.a, 2.1, 1e-9);
    EXPECT_NEAR(dot->presentation(now + 0.2 + 0.1).opacity, 1, 1e-9);
    EXPECT_NEAR(dot->presentation(now + 0.2 + 1.0).transform.a, 1, 0.01);
    run(0.2 + 1.02);
    EXPECT_EQ(count_named(MW_MOTION_DOT_LAYER), 0);

    auto tab = View::make(Rect::make(0, 0, 50, 50));
    mw_imac_motion_tab_fade(tab.get(), MW_MOTION_OFF);
    // With motion off the view is left untouched, without even a layer.
    EXPECT_EQ(tab->layer(), nullptr);
    mw_imac_motion_tab_fade(tab.get(), MW_MOTION_REDUCED);
    const Animation *fade = tab->layer()->animation("transition");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->kind, Animation::Kind::fade);
    EXPECT_DOUBLE_EQ(fade->duration, 0.16);

    auto badge = View::make(Rect::make(0, 0, 20, 20));
    mw_imac_motion_success(badge.get(), {0, 1, 0, 1}, true, MW_MOTION_FULL, 10);
    // Full motion uses two keys, so the scale and the fade run as separate animations; reduced
    // motion keeps only the first key.
    EXPECT_EQ(badge->layer()->animationKeys(),
              (std::vector<std::string>{MW_MOTION_SUCCESS, MW_MOTION_SUCCESS_FADE}));
    EXPECT_NEAR(std::get<mw::ui::Affine>(*badge->layer()->animation(MW_MOTION_SUCCESS)->from).a,
                0.78, 1e-12);
    auto calm = View::make(Rect::make(0, 0, 20, 20));
    mw_imac_motion_success(calm.get(), {0, 1, 0, 1}, true, MW_MOTION_REDUCED, 10);
    EXPECT_EQ(calm->layer()->animationKeys(), std::vector<std::string>{MW_MOTION_SUCCESS});
    EXPECT_DOUBLE_EQ(calm->layer()->animation(MW_MOTION_SUCCESS)->duration, 0.24);
}

TEST_F(MotionEffects, RingGrowsOutwardsBelowItsLayerAndGoes) {
    auto child = Layer::make();
    child->setBounds(Rect::make(0, 0, 40, 20));
    child->setPosition({100, 50});
    container_->layer()->addSublayer(child);
    LayerRef ring = mw_imac_motion_ring(child.get(), 4, 2, mw_imac_motion_ring_green());
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(container_->layer()->sublayers().size(), 2u);
    // The ring takes index 0 and pushes the child to 1, so it is drawn beneath the child.
    EXPECT_EQ(container_->layer()->sublayers()[0], ring); // just below
    // Each side grows by 14: 40 + 28 = 68 and 20 + 28 = 48. The origin moves to -14, which keeps
    // the centre at (20, 10), so sharing the child's position makes the two concentric.
    EXPECT_EQ(ring->bounds(), Rect::make(-14, -14, 68, 48));
    EXPECT_EQ(ring->position(), (mw::ui::Point{100, 50}));
    double now = mw::ui::mediaTime();
    // It starts with no border width, so nothing is visible at first although the opacity is
    // already 0.6.
    EXPECT_NEAR(ring->presentation(now).opacity, 0.6, 1e-9);
    EXPECT_NEAR(ring->presentation(now).borderWidth, 0, 1e-9);
    run(0.6);
    EXPECT_EQ(count_named(MW_MOTION_RING_LAYER), 0);
}

} // namespace

namespace {

// The anchor is put in a corner on purpose: a plain scale would then shrink towards that corner,
// so the transform has to add a translation that keeps the centre still.
TEST(MotionTransforms, ScaledAboutTheBoundsCentreWhateverTheAnchor) {
    auto layer = mw::ui::Layer::make();
    layer->setBounds(mw::ui::Rect::make(0, 0, 100, 40));
    layer->setAnchorPoint({0, 0});
    mw::ui::Affine t = mw_imac_motion_scaled_transform(*layer, 5, 0.5);
    // Anchor-relative: the bounds' centre is at (50, 20) and stays there, moved 5 up.
    mw::ui::Point c = t.apply(mw::ui::Point{50, 20});
    EXPECT_NEAR(c.x, 50, 1e-12);
    EXPECT_NEAR(c.y, 25, 1e-12);
    // The corner is 50 left of and 20 below the centre; halved and lifted by 5 it lands at 50 - 25
    // = 25 and 20 - 10 + 5 = 15.
    mw::ui::Point corner = t.apply(mw::ui::Point{0, 0});
    EXPECT_NEAR(corner.x, 25, 1e-12);
    EXPECT_NEAR(corner.y, 15, 1e-12);
    // An infinite offset counts as 0. The scale of 1 adds no translation of its own, so ty shows
    // the offset alone.
    mw::ui::Affine odd =
        mw_imac_motion_scaled_transform(*layer, std::numeric_limits<double>::infinity(), 1);
    EXPECT_EQ(odd.ty, 0);
}

} // namespace
