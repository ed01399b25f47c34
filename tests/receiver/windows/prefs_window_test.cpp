// The preferences window over faked services: its panes' sections and gaps, the cable pills
// following the cable within one poll, the language choice (file, hook, rebuild on the same
// tab), the window fitting each tab with its top edge kept, the disk-image case of open at
// login, the keyboard-and-mouse switch, and a poll with nothing changed doing nothing.

#include "tests/receiver/windows/prefs_rig.h"

#include "receiver/base/cfg_language.h"

#include <fstream>
#include <sstream>

namespace {

using mwtest::prefs_fakes;
using PrefsWindow = mwtest::PrefsRig;

// What a pane stacks: "header" (the name row's group), "title:<text>", "group", "footnote".
std::vector<std::string> pane_items(const ImacPrefs &p, int tab) {
    auto *pane = dynamic_cast<PrefsPane *>(p.tabs()->items()[static_cast<size_t>(tab)].view.get());
    std::vector<std::string> out;
    for (const mw::ui::ViewRef &v : pane->items()) {
        if (auto *h = dynamic_cast<MVSectionHeader *>(v.get()))
            out.push_back("title:" + h->title());
        else if (dynamic_cast<MVFootnote *>(v.get()))
            out.push_back("footnote");
        else if (auto *g = dynamic_cast<MVGroupView *>(v.get()))
            out.push_back(!g->rows().empty() && dynamic_cast<PrefsHeaderRow *>(g->rows()[0].get())
                              ? "header"
                              : "group");
    }
    return out;
}

std::vector<double> pane_gaps(const ImacPrefs &p, int tab) {
    return dynamic_cast<PrefsPane *>(p.tabs()->items()[static_cast<size_t>(tab)].view.get())
        ->gaps();
}

TEST_F(PrefsWindow, PanesStackTheirSectionsWithTheirGaps) {
    auto p = shown();
    ASSERT_EQ(p->tabs()->items().size(), 4u);
    using V = std::vector<std::string>;
    using G = std::vector<double>;
    EXPECT_EQ(pane_items(*p, 0),
              (V{"header", "title:Startup", "group", "title:Cable", "group", "group", "group"}));
    EXPECT_EQ(pane_gaps(*p, 0), (G{0, 20, 6, 20, 6, 20, 20}));
    EXPECT_EQ(pane_items(*p, 1), (V{"header", "title:Colour and edges", "group", "title:Panel care",
                                    "group", "title:Performance", "group"}));
    EXPECT_EQ(pane_gaps(*p, 1), (G{0, 20, 6, 20, 6, 20, 6}));
    EXPECT_EQ(pane_items(*p, 2), (V{"header", "group", "title:Permissions", "group"}));
    EXPECT_EQ(pane_gaps(*p, 2), (G{0, 20, 20, 6}));
    EXPECT_EQ(pane_items(*p, 3), (V{"header", "title:Shared with your Mac", "group", "title:Camera",
                                    "group", "footnote"}));
    EXPECT_EQ(pane_gaps(*p, 3), (G{0, 20, 6, 20, 6, 6}));
    // Each pane is measured, and the selected one decides the window's content height.
    for (int tab = 0; tab < 4; ++tab)
        EXPECT_GT(p->paneHeight(tab), 100) << tab;
    EXPECT_DOUBLE_EQ(p->window()->contentRect().height(),
                     p->paneHeight(0) + mw::ui::TabViewController::toolbarHeight);
    EXPECT_EQ(p->window()->title(), "General");
    EXPECT_EQ(p->window()->level(), 25);
}

TEST_F(PrefsWindow, CablePillsTurnFromNeutralToOkWithinOnePoll) {
    auto p = shown();
    ASSERT_EQ(p->cablePills().size(), 4u);
    for (const auto &pill : p->cablePills()) {
        EXPECT_EQ(pill->style(), MVPill::neutral);
        EXPECT_EQ(pill->text(), "Cable not connected");
    }
    prefs_fakes().cable = true;
    p->refresh();
    for (const auto &pill : p->cablePills()) {
        EXPECT_EQ(pill->style(), MVPill::ok);
        EXPECT_EQ(pill->text(), "Cable connected");
    }
}

TEST_F(PrefsWindow, ALanguageChoiceWritesTheFileCallsTheHookAndRebuildsOnTheSameTab) {
    auto p = shown();
    p->tabs()->setSelectedIndex(2);
    int builds = p->counts().builds;
    mw::ui::PopUpButton &pop = *p->languagePopUp();
    EXPECT_EQ(pop.indexOfSelectedItem(), 0); // the system's item while the setting is "auto"
    pop.chooseItem(pop.indexOfItemWithRepresented("it"));
    char setting[16] = "auto";
    mw_cfg_read_language(setting, sizeof setting);
    EXPECT_STREQ(setting, "it");
    EXPECT_EQ(prefs_fakes().languages, std::vector<std::string>{"it"});
    EXPECT_EQ(p->counts().builds, builds); // the rebuild waits for the next pass
    mw_uikit_host_pump(host_);
    EXPECT_EQ(p->counts().builds, builds + 1);
    EXPECT_EQ(p->tabs()->selectedIndex(), 2);
    EXPECT_EQ(p->tabs()->items()[0].label, mw_ui_text("receiver.prefs.tab_general", ""));
    EXPECT_NE(p->tabs()->items()[0].label, "General");
    EXPECT_EQ(p->window()->title(), p->tabs()->items()[2].label);
    EXPECT_EQ(p->languagePopUp()->selectedItem()->represented, "it");

    // The system's item stores "auto"; a code that is no language here is not written.
    p->languagePopUp()->chooseItem(0);
    mw_cfg_read_language(setting, sizeof setting);
    EXPECT_STREQ(setting, "auto");
    mw_prefs_take_language("xx");
    mw_prefs_take_language("");
    mw_cfg_read_language(setting, sizeof setting);
    EXPECT_STREQ(setting, "auto");
    EXPECT_EQ(prefs_fakes().languages, (std::vector<std::string>{"it", "auto"}));
}

TEST_F(PrefsWindow, ATabSwitchSetsTheTitleAndTheHeightWithTheTopKept) {
    auto p = shown();
    mw::ui::Window &w = *p->window();
    double top = w.frame().maxY();
    for (int tab : {3, 1, 2, 0}) {
        p->tabs()->setSelectedIndex(tab);
        EXPECT_EQ(w.title(), p->tabs()->items()[static_cast<size_t>(tab)].label);
        EXPECT_DOUBLE_EQ(w.contentRect().height(),
                         p->paneHeight(tab) + mw::ui::TabViewController::toolbarHeight);
        EXPECT_DOUBLE_EQ(w.frame().maxY(), top) << tab;
        EXPECT_DOUBLE_EQ(w.contentRect().width(), 620);
    }
    // Less than a quarter point away: nothing moves.
    int moves = p->counts().moves;
    mw::ui::Rect f = w.frame();
    w.setFrame(mw::ui::Rect::make(f.minX(), f.minY() + 0.2, f.width() + 0.2, f.height() - 0.2));
    p->fitWindowToSelectedTab();
    EXPECT_EQ(p->counts().moves, moves);
    w.setFrame(mw::ui::Rect::make(f.minX(), f.minY() + 3, f.width(), f.height() - 3));
    p->fitWindowToSelectedTab();
    EXPECT_EQ(p->counts().moves, moves + 1);
    EXPECT_DOUBLE_EQ(w.frame().height(), f.height());
}

TEST_F(PrefsWindow, AnAppThatCannotOpenAtLoginSaysWhyAndKeepsItsSwitchOffAndDisabled) {
    prefs_fakes().can_register = false;
    prefs_fakes().login_active = true;
    auto p = shown();
    EXPECT_EQ(p->loginRow()->subtitle(),
              "Move Marlowave Display to the Applications folder to open it at login.");
    EXPECT_FALSE(p->loginSwitch()->isEnabled());
    EXPECT_FALSE(p->loginSwitch()->isOn());
    p->refresh();
    EXPECT_FALSE(p->loginSwitch()->isOn());
}

TEST_F(PrefsWindow, TheLoginSwitchFlipsBackWhenTurningOnIsRefused) {
    prefs_fakes().login_answer = false;
    auto p = shown();
    EXPECT_TRUE(p->loginRow()->subtitle().empty());
    p->loginSwitch()->performClick();
    EXPECT_EQ(prefs_fakes().login_sets, std::vector<int>{1});
    EXPECT_FALSE(p->loginSwitch()->isOn());
}

TEST_F(PrefsWindow, ShareInputOffIsStoredLoggedAndToldToTheCore) {
    auto p = shown();
    ASSERT_TRUE(p->shareInputSwitch()->isOn());
    testing::internal::CaptureStderr();
    p->shareInputSwitch()->performClick();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ui] let the Mac use this Mac's keyboard and mouse: off\n"),
              std::string::npos);
    EXPECT_EQ(bridge_.get("shareInput")->asBool(), std::optional<bool>(false));
    EXPECT_FALSE(mw_share_input_enabled());
    EXPECT_EQ(prefs_fakes().share_hook, std::vector<int>{0});
}

TEST_F(PrefsWindow, KeepReadyAndTheGraphicsSwitchStoreTheirKeys) {
    auto p = shown();
    testing::internal::CaptureStderr();
    p->keepSwitch()->performClick();
    p->gpuSwitch()->performClick();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(mw_keep_ready_enabled());
    EXPECT_EQ(bridge_.get("keepReady")->asBool(), std::optional<bool>(false));
    EXPECT_EQ(bridge_.get("gpuBudget")->asBool(), std::optional<bool>(false));
    EXPECT_NE(err.find("[ui] keep this iMac ready as a display: off\n"), std::string::npos);
    EXPECT_NE(err.find("[ui] GPU budget: off\n"), std::string::npos);
}

TEST_F(PrefsWindow, APollWithNothingChangedRebuildsAndLaysOutNothing) {
    put("etc/samba/smb.conf", "[Work]\npath=/srv/work\n");
    auto p = shown();
    p->refresh();
    ImacPrefs::Counts before = p->counts();
    mw::ui::Rect frame = p->window()->frame();
    for (int i = 0; i < 3; ++i)
        p->refresh();
    const ImacPrefs::Counts &after = p->counts();
    EXPECT_EQ(after.builds, before.builds);
    EXPECT_EQ(after.helper, before.helper);
    EXPECT_EQ(after.permissions, before.permissions);
    EXPECT_EQ(after.camera, before.camera);
    EXPECT_EQ(after.shares, before.shares);
    EXPECT_EQ(after.shareStates, before.shareStates);
    EXPECT_EQ(after.measures, before.measures);
    EXPECT_EQ(after.moves, before.moves);
    EXPECT_EQ(p->window()->frame(), frame);
    // Showing it again while shown refreshes without a rebuild.
    mw_prefs_show();
    EXPECT_EQ(p->counts().builds, before.builds);
    EXPECT_TRUE(mw_prefs_visible());
}

TEST_F(PrefsWindow, ThePollRunsWhileShownAndStopsWhenClosed) {
    auto p = shown();
    advance(1.9);
    EXPECT_EQ(p->counts().polls, 0);
    prefs_fakes().cable = true;
    advance(0.2);
    EXPECT_EQ(p->counts().polls, 1);
    EXPECT_EQ(p->cablePills()[0]->style(), MVPill::ok); // within one poll
    p->window()->performClose();
    EXPECT_FALSE(mw_prefs_visible());
    for (int i = 0; i < 3; ++i)
        advance(2.5);
    EXPECT_EQ(p->counts().polls, 1);
    mw_prefs_show();
    EXPECT_TRUE(mw_prefs_visible());
    advance(2.1);
    EXPECT_EQ(p->counts().polls, 2);
}

TEST_F(PrefsWindow, TheSessionRaisesTheWindowAndHoldsTheHelperButton) {
    auto p = shown();
    mw_ui_session_state(false, true);
    EXPECT_EQ(p->window()->level(), 101);
    ASSERT_TRUE(p->helperButton());
    EXPECT_FALSE(p->helperButton()->isEnabled());
    mw_ui_session_state(true, false);
    EXPECT_EQ(p->window()->level(), 25);
    EXPECT_TRUE(p->helperButton()->isEnabled());
}

} // namespace
