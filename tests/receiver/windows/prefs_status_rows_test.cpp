// The preferences' self-updating rows as tables of their inputs: the cable helper (with its
// installation started, refused while busy or running, failed and retried), the two
// permissions and the off-again hint, the camera from a fake /dev or a faked answer, and the
// shared folders from fixture Samba files, rebuilt only for new folders.

#include "tests/receiver/windows/prefs_rig.h"

#include "platform/sysinfo/sysinfo.h"
#include "receiver/windows/prefs_status_rows.h"

#include <fstream>

namespace {

using mwtest::prefs_fakes;
using PrefsRows = mwtest::PrefsRig;
using Texts = std::vector<std::string>;

const MVRowView &row_at(const MVGroupView &g, size_t i) {
    return *std::dynamic_pointer_cast<MVRowView>(g.rows().at(i));
}

TEST_F(PrefsRows, HelperRowByItsInputs) {
    struct Case {
        int state, attempt;
        bool installing, busy;
        Texts trailing;
        const char *subtitle;
    } cases[] = {
        {2,
         0,
         false,
         false,
         {"✓ Installed"},
         "Brings the picture back by itself after the cable sleeps."},
        {1,
         0,
         false,
         false,
         {"Update needed", "[Update…]"},
         "Brings the picture back by itself after the cable sleeps."},
        {0,
         0,
         false,
         false,
         {"Not installed", "[Install…]"},
         "Brings the picture back by itself after the cable sleeps."},
        {0,
         2,
         false,
         false,
         {"Not installed", "[Try Again]"},
         "Nothing was changed. Try again now, or later from Preferences."},
        {1,
         2,
         true,
         false,
         {"Update needed", "[Installing… disabled]"},
         "Nothing was changed. Try again now, or later from Preferences."},
        {0,
         2,
         false,
         true,
         {"Not installed", "[Try Again disabled]"},
         "Opens when the Mac disconnects."},
    };
    for (const Case &c : cases) {
        MwHelperRow r = mw_prefs_helper_row(c.state, c.attempt, c.installing, c.busy, nullptr);
        EXPECT_EQ(trailing_texts(*r.row), c.trailing)
            << c.state << c.attempt << c.installing << c.busy;
        EXPECT_EQ(r.row->subtitle(), c.subtitle);
        EXPECT_EQ(r.row->title(), "Cable helper");
        EXPECT_EQ(r.button == nullptr, c.state == 2);
    }
    EXPECT_EQ(mw_prefs_helper_key(2, true, false, 1), 2101);
}

TEST_F(PrefsRows, TheInstallButtonStartsOnceAndAFailureOffersTryAgain) {
    auto p = shown();
    ASSERT_TRUE(p->helperButton());
    p->helperButton()->performClick();
    EXPECT_EQ(prefs_fakes().install_starts, 1);
    EXPECT_EQ(trailing_texts(row_at(*p->helperGroup(), 0)),
              (Texts{"Not installed", "[Installing… disabled]"}));
    p->helperButton()->performClick(); // disabled, and one runs already
    p->installHelperForTest();
    EXPECT_EQ(prefs_fakes().install_starts, 1);
    prefs_fakes().installing = false;
    prefs_fakes().install_done(2);
    EXPECT_EQ(p->helperAttempt(), 2);
    EXPECT_EQ(trailing_texts(row_at(*p->helperGroup(), 0)),
              (Texts{"Not installed", "[Try Again]"}));
    // While a Mac is connected nothing starts.
    mw_ui_session_state(false, true);
    p->installHelperForTest();
    EXPECT_EQ(prefs_fakes().install_starts, 1);
    mw_ui_session_state(true, false);
    prefs_fakes().helper = 2;
    p->helperButton()->performClick();
    EXPECT_EQ(prefs_fakes().install_starts, 2);
    prefs_fakes().installing = false;
    prefs_fakes().install_done(0);
    EXPECT_EQ(trailing_texts(row_at(*p->helperGroup(), 0)), Texts{"✓ Installed"});
    EXPECT_FALSE(p->helperButton());
}

TEST_F(PrefsRows, PermissionsAndTheOffAgainHint) {
    mw_sysinfo_override_text("kern.osproductversion", "13.1");
    const Texts allowed{"✓ Allowed"}, off{"Off", "[Open System Settings…]"},
        not_allowed{"Not allowed", "[Open System Settings…]"},
        unknown{"Not reported", "[Open System Settings…]"};
    struct Case {
        int ax, im;
        bool ax_rec, im_rec;
        Texts ax_row, im_row;
        const char *hint; // "" none
    } cases[] = {
        {1, 1, true, true, allowed, allowed, ""},
        {0, 1, true, false, off, allowed, "Accessibility is off again."},
        {0, 0, true, true, off, off, "Accessibility is off again."},
        {1, 0, false, true, allowed, off, "Input Monitoring is off again."},
        {0, 0, false, false, not_allowed, not_allowed, ""},
        {-1, 0, true, false, unknown, not_allowed, ""},
        {0, -1, false, true, not_allowed, unknown, ""},
    };
    auto p = shown();
    for (const Case &c : cases) {
        bridge_.put("setupAccessibilityGranted", c.ax_rec);
        bridge_.put("setupInputMonitoringGranted", c.im_rec);
        mw_ui_set_permission_state(c.ax, c.im);
        p->refresh();
        const MVGroupView &g = *p->permissionGroup();
        EXPECT_EQ(trailing_texts(row_at(g, 0)), c.ax_row) << c.ax << c.im << c.ax_rec << c.im_rec;
        EXPECT_EQ(trailing_texts(row_at(g, 1)), c.im_row) << c.ax << c.im << c.ax_rec << c.im_rec;
        if (c.hint[0]) {
            ASSERT_EQ(g.rows().size(), 3u);
            auto hint = std::dynamic_pointer_cast<MVHintRow>(g.rows()[2]);
            ASSERT_TRUE(hint);
            EXPECT_EQ(hint->leadSentence(), c.hint);
        } else {
            EXPECT_EQ(g.rows().size(), 2u);
        }
    }
    // The same inputs again build nothing; the older wording follows the version.
    int builds = p->counts().permissions;
    p->refresh();
    EXPECT_EQ(p->counts().permissions, builds);
    mw_sysinfo_override_text("kern.osproductversion", "12");
    EXPECT_EQ(mw_prefs_open_settings_title(mw_os_major_version()), "Open System Preferences…");
}

TEST_F(PrefsRows, TheSettingsButtonsOpenTheirPanes) {
    prefs_fakes().camera = MW_CAMERA_ACCESS_REFUSED;
    mw_ui_set_permission_state(0, 0);
    auto p = shown();
    auto button = [](const MVRowView &row) {
        return std::dynamic_pointer_cast<mw::ui::Button>(row.trailingViews().back());
    };
    testing::internal::CaptureStderr();
    button(row_at(*p->permissionGroup(), 0))->performClick();
    button(row_at(*p->permissionGroup(), 1))->performClick();
    button(row_at(*p->cameraGroup(), 0))->performClick();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(prefs_fakes().panes,
              (std::vector<int>{MW_PANE_ACCESSIBILITY, MW_PANE_INPUT_MONITORING, MW_PANE_CAMERA}));
    EXPECT_NE(err.find("[ui] no settings pane for Accessibility here"), std::string::npos);
}

TEST_F(PrefsRows, TheCameraRowFromTheNodesOrTheAnswer) {
    struct Case {
        int access; // -1: the fake /dev's nodes
        Texts trailing;
    } cases[] = {
        {-1, {"Not asked yet"}},
        {MW_CAMERA_ACCESS_ALLOWED, {"✓ Allowed"}},
        {MW_CAMERA_ACCESS_REFUSED, {"Off", "[Open System Settings…]"}},
        {MW_CAMERA_ACCESS_NONE, {"Not asked yet"}},
        {7, {"Off", "[Open System Settings…]"}},
    };
    mw_sysinfo_override_text("kern.osproductversion", "14.0");
    // A plain file is no capture node.
    std::ofstream(root_ / "dev" / "video0") << "not a device";
    auto p = shown();
    for (const Case &c : cases) {
        ops_.camera_access = nullptr;
        if (c.access >= 0) ops_.camera_access = [] { return prefs_fakes().camera; };
        prefs_fakes().camera = c.access;
        p->refresh();
        const MVRowView &row = row_at(*p->cameraGroup(), 0);
        EXPECT_EQ(trailing_texts(row), c.trailing) << c.access;
        EXPECT_EQ(row.title(), "Let your Mac use this Mac’s camera");
    }
}

TEST_F(PrefsRows, SharedFoldersRebuildForNewFoldersAndOnlyRelabelForFileSharing) {
    auto p = shown();
    const MVGroupView &g = *p->shareGroup();
    ASSERT_EQ(g.rows().size(), 2u);
    EXPECT_EQ(row_at(g, 0).title(), "No folders are shared yet.");
    auto line = std::dynamic_pointer_cast<PrefsLineRow>(g.rows()[1]);
    ASSERT_TRUE(line);
    EXPECT_EQ(std::dynamic_pointer_cast<mw::ui::Button>(line->button())->title(),
              "Open File Sharing…");

    int builds = p->counts().shares;
    put("var/lib/samba/usershares/photos", "path=/home/u/Photos\nsharename=Photos\n");
    put("etc/samba/smb.conf", "[global]\n[Work]\npath=/srv/work\n");
    p->refresh();
    EXPECT_EQ(p->counts().shares, builds + 1);
    ASSERT_EQ(p->shareItems().size(), 2u);
    EXPECT_EQ(p->shareItems()[0].name, "Work");
    EXPECT_EQ(p->shareItems()[1].name, "Photos");
    EXPECT_EQ(row_at(*p->shareGroup(), 1).toolTip(), "/home/u/Photos");
    for (const ShareRow &r : p->shareItems())
        EXPECT_EQ(r.state->text(), "File Sharing off");

    // File sharing on, then off: the same rows, new state texts.
    auto first_row = p->shareGroup()->rows()[0];
    for (int unit : {1, 0}) {
        prefs_fakes().unit = unit;
        p->refresh();
        EXPECT_EQ(p->counts().shares, builds + 1);
        EXPECT_EQ(p->shareGroup()->rows()[0], first_row);
        for (const ShareRow &r : p->shareItems())
            EXPECT_EQ(r.state->text(), unit ? "Shared" : "File Sharing off");
    }
    // A state label is exactly as large as its text, in whole points.
    mw::ui::Size s = p->shareItems()[0].state->intrinsicContentSize();
    EXPECT_EQ(s.width, std::ceil(s.width));
    EXPECT_EQ(s.height, std::ceil(s.height));
}

TEST(ShareRows, NamesComeFromThePathWhenMissing) {
    std::vector<ShareRow> rows = mw_share_rows_from_shares(
        {{"", "/home/u/Music/"}, {"Named", ""}, {"", "/"}, {"Docs", "/srv/docs"}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Music");
    EXPECT_EQ(rows[1].name, "Docs");
}

} // namespace
