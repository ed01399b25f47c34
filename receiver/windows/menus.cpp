/*
 * Builds the receiver's main menu, decides when the drawn bar shows it, and carries out the chosen
 * items. mw_menus_attach() installs an event monitor and a polling timer; keys go from the monitor
 * to the open bar or to the menu's key equivalents, while the poll brings the bar up when the
 * pointer rests at a screen's top. Chosen actions end in ImacMenus for the receiver's own items or
 * in AppResponder for the system's. Everything shares one State. An application must be attached,
 * and the pairing hooks set, before mw_menus_install(), which does nothing without the one and
 * reads the other while building.
 */
#include "receiver/windows/menus.h"

#include "platform/ui/animation.h"
#include "platform/workspace/workspace.h"
#include "receiver/base/cfg_language.h"
#include "receiver/base/lang.h"
#include "receiver/base/time_stamp.h"
#include "receiver/windows/about_panel.h"
#include "receiver/windows/menu_bar_window.h"
#include "receiver/windows/window_bridge.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

using namespace mw::ui;

constexpr uint16_t kF10 = 109;  // the Mac's virtual key code
constexpr double kRestS = 0.5;  // the pointer's rest at the top before the bar shows
constexpr double kTopStrip = 2; // points at the top of a screen
constexpr double kPollS = 0.1;

bool has(const std::set<std::string> &s, const std::string &a) {
    return s.count(a) != 0;
}

// One list for answering, validating and performing, so an edit action cannot be offered in one
// place and unknown in another.
const std::set<std::string> kEdit = {"undo:", "redo:", "cut:", "copy:", "paste:", "selectAll:"};

// The receiver's own items.
class ImacMenus : public MenuTarget {
  public:
    bool respondsToAction(const std::string &a) const override;
    bool performMenuAction(const std::string &a, MenuItem &sender) override;
    bool validateMenuItem(MenuItem &item) override;
};

// The end of the responder chain: what the application does for the system's items.
class AppResponder : public MenuTarget {
  public:
    bool respondsToAction(const std::string &a) const override {
        return has({"hide:", "unhideAllApplications:", "terminate:", "performMiniaturize:",
                    "performZoom:"},
                   a);
    }
    bool performMenuAction(const std::string &a, MenuItem &sender) override;
};

// The menus hold raw pointers to `target` and `responder`; both live in the function's static
// object and so outlast any menu built here.
struct State {
    mw_menus_env env;
    int (*can_pair)(void) = nullptr;
    void (*pair_action)(void) = nullptr;
    const mw_windows_ops *windows = nullptr;
    const mw_upkeep_ops *upkeep = nullptr;
    MenuRef main;
    std::unique_ptr<MwMenuBar> bar;
    // Handles from the application, where 0 means none.
    int monitor = 0, timer = 0, queued = 0;
    // The media time at which the pointer came to rest at the top; negative while it is not
    // resting there.
    double restSince = -1;
    // False from the moment the poll shows the bar until the pointer is next seen away from the
    // top.
    bool rearm = true;
    // Remembers that "hide:" took the about panel away, so that showing all brings back only a
    // panel hidden that way.
    bool aboutHidden = false;
    ImacMenus target;
    AppResponder responder;
};

State &st() {
    static State s;
    return s;
}

Application *app() {
    return st().env.app;
}

bool mac_input() {
    return st().env.mac_input && st().env.mac_input();
}

// A hook in the environment takes precedence over the workspace's function; false also when
// neither can open addresses.
bool open_url(const char *url) {
    if (st().env.open_url) return st().env.open_url(url);
    const mw_workspace_ops *w = mw_workspace();
    return w->open_url && w->open_url(w->ctx, url);
}

// A table set through mw_menus_use_ops() wins over the environment's; null falls back to the
// latter. upkeep() works the same way.
const mw_windows_ops *windows() {
    return st().windows ? st().windows : st().env.windows;
}

const mw_upkeep_ops *upkeep() {
    return st().upkeep ? st().upkeep : st().env.upkeep;
}

bool ours(const Window *w) {
    return w && st().env.window_is_ours && st().env.window_is_ours(w);
}

// Runs after the event that asked for it (a menu's choice after the menu has closed).
void queue(std::function<void()> work) {
    if (!app()) return;
    app()->addTimer(0, 0, std::move(work));
}

void choose_language(const std::string &code) {
    const mw_windows_ops *w = windows();
    // The preferences take the language when they offer a function for it; otherwise the code is
    // checked first and then handed to the environment's hook.
    if (w && w->prefs_take_language) {
        w->prefs_take_language(code.c_str());
    } else if (mw_cfg_language_valid(code.c_str()) && st().env.language_chosen) {
        st().env.language_chosen(code.c_str());
    }
}

// The edit action to the focused control of one of our windows, else the window itself.
bool forward_edit(const std::string &action, Window *window) {
    // Windows that are not ours, and null, are refused, so the action then counts as not
    // performed.
    if (!ours(window)) return false;
    auto *e = dynamic_cast<EditActions *>(window->firstResponder());
    // The cast also gives null when nothing has the focus, which leads to the window itself.
    if (!e) e = dynamic_cast<EditActions *>(window);
    return e && e->performEditAction(action);
}

bool ImacMenus::respondsToAction(const std::string &a) const {
    return has({"orderFrontStandardAboutPanel:", "checkForUpdates:", "showPrefs:", "pairMac:",
                "chooseLanguage:", "openHelp:", "copyReportForSupport:"},
               a) ||
           has(kEdit, a);
}

bool ImacMenus::validateMenuItem(MenuItem &item) {
    const std::string &a = item.action();
    if (a == "chooseLanguage:") {
        // The buffer starts as "auto", the value carried by the Automatic item. The setting is
        // read at every validation, so the check mark follows it without rebuilding the menu.
        char setting[16] = "auto";
        mw_cfg_read_language(setting, sizeof setting);
        item.setState(item.representedObject() == setting ? ControlState::on : ControlState::off);
        return true;
    }
    // The edit items are enabled by the key window alone; whether its focused control takes the
    // action shows only in forward_edit().
    if (has(kEdit, a)) return app() && ours(app()->keyWindow());
    // The action hook is required, the question hook optional: without can_pair the item stays
    // enabled.
    if (a == "pairMac:") return st().pair_action && (!st().can_pair || st().can_pair());
    if (a == "checkForUpdates:") {
        const mw_upkeep_ops *u = upkeep();
        return u && u->updater_can_check && u->updater_can_check();
    }
    return true;
}

// True means the action was recognised, even when its hook is missing and nothing happens; the
// edit actions instead report whether a control took them.
bool ImacMenus::performMenuAction(const std::string &a, MenuItem &sender) {
    if (a == "orderFrontStandardAboutPanel:") {
        mw_about_show(app(), st().env.open_url);
    } else if (a == "checkForUpdates:") {
        if (const mw_upkeep_ops *u = upkeep(); u && u->updater_check_now) u->updater_check_now();
    } else if (a == "showPrefs:") {
        const mw_windows_ops *w = windows();
        if (w && w->prefs_show)
            w->prefs_show();
        else
            fprintf(stderr, "[ui] no preferences window to open\n");
    } else if (a == "pairMac:") {
        if (st().pair_action) st().pair_action();
    } else if (a == "chooseLanguage:") {
        std::string code = sender.representedObject();
        // The code is copied out of the sender before the work is queued, so the later change does
        // not depend on the menu item.
        if (!code.empty()) queue([code] { choose_language(code); });
    } else if (has(kEdit, a)) {
        return forward_edit(a, app() ? app()->keyWindow() : nullptr);
    } else if (a == "openHelp:") {
        std::string url = std::string(mw_product_web_site()) + "#help";
        if (!open_url(url.c_str())) fprintf(stderr, "[ui] the help page could not be opened\n");
    } else if (a == "copyReportForSupport:") {
        if (const mw_upkeep_ops *u = upkeep(); u && u->report_copy) u->report_copy();
    } else {
        return false;
    }
    return true;
}

bool AppResponder::performMenuAction(const std::string &a, MenuItem &) {
    mw_menus_env &env = st().env;
    if (a == "terminate:") {
        if (env.quit) env.quit();
    } else if (a == "hide:" || a == "performMiniaturize:") {
        // The layer's windows are transient for the picture window and go with it; the about
        // panel is the one window of the menus' own.
        if (env.minimise_picture) env.minimise_picture(true);
        if (a == "hide:" && mw_about_window()) {
            mw_about_window()->orderOut();
            st().aboutHidden = true;
        }
    } else if (a == "unhideAllApplications:") {
        if (env.minimise_picture) env.minimise_picture(false);
        // The panel is shown before the flag is cleared, and not at all if "hide:" had not removed
        // it.
        if (st().aboutHidden) mw_about_show(app(), env.open_url);
        st().aboutHidden = false;
    }
    return true; // performZoom: has nothing to do
}

// A null target leaves the item to the responder set on the main menu, AppResponder. The default
// is the receiver's own target, and an empty equivalent means no shortcut.
MenuItemRef item(const char *key, const char *fallback, const char *action,
                 const char *equivalent = "", uint32_t mask = Modifier::command,
                 MenuTarget *target = &st().target) {
    auto i = MenuItem::make(mw_ui_text(key, fallback), action, equivalent, mask);
    i->setTarget(target);
    return i;
}

// Texts, the updater and the pairing hook are consulted while building, so a later change to them
// shows only after mw_menus_install() runs again.
MenuRef app_menu(int major) {
    MenuRef m = Menu::make("Marlowave Display");
    m->addItem(
        item("receiver.menu.about", "About Marlowave Display", "orderFrontStandardAboutPanel:"));
    const mw_upkeep_ops *u = upkeep();
    if (u && u->updater_available && u->updater_available())
        m->addItem(
            item("receiver.menu.check_for_updates", "Check for Updates…", "checkForUpdates:"));
    m->addItem(MenuItem::separator());
    // From macOS 13 on the system calls this item Settings instead of Preferences; action and
    // shortcut stay the same.
    if (major >= 13)
        m->addItem(item("receiver.os.settings_menu", "Settings…", "showPrefs:", ","));
    else
        m->addItem(item("receiver.prefs.menu", "Preferences…", "showPrefs:", ","));
    if (st().pair_action) m->addItem(item("receiver.menu.pair_mac", "Pair a Mac…", "pairMac:"));
    MenuRef languages = Menu::make(mw_ui_text("receiver.ui.language", "Language"));
    auto automatic = item("receiver.menu.language_automatic", "Automatic", "chooseLanguage:");
    automatic->setRepresentedObject("auto");
    languages->addItem(automatic);
    const char *code = nullptr, *name_key = nullptr;
    // The table is read until it reports no entry. The code serves as the fallback title and as
    // the represented object that the choice and the check mark compare.
    for (int i = 0; mw_language_entry(i, &code, &name_key); i++) {
        auto l = MenuItem::make(mw_ui_text(name_key, code), "chooseLanguage:");
        l->setTarget(&st().target);
        l->setRepresentedObject(code);
        languages->addItem(l);
    }
    auto language = MenuItem::make(languages->title(), "");
    language->setSubmenu(languages);
    m->addItem(language);
    m->addItem(MenuItem::separator());
    m->addItem(item("receiver.menu.hide", "Hide Marlowave Display", "hide:", "h", Modifier::command,
                    nullptr));
    m->addItem(item("receiver.menu.hide_others", "Hide Others", "hideOtherApplications:", "h",
                    Modifier::command | Modifier::option, nullptr));
    m->addItem(item("receiver.menu.show_all", "Show All", "unhideAllApplications:", "",
                    Modifier::command, nullptr));
    m->addItem(MenuItem::separator());
    m->addItem(item("receiver.menu.quit", "Quit Marlowave Display", "terminate:", "q",
                    Modifier::command, nullptr));
    return m;
}

MenuRef edit_menu() {
    MenuRef m = Menu::make(mw_ui_text("receiver.menu.edit", "Edit"));
    m->addItem(item("receiver.menu.undo", "Undo", "undo:", "z"));
    m->addItem(
        item("receiver.menu.redo", "Redo", "redo:", "z", Modifier::command | Modifier::shift));
    m->addItem(MenuItem::separator());
    m->addItem(item("receiver.menu.cut", "Cut", "cut:", "x"));
    m->addItem(item("receiver.menu.copy", "Copy", "copy:", "c"));
    m->addItem(item("receiver.menu.paste", "Paste", "paste:", "v"));
    m->addItem(item("receiver.menu.select_all", "Select All", "selectAll:", "a"));
    return m;
}

MenuRef window_menu() {
    MenuRef m = Menu::make(mw_ui_text("receiver.menu.window", "Window"));
    m->addItem(item("receiver.menu.minimize", "Minimize", "performMiniaturize:", "m",
                    Modifier::command, nullptr));
    m->addItem(item("receiver.menu.zoom", "Zoom", "performZoom:", "", Modifier::command, nullptr));
    return m;
}

MenuRef help_menu() {
    MenuRef m = Menu::make(mw_ui_text("receiver.menu.help", "Help"));
    m->addItem(item("receiver.menu.help_item", "Marlowave Display Help", "openHelp:"));
    m->addItem(MenuItem::separator());
    m->addItem(item("receiver.menu.copy_report_support", "Copy Report for Support",
                    "copyReportForSupport:"));
    return m;
}

std::optional<Screen> screen_at(double x, double y) {
    if (!app()) return std::nullopt;
    // The right edge is exclusive, so a pointer on the border of two screens side by side belongs
    // to the right one. The top edge is inclusive, because a pointer pushed against the top may
    // report exactly maxY.
    for (const Screen &s : app()->server().screens())
        if (x >= s.frame.minX() && x < s.frame.maxX() && y >= s.frame.minY() && y <= s.frame.maxY())
            return s;
    return std::nullopt;
}

void close_bar() {
    if (!st().bar) return;
    st().bar.reset();
    fprintf(stderr, "[ui] %s the menu bar is away\n", mw_main_time_stamp());
}

void show_bar_on(const Screen &screen) {
    State &s = st();
    if (!s.main || !app()) return;
    fprintf(stderr, "[ui] %s the menu bar is up at the top of the screen at %.0f,%.0f\n",
            mw_main_time_stamp(), screen.frame.minX(), screen.frame.minY());
    s.bar = std::make_unique<MwMenuBar>(
        *app(), s.main, screen,
        [](MenuRef menu, int index) {
            // The bar goes first, so the action runs with no menu on screen. The menu is a
            // parameter by value and stays usable after the bar and its references are gone.
            close_bar();
            if (menu) menu->performActionForItemAt(index);
        },
        [] { close_bar(); });
}

} // namespace

void mw_menus_attach(const mw_menus_env *env) {
    State &s = st();
    s.bar.reset();
    // The monitor, timer and about panel belong to the old application and have to be released
    // before env is replaced.
    if (s.env.app) {
        if (s.monitor) s.env.app->removeMonitor(s.monitor);
        if (s.timer) s.env.app->invalidateTimer(s.timer);
        mw_about_close();
    }
    s.monitor = s.timer = 0;
    // An environment without an application counts as none: the state is left detached, and the
    // functions that need an application return early.
    s.env = env && env->app ? *env : mw_menus_env{};
    if (!s.env.app) return;
    s.monitor = s.env.app->addLocalMonitor({Event::Type::keyDown, Event::Type::leftMouseDown},
                                           [](const Event &e) -> std::optional<Event> {
                                               if (e.type == Event::Type::leftMouseDown) {
                                                   // A click outside the bar closes it and is still
                                                   // passed on, so it also reaches the window under it.
                                                   // A click in the bar's own windows goes on to their
                                                   // views.
                                                   if (st().bar && !st().bar->owns(e.window))
                                                       st().bar.reset();
                                                   return e;
                                               }
                                               // An empty result swallows the key; returning the
                                               // event lets it reach its window.
                                               if (mw_menus_key_down(e)) return std::nullopt;
                                               return e;
                                           });
    s.timer = s.env.app->addTimer(kPollS, kPollS, mw_menus_poll);
}

void mw_menus_use_ops(const mw_windows_ops *w, const mw_upkeep_ops *u) {
    st().windows = w;
    st().upkeep = u;
}

void mw_menus_set_pair_hooks(int (*can_pair)(void), void (*pair_action)(void)) {
    st().can_pair = can_pair;
    st().pair_action = pair_action;
}

void mw_menus_install(void) {
    State &s = st();
    if (!app()) return;
    int major = mw_os_major_version();
    // The bar keeps the old main menu and title widths measured from it, so it cannot stay up
    // across a rebuild.
    s.bar.reset();
    MenuRef main = Menu::make();
    main->setResponderTarget(&s.responder);
    // Control stands in for Command in the key equivalents, matching the "Ctrl" the bar draws
    // beside them.
    main->setCommandAlternates(Modifier::control);
    for (MenuRef m : {app_menu(major), edit_menu(), window_menu(), help_menu()}) {
        // Each menu needs a holder item in the main menu; the bar takes its titles from these
        // holders and the menus from their submenus.
        auto holder = MenuItem::make(m->title(), "");
        holder->setSubmenu(m);
        main->addItem(holder);
    }
    s.main = main;
    const char *lang = mw_lang_current();
    fprintf(stderr, "[ui] menus installed (%s, macOS %d)\n", lang && lang[0] ? lang : "auto",
            major);
}

MenuRef mw_menus_main(void) {
    return st().main;
}

MenuTarget *mw_menus_target(void) {
    return &st().target;
}

bool mw_menus_key_down(const Event &e) {
    State &s = st();
    // Posted events are left alone, as is everything while no menu is installed.
    if (!app() || !s.main || e.type != Event::Type::keyDown || e.posted) return false;
    // A key of the picture window while it feeds the Mac is the Mac's.
    if (!e.window && mac_input()) return false;
    // An open bar comes before the shortcuts and takes every key, so none of them fires behind it.
    if (s.bar) return s.bar->key(e);
    // Other flags, such as Caps Lock, are masked out so that they do not keep F10 from matching.
    const uint32_t mods = e.modifierFlags & (Modifier::command | Modifier::control |
                                             Modifier::option | Modifier::shift);
    if (e.keyCode == kF10 && mods == 0) {
        // F10 is used up even when input goes to the Mac and the bar stays away.
        if (!mac_input()) mw_menus_show_bar();
        return true;
    }
    return s.main->performKeyEquivalent(e);
}

// Acts as a switch: a second call closes the bar. It comes up on the pointer's screen, or on the
// main screen when the pointer is unknown or outside them all.
void mw_menus_show_bar(void) {
    State &s = st();
    if (!app() || !s.main) return;
    if (s.bar) {
        close_bar();
        return;
    }
    std::optional<Screen> screen;
    double x = 0, y = 0;
    bool pressed = false;
    if (s.env.pointer && s.env.pointer(&x, &y, &pressed)) screen = screen_at(x, y);
    if (!screen) screen = app()->server().mainScreen();
    if (screen) show_bar_on(*screen);
}

void mw_menus_close(void) {
    close_bar();
}

bool mw_menus_bar_shown(void) {
    return st().bar != nullptr;
}

// Runs every kPollS seconds and needs an unbroken rest at the top, without a pressed button,
// before the bar appears.
void mw_menus_poll(void) {
    State &s = st();
    if (!app()) return;
    const bool mac = mac_input();
    // When the Mac takes over the input, an open bar is closed, since the keys are no longer meant
    // for it.
    if (s.bar && mac) close_bar();
    // The pointer is asked only while the bar could come.
    if (s.bar || mac || !app()->isActive()) {
        s.restSince = -1;
        return;
    }
    double x = 0, y = 0;
    bool pressed = false;
    std::optional<Screen> screen;
    if (s.env.pointer && s.env.pointer(&x, &y, &pressed)) screen = screen_at(x, y);
    // On a screen whose maxY is 1080 the strip begins at 1078. An unknown pointer position counts
    // as not at the top.
    const bool atTop = screen && y >= screen->frame.maxY() - kTopStrip;
    // While the bar is up the poll returns earlier, so this is first reached after it has gone. A
    // pointer still at the top then does not bring it straight back.
    if (!atTop) s.rearm = true;
    if (!atTop || !s.rearm || pressed) {
        // Leaving the strip or pressing a button throws away the time gathered; the rest begins
        // anew.
        s.restSince = -1;
        return;
    }
    const double now = mediaTime();
    if (s.restSince < 0) s.restSince = now;
    // With polls 0.1 s apart, a rest first seen at 10.0 shows the bar at 10.5. The tiny addend
    // keeps a difference rounded just below 0.5 from costing one more poll.
    if (now - s.restSince + 1e-9 < kRestS) return;
    s.restSince = -1;
    s.rearm = false; // once per visit to the top
    show_bar_on(*screen);
}

void mw_menus_reset(void) {
    // Detaching comes first, while the old environment can still release its monitor and timer;
    // the menu and hooks are dropped after the bar that used them.
    mw_menus_attach(nullptr);
    State &s = st();
    s.main.reset();
    s.can_pair = nullptr;
    s.pair_action = nullptr;
    s.windows = nullptr;
    s.upkeep = nullptr;
    s.restSince = -1;
    s.rearm = true;
    s.aboutHidden = false;
}
