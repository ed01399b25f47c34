// The drawn menu bar: a strip across the top of one screen (level 24) with the main menu's
// titles, and the open menu (and one submenu) as windows below it (level 101). A click on a title
// opens its menu, a click on an item chooses it; the arrow keys move, Return chooses, Escape
// closes. The bar never takes the key window from anyone. Choosing and closing are handed to the
// owner, which acts after the event that caused them. Main thread.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>

class MwMenuBar {
  public:
    // `choose`(menu, index) and `close`() run later, from a timer of the application.
    MwMenuBar(mw::ui::Application &app, mw::ui::MenuRef main, const mw::ui::Screen &screen,
              std::function<void(mw::ui::MenuRef, int)> choose, std::function<void()> close);
    ~MwMenuBar();
    MwMenuBar(const MwMenuBar &) = delete;
    MwMenuBar &operator=(const MwMenuBar &) = delete;

    static constexpr double barHeight = 24;
    static constexpr double rowHeight = 22;

    // Opens the main menu's item `index` (-1 closes the open menu).
    void open(int index);
    int openIndex() const { return open_; }
    // The highlighted row of the open menu (-1: none) and of its submenu.
    int highlighted() const { return row_; }
    int subHighlighted() const { return subRow_; }
    bool submenuOpen() const { return subWindow_ != nullptr; }
    // Arrows, Return and Escape; true when the bar used the key (every key while it is up).
    bool key(const mw::ui::Event &event);
    // Whether the window is one of the bar's.
    bool owns(const mw::ui::Window *window) const;
    mw::ui::Window *barWindow() const { return bar_.get(); }
    mw::ui::Window *menuWindow() const { return menu_.get(); }
    // The title's left edge and width in the bar (for clicks and tests).
    mw::ui::Rect titleFrame(int index) const;
    // Where an item's row is in the open menu window's content (y-up).
    mw::ui::Rect rowFrame(int row) const;
    mw::ui::Rect barFrame() const { return barFrame_; }

    // Clicks, from the views: a title, a row of the menu (sub: of the submenu).
    void clickTitle(double x);
    void clickRow(double y, bool sub);

  private:
    std::unique_ptr<mw::ui::Window> makeMenuWindow(const mw::ui::MenuRef &menu, double left,
                                                   double top, bool sub);
    void openSubmenu();
    void closeSubmenu();
    void choose(const mw::ui::MenuRef &menu, int row);
    void later(std::function<void()> work);
    mw::ui::MenuRef openMenu() const;
    int step(const mw::ui::MenuRef &menu, int from, int by) const;

    mw::ui::Application &app_;
    mw::ui::MenuRef main_;
    mw::ui::Rect barFrame_;
    std::function<void(mw::ui::MenuRef, int)> choose_;
    std::function<void()> close_;
    std::unique_ptr<mw::ui::Window> bar_, menu_, subWindow_;
    std::vector<double> titleX_, titleW_;
    int open_ = -1, row_ = -1, subRow_ = -1;
    int timer_ = 0;
};
