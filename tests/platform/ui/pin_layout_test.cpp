/*
 * Checks two ways of placing views: PinLayout, which ties edges, centres and sizes to the
 * container or to another view, and StackView, which lines views up with spacing. Pins are
 * declared first and layout() then turns them into frames; fittingSize() answers from the same
 * pins without needing a frame. In these containers y grows downwards, so a positive offset moves
 * right or down and insets from the trailing or bottom edge are negative.
 */
#include "platform/ui/pin_layout.h"

#include "platform/ui/stack.h"

#include <gtest/gtest.h>

namespace mw::ui {
namespace {

// A view with a size of its own, or none (then its height follows the width it gets).
class Box : public View {
  public:
    // A negative height means no size of its own.
    Box(Size own) : View(Rect{}, "box"), own_(own) {}
    Size intrinsicContentSize() const override { return own_; }
    Size fittingSizeForWidth(double w) override {
        // Width times height stays 1000, as with wrapped text, so a wrong width shows up in the
        // height. The lower limit of 1 avoids dividing by zero.
        return own_.height >= 0 ? own_ : Size{w, 1000 / std::max(w, 1.0)};
    }
    Size fittingSize() override { return own_.height >= 0 ? own_ : Size{50, 20}; }

  private:
    Size own_;
};

ViewRef box(double w = -1, double h = -1) {
    return std::make_shared<Box>(Size{w, h});
}

TEST(PinLayout, EdgesCentresAndSizes) {
    PinLayout c(Rect::make(0, 0, 200, 100));
    ViewRef a = box(30, 10), b = box(), d = box(40, 40), e = box(-1, 12), f = box(90, 8);
    c.pin(a, PinEdge::leading, 10);
    c.pin(a, PinEdge::top, 5);
    // Pinned on both sides, its width follows from the edges: a ends at 40, plus 6 is 46, and the
    // right side is 200 − 4 = 196, leaving 150. Its top is 15 + 2 = 17.
    c.pin(b, PinEdge::leading, a.get(), PinEdge::trailing, 6); // beside a, to the right edge
    c.pin(b, PinEdge::trailing, -4);
    c.pin(b, PinEdge::top, a.get(), PinEdge::bottom, 2);
    c.pin(d, PinEdge::centreX);
    // The centre lies 10 below the container's middle, at 60, so with its own height of 40 the
    // view starts at y = 40.
    c.pin(d, PinEdge::centreY, nullptr, PinEdge::centreY, 10);
    c.pinWidth(d, 20);
    c.pin(e, PinEdge::trailing, -10);
    c.pin(e, PinEdge::bottom, -10);
    c.pinWidth(e, 70, PinRelation::atLeast); // its fitting width 50 is raised
    c.pin(f, PinEdge::leading);
    c.pin(f, PinEdge::bottom);
    c.pinWidth(f, 60, PinRelation::atMost); // its own 90 is capped
    c.layout();
    struct Case {
        ViewRef v;
        Rect frame;
    } cases[] = {
        {a, Rect::make(10, 5, 30, 10)},
        {b, Rect::make(46, 17, 150, 1000 / 150.0)}, // height from the width it got
        {d, Rect::make(90, 40, 20, 40)},
        {e, Rect::make(120, 78, 70, 12)},
        {f, Rect::make(0, 92, 60, 8)},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.v->frame(), k.frame) << k.frame.minX();
}

TEST(PinLayout, HandlesChangeLaterAndOwnSizeFits) {
    PinLayout c;
    ViewRef footer = box(), row = box(20, 10);
    // A pin returns a handle to its constant, kept here so the value can be changed later without
    // pinning again.
    PinHandle own = c.pinOwnHeight(420);
    c.pinOwnWidth(520);
    c.pin(footer, PinEdge::leading);
    c.pin(footer, PinEdge::trailing);
    c.pin(footer, PinEdge::bottom);
    PinHandle footerHeight = c.pinHeight(footer, 78);
    PinHandle rowCentre = c.pin(row, PinEdge::centreY, footer.get(), PinEdge::bottom, -38.5);
    c.pin(row, PinEdge::trailing, footer.get(), PinEdge::trailing, -26);
    EXPECT_EQ(c.fittingSize(), (Size{520, 420}));
    c.setFrame(Rect::make(0, 0, 520, 420));
    c.layout();
    EXPECT_EQ(footer->frame(), Rect::make(0, 342, 520, 78));
    // The trailing edge is 520 − 26 = 494, less the width of 20 gives 474. The centre sits 38.5
    // above the footer's bottom, and half the height of 10 comes off that.
    EXPECT_EQ(row->frame(), Rect::make(474, 420 - 38.5 - 5, 20, 10));
    *own = 480;
    *footerHeight = 110.56;
    *rowCentre = -33.72;
    // The values written through the handles count at once for the fitting size; the frames are
    // then worked out by a new layout().
    EXPECT_EQ(c.fittingSize(), (Size{520, 480}));
    c.setFrame(Rect::make(0, 0, 520, 480));
    c.layout();
    EXPECT_EQ(footer->frame(), Rect::make(0, 480 - 110.56, 520, 110.56));
    EXPECT_EQ(row->frame().midY(), 480 - 33.72);
    // Unpinned, the container is as large as what it holds.
    PinLayout loose;
    ViewRef x = box(30, 10);
    loose.pin(x, PinEdge::leading, 5);
    loose.pin(x, PinEdge::top, 7);
    EXPECT_EQ(loose.fittingSize(), (Size{35, 17}));
}

TEST(StackView, HiddenViewsTakeNoRoomAndCustomSpacingFollowsAView) {
    ViewRef a = box(40, 10), b = box(40, 20), c = box(40, 30);
    StackView stack(StackView::Orientation::vertical, {a, b, c}, 20, StackView::Alignment::leading);
    stack.setCustomSpacing(16, a.get());
    EXPECT_EQ(stack.customSpacingAfter(a.get()), 16);
    EXPECT_EQ(stack.customSpacingAfter(b.get()), 20);
    // Only a's gap is the custom 16; b keeps the stack's 20, which makes 96 in total.
    EXPECT_EQ(stack.fittingSize().height, 10 + 16 + 20 + 20 + 30);
    a->setHidden(true);
    // A hidden view takes its custom spacing with it: what remains is b, the normal gap and c.
    EXPECT_EQ(stack.fittingSize().height, 20 + 20 + 30);
    stack.setFrame(Rect::make(0, 0, 40, 70));
    stack.layout();
    EXPECT_EQ(b->frame().minY(), 0);
    EXPECT_EQ(c->frame().minY(), 40);
    c->setHidden(true);
    EXPECT_EQ(stack.fittingSize().height, 20); // no spacing after the last one shown
    // A negative spacing removes the custom value, so the stack's own 20 applies again.
    stack.setCustomSpacing(-1, a.get());
    EXPECT_EQ(stack.customSpacingAfter(a.get()), 20);
    stack.removeArrangedSubview(b);
    EXPECT_EQ(b->superview(), nullptr);
    // The hidden a and c still count as arranged; hiding affects the room they take, not their
    // membership.
    EXPECT_EQ(stack.arrangedSubviews().size(), 2u);
}

} // namespace
} // namespace mw::ui
