/*
 * Darkens the panel and brings it back, and answers the windows' questions about the session. A
 * blank records the brightness in the receiver and on disk, hides the picture, sets the brightness
 * to 0 and starts the panel refresher; a restore walks back through that record and removes the
 * file last. The blanked flag makes a repeated call in either direction do nothing. The bridge
 * functions look up the one receiver on each call and cope with there being none.
 */
#include "receiver/session/blanking.h"

#include "receiver/session/hello.h"

#include "receiver/base/atomic_write.h"
#include "receiver/base/cfg_language.h"
#include "receiver/base/lang.h"
#include "receiver/base/time_stamp.h"
#include "receiver/session/dispatch.h"
#include "receiver/session/pair_handlers.h"
#include "receiver/session/permission_watch.h"
#include "receiver/session/session_end.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char *kRestoreFile = "blank-restore";

// The panel-care setting: the "panel-care" file, else MW_RECEIVER_CARE, else 0 and 30 minutes.
void read_panel_care(mw_receiver *r) {
    const char *home = getenv("HOME");
    char path[1024];
    FILE *f = nullptr;
    if (home && mw_cfg_switch_file_path(home, "panelCare", "panel-care", path, sizeof path) == 0)
        f = mw_support_fopen(path);
    int64_t refresh = 0, after = MW_REFRESHER_AFTER_DEFAULT;
    if (f) {
        char text[64] = {};
        size_t n = fread(text, 1, 63, f);
        fclose(f);
        while (n && (text[n - 1] == ' ' || text[n - 1] == '\n' || text[n - 1] == '\r' ||
                     text[n - 1] == '\t'))
            n--;
        // The read stops at 63 bytes, so there is room for this end mark even when nothing was
        // trimmed.
        text[n] = 0;
        if (mw_refresher_parse(text, &refresh, &after) != 0) {
            fprintf(stderr,
                    "[main] panel-care file \"%s\" not understood (want refresh_min[,after_min])\n",
                    text);
            // A file that does not parse keeps the refresher's earlier values; the environment
            // variable is not tried in its place.
            return;
        }
    } else {
        const char *env = getenv("MW_RECEIVER_CARE");
        if (!env || mw_refresher_parse(env, &refresh, &after) != 0) {
            // Both are set again so that nothing a failed parse may have written is kept.
            refresh = 0;
            after = MW_REFRESHER_AFTER_DEFAULT;
        }
    }
    r->refresher.refresh = refresh;
    r->refresher.after = after;
}

// Rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255. There is no clamp,
// so the value must lie between 0 and 1.
int to_byte(double v) {
    return static_cast<int>(v * 255.0 + 0.5);
}

} // namespace

int mw_blank_restore_keep(double level) {
    const char *home = getenv("HOME");
    char path[1024];
    // No "/tmp" fallback: a fixed name in a world-writable folder would be trusted at start-up.
    if (!home || mw_cfg_support_path(home, kRestoreFile, path, sizeof path) != 0) {
        if (level >= 0)
            fprintf(stderr, "[main] %s: can't keep the brightness to restore (%s)\n", kRestoreFile,
                    "HOME is not set");
        return -1;
    }
    // A file that is already gone counts as removed, so clearing twice still answers 0.
    if (level < 0) return unlink(path) == 0 || errno == ENOENT ? 0 : -1;
    mw_cfg_make_support_dir(home);
    char text[32];
    // A level of 0.5 is written as "0.5000" and a newline. A result as long as the buffer means
    // the text was cut, and a cut level is not written.
    int n = snprintf(text, sizeof text, "%.4f\n", level);
    if (n <= 0 || n >= static_cast<int>(sizeof text) ||
        mw_atomic_write(path, text, static_cast<size_t>(n), 0644, 0) != 0) {
        fprintf(stderr, "[main] %s: can't keep the brightness to restore (%s)\n", path,
                strerror(errno));
        return -1;
    }
    return 0;
}

void mw_imac_blank(mw_receiver *r, bool blank, const char *reason) {
    const mw_display_ops *disp = r->ops.display;
    // Without a presenter the table is null too, and the picture calls below are passed over.
    const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
    uint64_t now = mw_receiver_now_ms(r);
    auto inow = static_cast<int64_t>(now);
    if (blank) {
        // Any permission bit refuses the blank. The second test protects the saved level: a blank
        // on top of a blank would read 0 and keep that as the brightness to restore.
        if (r->permission_bits || r->blank.blanked) return;
        read_panel_care(r);
        double saved = MW_OP(disp, get_brightness, -1.0);
        r->blank.saved = saved;
        // Written before the brightness drops, so a crash in between still leaves the level on
        // disk. An unreadable brightness is -1 here, which removes the file instead.
        mw_blank_restore_keep(saved);
        int supported = 0;
        int als = MW_OP(disp, als_enabled, -1, &supported);
        r->mac_sleep.after_wake_pending = true;
        // Only a clear "on" is remembered; an unknown state (-1) counts as not on, so the wake
        // will not turn on what was never seen on.
        r->mac_sleep.auto_brightness_was_on = als == 1;
        MW_OPV(pres, hide_picture, r->presenter, true);
        MW_OPV(disp, set_brightness, 0.0);
        MW_OPV(disp, ramp_set, r->display, 0.0, now);
        r->blank.cursor_visible = 1;
        r->blank.blanked = true;
        // The reason is matched word for word with the text on_clock passes in dispatch.cpp.
        // Rewording either one alone would send the restore down the other presenter path.
        r->blank.for_mac_sleep = reason && strcmp(reason, "the Mac's screens slept") == 0;
        int state = mw_refresher_start(&r->refresher, inow);
        double on_min = static_cast<double>(r->refresher.on_screen) / 60000.0;
        if (state == MW_REFRESHER_REFRESHING)
            fprintf(stderr,
                    "[main] %s %s: iMac blanked (brightness %.2f saved); panel refresher for %.0f "
                    "min (%.0f min on screen since the last)\n",
                    mw_main_time_stamp(), reason, saved,
                    static_cast<double>(r->refresher.refresh) / 60000.0, on_min);
        else
            fprintf(stderr,
                    "[main] %s %s: iMac blanked (brightness %.2f saved); dark (%.0f min on screen "
                    "since the last refresher)\n",
                    mw_main_time_stamp(), reason, saved, on_min);
        mw_rgb c = mw_refresher_colour(&r->refresher, inow);
        MW_OPV(disp, fill, r->display, to_byte(c.r), to_byte(c.g), to_byte(c.b));
        r->blank.last_fill = inow;
        r->blank.last_state = state;
        r->blank.at = now;
        return;
    }
    if (!r->blank.blanked) return;
    // Read before the stop, which ends the refresher's run and may change its state.
    bool was_refreshing = r->refresher.state == MW_REFRESHER_REFRESHING;
    mw_refresher_stop(&r->refresher, inow);
    if (was_refreshing)
        fprintf(stderr,
                "[main] %s panel refresher cut short; %.0f min of on-screen time left to clear\n",
                mw_main_time_stamp(), static_cast<double>(r->refresher.on_screen) / 60000.0);
    MW_OPV(disp, fill, r->display, -1, -1, -1);
    // A negative level means the brightness could not be read at the blank, so there is nothing to
    // set back.
    if (r->blank.saved >= 0) {
        MW_OPV(disp, set_brightness, r->blank.saved);
        MW_OPV(disp, ramp_set, r->display, r->blank.saved, now);
    }
    if (r->blank.for_mac_sleep)
        MW_OPV(pres, mac_screens_woke, r->presenter);
    else
        MW_OPV(pres, hide_picture, r->presenter, false);
    r->blank.for_mac_sleep = false;
    r->imac_blanked_before = false;
    r->blank.blanked = false;
    // The file goes only after the level has been set again; a crash earlier in the restore still
    // finds it.
    mw_blank_restore_keep(-1);
    MW_OPV(&r->hooks, cable_user_active, r, false);
    int supported = 0;
    int als = MW_OP(disp, als_enabled, -1, &supported);
    double level_now = MW_OP(disp, get_brightness, -1.0);
    fprintf(stderr,
            "[main] %s %s: iMac restored (brightness %.2f set, now %.2f; auto-brightness %s)\n",
            mw_main_time_stamp(), reason, r->blank.saved, level_now,
            als < 0 ? "unknown"
            : als   ? "on"
                    : "off");
    // Opens a five-second window for the auto-brightness check, whose first try is made at once
    // with the state just read; a negative state is passed as unreadable.
    r->unblank_deadline = now + 5000;
    mw_unblank_auto_brightness(r, als >= 0, als);
}

void mw_imac_restore_for(mw_receiver *r, const char *reason) {
    mw_imac_blank(r, false, reason);
}

void mw_unblank_auto_brightness(mw_receiver *r, bool readable, int state) {
    if (!mw_main_watch_gate(r)) return;
    // The sleep record decides whether this reading calls for action; only state 1 is handed over
    // as on.
    if (!mw_main_mac_sleep_take_wake(&r->mac_sleep, readable, state == 1)) return;
    if (MW_OP(r->ops.display, als_settable, false)) {
        MW_OPV(r->ops.display, als_set, true);
        fprintf(stderr,
                "[main] %s the iMac's auto-brightness was off after the wake: turned back on\n",
                mw_main_time_stamp());
    } else {
        fprintf(stderr,
                "[main] %s the iMac's auto-brightness was off after the wake and cannot be set\n",
                mw_main_time_stamp());
    }
}

bool mw_bridge_stream_live(void) {
    mw_receiver *r = mw_main_receiver();
    return r && r->sock >= 0 && r->session_live && r->stream_active;
}

void mw_bridge_language_chosen(const char *language) {
    mw_receiver *r = mw_main_receiver();
    if (!r || !language || !mw_cfg_language_valid(language)) return;
    // Keeps at most seven characters. The setting is stored first because the texts and the status
    // line below are made from it.
    snprintf(r->language_setting, sizeof r->language_setting, "%.7s", language);
    mw_main_apply_language(r);
    mw_ready_texts(r);
    mw_status_language_line_set(r->language_line, sizeof r->language_line, r->language_setting);
    MW_OPV(&r->hooks, language_changed, r);
}

void mw_bridge_apply_capture(void) {
    mw_receiver *r = mw_main_receiver();
    if (r) MW_OPV(&r->hooks, input_capture_apply, r);
}

bool mw_bridge_picture_shown(void) {
    mw_receiver *r = mw_main_receiver();
    return r && r->sock >= 0 && r->first_picture_ms != 0;
}

// Pairing must be on and an identity present. Then the card is wanted with no connection, or with
// one whose session is not yet secure. The state is loaded atomically with acquire order, so keep
// that if the test is moved.
bool mw_bridge_pairing_card_wanted(void) {
    mw_receiver *r = mw_main_receiver();
    if (!r || !r->pairing_ui_on || !r->session.has_identity) return false;
    return r->sock < 0 || __atomic_load_n(&r->session.state, __ATOMIC_ACQUIRE) != MW_SESSION_SECURE;
}
