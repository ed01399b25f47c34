/*
 * Keeps a tree of menus and items and turns key presses into actions. A menu owns its items and an
 * item its submenu through shared pointers, while the links back up, menu_ and supermenu_, are raw
 * and are kept in step by insertItem, removeItem and setSubmenu. A key event goes down the tree to
 * a matching item; the item is then validated against its target and, if enabled, its action is
 * sent there. Targets and command alternates are found by climbing the supermenu_ links, so a
 * submenu depends on being attached properly.
 */
#include "platform/ui/menu.h"

#include <algorithm>

namespace mw::ui {

namespace {

// Both item masks and event flags are cut down to these four bits, since keyEquivalentMatches
// compares them for equality and any other bit in an event would spoil the match.
constexpr uint32_t kKeyModifiers =
    Modifier::shift | Modifier::control | Modifier::option | Modifier::command;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds ASCII letters only; other bytes, including those of multi-byte characters, pass through
// unchanged.
std::string lowered(std::string s) {
    for (char &c : s)
        c = lower(c);
    return s;
}

} // namespace

MenuItem::MenuItem(std::string title, std::string action, std::string keyEquivalent,
                   uint32_t modifierMask)
    : title_(std::move(title)), action_(std::move(action)), key_(std::move(keyEquivalent)),
      mask_(modifierMask & kKeyModifiers) {}

MenuItemRef MenuItem::make(std::string title, std::string action, std::string keyEquivalent,
                           uint32_t modifierMask) {
    return std::make_shared<MenuItem>(std::move(title), std::move(action), std::move(keyEquivalent),
                                      modifierMask);
}

MenuItemRef MenuItem::separator() {
    // The default constructor is private, which std::make_shared cannot reach, hence the plain
    // new.
    MenuItemRef item(new MenuItem());
    item->separator_ = true;
    item->enabled_ = false;
    return item;
}

void MenuItem::setKeyEquivalent(std::string key, uint32_t mask) {
    key_ = std::move(key);
    mask_ = mask & kKeyModifiers;
}

void MenuItem::setSubmenu(MenuRef m) {
    if (submenu_) submenu_->supermenu_ = nullptr;
    submenu_ = std::move(m);
    // menu_ is null while the item is in no menu; insertItem fills in the link once the item is
    // added.
    if (submenu_) submenu_->supermenu_ = menu_;
}

// With key "z", command and shift set and commandName "Ctrl", the result is "Ctrl+Shift+Z". A null
// commandName falls back to "Cmd". Only a single letter a to z is capitalised; longer keys are
// shown as stored.
std::string MenuItem::keyEquivalentText(const char *commandName) const {
    if (key_.empty()) return {};
    std::string out;
    uint32_t m = keyEquivalentModifierMask();
    if (m & Modifier::command) out += std::string(commandName ? commandName : "Cmd") + "+";
    if (m & Modifier::control) out += "Ctrl+";
    if (m & Modifier::option) out += "Alt+";
    if (m & Modifier::shift) out += "Shift+";
    std::string key = key_;
    if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z')
        key[0] = static_cast<char>(key[0] - 'a' + 'A');
    return out + key;
}

Menu::Menu(std::string title) : title_(std::move(title)) {}

MenuRef Menu::make(std::string title) {
    return std::make_shared<Menu>(std::move(title));
}

MenuItemRef Menu::itemAt(int index) const {
    if (index < 0 || index >= numberOfItems()) return nullptr;
    return items_[static_cast<size_t>(index)];
}

MenuItemRef Menu::itemWithTitle(const std::string &title) const {
    for (const MenuItemRef &i : items_)
        if (!i->isSeparator() && i->title() == title) return i;
    return nullptr;
}

MenuItemRef Menu::itemWithAction(const std::string &action) const {
    for (const MenuItemRef &i : items_)
        if (!i->isSeparator() && i->action() == action) return i;
    return nullptr;
}

// Compares addresses and never dereferences the argument, so null simply gives -1.
int Menu::indexOfItem(const MenuItem *item) const {
    for (size_t i = 0; i < items_.size(); i++)
        if (items_[i].get() == item) return static_cast<int>(i);
    return -1;
}

void Menu::addItem(MenuItemRef item) {
    insertItem(std::move(item), numberOfItems());
}

void Menu::insertItem(MenuItemRef item, int index) {
    if (!item) return;
    // Leaving the old menu comes before the clamp because that menu may be this one, which is then
    // an item shorter. The index therefore counts positions after removal: moving the first of
    // three items to index 2 puts it last.
    if (item->menu_) item->menu_->removeItem(item.get());
    index = std::clamp(index, 0, numberOfItems());
    item->menu_ = this;
    if (item->submenu_) item->submenu_->supermenu_ = this;
    items_.insert(items_.begin() + index, std::move(item));
}

void Menu::removeItem(const MenuItem *item) {
    int at = indexOfItem(item);
    if (at < 0) return;
    // Holds a reference across the erase, which may drop the last other one, so the back links can
    // still be cleared.
    MenuItemRef gone = items_[static_cast<size_t>(at)];
    items_.erase(items_.begin() + at);
    gone->menu_ = nullptr;
    if (gone->submenu_) gone->submenu_->supermenu_ = nullptr;
}

void Menu::removeAllItems() {
    while (!items_.empty())
        removeItem(items_.back().get());
}

// Starts with this menu and climbs, so the nearest responder wins over those further up.
MenuTarget *Menu::responderTarget() const {
    for (const Menu *m = this; m; m = m->supermenu_)
        if (m->responder_) return m->responder_;
    return nullptr;
}

// Only the topmost menu's value counts; one set on an attached submenu is ignored.
uint32_t Menu::commandAlternates() const {
    const Menu *m = this;
    while (m->supermenu_)
        m = m->supermenu_;
    return m->alternates_;
}

MenuTarget *Menu::targetFor(const MenuItem &item) const {
    return item.target() ? item.target() : responderTarget();
}

bool Menu::validate(MenuItem &item) {
    if (item.isSeparator()) return false;
    if (!autoenables_) return item.isEnabled();
    bool on;
    if (item.action().empty()) {
        on = item.submenu() != nullptr;
    } else {
        MenuTarget *t = targetFor(item);
        // The order matters: a target is asked to validate only after it is known to exist and to
        // have the action.
        on = t && t->respondsToAction(item.action()) && t->validateMenuItem(item);
    }
    item.setEnabled(on);
    return on;
}

void Menu::update() {
    for (const MenuItemRef &i : items_)
        validate(*i);
}

bool Menu::performActionForItemAt(int index) {
    MenuItemRef item = itemAt(index);
    // Validates afresh instead of relying on the last update(), so the target's present state
    // decides. An item that only opens a submenu has no action and stops here.
    if (!item || item->action().empty() || !validate(*item)) return false;
    MenuTarget *t = targetFor(*item);
    return t && t->performMenuAction(item->action(), *item);
}

bool Menu::keyEquivalentMatches(const MenuItem &item, const Event &event) const {
    if (item.isSeparator() || item.keyEquivalent().empty() || event.type != Event::Type::keyDown)
        return false;
    if (lowered(item.keyEquivalent()) != lowered(event.characters)) return false;
    uint32_t mods = event.modifierFlags & kKeyModifiers;
    uint32_t alternates = commandAlternates() & kKeyModifiers & ~Modifier::command;
    // Replaces alternates by command. With control as the alternate, control+shift becomes
    // command+shift and matches an item with that mask; an item whose own mask asks for control
    // cannot match then.
    if (mods & alternates) mods = (mods & ~alternates) | Modifier::command;
    return mods == item.keyEquivalentModifierMask();
}

// Searches depth first, an item's submenu before the item itself. A match that is disabled or
// unhandled does not end the search, so a later item with the same key can still run.
bool Menu::performKeyEquivalent(const Event &event) {
    for (size_t i = 0; i < items_.size(); i++) {
        MenuItemRef item = items_[i]; // the action may change the menu
        if (item->submenu() && item->submenu()->performKeyEquivalent(event)) return true;
        if (keyEquivalentMatches(*item, event) && performActionForItemAt(static_cast<int>(i)))
            return true;
    }
    return false;
}

} // namespace mw::ui
