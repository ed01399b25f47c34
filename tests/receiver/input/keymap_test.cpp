// The keymap against the keysyms libxkbcommon gives under "us" and "de" (rules evdev, pc105).
#include "receiver/input/keymap.h"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <xkbcommon/xkbcommon.h>

namespace {

// Holds the xkbcommon objects for one layout. Each is made only if the one before it succeeded, so
// a non-null state means that all three exist.
struct Layout {
    xkb_context *ctx = nullptr;
    xkb_keymap *map = nullptr;
    xkb_state *state = nullptr;
    explicit Layout(const char *layout) {
        ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_rule_names names{"evdev", "pc105", layout, "", ""};
        if (ctx) map = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (map) state = xkb_state_new(map);
    }
    ~Layout() {
        // Released in the reverse order of creation. The unref functions accept null, so a layout
        // that was only partly built is released the same way.
        xkb_state_unref(state);
        xkb_keymap_unref(map);
        xkb_context_unref(ctx);
    }
    std::string sym(int mac, mw_keyboard_family f) const {
        int evdev = mw_keymap_evdev_of_mac(mac, f);
        if (evdev < 0) return "";
        // XKB key codes are evdev codes plus 8. The state has no modifiers pressed, so this is the
        // plain symbol of the key.
        xkb_keysym_t s = xkb_state_key_get_one_sym(state, static_cast<xkb_keycode_t>(evdev + 8));
        char name[64];
        xkb_keysym_get_name(s, name, sizeof name);
        return name;
    }
};

TEST(Keymap, KeysymsUnderUsAndDe) {
    Layout us("us"), de("de");
    // Must come before the first call of sym, which uses the state without checking it.
    ASSERT_TRUE(us.state && de.state) << "xkb data missing";
    // Mac key codes name a place on the keyboard, not a letter: code 6 gives z under "us" and y
    // under "de".
    struct {
        int mac;
        const char *us, *de;
    } cases[] = {
        {0, "a", "a"},          {6, "z", "y"},          {16, "y", "z"},
        {41, "semicolon", "odiaeresis"}, {36, "Return", "Return"}, {49, "space", "space"},
        {55, "Super_L", "Super_L"},      {58, "Alt_L", "Alt_L"},   {59, "Control_L", "Control_L"},
        {122, "F1", "F1"},      {123, "Left", "Left"},  {126, "Up", "Up"},
        {82, "KP_Insert", "KP_Insert"},  {53, "Escape", "Escape"}, {51, "BackSpace", "BackSpace"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(us.sym(c.mac, MW_KEYS_ANSI), c.us) << c.mac;
        EXPECT_EQ(de.sym(c.mac, MW_KEYS_ISO), c.de) << c.mac;
    }
    // The two keys that swap between the families.
    EXPECT_EQ(us.sym(50, MW_KEYS_ANSI), "grave");
    // Codes 10 and 50 trade places with the family: ANSI has grave on 50 and less on 10, while ISO
    // has the key left of 1 on 10 and less on 50.
    EXPECT_EQ(us.sym(10, MW_KEYS_ANSI), "less");
    EXPECT_EQ(de.sym(10, MW_KEYS_ISO), "dead_circumflex") << "the key left of 1 gives ^";
    EXPECT_EQ(de.sym(50, MW_KEYS_ISO), "less");
}

TEST(Keymap, RoundTripsAndNoEvdevCodeTwice) {
    for (auto f : {MW_KEYS_ANSI, MW_KEYS_ISO}) {
        // Starts empty for each family, as the same evdev code may well appear in both. insert
        // reports false in "second" when the code is already there.
        std::set<int> used;
        int keys = 0;
        for (int mac = 0; mac < 128; mac++) {
            int evdev = mw_keymap_evdev_of_mac(mac, f);
            if (evdev < 0) continue;
            keys++;
            EXPECT_TRUE(used.insert(evdev).second) << "evdev " << evdev << " twice";
            EXPECT_EQ(mw_keymap_mac_of_evdev(evdev, f), mac);
            int sdl = mw_keymap_sdl_of_evdev(evdev);
            // 0 means that SDL has no code for this key, so there is no way back to check.
            if (sdl) {
                EXPECT_EQ(mw_keymap_mac_of_sdl(sdl, f), mac) << mac;
            }
        }
        // Without a lower bound, a table that maps nothing would pass the loop above.
        EXPECT_GE(keys, 115);
    }
    EXPECT_EQ(mw_keymap_evdev_of_mac(52, MW_KEYS_ANSI), -1);
    EXPECT_EQ(mw_keymap_mac_of_evdev(500, MW_KEYS_ANSI), -1);
    // SDL's second keypad decimal (SDL_SCANCODE_KP_DECIMAL) types the Mac's keypad period.
    EXPECT_EQ(mw_keymap_mac_of_sdl(220, MW_KEYS_ANSI), 65);
}

TEST(Keymap, FamilyFromTheWordOrTheLayout) {
    EXPECT_EQ(mw_keymap_family_from("iso", "us"), MW_KEYS_ISO);
    EXPECT_EQ(mw_keymap_family_from(" ANSI\n", "de"), MW_KEYS_ANSI);
    // A known word wins over the layout, but an unknown one is ignored and the layout decides.
    // With neither to go by, the result is -1.
    EXPECT_EQ(mw_keymap_family_from("qwerty", "us"), MW_KEYS_ANSI);
    EXPECT_EQ(mw_keymap_family_from(nullptr, "de"), MW_KEYS_ISO);
    EXPECT_EQ(mw_keymap_family_from("", ""), -1);
}

} // namespace
