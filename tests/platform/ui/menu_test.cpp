/*
 * Checks how menu items are validated, matched against key presses and run, without opening a menu
 * on screen. Updating a menu asks each item's own target, or else the responder target found
 * through the parent menus, whether it has the action and accepts the item. A key press goes
 * through the same validation before its action is performed. The Target helper plays both kinds
 * of target and records what was performed. Targets are locals passed by address, declared ahead
 * of the menus that refer to them.
 */
#include "platform/ui/menu.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace mw::ui;

namespace {

// Has the actions it was given; marks the item whose represented object is `chosen`.
struct Target : MenuTarget {
    std::set<std::string> actions;
    // Actions that the target has but turns down, which tells a refusal apart from an action
    // nobody implements.
    std::set<std::string> refused;
    std::string chosen;
    std::vector<std::string> performed;
    bool respondsToAction(const std::string &a) const override { return actions.count(a) != 0; }
    bool performMenuAction(const std::string &a, MenuItem &item) override {
        // Joins action and represented object with a colon. Since action names end in one
        // themselves, "choose:" on "en" is recorded as "choose::en", and an item without an object
        // as "terminate::".
        performed.push_back(a + ":" + item.representedObject());
        return true;
    }
    bool validateMenuItem(MenuItem &item) override {
        // Validation also sets the check mark as a side effect. Items without a represented object
        // keep the state they had, so plain commands are not touched.
        if (!item.representedObject().empty())
            item.setState(item.representedObject() == chosen ? ControlState::on
                                                             : ControlState::off);
        return refused.count(item.action()) == 0;
    }
};

Event key(const char *chars, uint32_t mods) {
    // The key code is 0 for each press built here, so matching has to rely on the characters and
    // modifiers.
    return Event::key(Event::Type::keyDown, 0, chars, mods);
}

} // namespace

TEST(Menu, ValidationAsksTheItemsTargetOrTheChainsEnd) {
    Target own, chain;
    own.actions = {"copy:", "paste:"};
    own.refused = {"paste:"};
    chain.actions = {"hide:"};
    MenuRef top = Menu::make();
    // Set on the top menu only; `hide` and `others` have no target of their own and must find this
    // one through the parent of their submenu.
    top->setResponderTarget(&chain);
    MenuRef sub = Menu::make("App");
    auto holder = MenuItem::make("App", "");
    holder->setSubmenu(sub);
    top->addItem(holder);
    auto copy = MenuItem::make("Copy", "copy:", "c");
    copy->setTarget(&own);
    auto paste = MenuItem::make("Paste", "paste:", "v");
    paste->setTarget(&own);
    auto hide = MenuItem::make("Hide", "hide:", "h");
    auto others = MenuItem::make("Hide Others", "hideOtherApplications:", "h",
                                 Modifier::command | Modifier::option);
    for (auto &i : {copy, paste, hide, others})
        sub->addItem(i);
    sub->addItem(MenuItem::separator());
    sub->update();
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_FALSE(paste->isEnabled()) << "the target refused it";
    EXPECT_TRUE(hide->isEnabled()) << "the submenu reaches the top menu's chain end";
    EXPECT_FALSE(others->isEnabled()) << "nobody has the action";
    EXPECT_TRUE(top->validate(*holder)) << "an item holding a submenu";
    // The separator was added after four items, so it has index 4; it is never enabled.
    EXPECT_FALSE(sub->itemAt(4)->isEnabled());

    // With automatic enabling off, the flag set by hand decides and the target is not consulted:
    // `paste` validates although its target still refuses it.
    sub->setAutoenablesItems(false);
    paste->setEnabled(true);
    EXPECT_TRUE(sub->validate(*paste));
}

TEST(Menu, RepresentedObjectsGetTheirStateFromValidation) {
    Target t;
    t.actions = {"choose:"};
    t.chosen = "it";
    MenuRef m = Menu::make("Language");
    for (const char *code : {"auto", "en", "it"}) {
        auto i = MenuItem::make(code, "choose:");
        i->setRepresentedObject(code);
        i->setTarget(&t);
        m->addItem(i);
    }
    m->update();
    int on = 0;
    // Adds 1 for each item that is on, so the total also catches a second check mark that a look
    // at "it" alone would miss.
    for (const MenuItemRef &i : m->items())
        on += i->state() == ControlState::on;
    EXPECT_EQ(on, 1);
    EXPECT_EQ(m->itemWithTitle("it")->state(), ControlState::on);
    // Performing an item does not select it by itself: the state comes from the target's `chosen`
    // at validation, and here only the action is recorded.
    EXPECT_TRUE(m->performActionForItemAt(1));
    EXPECT_EQ(t.performed, std::vector<std::string>{"choose::en"});
}

TEST(Menu, KeyEquivalentsMatchCharacterAndModifiers) {
    MenuRef m = Menu::make();
    // Lets Control stand in for Command when matching, while items go on storing Command in their
    // masks.
    m->setCommandAlternates(Modifier::control);
    auto redo = MenuItem::make("Redo", "redo:", "z", Modifier::command | Modifier::shift);
    // No modifiers are given, so Command is the default, as the first cases below confirm. An item
    // without a key, such as Zoom, gets an empty mask instead.
    auto prefs = MenuItem::make("Preferences…", "showPrefs:", ",");
    auto none = MenuItem::make("Zoom", "performZoom:");
    for (auto &i : {redo, prefs, none})
        m->addItem(i);
    struct Case {
        const char *what;
        // Points at the local references above, so the table can name an item without owning it.
        const MenuItemRef *item;
        Event event;
        bool match;
    } cases[] = {
        {"command", &prefs, key(",", Modifier::command), true},
        {"control stands for command", &prefs, key(",", Modifier::control), true},
        {"both together are one command", &prefs, key(",", Modifier::control | Modifier::command),
         true},
        {"no modifier", &prefs, key(",", 0), false},
        {"an extra option", &prefs, key(",", Modifier::control | Modifier::option), false},
        {"caps lock is ignored", &prefs, key(",", Modifier::control | Modifier::capsLock), true},
        {"shifted letter either case", &redo, key("Z", Modifier::control | Modifier::shift), true},
        {"shift missing", &redo, key("z", Modifier::control), false},
        {"another key", &redo, key("x", Modifier::control | Modifier::shift), false},
        {"a key-up", &prefs, Event::key(Event::Type::keyUp, 0, ",", Modifier::control), false},
        {"no key equivalent", &none, key("", Modifier::control), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(m->keyEquivalentMatches(**c.item, c.event), c.match) << c.what;
    EXPECT_EQ(none->keyEquivalentModifierMask(), 0u);
    // The text puts the given label in place of Command and shows the letter in upper case, though
    // the item stores "z".
    EXPECT_EQ(redo->keyEquivalentText("Ctrl"), "Ctrl+Shift+Z");
    EXPECT_EQ(none->keyEquivalentText(), "");
}

TEST(Menu, KeyEquivalentRunsTheFirstEnabledMatchInSubmenus) {
    Target t;
    t.actions = {"copy:", "terminate:"};
    t.refused = {"copy:"};
    MenuRef top = Menu::make();
    top->setCommandAlternates(Modifier::control);
    top->setResponderTarget(&t);
    MenuRef edit = Menu::make("Edit");
    auto holder = MenuItem::make("Edit", "");
    holder->setSubmenu(edit);
    top->addItem(holder);
    edit->addItem(MenuItem::make("Copy", "copy:", "c"));
    edit->addItem(MenuItem::make("Quit", "terminate:", "q"));
    // The match is found in the submenu, but validation refuses it. The false result tells the
    // caller that the key was not consumed, and the record below shows that "copy:" was never
    // performed.
    EXPECT_FALSE(top->performKeyEquivalent(key("c", Modifier::control)))
        << "a disabled match lets the key go on";
    EXPECT_TRUE(top->performKeyEquivalent(key("q", Modifier::command)));
    EXPECT_EQ(t.performed, std::vector<std::string>{"terminate::"});
    EXPECT_FALSE(top->performKeyEquivalent(key("q", 0)));
}

TEST(Menu, ItemsMoveBetweenMenusAndKnowTheirMenu) {
    MenuRef a = Menu::make("a"), b = Menu::make("b");
    auto item = MenuItem::make("x", "x:");
    a->addItem(item);
    EXPECT_EQ(item->menu(), a.get());
    // Inserting takes the item out of its old menu first, so it never belongs to two. Index 5 is
    // past the end of the empty menu and is brought back to 0.
    b->insertItem(item, 5);
    EXPECT_EQ(a->numberOfItems(), 0);
    EXPECT_EQ(b->indexOfItem(item.get()), 0);
    EXPECT_EQ(b->itemWithAction("x:"), item);
    b->removeAllItems();
    // Removal clears the item's link to its menu; the item itself lives on through the local
    // reference. An index out of range gives null.
    EXPECT_EQ(item->menu(), nullptr);
    EXPECT_EQ(b->itemAt(0), nullptr);
}
