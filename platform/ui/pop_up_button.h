// A pop-up button: one choice among a list of items (a title and a represented text each, with
// separators between groups), showing the chosen item's title. A click opens the list in a
// panel of its own over the button, the chosen item under the pointer; a click on an item
// chooses it (a disabled item is inert), Escape or a second click on the button closes the list.
// The arrow keys step the choice without opening it. Choosing sends the action. Drawn plainly: a
// graphite outline, the title and a pair of chevrons. Main thread.
#pragma once

#include "platform/ui/control.h"
#include "platform/ui/font.h"
#include "platform/ui/window.h"

#include <memory>
#include <string>
#include <vector>

namespace mw::ui {

struct PopUpItem {
    std::string title;
    std::string represented; // what the item stands for (a code, a key)
    bool separator = false;
    // A disabled item is shown dimmed and cannot be chosen (a heading, or a list with nothing to
    // choose).
    bool enabled = true;
};

class PopUpButton : public Control {
  public:
    static constexpr double height = 22;
    static constexpr double itemHeight = 22;
    static Font font();

    PopUpButton();
    ~PopUpButton() override;

    void setItems(std::vector<PopUpItem> items);
    const std::vector<PopUpItem> &items() const { return items_; }
    void addItem(std::string title, std::string represented);
    void addSeparator();
    // -1 while nothing is chosen.
    int indexOfSelectedItem() const { return selected_; }
    // A separator or an index outside the list chooses nothing; sends no action.
    void selectItemAtIndex(int index);
    // The first item standing for the text; -1 when none does.
    int indexOfItemWithRepresented(const std::string &represented) const;
    const PopUpItem *selectedItem() const;
    std::string titleOfSelectedItem() const;
    // The frame's size becomes the intrinsic size.
    void sizeToFit();

    // Opens the list (on the button's window's server; nothing without one) or closes it.
    void openMenu();
    void closeMenu();
    bool isMenuOpen() const { return menu_ != nullptr; }
    Window *menuWindow() const { return menu_.get(); }
    // As a person choosing the item from the list: chooses it, closes the list, sends the
    // action. A separator or an index outside the list only closes it.
    void chooseItem(int index);

    Size intrinsicContentSize() const override;
    void drawRect(Canvas &canvas, const Rect &dirty) override;
    void keyDown(const Event &event) override;
    void performClick() override;

  protected:
    void trackEnd(Point p, bool inside) override;

  private:
    int step(int from, int direction) const;

    std::vector<PopUpItem> items_;
    int selected_ = -1;
    std::unique_ptr<Window> menu_;
};

} // namespace mw::ui
