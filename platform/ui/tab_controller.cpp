/*
 * Runs a tab strip above a content area and swaps the content when an item is picked. The outer
 * view's `layout` splits its bounds between the strip and the tab view, the strip draws the items
 * and turns a click into `setSelectedIndex`, and that call replaces the tab view's subview and
 * reports through `didSelect`. The strip reads the controller's items, selection and colours
 * directly whenever it draws. Drawing and clicking both take their rectangles from `itemFrame`, so
 * what is seen and what can be hit agree.
 */
#include "platform/ui/tab_controller.h"

#include "platform/ui/canvas.h"
#include "platform/ui/event.h"
#include "platform/ui/text.h"

#include <cmath>

namespace mw::ui {

namespace {

constexpr double kItemMinWidth = 60;
constexpr double kItemPadding = 16;
constexpr double kItemGap = 4;

Font labelFont() {
    return Font::system(11);
}

// A label 41.2 wide gives 42 + 16 = 58 and is raised to the minimum of 60; one of 70.3 gives 87.
double itemWidth(const TabItem &item) {
    return std::max(kItemMinWidth,
                    std::ceil(measureText(item.label, labelFont()).width) + kItemPadding);
}

bool dark(Appearance a) {
    return bestMatchAquaOrDark(a) == AppearanceMatch::darkAqua;
}

// Lays the whole controller out whenever its view is given a size.
class ControllerView : public View {
  public:
    explicit ControllerView(TabViewController &c) : View(Rect{}, "tab view controller"), c_(c) {
        setFlipped(true);
    }
    void layout() override;

  private:
    TabViewController &c_;
};

} // namespace

// The strip of items; a click selects through the controller's (overridable) selection.
class TabToolbar : public View {
  public:
    explicit TabToolbar(TabViewController &c) : View(Rect{}, "tab toolbar"), c_(c) {
        setFlipped(true);
    }
    void drawRect(Canvas &canvas, const Rect &) override {
        Appearance a = effectiveAppearance();
        // Resolved at draw time, so the strip follows a change of appearance without new colours
        // being set.
        Colour ink = c_.ink_->resolve(a);
        for (int i = 0; i < int(c_.items_.size()); ++i) {
            const TabItem &item = c_.items_[size_t(i)];
            Rect f = c_.itemFrame(i);
            // The backing is filled before the transform below, because `itemFrame` is in the
            // strip's flipped space.
            if (i == c_.selected_) canvas.fill(Path::roundedRect(f, 6), c_.selection_->resolve(a));
            canvas.save();
            // From here y runs up from the bottom, as images and text expect, so distances from
            // the top are taken from `h`. At a height of 54 the image spans 26 to 48 and the
            // label's top is at 22.
            canvas.concat(flippedContent(bounds()));
            double h = bounds().height();
            double ix = f.midX() - TabViewController::imageSide / 2;
            if (!item.image.isEmpty())
                item.image.asTemplate().draw(canvas,
                                             Rect::make(ix, h - 6 - TabViewController::imageSide,
                                                        TabViewController::imageSide,
                                                        TabViewController::imageSide),
                                             1, ink);
            ParagraphStyle style;
            style.alignment = TextAlignment::centre;
            style.lineBreak = LineBreak::truncateTail;
            TextLayout label(AttributedText::plain(item.label, labelFont(), ink), style, f.width());
            label.draw(canvas, Point{f.minX(), h - 32});
            canvas.restore();
        }
    }
    void mouseDown(const Event &event) override {
        auto p = convertPoint(event.locationInWindow, nullptr);
        if (!p) return;
        // The first item hit ends the search, since the selection call may run a subclass's code.
        // A click in a gap between items does nothing.
        for (int i = 0; i < int(c_.items_.size()); ++i)
            if (c_.itemFrame(i).contains(*p)) {
                c_.setSelectedIndex(i);
                return;
            }
    }

  private:
    TabViewController &c_;
};

void ControllerView::layout() {
    Rect b = bounds();
    // In a view shorter than the strip, the strip takes the full height and the tab view gets 0,
    // not a negative height.
    double bar = std::min(TabViewController::toolbarHeight, b.height());
    c_.toolbar()->setFrame(Rect::make(0, 0, b.width(), bar));
    c_.tabView()->setFrame(Rect::make(0, bar, b.width(), b.height() - bar));
    for (const ViewRef &v : c_.tabView()->subviews())
        v->setFrame(c_.tabView()->bounds());
}

TabViewController::TabViewController()
    : ink_(makeDynamicColour("tab.ink",
                             [](Appearance a) {
                                 return dark(a) ? Colour{1, 1, 1, 0.85} : Colour{0, 0, 0, 0.85};
                             })),
      selection_(makeDynamicColour("tab.selection", [](Appearance a) {
          return dark(a) ? Colour{1, 1, 1, 0.10} : Colour{0, 0, 0, 0.07};
      })) {
    // Both views keep a plain reference to this controller, so they must not be laid out, drawn or
    // clicked after it is gone. Copying is deleted, which keeps that reference pointing at the
    // right object.
    view_ = std::make_shared<ControllerView>(*this);
    toolbar_ = std::make_shared<TabToolbar>(*this);
    tabView_ = View::make({}, "tab view");
    tabView_->setFlipped(true);
    view_->addSubview(toolbar_);
    view_->addSubview(tabView_);
}

TabViewController::~TabViewController() = default;

void TabViewController::setToolbarColours(DynamicColourRef ink, DynamicColourRef selection) {
    // A null colour leaves the current one in place, so either can be changed alone.
    if (ink) ink_ = std::move(ink);
    if (selection) selection_ = std::move(selection);
    toolbar_->setNeedsDisplay(true);
}

void TabViewController::setItems(std::vector<TabItem> items) {
    // Iterates over a copy, because removing a view changes the list of subviews.
    for (const ViewRef &v : std::vector<ViewRef>(tabView_->subviews()))
        v->removeFromSuperview();
    items_ = std::move(items);
    selected_ = -1;
    if (!items_.empty()) {
        selected_ = 0;
        // An item may come without a view; it is still selected and the tab view stays empty.
        if (items_[0].view) {
            items_[0].view->setFrame(tabView_->bounds());
            tabView_->addSubview(items_[0].view);
        }
    }
    toolbar_->setNeedsDisplay(true);
}

// The report comes last, when the index and the shown view are already the new ones, so an
// override of `didSelect` can read `selectedIndex`. Returning early for the current index also
// stops a repeated click from reporting again.
void TabViewController::setSelectedIndex(int index) {
    if (index < 0 || index >= int(items_.size()) || index == selected_) return;
    for (const ViewRef &v : std::vector<ViewRef>(tabView_->subviews()))
        v->removeFromSuperview();
    selected_ = index;
    if (const ViewRef &v = items_[size_t(index)].view) {
        v->setFrame(tabView_->bounds());
        tabView_->addSubview(v);
    }
    toolbar_->setNeedsDisplay(true);
    didSelect(index);
}

void TabViewController::didSelect(int) {}

// Centres the group of items in the strip, so the result depends on the strip's current width and
// is meaningful after layout. Three items of 60 in a strip of 400 take 188 with their gaps; the
// first starts at 106 and the second at 170.
Rect TabViewController::itemFrame(int index) const {
    if (index < 0 || index >= int(items_.size())) return {};
    double total = 0;
    for (const TabItem &item : items_)
        total += itemWidth(item);
    // The index check above guarantees at least one item, so the unsigned subtraction cannot wrap.
    total += kItemGap * double(items_.size() - 1);
    // If the items are wider than the strip this is negative, and they overhang both ends equally.
    double x = std::round((toolbar_->bounds().width() - total) / 2);
    for (int i = 0; i < index; ++i)
        x += itemWidth(items_[size_t(i)]) + kItemGap;
    return Rect::make(x, 4, itemWidth(items_[size_t(index)]), toolbarHeight - 8);
}

} // namespace mw::ui
