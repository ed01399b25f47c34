// The receiver's menus on the offscreen window layer: the wording by system version, the pair
// item, the edit items and their forwarding, the language mark, the system items, the key
// equivalents with Control for Command, the drawn bar from F10 or the pointer resting at the
// top, and the about panel's credits and links.

#include "receiver/windows/menus.h"

#include "platform/clock/clock.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/ui/animation.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/utf16.h"
#include "receiver/base/bundle_paths.h"
#include "receiver/base/cfg_language.h"
#include "receiver/base/lang.h"
#include "receiver/windows/about_panel.h"
#include "receiver/windows/menu_bar_window.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace mw::ui;

// A window of ours whose edit actions are recorded.
class EditWindow : public Window, public EditActions {
  public:
    // Takes the fixture's server, so the window takes part in the same key window handling as the
    // menus under test.
    explicit EditWindow(WindowServer *s)
        : Window(Rect::make(100, 100, 200, 100), StyleMask::titled, s) {}
    // Answers true, as an action that was handled, and keeps the order in which the actions came.
    bool performEditAction(const std::string &a) override {
        done.push_back(a);
        return true;
    }
    std::vector<std::string> done;
};

// Works in both directions: the counters and lists record what the menus called, while mac,
// can_pair, px, py and ours are set by a test and read back by the hooks.
struct Calls {
    int quit = 0, minimise = 0, restore = 0, pair = 0, prefs = 0;
    bool mac = false, can_pair = true;
    std::vector<std::string> languages, urls;
    double px = 0, py = 0;
    const Window *ours = nullptr;
};
// The hooks capture nothing and reach the running test's record through this pointer. It is valid
// between SetUp and TearDown, so no hook may run outside them.
Calls *g_calls = nullptr;

class Menus : public ::testing::Test {
  protected:
    // The clock and the system version are fixed before the menus are attached, so neither the
    // host's time nor its version leaks in. The menus are not installed here: each test does that
    // itself, after setting what the build depends on.
    void SetUp() override {
        g_calls = &calls_;
        setMediaClock(&clock_);
        mw_sysinfo_override_text("kern.osproductversion", "12.7.1");
        mw_menus_env env;
        env.app = &app_;
        env.mac_input = [] { return g_calls->mac; };
        // The pointer is wherever the test puts it, with no button pressed, so the poll sees a
        // resting pointer and not a drag.
        env.pointer = [](double *x, double *y, bool *pressed) {
            *x = g_calls->px;
            *y = g_calls->py;
            *pressed = false;
            return true;
        };
        env.quit = [] { g_calls->quit++; };
        // One hook serves both directions, and the flag decides which counter moves: hiding counts
        // as minimise, showing as restore.
        env.minimise_picture = [](bool on) { (on ? g_calls->minimise : g_calls->restore)++; };
        env.language_chosen = [](const char *c) { g_calls->languages.push_back(c); };
        env.window_is_ours = [](const Window *w) { return w && w == g_calls->ours; };
        env.open_url = [](const char *u) {
            g_calls->urls.push_back(u);
            return true;
        };
        windows_.prefs_show = [] { g_calls->prefs++; };
        env.windows = &windows_;
        mw_menus_attach(&env);
    }
    // The about panel and the menus go while the clock, the server and g_calls still exist. The
    // media clock is unset before its source is destroyed, and g_calls is cleared last because the
    // hooks dereference it.
    void TearDown() override {
        mw_about_close();
        mw_menus_reset();
        mw_sysinfo_override_reset();
        setMediaClock(nullptr);
        mw_vclock_destroy(vc_);
        g_calls = nullptr;
    }
    // In steps of a twentieth of a second, so every poll of the menus runs.
    void advance(double s) {
        // Time moves in whole steps, so advance(0.01) still takes one step of 0.05 s and
        // advance(0.2) takes four. The small tolerance keeps rounding in the sum from adding a
        // fifth.
        for (double done = 0; done < s - 1e-9; done += 0.05) {
            // The clock moves before the timers fire, so a timer that falls due in this step runs
            // in it.
            mw_vclock_advance(vc_, static_cast<int64_t>(0.05 * MW_NS_PER_SEC));
            app_.fireTimers();
        }
    }
    // The order is 0 application, 1 Edit, 2 Window, 3 Help. Menus are fetched anew on each call,
    // because an install can replace them.
    MenuRef menu(int i) { return mw_menus_main()->itemAt(i)->submenu(); }
    // Gives an empty reference when no item has the action, which the tests use to show that an
    // item was left out.
    MenuItemRef find(int m, const char *action) { return menu(m)->itemWithAction(action); }
    // False for a missing item as well as a disabled one, so a test that cares which it is has to
    // call find too.
    bool enabled(int m, const char *action) {
        MenuItemRef i = find(m, action);
        return i && menu(m)->validate(*i);
    }
    // Without a window the event belongs to none, which is enough for the commands that do not
    // depend on the key window.
    static Event key(uint16_t code, const char *chars, uint32_t mods, Window *w = nullptr) {
        Event e = Event::key(Event::Type::keyDown, code, chars, mods);
        e.window = w;
        return e;
    }

    mwtest::TempHome home_;
    // The order of these members matters: clock_ is made from vc_, and app_ takes server_, so each
    // source stands above its user.
    mw_vclock *vc_ = mw_vclock_create(10 * MW_NS_PER_SEC);
    mw_clock clock_ = mw_vclock_source(vc_);
    OffscreenWindowServer server_;
    Application app_{server_};
    mw_windows_ops windows_{};
    Calls calls_;
};

TEST_F(Menus, SettingsWordingFollowsTheSystemVersion) {
    // The wording changes at major version 13, and "15" shows that no minor part is needed. A
    // version that cannot be read, or has letters in its major part as in "x13" and "13b", gets
    // the older wording.
    struct Case {
        const char *version; // null: unreadable
        const char *title;
    } cases[] = {
        {"12.7.1", "Preferences…"}, {"13.0", "Settings…"},   {"15", "Settings…"},
        {nullptr, "Preferences…"},  {"x13", "Preferences…"}, {"13b", "Preferences…"},
    };
    for (const Case &c : cases) {
        if (c.version)
            mw_sysinfo_override_text("kern.osproductversion", c.version);
        else
            mw_sysinfo_override_unreadable("kern.osproductversion");
        // The title is chosen when the menus are built, so each version needs its own install.
        mw_menus_install();
        MenuItemRef prefs = find(0, "showPrefs:");
        ASSERT_TRUE(prefs) << (c.version ? c.version : "unreadable");
        EXPECT_EQ(prefs->title(), c.title) << (c.version ? c.version : "unreadable");
        EXPECT_EQ(prefs->keyEquivalent(), ",");
        EXPECT_EQ(prefs->keyEquivalentModifierMask(), Modifier::command);
    }
    // Control stands for Command: Ctrl+, opens the preferences through the windows' hook.
    EXPECT_TRUE(mw_menus_key_down(key(43, ",", Modifier::control)));
    EXPECT_EQ(calls_.prefs, 1);
    std::vector<std::string> titles;
    for (const MenuItemRef &i : mw_menus_main()->items())
        titles.push_back(i->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Marlowave Display", "Edit", "Window", "Help"}));
}

TEST_F(Menus, PairItemComesWithTheHooksAndFollowsThePredicate) {
    mw_menus_install();
    EXPECT_FALSE(find(0, "pairMac:")) << "no pair action yet";
    // The first hook answers whether pairing is possible now, the second carries it out.
    mw_menus_set_pair_hooks([] { return g_calls->can_pair ? 1 : 0; }, [] { g_calls->pair++; });
    EXPECT_FALSE(find(0, "pairMac:")) << "an item left out waits for the next install";
    mw_menus_install();
    ASSERT_TRUE(find(0, "pairMac:"));
    EXPECT_TRUE(enabled(0, "pairMac:"));
    // The predicate is asked on each validation, so this takes effect without another install.
    calls_.can_pair = false;
    EXPECT_FALSE(enabled(0, "pairMac:"));
    // A disabled item refuses to act even when called directly. The count of 1 further down
    // confirms that this call did not reach the pair hook.
    EXPECT_FALSE(menu(0)->performActionForItemAt(menu(0)->indexOfItem(find(0, "pairMac:").get())));
    calls_.can_pair = true;
    EXPECT_TRUE(menu(0)->performActionForItemAt(menu(0)->indexOfItem(find(0, "pairMac:").get())));
    EXPECT_EQ(calls_.pair, 1);
    EXPECT_FALSE(find(0, "checkForUpdates:")) << "no updater in the upkeep table";
}

TEST_F(Menus, EditItemsActOnlyInOurKeyWindow) {
    mw_menus_install();
    // Both windows can edit, so what separates them is the window_is_ours hook and which of them
    // is key.
    EditWindow ours(&server_), other(&server_);
    calls_.ours = &ours;
    const char *edits[] = {"undo:", "redo:", "cut:", "copy:", "paste:", "selectAll:"};
    for (const char *a : edits)
        EXPECT_FALSE(enabled(1, a)) << a << " with no key window";
    other.makeKeyAndOrderFront();
    for (const char *a : edits)
        EXPECT_FALSE(enabled(1, a)) << a << " with another window key";
    // False lets the key go on to its window: the menus must not take Control+C from a window that
    // is not ours.
    EXPECT_FALSE(mw_menus_key_down(key(8, "c", Modifier::control, &other)));
    EXPECT_TRUE(other.done.empty());
    ours.makeKeyAndOrderFront();
    for (const char *a : edits)
        EXPECT_TRUE(enabled(1, a)) << a;
    EXPECT_TRUE(mw_menus_key_down(key(8, "c", Modifier::control, &ours)));
    // Command itself works too, and Shift turns the same letter from undo into redo.
    EXPECT_TRUE(mw_menus_key_down(key(6, "Z", Modifier::command | Modifier::shift, &ours)));
    EXPECT_EQ(ours.done, (std::vector<std::string>{"copy:", "redo:"}));
    // A key this process posted itself is never a person's menu command.
    Event posted = key(8, "c", Modifier::control, &ours);
    // Apart from this flag the event equals the Control+C that was accepted above.
    posted.posted = true;
    EXPECT_FALSE(mw_menus_key_down(posted));
}

TEST_F(Menus, LanguageSubmenuMarksTheSettingAndQueuesTheChoice) {
    mw_menus_install();
    MenuRef languages = find(0, "")->submenu();
    // The language item is recognised by having a submenu, not by its title or action; the loop
    // keeps the last such item of the application menu.
    for (MenuItemRef i : menu(0)->items())
        if (i->submenu()) languages = i->submenu();
    ASSERT_TRUE(languages);
    ASSERT_EQ(languages->numberOfItems(), 6);
    // The marks are refreshed by update(), so it has to run before the states are read. All marked
    // items are collected, so a second mark left behind would fail the comparison.
    auto marked = [&] {
        languages->update();
        std::vector<std::string> on;
        for (const MenuItemRef &i : languages->items())
            if (i->state() == ControlState::on) on.push_back(i->representedObject());
        return on;
    };
    EXPECT_EQ(marked(), std::vector<std::string>{"auto"});
    // Writing the setting is enough to move the mark; the menus are not installed again.
    mw_cfg_write_language("it");
    EXPECT_EQ(marked(), std::vector<std::string>{"it"});
    // Index 5 is the last of the six entries, the one that stands for "zh".
    ASSERT_TRUE(languages->performActionForItemAt(5));
    EXPECT_TRUE(calls_.languages.empty()) << "the choice waits until the menu has closed";
    // One step of the timers delivers the queued choice.
    advance(0.01);
    EXPECT_EQ(calls_.languages, std::vector<std::string>{"zh"});
}

TEST_F(Menus, InstallBuildsTheMenusInTheCurrentLanguage) {
    // The real string tables from the source tree are used, so a changed translation shows up
    // here.
    mw_bundle_set_resources_dir(MW_SOURCE_DIR "/resources/receiver/Resources");
    struct Case {
        const char *code, *edit, *quit;
    } cases[] = {
        {"it", "Modifica", "Esci da Marlowave Display"},
        {"zh", "编辑", "退出 Marlowave Display"},
        {"en", "Edit", "Quit Marlowave Display"},
    };
    for (const Case &c : cases) {
        // The order matters: the language is set, its table loaded, and then the menus built,
        // because the titles are taken at the install.
        mw_lang_set(c.code);
        mw_lang_load();
        mw_menus_install();
        EXPECT_EQ(mw_menus_main()->itemAt(1)->title(), c.edit) << c.code;
        EXPECT_EQ(find(0, "terminate:")->title(), c.quit) << c.code;
        EXPECT_EQ(mw_menus_main()->itemAt(0)->title(), "Marlowave Display") << "never translated";
    }
    // The language and the resource folder are global to the process, so they are put back for the
    // tests that follow.
    mw_lang_set("auto");
    mw_lang_unload();
    mw_bundle_set_resources_dir(nullptr);
}

TEST_F(Menus, SystemItems) {
    mw_menus_install();
    EXPECT_FALSE(enabled(0, "hideOtherApplications:"));
    EXPECT_TRUE(enabled(2, "performZoom:"));
    // Zoom is enabled and accepts the action, yet neither the minimise nor the restore count may
    // move.
    EXPECT_TRUE(menu(2)->performActionForItemAt(1));
    EXPECT_EQ(calls_.minimise + calls_.restore, 0) << "Zoom does nothing";
    EXPECT_TRUE(mw_menus_key_down(key(4, "h", Modifier::command)));
    EXPECT_EQ(calls_.minimise, 1);
    // With Option added the chord must not fall back to plain Command+H.
    EXPECT_FALSE(mw_menus_key_down(key(4, "h", Modifier::command | Modifier::option)));
    // Showing all calls the same hook as hiding, with false, so the restore count moves.
    menu(0)->performActionForItemAt(menu(0)->indexOfItem(find(0, "unhideAllApplications:").get()));
    EXPECT_EQ(calls_.restore, 1);
    EXPECT_TRUE(mw_menus_key_down(key(12, "q", Modifier::control)));
    EXPECT_EQ(calls_.quit, 1);
    // The first Help item opens the product site at its help anchor through the open_url hook, so
    // no browser starts.
    menu(3)->performActionForItemAt(0);
    ASSERT_EQ(calls_.urls.size(), 1u);
    EXPECT_EQ(calls_.urls[0], std::string(mw_product_web_site()) + "#help");
    EXPECT_TRUE(menu(3)->performActionForItemAt(2))
        << "the report item does nothing without upkeep";
}

TEST_F(Menus, MacInputKeepsThePicturesKeysFromTheMenus) {
    mw_menus_install();
    // While the Mac has the input, both the key that shows the bar and Control+Q are left alone,
    // so they can go to the picture and quit nothing here.
    calls_.mac = true;
    EXPECT_FALSE(mw_menus_key_down(key(109, "", 0)));
    EXPECT_FALSE(mw_menus_key_down(key(12, "q", Modifier::control)));
    EXPECT_FALSE(mw_menus_bar_shown());
    EXPECT_EQ(calls_.quit, 0);
    calls_.mac = false;
    EXPECT_TRUE(mw_menus_key_down(key(109, "", 0)));
    EXPECT_TRUE(mw_menus_bar_shown());
    // No key or click comes after this change; a poll has to notice it, which is why the clock is
    // advanced before the check.
    calls_.mac = true;
    advance(0.2);
    EXPECT_FALSE(mw_menus_bar_shown()) << "the bar goes once input goes to the Mac";
}

TEST_F(Menus, BarOpensMenusFromKeysAndClicks) {
    mw_menus_install();
    ASSERT_TRUE(mw_menus_key_down(key(109, "", 0)));
    ASSERT_TRUE(mw_menus_bar_shown());
    // The bar is an ordinary window of the server and is found by its level. The loop keeps the
    // last match.
    Window *bar = nullptr;
    for (Window *w : server_.orderedWindows())
        if (w->level() == WindowLevel::mainMenu) bar = w;
    ASSERT_TRUE(bar);
    Screen screen = server_.screens().front();
    // The y axis points up, so the top of the screen is maxY. The bar touches it and spans the
    // full width.
    EXPECT_EQ(bar->frame().maxY(), screen.frame.maxY());
    EXPECT_EQ(bar->frame().width(), screen.frame.width());
    // Down opens the first menu on its first item; Return chooses it once the menu is gone.
    EXPECT_TRUE(mw_menus_key_down(key(KeyCode::downArrow, "", 0)));
    EXPECT_TRUE(mw_menus_key_down(key(KeyCode::returnKey, "\r", 0)));
    // The choice has been made but is still queued: the bar goes and About opens with the next
    // step of the timers.
    EXPECT_TRUE(mw_menus_bar_shown());
    advance(0.01);
    EXPECT_FALSE(mw_menus_bar_shown());
    ASSERT_TRUE(mw_about_window()) << "About came first";
    // A click on the Help title opens its menu; a click elsewhere closes the bar.
    mw_menus_show_bar();
    ASSERT_TRUE(mw_menus_bar_shown());
    // The bar was closed and shown again, so the earlier pointer may no longer be valid and the
    // window is looked up anew.
    for (Window *w : server_.orderedWindows())
        if (w->level() == WindowLevel::mainMenu) bar = w;
    double x = 10;
    // The fourth title begins after the first three: walk right until the Help menu opens.
    for (; x < bar->frame().width(); x += 8) {
        // Pressed and released at the same point, as a click on whichever title lies there. On the
        // way the walk also opens the menus of earlier titles.
        server_.injectMouse(Event::Type::leftMouseDown, {x, bar->frame().midY()});
        server_.injectMouse(Event::Type::leftMouseUp, {x, bar->frame().midY()});
        bool helpOpen = false;
        // An open menu counts when its left edge is more than 150 points right of the bar's, so
        // the menus near the left end do not stop the walk.
        for (Window *w : server_.orderedWindows())
            helpOpen = helpOpen || (w->level() == WindowLevel::popUpMenu &&
                                    w->frame().minX() > bar->frame().minX() + 150);
        if (helpOpen) break;
    }
    // The loop also ends when x runs past the bar, and this tells that apart from a menu having
    // opened.
    EXPECT_LT(x, bar->frame().width()) << "a title further right opened its menu";
    // The about panel opened earlier in this test is still there and serves as the place outside
    // the bar. The press alone closes the bar, with no release and no timer step.
    Rect elsewhere = mw_about_window()->frame();
    server_.injectMouse(Event::Type::leftMouseDown, {elsewhere.midX(), elsewhere.midY()});
    EXPECT_FALSE(mw_menus_bar_shown());
    // Escape closes.
    mw_menus_show_bar();
    EXPECT_TRUE(mw_menus_key_down(key(KeyCode::escape, "\x1b", 0)));
    advance(0.01);
    EXPECT_FALSE(mw_menus_bar_shown());
}

TEST_F(Menus, PointerRestingAtTheTopShowsTheBar) {
    mw_menus_install();
    Screen screen = server_.screens().front();
    calls_.px = 400;
    // One point below the top edge still counts as the top.
    calls_.py = screen.frame.maxY() - 1;
    // Longer than the half second needed, so what holds the bar back is the inactive application.
    advance(0.6);
    EXPECT_FALSE(mw_menus_bar_shown()) << "the application is not active";
    app_.activate();
    // The pointer has now rested for 0.9 s, but the bar is still down: the half second runs from
    // the activation. The next 0.4 s bring it to 0.7 s.
    advance(0.3);
    EXPECT_FALSE(mw_menus_bar_shown()) << "not yet half a second";
    advance(0.4);
    EXPECT_TRUE(mw_menus_bar_shown());
    mw_menus_close();
    advance(1);
    EXPECT_FALSE(mw_menus_bar_shown()) << "once per visit to the top";
    // Three points below the edge ends the visit, so the return to the top starts a new one. That
    // leaves the Mac's input as the reason the bar stays away.
    calls_.py = screen.frame.maxY() - 3;
    advance(0.2);
    calls_.py = screen.frame.maxY();
    calls_.mac = true;
    advance(1);
    EXPECT_FALSE(mw_menus_bar_shown()) << "the Mac has the input";
}

TEST_F(Menus, AboutCreditsAndTheirLinks) {
    std::filesystem::path res = home_.path() / "Resources";
    std::filesystem::create_directories(res);
    // The file has to exist, because the credits link to it by its path.
    std::ofstream(res / "acknowledgements.html") << "<html></html>";
    const std::string site = mw_product_web_site();
    EXPECT_EQ(site.rfind("https://", 0), 0u);
    // The page names are appended straight to the address, as in site + "eula", so it must end in
    // a slash.
    EXPECT_EQ(site.back(), '/');
    AttributedText t = mw_about_credits(res.c_str());
    EXPECT_EQ(t.text, "Licence Agreement  \u00B7  Acknowledgements\n\u00A9 2026 Marlowave");
    std::vector<std::pair<std::string, std::string>> links;
    // Runs are counted in UTF-16 units but the text is UTF-8, so the offsets are converted before
    // cutting. The middle dot is one unit and two bytes: "Acknowledgements" begins at unit 22 and
    // byte 23.
    for (const AttributedRun &r : t.runs) {
        if (!r.attributes.link) continue;
        size_t from = byteOfUtf16Index(t.text, r.range.location);
        size_t to = byteOfUtf16Index(t.text, r.range.location + r.range.length);
        links.emplace_back(t.text.substr(from, to - from), *r.attributes.link);
    }
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0], std::make_pair(std::string("Licence Agreement"), site + "eula"));
    EXPECT_EQ(links[1], std::make_pair(std::string("Acknowledgements"),
                                       "file://" + (res / "acknowledgements.html").string()));
    // Without a resource folder the link falls back to the web site.
    EXPECT_EQ(mw_about_link_url(nullptr, "eula"), site + "eula");
    // A folder with the page's name must not be taken for the page, so the answer is still the web
    // address.
    std::filesystem::create_directories(res / "eula.html");
    EXPECT_EQ(mw_about_link_url(res.c_str(), "eula"), site + "eula") << "a folder is no page";
}

TEST_F(Menus, AboutPanelIsAWindowWithTheVersion) {
    std::filesystem::path app = home_.path() / "Marlowave Display.app";
    std::filesystem::create_directories(app / "Contents");
    std::ofstream(app / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleShortVersionString</key><string>1.4</string>"
           "<key>CFBundleVersion</key><string>1.4.7</string></dict></plist>";
    // The short version comes first and the build version follows in brackets. A bundle without an
    // Info.plist gives an empty line and no error.
    EXPECT_EQ(mw_about_version_line((app / "Contents").string()), "Version 1.4 (1.4.7)");
    EXPECT_EQ(mw_about_version_line((home_.path() / "none.app" / "Contents").string()), "");
    mw_menus_install();
    // About is the first item of the application menu.
    menu(0)->performActionForItemAt(0);
    Window *about = mw_about_window();
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->styleMask() & StyleMask::closable);
    // Closing also makes mw_about_window() answer null, so the next About has to show a panel
    // again, which the last two lines check.
    about->performClose();
    EXPECT_FALSE(mw_about_window());
    menu(0)->performActionForItemAt(0);
    EXPECT_TRUE(mw_about_window()) << "opened again";
}

} // namespace
