// The receiver's menus: the app, Edit, Window and Help menus built in code in the current
// language, validated each time they open or a key equivalent is tried. X has no global menu
// bar, so the receiver draws one: key equivalents act on key-downs that reach a receiver window
// (or the picture window while nothing goes to the Mac), Command meaning Super or Control; F10,
// or the pointer resting half a second at the very top of a screen, shows a bar with the four
// titles (menu_bar_window.h). Main thread only.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/menu.h"
#include "receiver/base/neighbour_ops.h"

#include <string>

// What the menus need of the program, set once the window layer exists (null members: absent).
struct mw_menus_env {
    mw::ui::Application *app = nullptr;
    // Keys or the pointer go to the Mac now (the picture forwards or holds the input).
    bool (*mac_input)(void) = nullptr;
    // The pointer on the screens (y-up points, as window frames) and whether a button is down.
    bool (*pointer)(double *x, double *y, bool *pressed) = nullptr;
    // Quit the receiver (the loop's quit flag).
    void (*quit)(void) = nullptr;
    // Minimises (true) or restores the picture window.
    void (*minimise_picture)(bool minimise) = nullptr;
    // The language chosen when the preferences take no language choice: stores and applies it.
    void (*language_chosen)(const char *code) = nullptr;
    // The windows' and upkeep's tables: the preferences, the updater and the report.
    const mw_windows_ops *windows = nullptr;
    const mw_upkeep_ops *upkeep = nullptr;
    // Whether a window is the preferences or first-run window (edit items act there only).
    bool (*window_is_ours)(const mw::ui::Window *window) = nullptr;
    // Opens a link (null: the workspace's opener).
    bool (*open_url)(const char *url) = nullptr;
};

// Takes the environment (copied); null or an app of null takes the menus down.
void mw_menus_attach(const mw_menus_env *env);

// Builds the menus for the running system and language and puts them in place of the last ones;
// nothing before the application exists. Logs "[ui] menus installed (<language>, macOS <n>)".
void mw_menus_install(void);
// The pairing predicate and the pair action; "Pair a Mac…" is there only once an action is set.
void mw_menus_set_pair_hooks(int (*can_pair)(void), void (*pair_action)(void));
// The tables the menus act through, kept until set again (the install's wiring sets them).
void mw_menus_use_ops(const mw_windows_ops *windows, const mw_upkeep_ops *upkeep);

// The menus last installed (null before the first install): the main menu's four items, each
// holding its menu.
mw::ui::MenuRef mw_menus_main(void);
// The receiver's target: its items' actions and their validation.
mw::ui::MenuTarget *mw_menus_target(void);

// A key-down from a receiver window or the picture window: the bar's keys while it is open, F10,
// then the key equivalents. True when the menus took it.
bool mw_menus_key_down(const mw::ui::Event &event);
// Shows the bar on the screen under the pointer (else the main one) or closes it.
void mw_menus_show_bar(void);
void mw_menus_close(void);
bool mw_menus_bar_shown(void);
// A periodic look at the pointer and the input state (also run by the layer's timer).
void mw_menus_poll(void);

// Back to the start (tests): no hooks, no menus, no environment.
void mw_menus_reset(void);
