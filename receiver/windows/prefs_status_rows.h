// The preferences rows that follow the machine's state: the cable helper, the two input
// permissions, the camera and the shared folders' state texts. Each keyed row is made again
// only when its key changes; the keys and the rows' views are made here, the window decides
// when.
#pragma once

#include "platform/camera/camera.h"
#include "platform/ui/control.h"
#include "receiver/uikit/controls.h"
#include "receiver/uikit/rows.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// helper attempt × 1000 + installing × 100 + busy × 10 + state (0 absent, 1 old, 2 current).
int64_t mw_prefs_helper_key(int attempt, bool installing, bool busy, int state);

// A permission's state: 0 granted, 1 off again (the first run recorded it granted), 2 not
// allowed, 3 not reported (grant below 0).
int mw_prefs_permission_state(int grant, bool recorded);
// Which permission is lost again: 0 Accessibility, 1 Input Monitoring (only when Accessibility
// is not), -1 neither.
int mw_prefs_permission_lost(int ax_grant, bool ax_recorded, int im_grant, bool im_recorded);
// Accessibility state × 100 + Input Monitoring state × 10 + (lost + 1).
int64_t mw_prefs_permission_key(int ax_state, int im_state, int lost);

// The camera's state from what the capture nodes allow: 0 allowed, 1 not asked yet (no node),
// 2 off (every node refuses, or an answer not known).
int mw_prefs_camera_state(int access);

// The open-settings button's title for the system's major version (0 when unreadable).
std::string mw_prefs_open_settings_title(int os_major);

// The helper row and its button (none when the helper is current).
struct MwHelperRow {
    std::shared_ptr<MVRowView> row;
    std::shared_ptr<mw::ui::Button> button;
};
MwHelperRow mw_prefs_helper_row(int state, int attempt, bool installing, bool busy,
                                mw::ui::Control::Action install);

// The two permission rows and the hint that follows them when one is lost again.
struct MwPermissionRows {
    std::shared_ptr<MVRowView> ax, im;
    std::shared_ptr<MVHintRow> hint;
};
MwPermissionRows mw_prefs_permission_rows(int ax_state, int im_state, int lost,
                                          mw::ui::Control::Action open_ax,
                                          mw::ui::Control::Action open_im);

std::shared_ptr<MVRowView> mw_prefs_camera_row(int state, mw::ui::Control::Action open_camera);

// "Shared" while file sharing is on, else "File Sharing off".
std::string mw_prefs_share_state_text(bool file_sharing_on);
