/*
 * Draws a menu bar and its drop-down menus in borderless windows and turns clicks and keys into
 * choices. Clicks arrive through ClickView and keys through key(); both change open_, row_ and
 * subRow_, and the draw callbacks read these, so a change of highlight needs only a redraw. An
 * open submenu belongs to row_, so it has to be closed before another row is highlighted. Choosing
 * an item or closing the bar goes through later(), because the owner's callback may destroy the
 * bar. Coordinates are y-up, so rows are counted down from the top of the content.
 */
#include "receiver/windows/menu_bar_window.h"

#include "platform/ui/canvas.h"
#include "platform/ui/font.h"
#include "platform/ui/path.h"
#include "platform/ui/text.h"
#include "platform/ui/view.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace mw::ui;

constexpr double kSeparator = 10;
constexpr double kPad = 4; // above the first and below the last row
constexpr double kTitlePad = 10;
constexpr double kMark = 22;   // the check mark's column
constexpr double kKeyGap = 28; // between a title and its key equivalent
constexpr const char *kCommandName = "Ctrl";

const Colour kBarColour{0.94, 0.94, 0.94, 1};
const Colour kMenuColour{0.98, 0.98, 0.98, 1};
const Colour kInk{0.1, 0.1, 0.1, 1};
const Colour kDim{0.55, 0.55, 0.55, 1};
const Colour kGraphite{0.36, 0.37, 0.39, 1};
const Colour kOnGraphite{1, 1, 1, 1};
const Colour kLine{0.78, 0.78, 0.78, 1};

// Measuring and drawing both take their font from here; a difference between them would put titles
// and click areas out of step.
Font font(bool bold = false) {
    return Font::system(13, bold ? FontWeight::bold : FontWeight::regular);
}

// Never key: the bar must not take the focus from the window whose edit items it offers.
class MenuWindow : public Window {
  public:
    MenuWindow(const Rect &frame, int level, WindowServer *server)
        : Window(frame, StyleMask::borderless, server) {
        setLevel(level);
        setHasShadow(true);
        // A unique_ptr owns the window, so closing it must not release it as well.
        setReleasedWhenClosed(false);
        setAnimationBehavior(2);
    }
    bool canBecomeKeyWindow() const override { return false; }
    bool canBecomeMainWindow() const override { return false; }
};

class ClickView : public View {
  public:
    ClickView(const Rect &frame, std::function<void(Point)> click)
        : View(frame, "menu"), click_(std::move(click)) {}
    void mouseDown(const Event &e) override {
        // A null view means the point is given in window coordinates. A click that cannot be
        // converted is dropped.
        if (auto p = convertPoint(e.locationInWindow, nullptr)) click_(*p);
    }

  private:
    std::function<void(Point)> click_;
};

// Window height, drawing, rowFrame() and the hit test in clickRow() all add up these heights, so
// they agree on where a row lies.
double itemHeight(const MenuItem &i) {
    return i.isSeparator() ? kSeparator : MwMenuBar::rowHeight;
}

// `top` is the upper edge of a row of rowHeight, and the text is centred in it: a text 16 high in
// a row of 22 starts 3 below `top`.
void drawText(Canvas &c, const std::string &text, double x, double top, Colour colour,
              bool bold = false) {
    TextLayout l(AttributedText::plain(text, font(bold), colour));
    c.save();
    l.draw(c, Point{x, top - (MwMenuBar::rowHeight - l.size().height) / 2});
    c.restore();
}

} // namespace

// The callbacks made here and in makeMenuWindow() capture `this`, so the object has to stay at its
// address; the class is not copyable for that reason too.
MwMenuBar::MwMenuBar(Application &app, MenuRef main, const Screen &screen,
                     std::function<void(MenuRef, int)> choose, std::function<void()> close)
    : app_(app), main_(std::move(main)), choose_(std::move(choose)), close_(std::move(close)) {
    const Rect s = screen.frame;
    // The strip hangs from the screen's upper edge: with maxY 1080 it begins at 1056 and is 24
    // high.
    barFrame_ = Rect::make(s.minX(), s.maxY() - barHeight, s.width(), barHeight);
    double x = kTitlePad;
    for (int i = 0; main_ && i < main_->numberOfItems(); i++) {
        // The first title is measured in bold because it is drawn in bold. Padding is part of the
        // width: a text 40 wide gives a title 60 wide, so the first starts at 10, its text at 20,
        // and the second title at 70.
        double w = measureText(main_->itemAt(i)->title(), font(i == 0)).width + 2 * kTitlePad;
        titleX_.push_back(x);
        titleW_.push_back(w);
        x += w;
    }
    bar_ = std::make_unique<MenuWindow>(barFrame_, WindowLevel::mainMenu, &app_.server());
    auto view = std::make_shared<ClickView>(Rect{{0, 0}, barFrame_.size},
                                            [this](Point p) { clickTitle(p.x); });
    view->setDrawCallback([this](Canvas &c, const Rect &) {
        c.fillRect(Rect{{0, 0}, barFrame_.size}, kBarColour);
        c.fillRect(Rect::make(0, 0, barFrame_.width(), 1), kLine);
        for (size_t i = 0; i < titleX_.size(); i++) {
            bool on = static_cast<int>(i) == open_;
            if (on) c.fillRect(Rect::make(titleX_[i], 1, titleW_[i], barHeight - 1), kGraphite);
            drawText(c, main_->itemAt(static_cast<int>(i))->title(), titleX_[i] + kTitlePad,
                     barHeight - 1, on ? kOnGraphite : kInk, i == 0);
        }
    });
    bar_->setContentView(view);
    bar_->orderFront();
}

MwMenuBar::~MwMenuBar() {
    // A pending timer captures `this` and must not outlive the bar. When the timer's own work
    // destroys the bar, timer_ is already 0 and nothing is cancelled here.
    if (timer_) app_.invalidateTimer(timer_);
    for (auto *w : {&subWindow_, &menu_, &bar_})
        if (*w) (*w)->orderOut();
}

Rect MwMenuBar::titleFrame(int index) const {
    if (index < 0 || index >= static_cast<int>(titleX_.size())) return {};
    return Rect::make(titleX_[static_cast<size_t>(index)], 0, titleW_[static_cast<size_t>(index)],
                      barHeight);
}

// With no menu open, open_ is -1; this relies on itemAt() giving null for it.
MenuRef MwMenuBar::openMenu() const {
    MenuItemRef holder = main_ ? main_->itemAt(open_) : nullptr;
    return holder ? holder->submenu() : nullptr;
}

Rect MwMenuBar::rowFrame(int row) const {
    MenuRef m = openMenu();
    if (!m || !menu_ || row < 0 || row >= m->numberOfItems()) return {};
    // For an item, a separator and an item the content is 8 + 22 + 10 + 22 = 62 high. Counting
    // starts at 58, so row 2 has its top at 58 - 22 - 10 = 26 and its frame at y 4, height 22.
    double top = menu_->contentRect().height() - kPad;
    for (int i = 0; i < row; i++)
        top -= itemHeight(*m->itemAt(i));
    double h = itemHeight(*m->itemAt(row));
    return Rect::make(0, top - h, menu_->contentRect().width(), h);
}

std::unique_ptr<Window> MwMenuBar::makeMenuWindow(const MenuRef &menu, double left, double top,
                                                  bool sub) {
    // Updating comes before measuring and drawing, so the window shows the items' present enabled
    // and check states.
    menu->update();
    double titles = 0, keys = 0, height = 2 * kPad;
    for (const MenuItemRef &i : menu->items()) {
        height += itemHeight(*i);
        if (i->isSeparator()) continue;
        titles = std::max(titles, measureText(i->title(), font()).width);
        std::string k = i->keyEquivalentText(kCommandName);
        if (!k.empty()) keys = std::max(keys, measureText(k, font()).width);
    }
    // With titles up to 100 wide and keys up to 30, the width is 22 + 100 + 28 + 30 + 20 = 200.
    // Without key equivalents their column and its gap fall away.
    double width = std::ceil(kMark + titles + (keys > 0 ? kKeyGap + keys : 0) + 2 * kTitlePad);
    Rect frame = Rect::make(left, top - height, width, height);
    auto w = std::make_unique<MenuWindow>(frame, WindowLevel::popUpMenu, &app_.server());
    auto view = std::make_shared<ClickView>(Rect{{0, 0}, frame.size},
                                            [this, sub](Point p) { clickRow(p.y, sub); });
    // The callback holds its own reference to the menu but reads the highlighted row at each
    // drawing.
    view->setDrawCallback([this, menu, width, height, sub](Canvas &c, const Rect &) {
        c.fillRect(Rect::make(0, 0, width, height), kMenuColour);
        Path border = Path::rect(Rect::make(0.5, 0.5, width - 1, height - 1));
        c.stroke(border, StrokeStyle{}, kLine);
        double top = height - kPad;
        int hi = sub ? subRow_ : row_;
        for (int r = 0; r < menu->numberOfItems(); r++) {
            const MenuItem &i = *menu->itemAt(r);
            double h = itemHeight(i);
            if (i.isSeparator()) {
                c.fillRect(Rect::make(kTitlePad, top - h / 2, width - 2 * kTitlePad, 1), kLine);
                top -= h;
                continue;
            }
            // The arrow keys can stop on a disabled item; row_ then points at it, but it is not
            // painted as highlighted.
            bool lit = r == hi && i.isEnabled();
            if (lit) c.fillRect(Rect::make(kPad, top - h, width - 2 * kPad, h), kGraphite);
            Colour ink = lit ? kOnGraphite : i.isEnabled() ? kInk : kDim;
            if (i.state() == ControlState::on) drawText(c, "\u2713", kTitlePad - 2, top, ink);
            drawText(c, i.title(), kMark, top, ink);
            std::string k = i.submenu() ? "\u25B8" : i.keyEquivalentText(kCommandName);
            if (!k.empty())
                drawText(c, k, width - kTitlePad - measureText(k, font()).width, top,
                         lit ? kOnGraphite : kDim);
            top -= h;
        }
    });
    w->setContentView(view);
    w->orderFront();
    return w;
}

void MwMenuBar::open(int index) {
    // The old submenu and menu go before open_ changes, since both are looked up through open_ and
    // row_. An index out of range ends as -1, with all menus closed.
    closeSubmenu();
    menu_.reset();
    row_ = -1;
    open_ = index >= 0 && index < static_cast<int>(titleX_.size()) ? index : -1;
    if (MenuRef m = openMenu())
        menu_ = makeMenuWindow(m, barFrame_.minX() + titleX_[static_cast<size_t>(open_)],
                               barFrame_.minY(), false);
    bar_->setNeedsDisplay();
    if (bar_->contentView()) bar_->contentView()->setNeedsDisplay(true);
}

void MwMenuBar::openSubmenu() {
    MenuRef m = openMenu();
    MenuItemRef item = m ? m->itemAt(row_) : nullptr;
    if (!item || !item->submenu() || !item->isEnabled() || !menu_) return;
    Rect row = rowFrame(row_);
    Rect f = menu_->frame();
    // The submenu overlaps its parent by 2 points. Its top lies kPad above the parent row's top,
    // so its first row lines up with that row.
    subWindow_ = makeMenuWindow(item->submenu(), f.maxX() - 2, f.minY() + row.maxY() + kPad, true);
    // Set after the window is made, hence the redraw that follows.
    subRow_ = step(item->submenu(), -1, 1);
    if (subWindow_->contentView()) subWindow_->contentView()->setNeedsDisplay(true);
}

void MwMenuBar::closeSubmenu() {
    subWindow_.reset();
    subRow_ = -1;
}

// Finds the next row that is no separator, wrapping at both ends, with -1 when there is none. The
// double modulo keeps the result positive: with 5 rows, from 0 by -1 gives (-1 + 5) % 5 = 4.
// Starting from -1 by 1 gives the first usable row.
int MwMenuBar::step(const MenuRef &menu, int from, int by) const {
    int n = menu ? menu->numberOfItems() : 0;
    for (int k = 1; k <= n; k++) {
        int r = ((from + by * k) % n + n) % n;
        if (!menu->itemAt(r)->isSeparator()) return r;
    }
    return -1;
}

// Holds one piece of work at a time; a newer request replaces one still waiting.
void MwMenuBar::later(std::function<void()> work) {
    if (timer_) app_.invalidateTimer(timer_);
    timer_ = app_.addTimer(0, 0, [this, work = std::move(work)] {
        // Cleared before the work runs, so that a destructor called by it does not cancel the
        // running timer.
        timer_ = 0;
        work(); // may destroy the bar: nothing of it is used after
    });
}

void MwMenuBar::choose(const MenuRef &menu, int row) {
    MenuItemRef item = menu ? menu->itemAt(row) : nullptr;
    // Validated again at the moment of choice, because the state may have changed since the menu
    // was drawn.
    if (!item || item->isSeparator() || !menu->validate(*item)) return;
    if (item->submenu()) {
        openSubmenu();
        return;
    }
    later([this, menu, row] { choose_(menu, row); });
}

void MwMenuBar::clickTitle(double x) {
    for (size_t i = 0; i < titleX_.size(); i++)
        if (x >= titleX_[i] && x < titleX_[i] + titleW_[i]) {
            // Clicking the open title closes its menu. The left edge belongs to a title and the
            // right edge to the next, so no point matches two.
            open(static_cast<int>(i) == open_ ? -1 : static_cast<int>(i));
            return;
        }
    open(-1);
}

void MwMenuBar::clickRow(double y, bool sub) {
    Window *w = sub ? subWindow_.get() : menu_.get();
    MenuRef m = sub ? openMenu()->itemAt(row_)->submenu() : openMenu();
    if (!w || !m) return;
    double top = w->contentRect().height() - kPad;
    for (int r = 0; r < m->numberOfItems(); r++) {
        double h = itemHeight(*m->itemAt(r));
        if (y <= top && y > top - h) {
            if (sub) {
                subRow_ = r;
            } else {
                // A click on another row closes the submenu while row_ still names its parent. A
                // click on the same row keeps it until choose() opens it anew.
                if (r != row_) closeSubmenu();
                row_ = r;
            }
            if (w->contentView()) w->contentView()->setNeedsDisplay(true);
            choose(m, r);
            return;
        }
        top -= h;
    }
}

bool MwMenuBar::key(const Event &e) {
    if (e.type != Event::Type::keyDown) return true;
    MenuRef m = openMenu();
    // Non-null only while the submenu window is up; the cases below use it to decide which of the
    // two menus a key works on.
    MenuRef sub = subWindow_ && m ? m->itemAt(row_)->submenu() : nullptr;
    auto redraw = [](const std::unique_ptr<Window> &w) {
        if (w && w->contentView()) w->contentView()->setNeedsDisplay(true);
    };
    int n = static_cast<int>(titleX_.size());
    switch (e.keyCode) {
    case KeyCode::leftArrow:
        if (sub) {
            closeSubmenu();
        } else if (n) {
            // With 4 titles, going left from the first gives (0 - 1 + 4) % 4 = 3, the last. No
            // open menu counts as the first title, so it leads there as well.
            open(((open_ < 0 ? 0 : open_) - 1 + n) % n);
            row_ = step(openMenu(), -1, 1);
        }
        break;
    case KeyCode::rightArrow:
        // Only a closed submenu on the highlighted row is opened; in every other case the next
        // main menu opens, wrapping after the last.
        if (!sub && m && m->itemAt(row_) && m->itemAt(row_)->submenu()) {
            openSubmenu();
        } else if (n) {
            open((open_ + 1) % n);
            row_ = step(openMenu(), -1, 1);
        }
        break;
    case KeyCode::downArrow:
    case KeyCode::upArrow: {
        int by = e.keyCode == KeyCode::downArrow ? 1 : -1;
        if (!m) {
            open(open_ < 0 ? 0 : open_);
            row_ = step(openMenu(), -1, 1);
        } else if (sub) {
            subRow_ = step(sub, subRow_, by);
        } else {
            closeSubmenu();
            // Moving up with nothing highlighted starts from 0, so the step wraps to the last row;
            // starting from -1 would pass over it.
            row_ = step(m, row_ < 0 && by < 0 ? 0 : row_, by);
        }
        break;
    }
    case KeyCode::returnKey:
    case KeyCode::keypadEnter:
        if (sub)
            choose(sub, subRow_);
        else if (m && row_ >= 0)
            choose(m, row_);
        else if (!m)
            open(open_ < 0 ? 0 : open_);
        break;
    case KeyCode::escape:
        if (sub)
            closeSubmenu();
        else
            later(close_);
        break;
    default:
        break;
    }
    redraw(menu_);
    redraw(subWindow_);
    return true;
}

bool MwMenuBar::owns(const Window *w) const {
    // The null test is needed because menu_ and subWindow_ are null while closed and would
    // otherwise match a null window.
    return w && (w == bar_.get() || w == menu_.get() || w == subWindow_.get());
}
