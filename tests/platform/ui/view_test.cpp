/*
 * Checks the view tree: converting points between views, hit testing, moving views between
 * parents, frames with bad numbers, and drawing. Geometry is tested with flipped and unflipped
 * views mixed, since a flipped view counts y down from its top while its frame is still read in
 * its parent's direction. Drawing tests give views callbacks, display the root into a surface and
 * read pixels back in y-up coordinates. The last test moves a virtual media clock to follow a
 * layer's animation.
 */
#include "platform/ui/canvas.h"
#include "platform/ui/layer.h"
#include "platform/ui/surface.h"
#include "platform/ui/view.h"

#include "tests/platform/ui/virtual_media_clock.h"

#include <gtest/gtest.h>

using namespace mw::ui;

namespace {

const Colour kRed{1, 0, 0, 1};
const Colour kBlue{0, 0, 1, 1};

void expectPoint(std::optional<Point> got, Point want) {
    // A fatal failure here leaves this helper alone and the calling test goes on; it keeps the
    // empty value from being read below.
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->x, want.x, 1e-9);
    EXPECT_NEAR(got->y, want.y, 1e-9);
}

TEST(UiView, PointConversionTable) {
    struct Case {
        const char *what;
        bool parentFlipped, childFlipped;
        Rect childBounds;
        Point inChild, inParent;
    };
    // Parent 100×100 at the origin; child frame (10, 20, 40, 30) in the parent.
    const Case cases[] = {
        {"both up", false, false, Rect::make(0, 0, 40, 30), {5, 5}, {15, 25}},
        {"child flipped", false, true, Rect::make(0, 0, 40, 30), {5, 5}, {15, 45}},
        {"parent flipped", true, false, Rect::make(0, 0, 40, 30), {5, 5}, {15, 45}},
        {"both flipped", true, true, Rect::make(0, 0, 40, 30), {5, 5}, {15, 25}},
        {"bounds origin", false, false, Rect::make(100, 200, 40, 30), {105, 205}, {15, 25}},
        {"flipped bounds origin", false, true, Rect::make(0, 10, 40, 30), {5, 15}, {15, 45}},
        {"bounds scale", false, false, Rect::make(0, 0, 80, 60), {10, 10}, {15, 25}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto parent = View::make(Rect::make(0, 0, 100, 100));
        parent->setFlipped(c.parentFlipped);
        auto child = View::make(Rect::make(10, 20, 40, 30));
        child->setFlipped(c.childFlipped);
        parent->addSubview(child);
        // The bounds are set after the frame, because setting a frame changes the bounds' size as
        // well.
        child->setBounds(c.childBounds);
        expectPoint(child->convertPointTo(c.inChild, parent.get()), c.inParent);
        // `convertPoint` takes a point in the other view's space and gives it in its own, so this
        // line undoes the one above, and the next repeats that one from the parent's side.
        expectPoint(child->convertPoint(c.inParent, parent.get()), c.inChild);
        expectPoint(parent->convertPoint(c.inChild, child.get()), c.inParent);
    }
}

TEST(UiView, ConversionAcrossBranchesAndTrees) {
    auto root = View::make(Rect::make(0, 0, 200, 200));
    auto a = View::make(Rect::make(10, 10, 50, 50));
    auto b = View::make(Rect::make(100, 100, 50, 50));
    b->setFlipped(true);
    root->addSubview(a);
    root->addSubview(b);
    // a's (0, 0) is the root's (10, 10); b's top-left (0, 0) is the root's (100, 150).
    expectPoint(b->convertPoint({0, 0}, a.get()), {-90, 140});
    // A null view stands for the space at the top of the tree, so the result is a's offset,
    // negated.
    expectPoint(a->convertPoint({0, 0}, nullptr), {-10, -10});
    auto r = b->convertRectTo(Rect::make(0, 0, 10, 20), nullptr);
    ASSERT_TRUE(r.has_value());
    // The rectangle hangs 20 down from b's top at 150, so its lower edge in y-up space is 130.
    EXPECT_EQ(*r, Rect::make(100, 130, 10, 20));
    auto stranger = View::make(Rect::make(0, 0, 10, 10));
    // Views with no common tree have no conversion, and the result is empty rather than a guess.
    EXPECT_FALSE(stranger->convertPoint({0, 0}, a.get()).has_value());
}

TEST(UiView, HitTestFrontMostVisibleDeepest) {
    auto root = View::make(Rect::make(0, 0, 100, 100), "root");
    root->setFlipped(true);
    auto back = View::make(Rect::make(0, 0, 60, 60), "back");
    auto front = View::make(Rect::make(40, 40, 60, 60), "front");
    // front is not flipped: inner sits at its bottom-left, the root's lower edge.
    auto inner = View::make(Rect::make(0, 0, 10, 10), "inner");
    root->addSubview(back);
    root->addSubview(front);
    front->addSubview(inner);
    struct Case {
        Point p;
        const char *want;
    };
    // Points in the root's superview space (y-up): the root is flipped, so its y = 100 - y.
    const Case cases[] = {
        {{10, 90}, "back"},     {{50, 50}, "front"},  {{45, 5}, "inner"},
        {{99.5, 99.5}, "root"}, {{100, 50}, nullptr}, {{-1, 50}, nullptr},
    };
    for (const auto &c : cases) {
        View *hit = root->hitTest(c.p);
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        if (!c.want) {
            EXPECT_EQ(hit, nullptr);
        } else {
            ASSERT_NE(hit, nullptr);
            EXPECT_EQ(hit->name(), c.want);
        }
    }
    // Hiding front takes inner out of the search too, so (45, 5) now falls through to the root, as
    // back ends at 60.
    front->setHidden(true);
    ASSERT_NE(root->hitTest({50, 50}), nullptr);
    EXPECT_EQ(root->hitTest({50, 50})->name(), "back");
    EXPECT_EQ(root->hitTest({45, 5})->name(), "root");
}

TEST(UiView, TreeRefusesCyclesAndMovesBetweenParents) {
    auto a = View::make(Rect::make(0, 0, 10, 10));
    auto b = View::make(Rect::make(0, 0, 10, 10));
    auto c = View::make(Rect::make(0, 0, 10, 10));
    EXPECT_TRUE(a->addSubview(b));
    EXPECT_TRUE(b->addSubview(c));
    // c is under b and b under a, so this would close a loop; it is refused and the tree stays as
    // it was.
    EXPECT_FALSE(c->addSubview(a));
    EXPECT_FALSE(a->addSubview(a));
    // Adding a view that already has a parent takes it out of the old one first, so it is never
    // listed in two places.
    EXPECT_TRUE(a->addSubview(c));
    EXPECT_TRUE(b->subviews().empty());
    EXPECT_EQ(c->superview(), a.get());
    // c is already a child of a, so this moves it to the front of the list and does not add it
    // twice.
    EXPECT_TRUE(a->insertSubview(c, 0));
    EXPECT_EQ(a->subviews().front(), c);
    c->removeFromSuperview();
    EXPECT_EQ(c->superview(), nullptr);
    EXPECT_EQ(a->subviews().size(), 1u);
    b->setHidden(true);
    auto d = View::make();
    b->addSubview(d);
    // d is not hidden itself; the answer comes from its parent b.
    EXPECT_TRUE(d->isHiddenOrHasHiddenAncestor());
    EXPECT_FALSE(a->isHiddenOrHasHiddenAncestor());
}

TEST(UiView, NonFiniteAndNegativeGeometry) {
    auto v = View::make(Rect::make(1, 2, 3, 4));
    // One value that is not a number rejects the whole frame, and the old one stays. A negative
    // width, below, is accepted but becomes 0.
    v->setFrame(Rect::make(NAN, 0, 5, 5));
    EXPECT_EQ(v->frame(), Rect::make(1, 2, 3, 4));
    v->setFrame(Rect::make(0, 0, -5, 5));
    EXPECT_EQ(v->frame(), Rect::make(0, 0, 0, 5));
    EXPECT_EQ(v->bounds(), Rect::make(0, 0, 0, 5));
    // The point is on the view's left edge, but a view without width holds no point.
    EXPECT_EQ(v->hitTest({0, 1}), nullptr);
}

TEST(UiView, FlippedViewDrawsFromTheTop) {
    Surface s(100, 100);
    Canvas c(s);
    auto root = View::make(Rect::make(0, 0, 100, 100));
    auto box = View::make(Rect::make(20, 20, 60, 60));
    box->setFlipped(true);
    root->addSubview(box);
    box->setDrawCallback(
        [](Canvas &cv, const Rect &) { cv.fillRect(Rect::make(0, 0, 10, 10), kRed); });
    auto corner = View::make(Rect::make(50, 0, 10, 10)); // box's top-right, as box is flipped
    box->addSubview(corner);
    // The dirty rectangle is given in the view's own coordinates, so filling it covers the corner,
    // which is x 70 to 80 and y 70 to 80 in the root.
    corner->setDrawCallback([](Canvas &cv, const Rect &dirty) { cv.fillRect(dirty, kBlue); });
    root->display(c);
    // Box's flipped (0..10, 0..10) is the root's x 20..30, y 70..80.
    EXPECT_EQ(s.pixelAt({25, 75}).r, 255);
    // This is where the red square would be if the flip were ignored.
    EXPECT_EQ(s.pixelAt({25, 25}).a, 0);
    EXPECT_EQ(s.pixelAt({75, 75}).b, 255);
    EXPECT_FALSE(box->needsDisplay());
    EXPECT_FALSE(corner->needsDisplay());
}

TEST(UiView, DrawingIsClippedToBoundsAndHiddenViewsDoNotDraw) {
    Surface s(50, 50);
    Canvas c(s);
    auto root = View::make(Rect::make(0, 0, 50, 50));
    auto v = View::make(Rect::make(10, 10, 10, 10));
    root->addSubview(v);
    v->setDrawCallback(
        [](Canvas &cv, const Rect &) { cv.fillRect(Rect::make(-100, -100, 300, 300), kRed); });
    root->display(c);
    EXPECT_EQ(s.pixelAt({15, 15}).r, 255);
    EXPECT_EQ(s.pixelAt({25, 15}).a, 0);
    // A fresh surface, so the red from the first pass can't be taken for a new drawing.
    Surface t(50, 50);
    Canvas ct(t);
    // A full `display` goes through the tree whatever its dirty state, so only the hidden flag
    // keeps v from drawing here.
    v->setHidden(true);
    root->display(ct);
    EXPECT_EQ(t.pixelAt({15, 15}).a, 0);
}

TEST(UiView, OnlyWhatNeedsDisplayIsRedrawn) {
    Surface s(100, 100);
    Canvas c(s);
    auto root = View::make(Rect::make(0, 0, 100, 100));
    int rootDraws = 0, aDraws = 0, bDraws = 0;
    Rect rootDirty;
    root->setDrawCallback([&](Canvas &cv, const Rect &dirty) {
        ++rootDraws;
        rootDirty = dirty;
        cv.fillRect(dirty, kBlue);
    });
    auto a = View::make(Rect::make(0, 0, 40, 40));
    auto b = View::make(Rect::make(60, 60, 40, 40));
    a->setDrawCallback([&](Canvas &cv, const Rect &dirty) {
        ++aDraws;
        cv.fillRect(dirty, kRed);
    });
    b->setDrawCallback([&](Canvas &, const Rect &) { ++bDraws; });
    root->addSubview(a);
    root->addSubview(b);
    // New views start out in need of display, so the first pass covers everything. It returns the
    // area drawn and leaves nothing for a second call.
    EXPECT_EQ(root->displayIfNeeded(c), Rect::make(0, 0, 100, 100));
    EXPECT_EQ(rootDraws, 1);
    EXPECT_EQ(aDraws, 1);
    EXPECT_EQ(bDraws, 1);
    EXPECT_TRUE(root->displayIfNeeded(c).isEmpty());
    EXPECT_EQ(rootDraws, 1);

    // a's origin is the root's, so the rectangle has the same numbers in both. The root fills it
    // with blue first and a then paints red over it, so both have to draw again; b does not touch
    // it.
    a->setNeedsDisplayInRect(Rect::make(0, 0, 10, 10));
    EXPECT_EQ(root->dirtyRectInSuperview(), Rect::make(0, 0, 10, 10));
    EXPECT_EQ(root->displayIfNeeded(c), Rect::make(0, 0, 10, 10));
    EXPECT_EQ(aDraws, 2);
    EXPECT_EQ(bDraws, 1); // outside the dirty area
    EXPECT_EQ(rootDirty, Rect::make(0, 0, 10, 10));
    EXPECT_EQ(s.pixelAt({5, 5}).r, 255);
    EXPECT_EQ(s.pixelAt({50, 50}).b, 255); // untouched from the first pass

    // Hiding asks the superview to redraw the area it left.
    a->setHidden(true);
    // The area is the whole frame of a, not just its last dirty part, and the root's blue covers
    // the red that was left there.
    EXPECT_EQ(root->displayIfNeeded(c), Rect::make(0, 0, 40, 40));
    EXPECT_EQ(s.pixelAt({5, 5}).b, 255);
    EXPECT_EQ(aDraws, 2);
}

// A view draws its layer as presented now, so layer animations show in the view's pixels.
class UiViewLayerTime : public VirtualMediaClockTest {};

TEST_F(UiViewLayerTime, LayerIsDrawnAtTheMediaTimeNow) {
    auto root = View::make(Rect::make(0, 0, 10, 10));
    root->setWantsLayer(true);
    root->layer()->setBackgroundColor(kRed);
    // The fade goes from 1 to 0 in one second and starts one second from now, so it is over two
    // seconds from now.
    auto fade = Animation::basic("opacity", 1.0, 0.0, 1);
    fade.beginTime = mediaTime() + 1;
    fade.fillMode = FillMode::backwards; // held at 1 until it begins
    root->layer()->addAnimation(fade, "fade");
    // The model value is 0 from the start; without the backwards fill the layer would vanish
    // before the fade begins.
    root->layer()->setOpacity(0);
    auto alphaAt = [&](double seconds) {
        // Steps add up: the three calls below look at 0.5, 1.5 and 2.5 seconds. Each draws on a
        // new surface, so alpha from an earlier call can't build up.
        advance(seconds);
        Surface s(10, 10, 1);
        Canvas c(s);
        root->display(c);
        return s.pixelAt({5, 5}).a;
    };
    EXPECT_EQ(alphaAt(0.5), 255);
    EXPECT_NEAR(alphaAt(1.0), 128, 2); // half-way through the fade
    EXPECT_EQ(alphaAt(1.0), 0);        // the model value once it is over
}

} // namespace
