/*
 * Draws a button showing the chosen item's title and opens a borderless panel listing the items.
 * The button owns the items, the selection and the panel; the list view reads them through a plain
 * pointer and keeps only its width and highlighted row. A click opens the panel over the button,
 * and a mouse release or key in the list calls back into chooseItem, which closes the panel,
 * selects and then sends the action. Arrow keys on the closed button change the selection
 * directly.
 */
#include "platform/ui/pop_up_button.h"

#include "platform/ui/canvas.h"
#include "platform/ui/path.h"
#include "platform/ui/text.h"

#include <algorithm>
#include <cmath>

namespace mw::ui {

namespace {

constexpr double kSide = 10;     // title inset at the left
constexpr double kChevrons = 22; // room for the chevrons at the right
constexpr double kSeparator = 9; // a separator's height in the list
constexpr double kListInset = 4; // above the first item and below the last

bool dark(Appearance a) {
    return bestMatchAquaOrDark(a) == AppearanceMatch::darkAqua;
}
// Graphite: the outline, the chosen row and the chevrons.
Colour ink(Appearance a) {
    return dark(a) ? Colour{0.92, 0.92, 0.92, 1} : Colour{0.13, 0.13, 0.14, 1};
}
Colour outline(Appearance a) {
    return dark(a) ? Colour{0.55, 0.55, 0.57, 1} : Colour{0.52, 0.52, 0.54, 1};
}
Colour face(Appearance a) {
    return dark(a) ? Colour{0.24, 0.24, 0.25, 1} : Colour{1, 1, 1, 1};
}
// The same grey in light and dark, which lets the highlighted row use white text in both.
Colour graphite() {
    return {0.44, 0.44, 0.47, 1};
}

// The point is given from the top down, but the text is drawn with y going up, so the content is
// flipped back and y is counted from the bottom: top 4 in a height of 24 becomes 20. Text that
// does not fit is cut at its tail.
void drawLine(Canvas &canvas, const Rect &bounds, const std::string &text, Colour colour,
              Point topLeft, double width) {
    ParagraphStyle style;
    style.lineBreak = LineBreak::truncateTail;
    style.maxLines = 1;
    TextLayout layout(AttributedText::plain(text, PopUpButton::font(), colour), style,
                      std::max(1.0, width));
    canvas.save();
    canvas.concat(flippedContent(bounds));
    layout.draw(canvas, Point{topLeft.x, bounds.height() - topLeft.y});
    canvas.restore();
}

// The one test for what may be selected, shared by the mouse, the keys and calls from code.
bool choosable(const PopUpItem &item) {
    return !item.separator && item.enabled;
}

// Drawing, hit testing and the panel's height all add up these values; a row measured otherwise in
// one place would shift the rest.
double rowHeight(const PopUpItem &item) {
    return item.separator ? kSeparator : PopUpButton::itemHeight;
}

// The open list: the items top to bottom, the pointer's row and the chosen one marked.
class PopUpList : public View {
  public:
    explicit PopUpList(PopUpButton *owner) : View(Rect{}, "pop-up list"), owner_(owner) {
        setFlipped(true);
    }
    // Used for hit testing, while drawing goes by the bounds; openMenu gives both the same width.
    void setWidth(double width) { width_ = width; }
    // Walks the rows from the top. A row includes its upper edge but not its lower, so a separator
    // in first place covers y 4 up to, but not including, 13. Separators and disabled items are
    // returned too, so callers must test them; the insets give -1.
    int indexAt(Point p) const {
        double y = kListInset;
        const std::vector<PopUpItem> &items = owner_->items();
        for (size_t i = 0; i < items.size(); ++i) {
            double h = rowHeight(items[i]);
            if (p.y >= y && p.y < y + h && p.x >= 0 && p.x < width_) return static_cast<int>(i);
            y += h;
        }
        return -1;
    }
    // openMenu uses this to line a row up with the button. An index past the end gives the bottom
    // of the last row.
    double rowTop(int index) const {
        double y = kListInset;
        const std::vector<PopUpItem> &items = owner_->items();
        for (int i = 0; i < index && i < static_cast<int>(items.size()); ++i)
            y += rowHeight(items[static_cast<size_t>(i)]);
        return y;
    }
    void drawRect(Canvas &canvas, const Rect &) override {
        Appearance a = effectiveAppearance();
        Rect b = bounds();
        canvas.fill(Path::roundedRect(b, 6), face(a));
        canvas.stroke(Path::roundedRect(b.insetBy(0.5, 0.5), 5.5), StrokeStyle{}, outline(a));
        const std::vector<PopUpItem> &items = owner_->items();
        double y = kListInset;
        for (size_t i = 0; i < items.size(); ++i) {
            const PopUpItem &item = items[i];
            double h = rowHeight(item);
            if (item.separator) {
                canvas.fillRect(Rect::make(kSide, y + std::floor(h / 2), b.width() - 2 * kSide, 1),
                                outline(a).withAlpha(0.5));
            } else {
                bool hot = static_cast<int>(i) == hover_ && item.enabled;
                if (hot)
                    canvas.fill(Path::roundedRect(Rect::make(4, y, b.width() - 8, h), 4),
                                graphite());
                Colour text = hot            ? Colour{1, 1, 1, 1}
                              : item.enabled ? ink(a)
                                             : ink(a).withAlpha(0.4);
                // The tick sits in a column of its own, and titles start 12 further in whether
                // ticked or not, so they stay aligned.
                if (static_cast<int>(i) == owner_->indexOfSelectedItem())
                    drawLine(canvas, b, "✓", text, {6, y + 3}, 14);
                drawLine(canvas, b, item.title, text, {kSide + 12, y + 3},
                         b.width() - kSide - 12 - kSide);
            }
            y += h;
        }
    }
    void mouseDown(const Event &event) override { hover(event); }
    void mouseDragged(const Event &event) override { hover(event); }
    // Releasing on a row that cannot be chosen, or outside the rows, leaves the list open.
    void mouseUp(const Event &event) override {
        std::optional<Point> p = convertPoint(event.locationInWindow, nullptr);
        int index = p ? indexAt(*p) : -1;
        // Choosing destroys the panel and may take this list with it, so nothing may touch the
        // list after this call. The same holds for the calls in keyDown.
        if (index >= 0 && choosable(owner_->items()[static_cast<size_t>(index)]))
            owner_->chooseItem(index);
    }
    void keyDown(const Event &event) override {
        if (event.keyCode == KeyCode::escape) {
            owner_->closeMenu();
            return;
        }
        if (event.keyCode == KeyCode::returnKey || event.keyCode == KeyCode::keypadEnter ||
            event.keyCode == KeyCode::space) {
            // With no row highlighted the key is swallowed and the list stays open.
            if (hover_ >= 0) owner_->chooseItem(hover_);
            return;
        }
        int dir = event.keyCode == KeyCode::downArrow ? 1
                  : event.keyCode == KeyCode::upArrow ? -1
                                                      : 0;
        if (!dir) return;
        const std::vector<PopUpItem> &items = owner_->items();
        // Moves to the next row that can be chosen and stops at the ends without wrapping. With no
        // highlight (-1), down starts at row 0, while up starts at -2 and finds nothing.
        for (int i = hover_ + dir; i >= 0 && i < static_cast<int>(items.size()); i += dir)
            if (choosable(items[static_cast<size_t>(i)])) {
                hover_ = i;
                setNeedsDisplay(true);
                return;
            }
    }
    bool acceptsFirstResponder() const override { return true; }
    // Asks for no redraw, as it is called before the panel is shown.
    void setHover(int index) { hover_ = index; }

  private:
    // Rows that cannot be chosen count as no row, so Return never acts on them. A redraw is
    // requested only when the highlight changes.
    void hover(const Event &event) {
        std::optional<Point> p = convertPoint(event.locationInWindow, nullptr);
        int index = p ? indexAt(*p) : -1;
        if (index >= 0 && !choosable(owner_->items()[static_cast<size_t>(index)])) index = -1;
        if (index != hover_) {
            hover_ = index;
            setNeedsDisplay(true);
        }
    }
    PopUpButton *owner_;
    double width_ = 0;
    int hover_ = -1;
};

class PopUpPanel : public Window {
  public:
    PopUpPanel(const Rect &frame, WindowServer *server, PopUpButton *owner)
        : Window(frame, StyleMask::borderless, server), owner_(owner) {}
    bool canBecomeKeyWindow() const override { return true; }
    // Cancelling the window ends the same way as Escape in the list.
    void cancelOperation() override { owner_->closeMenu(); }

  private:
    PopUpButton *owner_;
};

} // namespace

Font PopUpButton::font() {
    return Font::system(13);
}

PopUpButton::PopUpButton() : Control(Rect{}, "pop-up button") {
    setFlipped(true);
}

PopUpButton::~PopUpButton() {
    // The button's own window may be going away too: the list only leaves the screen.
    if (menu_) menu_->orderOut();
}

void PopUpButton::setItems(std::vector<PopUpItem> items) {
    // The open list holds a row index into the old items, so it must go before they are replaced.
    closeMenu();
    items_ = std::move(items);
    // Selects the first item that can be chosen, or none (-1), without sending the action.
    selected_ = -1;
    for (size_t i = 0; i < items_.size(); ++i)
        if (choosable(items_[i])) {
            selected_ = static_cast<int>(i);
            break;
        }
    setNeedsDisplay(true);
}

void PopUpButton::addItem(std::string title, std::string represented) {
    items_.push_back({std::move(title), std::move(represented), false});
    // Fills an empty selection only: after a lone separator, the first title added is selected at
    // index 1.
    if (selected_ < 0) selected_ = static_cast<int>(items_.size()) - 1;
    setNeedsDisplay(true);
}

// The closed button shows only the selected title, so a separator needs no redraw.
void PopUpButton::addSeparator() {
    items_.push_back({{}, {}, true});
}

// An index that is out of range or cannot be chosen is ignored and the old selection stays. No
// action is sent; chooseItem and keyDown do that themselves.
void PopUpButton::selectItemAtIndex(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size()) ||
        !choosable(items_[static_cast<size_t>(index)]))
        return;
    if (index == selected_) return;
    selected_ = index;
    setNeedsDisplay(true);
}

// The first match wins when several items share a value, and -1 means none.
int PopUpButton::indexOfItemWithRepresented(const std::string &represented) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (!items_[i].separator && items_[i].represented == represented)
            return static_cast<int>(i);
    return -1;
}

// The pointer goes into the item vector, so it must not be kept across setItems, addItem or
// addSeparator.
const PopUpItem *PopUpButton::selectedItem() const {
    if (selected_ < 0 || selected_ >= static_cast<int>(items_.size())) return nullptr;
    return &items_[static_cast<size_t>(selected_)];
}

std::string PopUpButton::titleOfSelectedItem() const {
    const PopUpItem *item = selectedItem();
    return item ? item->title : std::string();
}

void PopUpButton::sizeToFit() {
    Size s = intrinsicContentSize();
    setFrame(Rect::make(frame().minX(), frame().minY(), s.width, s.height));
}

// Measured over all titles and not just the chosen one, so the width holds when the selection
// changes. A widest title of 50.2 gives 50.2 + 10 + 22 + 6 = 88.2, rounded up to 89.
Size PopUpButton::intrinsicContentSize() const {
    double widest = 0;
    for (const PopUpItem &item : items_)
        if (!item.separator) widest = std::max(widest, measureText(item.title, font()).width);
    return {std::ceil(widest + kSide + kChevrons + 6), height};
}

void PopUpButton::drawRect(Canvas &canvas, const Rect &) {
    Appearance a = effectiveAppearance();
    Rect b = bounds();
    canvas.save();
    // Grouped so that a disabled button fades as one picture; fading each shape alone would let
    // the face show through the outline and text.
    canvas.beginGroup();
    canvas.fill(Path::roundedRect(b.insetBy(0.5, 0.5), 5), face(a));
    canvas.stroke(Path::roundedRect(b.insetBy(0.5, 0.5), 5), StrokeStyle{},
                  isHighlighted() ? graphite() : outline(a));
    double textTop = (b.height() - fontMetrics(font()).lineHeight) / 2;
    // The title stops short of the chevrons: a button 100 wide leaves it 68.
    drawLine(canvas, b, titleOfSelectedItem(), ink(a), {kSide, textTop},
             b.width() - kSide - kChevrons);
    // Up and down chevrons at the right.
    double cx = b.width() - kChevrons / 2 - 2, cy = b.height() / 2;
    // Two separate open strokes; y grows downward here, so the first one, with its tip at cy -
    // 5.5, points up.
    Path chevrons;
    chevrons.moveTo({cx - 3.5, cy - 2});
    chevrons.lineTo({cx, cy - 5.5});
    chevrons.lineTo({cx + 3.5, cy - 2});
    chevrons.moveTo({cx - 3.5, cy + 2});
    chevrons.lineTo({cx, cy + 5.5});
    chevrons.lineTo({cx + 3.5, cy + 2});
    StrokeStyle line;
    line.width = 1.5;
    line.cap = LineCap::round;
    line.join = LineJoin::round;
    canvas.stroke(chevrons, line, ink(a));
    canvas.endGroup(isEnabled() ? 1 : 0.4);
    canvas.restore();
}

// Returns the starting index when no item that way can be chosen, which keyDown takes as no
// change. From -1, a downward step begins at item 0.
int PopUpButton::step(int from, int direction) const {
    for (int i = from + direction; i >= 0 && i < static_cast<int>(items_.size()); i += direction)
        if (choosable(items_[static_cast<size_t>(i)])) return i;
    return from;
}

void PopUpButton::keyDown(const Event &event) {
    if (!isEnabled()) {
        Control::keyDown(event);
        return;
    }
    int dir = event.keyCode == KeyCode::downArrow ? 1 : event.keyCode == KeyCode::upArrow ? -1 : 0;
    if (dir) {
        int next = step(selected_, dir);
        // The action goes out only for a real change. At either end the arrow is still consumed
        // and not passed on.
        if (next != selected_) {
            selectItemAtIndex(next);
            sendAction();
        }
        return;
    }
    Control::keyDown(event);
}

void PopUpButton::performClick() {
    if (!isEnabled()) return;
    if (isMenuOpen())
        closeMenu();
    else
        openMenu();
}

// Releasing outside cancels the click, but the highlight is cleared either way.
void PopUpButton::trackEnd(Point p, bool inside) {
    setHighlighted(false);
    (void)p;
    if (inside) performClick();
}

void PopUpButton::openMenu() {
    Window *w = window();
    // Needs a window on a server and at least one item; a list that is already open is left alone.
    if (!w || !w->server() || items_.empty() || menu_) return;
    std::optional<Rect> inWindow = convertRectTo(bounds(), nullptr);
    if (!inWindow) return;
    Rect content = w->contentRect();
    auto list = std::make_shared<PopUpList>(this);
    double listHeight = 2 * kListInset;
    for (const PopUpItem &item : items_)
        listHeight += rowHeight(item);
    // At least as wide as the button, with 12 more than its natural width for the tick column.
    double width = std::max(frame().width(), intrinsicContentSize().width + 12);
    list->setWidth(width);
    // The chosen row lies over the button: its top on the button's top, in y-up screen points.
    double buttonTop = content.minY() + inWindow->maxY();
    // The offset includes the top inset. With the first item chosen and the button's top at 500,
    // rowTop is 4, so the list's top is 504 and the row starts at 500. A list 100 high then has
    // its origin at 404. No selection counts as the first row.
    double rowTop = list->rowTop(std::max(0, selected_));
    double top = buttonTop + rowTop;
    // Shifted left by 12 because list titles start at 22 and the button's at 10, so the chosen
    // title lies exactly over the button's.
    Rect frame = Rect::make(content.minX() + inWindow->minX() - kSide - 2, top - listHeight, width,
                            listHeight);
    auto panel = std::make_unique<PopUpPanel>(frame, w->server(), this);
    panel->setLevel(WindowLevel::popUpMenu);
    // A clear window behind the list, so that its rounded corners do not show as filled squares.
    panel->setOpaque(false);
    panel->setBackgroundColour({0, 0, 0, 0});
    // menu_ owns the panel, so closing must not release it as well.
    panel->setReleasedWhenClosed(false);
    panel->setContentView(list);
    // The highlight starts on the selected row, so the arrow keys move from there.
    list->setHover(selected_);
    menu_ = std::move(panel);
    menu_->makeKeyAndOrderFront();
    // Keys reach the list only when its panel is key and the list is first responder, hence both
    // calls.
    menu_->makeFirstResponder(list.get());
}

void PopUpButton::closeMenu() {
    if (!menu_) return;
    // Taking the panel out of menu_ first makes a nested call return at once. The panel is
    // destroyed when this function ends.
    std::unique_ptr<Window> menu = std::move(menu_);
    menu->orderOut();
    Window *w = window();
    // Hands the keyboard back to the button's window, but does not bring up one that is hidden.
    if (w && w->isVisible()) w->makeKeyAndOrderFront();
}

// The index is passed by value, so it outlives the list that supplied it. Closing comes first and
// the action last, so the receiver finds the list gone and the new selection in place. Unlike the
// arrow keys, choosing the item already selected still sends the action.
void PopUpButton::chooseItem(int index) {
    closeMenu();
    if (index < 0 || index >= static_cast<int>(items_.size()) ||
        !choosable(items_[static_cast<size_t>(index)]))
        return;
    selectItemAtIndex(index);
    sendAction();
}

} // namespace mw::ui
