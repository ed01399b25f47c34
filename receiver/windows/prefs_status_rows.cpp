/*
 * Turns plain readings of the machine into small state numbers, packs those into keys, and makes
 * the row views for a state. The caller reads a grant or access value, maps it to a state,
 * compares the key with the one it holds, and asks for new rows only when they differ. Nothing is
 * kept here between calls, so the same arguments give the same key, and a row changes only when it
 * is made again.
 */
#include "receiver/windows/prefs_status_rows.h"

#include "receiver/windows/prefs_button.h"
#include "receiver/windows/window_bridge.h"

using mw::ui::ViewRef;

int64_t mw_prefs_helper_key(int attempt, bool installing, bool busy, int state) {
    // Each part has its own decimal place, so different inputs cannot share a key while state
    // stays within 0 to 9: attempt 2, busy, state 1 gives 2011.
    return static_cast<int64_t>(attempt) * 1000 + (installing ? 100 : 0) + (busy ? 10 : 0) + state;
}

int mw_prefs_permission_state(int grant, bool recorded) {
    // A grant wins whatever was recorded. A negative grant is tested before the record, so a
    // reading that failed shows as not reported rather than as switched off.
    if (grant == 1) return 0;
    if (grant < 0) return 3;
    return recorded ? 1 : 2;
}

int mw_prefs_permission_lost(int ax_grant, bool ax_recorded, int im_grant, bool im_recorded) {
    // Lost needs both a recorded grant and a definite refusal; a negative reading does not count.
    // Accessibility is tested first, so when both are lost the answer is 0 and one hint is shown.
    if (ax_recorded && ax_grant != 1 && ax_grant >= 0) return 0;
    if (im_recorded && im_grant != 1 && im_grant >= 0) return 1;
    return -1;
}

int64_t mw_prefs_permission_key(int ax_state, int im_state, int lost) {
    // Adding 1 turns lost's -1 into 0 and keeps the key from going negative: states 1 and 0 with
    // lost 0 give 101.
    return static_cast<int64_t>(ax_state) * 100 + im_state * 10 + (lost + 1);
}

int mw_prefs_camera_state(int access) {
    if (access == MW_CAMERA_ACCESS_ALLOWED) return 0;
    if (access == MW_CAMERA_ACCESS_NONE) return 1;
    // A value that is neither of the two above also counts as off, so an unknown answer leads to
    // the row with the settings button.
    return 2;
}

std::string mw_prefs_open_settings_title(int os_major) {
    // The version picks only the text key; the English fallback is shared. An unreadable version,
    // 0, takes the second key.
    return mw_ui_text(os_major > 12 ? "receiver.os.open_system_settings_more"
                                    : "receiver.os.open_system_preferences_more",
                      "Open System Settings…");
}

namespace {

ViewRef open_button(mw::ui::Control::Action action) {
    return PrefsButton::make(mw_prefs_open_settings_title(mw_os_major_version()),
                             std::move(action));
}

std::vector<ViewRef> permission_trailing(int state, mw::ui::Control::Action action) {
    // Only the granted state goes without a button, and then the action is dropped unused.
    switch (state) {
    case 0:
        return {MVPass::passWithText(mw_ui_text("receiver.prefs.allowed", "Allowed"))};
    case 1:
        return {MVPill::amberPill(mw_ui_text("receiver.prefs.off", "Off")),
                open_button(std::move(action))};
    case 2:
        return {MVPill::neutralPill(mw_ui_text("receiver.prefs.not_allowed", "Not allowed")),
                open_button(std::move(action))};
    default:
        return {MVPill::neutralPill(mw_ui_text("receiver.setup.unknown", "Not reported")),
                open_button(std::move(action))};
    }
}

} // namespace

MwHelperRow mw_prefs_helper_row(int state, int attempt, bool installing, bool busy,
                                mw::ui::Control::Action install) {
    MwHelperRow out;
    std::vector<ViewRef> trailing;
    // A current helper gets no button: out.button stays null and install is not used, so callers
    // must test the button before touching it.
    if (state == 2) {
        trailing.push_back(
            MVPass::passWithText(mw_ui_text("receiver.helper.installed", "Installed")));
    } else {
        if (state == 1)
            trailing.push_back(
                MVPill::amberPill(mw_ui_text("receiver.helper.update_needed", "Update needed")));
        else
            trailing.push_back(
                MVPill::neutralPill(mw_ui_text("receiver.helper.not_installed", "Not installed")));
        // The first match wins: a running install hides an earlier failure, and a failed attempt
        // shows Try Again even when the helper is merely old.
        std::string title = installing ? mw_ui_text("receiver.helper.installing", "Installing…")
                            : attempt == 2 ? mw_ui_text("receiver.helper.try_again", "Try Again")
                            : state == 1   ? mw_ui_text("receiver.helper.update_short", "Update…")
                                         : mw_ui_text("receiver.helper.install_short", "Install…");
        auto button = PrefsButton::make(std::move(title), std::move(install));
        button->setEnabled(!busy && !installing);
        out.button = button;
        trailing.push_back(button);
    }
    // Busy comes before the failure text because the button is disabled then, and the subtitle has
    // to say when it opens.
    std::string subtitle =
        busy ? mw_ui_text("receiver.setup.pending", "Opens when the Mac disconnects.")
        : attempt == 2
            ? mw_ui_text("receiver.helper.failed_body",
                         "Nothing was changed. Try again now, or later from Preferences.")
            : mw_ui_text("receiver.helper.detail",
                         "Brings the picture back by itself after the cable sleeps.");
    out.row = std::make_shared<MVRowView>(mw_ui_text("receiver.helper.title", "Cable helper"),
                                          subtitle, nullptr, std::move(trailing));
    return out;
}

MwPermissionRows mw_prefs_permission_rows(int ax_state, int im_state, int lost,
                                          mw::ui::Control::Action open_ax,
                                          mw::ui::Control::Action open_im) {
    MwPermissionRows out;
    out.ax =
        std::make_shared<MVRowView>(mw_ui_text("receiver.prefs.accessibility", "Accessibility"), "",
                                    nullptr, permission_trailing(ax_state, std::move(open_ax)));
    out.im = std::make_shared<MVRowView>(
        mw_ui_text("receiver.prefs.input_monitoring", "Input Monitoring"), "", nullptr,
        permission_trailing(im_state, std::move(open_im)));
    // Both hints share this English fallback, though each looks up its own key.
    static const char kBody[] = "Turn it back on so keys reach your Mac. If Marlowave Display is "
                                "already ticked, untick it and tick it again.";
    // With lost at -1 neither branch runs and the hint stays null, which tells the caller to add
    // no third row.
    if (lost == 0)
        out.hint = std::make_shared<MVHintRow>(
            mw_ui_text("receiver.prefs.ax_lost_lead", "Accessibility is off again."),
            mw_ui_text("receiver.prefs.ax_lost_rest", kBody), nullptr);
    else if (lost == 1)
        out.hint = std::make_shared<MVHintRow>(
            mw_ui_text("receiver.prefs.im_lost_lead", "Input Monitoring is off again."),
            mw_ui_text("receiver.prefs.im_lost_rest", kBody), nullptr);
    return out;
}

std::shared_ptr<MVRowView> mw_prefs_camera_row(int state, mw::ui::Control::Action open_camera) {
    std::vector<ViewRef> trailing;
    // The open action is used only in the last branch; the allowed and not-asked states have
    // nothing to open.
    if (state == 0)
        trailing.push_back(MVPass::passWithText(mw_ui_text("receiver.prefs.allowed", "Allowed")));
    else if (state == 1)
        trailing.push_back(
            MVPill::neutralPill(mw_ui_text("receiver.prefs.camera_not_asked", "Not asked yet")));
    else {
        trailing.push_back(MVPill::amberPill(mw_ui_text("receiver.prefs.off", "Off")));
        trailing.push_back(open_button(std::move(open_camera)));
    }
    return std::make_shared<MVRowView>(
        mw_ui_text_imac("receiver.prefs.camera_title", "Let your Mac use this Mac’s camera",
                        "Let your Mac use this iMac’s camera"),
        mw_ui_text("receiver.prefs.camera_line",
                   "Your Mac turns this on from its own iMac Camera setting."),
        std::make_shared<MVTile>(5), std::move(trailing));
}

std::string mw_prefs_share_state_text(bool file_sharing_on) {
    return file_sharing_on
               ? mw_ui_text("receiver.prefs.share_ready", "Shared")
               : mw_ui_text("receiver.prefs.share_file_sharing_off", "File Sharing off");
}
