// Menus as a model: items with a title, an action named by text, a target (or none: the end of
// the responder chain the menu is given), a key equivalent with its modifier mask, a represented
// object, a check state, a tag and a submenu. Validation asks the target each time a menu opens
// or a key equivalent is tried, so enabled and check states are computed, not stored. Drawing is
// the owner's. Main thread.
#pragma once

#include "platform/ui/control.h"
#include "platform/ui/event.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mw::ui {

class Menu;
class MenuItem;
using MenuRef = std::shared_ptr<Menu>;
using MenuItemRef = std::shared_ptr<MenuItem>;

// What handles a menu's actions.
class MenuTarget {
  public:
    virtual ~MenuTarget() = default;
    // Whether the target has the action at all; an item whose target lacks it is disabled.
    virtual bool respondsToAction(const std::string &action) const = 0;
    // Runs the action for the item; false when nothing handled it.
    virtual bool performMenuAction(const std::string &action, MenuItem &sender) = 0;
    // Whether the item is enabled now; may set the item's state. The default enables it.
    virtual bool validateMenuItem(MenuItem &item) {
        (void)item;
        return true;
    }
};

// A window or view that takes the edit actions ("undo:", "redo:", "cut:", "copy:", "paste:",
// "selectAll:") forwarded by a menu.
class EditActions {
  public:
    virtual ~EditActions() = default;
    // False when it has nothing to do for the action now.
    virtual bool performEditAction(const std::string &action) = 0;
};

class MenuItem {
  public:
    MenuItem(std::string title, std::string action, std::string keyEquivalent = {},
             uint32_t modifierMask = Modifier::command);
    static MenuItemRef make(std::string title, std::string action, std::string keyEquivalent = {},
                            uint32_t modifierMask = Modifier::command);
    static MenuItemRef separator();

    bool isSeparator() const { return separator_; }
    const std::string &title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    const std::string &action() const { return action_; }
    void setAction(std::string a) { action_ = std::move(a); }
    // Null: the end of the responder chain of the menu that holds the item.
    MenuTarget *target() const { return target_; }
    void setTarget(MenuTarget *t) { target_ = t; }
    // A single character ("," "q"); empty: none. The mask is empty whenever the key is.
    const std::string &keyEquivalent() const { return key_; }
    uint32_t keyEquivalentModifierMask() const { return key_.empty() ? 0 : mask_; }
    void setKeyEquivalent(std::string key, uint32_t mask = Modifier::command);
    const std::string &representedObject() const { return represented_; }
    void setRepresentedObject(std::string o) { represented_ = std::move(o); }
    ControlState state() const { return state_; }
    void setState(ControlState s) { state_ = s; }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    // Used as it is when the menu does not enable its items itself.
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    const MenuRef &submenu() const { return submenu_; }
    void setSubmenu(MenuRef m);
    Menu *menu() const { return menu_; }

    // The key equivalent as a person reads it: the modifiers then the key, joined by "+", with
    // `commandName` for the command modifier ("Ctrl+Shift+Z"); empty without a key.
    std::string keyEquivalentText(const char *commandName = "Cmd") const;

  private:
    friend class Menu;
    MenuItem() = default;
    bool separator_ = false;
    std::string title_, action_, key_, represented_;
    uint32_t mask_ = 0;
    MenuTarget *target_ = nullptr;
    ControlState state_ = ControlState::off;
    int tag_ = 0;
    bool enabled_ = true;
    MenuRef submenu_;
    Menu *menu_ = nullptr;
};

class Menu {
  public:
    explicit Menu(std::string title = {});
    static MenuRef make(std::string title = {});

    const std::string &title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    const std::vector<MenuItemRef> &items() const { return items_; }
    int numberOfItems() const { return static_cast<int>(items_.size()); }
    MenuItemRef itemAt(int index) const;
    // The first item with that title, action or tag; null when none.
    MenuItemRef itemWithTitle(const std::string &title) const;
    MenuItemRef itemWithAction(const std::string &action) const;
    int indexOfItem(const MenuItem *item) const; // -1 when not here
    // An item already in a menu moves here.
    void addItem(MenuItemRef item);
    void insertItem(MenuItemRef item, int index);
    void removeItem(const MenuItem *item);
    void removeAllItems();
    Menu *supermenu() const { return supermenu_; }

    // With auto-enabling (the default) an item is enabled when its target has its action and
    // validates it; an item that holds a submenu is enabled, one without action nor submenu is
    // not. Without it every item keeps its own enabled flag.
    bool autoenablesItems() const { return autoenables_; }
    void setAutoenablesItems(bool on) { autoenables_ = on; }
    // The end of the responder chain for items without a target; a submenu without one asks its
    // supermenu's.
    void setResponderTarget(MenuTarget *t) { responder_ = t; }
    MenuTarget *responderTarget() const;

    // The target an item's action goes to (its own or the chain's end); may be null.
    MenuTarget *targetFor(const MenuItem &item) const;
    // Validates one item now (state and enabled) and answers whether it is enabled.
    bool validate(MenuItem &item);
    // Validates every item, as before the menu opens.
    void update();
    // Performs the item's action when it is enabled; false when disabled or unhandled.
    bool performActionForItemAt(int index);

    // Which event modifiers count as command besides command itself (a keyboard without a
    // command key); set on the top menu, read by its submenus.
    void setCommandAlternates(uint32_t modifiers) { alternates_ = modifiers; }
    uint32_t commandAlternates() const;
    // Whether the key-down matches the item's key equivalent: the same character (letters in
    // either case) and the same shift, control, option and command, an alternate standing for
    // command.
    bool keyEquivalentMatches(const MenuItem &item, const Event &event) const;
    // Offers a key-down to the items and their submenus; true when an enabled item matched and
    // its action ran. A disabled match is passed over.
    bool performKeyEquivalent(const Event &event);

  private:
    std::string title_;
    std::vector<MenuItemRef> items_;
    bool autoenables_ = true;
    MenuTarget *responder_ = nullptr;
    Menu *supermenu_ = nullptr;
    uint32_t alternates_ = 0;
    friend class MenuItem;
};

} // namespace mw::ui
