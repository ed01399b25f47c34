/*
 * Turns readings of the two input permissions into what the receiver shows, captures and tells the
 * Mac. The poll stores its readings in atomics, and the watch step copies them, follows an open
 * ask, sets the next polling speed and passes a change on to the windows, the input capture, the
 * Mac and the log. A reading of -1 means not known yet, and nothing is decided on it. The request
 * flags in permission_bits are shared: opening an ask sets them, the watch step and the end of an
 * ask clear them, and the banner stays hidden while one is set. The banner sees only what the last
 * watch step took over.
 */
#include "receiver/session/permission_watch.h"

#include "receiver/base/input_log.h"
#include "receiver/base/lang.h"
#include "receiver/base/time_stamp.h"
#include "receiver/session/profile.h"
#include "receiver/session/receiver.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t kSlowPollMs = 10000;

struct line_table {
    const char *language, *format, *granted, *missing;
};
// Each format takes the Input Monitoring word first and the Accessibility word second; a new row
// must keep that order.
constexpr line_table kLines[] = {
    {"it", "Monitoraggio input: %s   Accessibilità: %s", "OK", "Mancante"},
    {"de", "Input-Monitoring: %s   Bedienungshilfen: %s", "OK", "Fehlt"},
    {"zh", "输入监控：%s   辅助功能：%s", "正常", "缺失"},
};
constexpr line_table kEnglish = {"en", "Input Monitoring: %s   Accessibility: %s", "OK", "Missing"};

// MW_ASIDE_PICTURE alone is no ask: 4 & (1 | 2) is 0.
bool asking(const mw_receiver *r) {
    return (r->permission_bits & (MW_ASIDE_ACCESSIBILITY | MW_ASIDE_INPUT_MONITORING)) != 0;
}

const char *word(bool v) {
    return v ? "true" : "false";
}

} // namespace

bool mw_permission_poll_due(const mw_permission_poll *p, uint64_t now_ms) {
    uint64_t last = p->last_ms.load();
    // An earlier clock value is tested before the unsigned subtraction, which would wrap. With the
    // last read at 20000 and fast off, 29999 is not due and 30000 is.
    return p->fast.load() || !p->read.load() || now_ms < last || now_ms - last >= kSlowPollMs;
}

void mw_permission_poll_store(mw_permission_poll *p, uint64_t now_ms, bool input_monitoring,
                              bool accessibility) {
    p->last_ms = now_ms;
    p->input_monitoring = input_monitoring ? 1 : 0;
    p->accessibility = accessibility ? 1 : 0;
    // Set after the two values, so a thread that sees read as true finds both of them stored.
    p->read = true;
}

void mw_permission_poll_tick(mw_permission_poll *p, uint64_t now_ms, bool (*input_monitoring)(void),
                             bool (*accessibility)(void)) {
    if (!p || !mw_permission_poll_due(p, now_ms)) return;
    // A null reader is stored as not granted, not as unknown.
    mw_permission_poll_store(p, now_ms, input_monitoring && input_monitoring(),
                             accessibility && accessibility());
}

void mw_status_permission_line_set(char *out, size_t size, const char *language,
                                   bool input_monitoring, bool accessibility) {
    // Two letters decide, so "de" and "de-AT" both take the German row. Null or a language without
    // a row keeps English.
    const line_table *t = &kEnglish;
    for (const auto &row : kLines)
        if (language && strncmp(language, row.language, 2) == 0) t = &row;
    snprintf(out, size, t->format, input_monitoring ? t->granted : t->missing,
             accessibility ? t->granted : t->missing);
}

void mw_status_language_line_set(char *out, size_t size, const char *choice) {
    if (choice && choice[0] && strcmp(choice, "auto") != 0)
        snprintf(out, size, "%s", mw_lang_label(choice));
    else {
        // A missing key's text lives in a shared buffer the second lookup would overwrite.
        char automatic[64];
        snprintf(automatic, sizeof automatic, "%s", mw_lang_tr("receiver.language.auto"));
        snprintf(out, size, "%s \xc2\xb7 %s", automatic, mw_lang_label(mw_lang_current()));
    }
}

// The mode is looked at first, so any mode but receiverMaster is off even before the permissions
// are known; null or empty counts as receiverMaster. With both permissions missing, Accessibility
// is named first: 0 and 0 give pane 1, while accessibility 1 and input monitoring 0 give pane 2.
mw_input_path mw_input_path_of(const char *mode, int accessibility, int input_monitoring) {
    if (mode && mode[0] && strcmp(mode, "receiverMaster") != 0) return {3, nullptr, 0};
    if (accessibility < 0 || input_monitoring < 0) return {0, nullptr, 0};
    if (accessibility && input_monitoring) return {1, nullptr, 0};
    return {2, "receiver.prefs.share_note", accessibility ? 2 : 1};
}

const char *mw_input_path_name(int code) {
    switch (code) {
    case 0:
        return "checking";
    case 1:
        return "enabled";
    case 2:
        return "needs permission";
    case 3:
        return "off";
    default:
        return "unknown";
    }
}

void mw_permission_ask_end(mw_receiver *r, mw_permission_watch *w, const char *reason) {
    (void)w;
    // MW_ASIDE_PICTURE survives this, and while it is set the system cursor stays as it is.
    r->permission_bits &= ~(MW_ASIDE_ACCESSIBILITY | MW_ASIDE_INPUT_MONITORING);
    MW_OPV(r->ops.display, set_show_on_imac, r->display, false);
    if (r->permission_bits == 0)
        MW_OPV(r->presenter ? r->ops.presenter : nullptr, set_system_cursor, r->presenter, false);
    // The hook is given only the receiver, so the flags have to be up to date before this call.
    MW_OPV(&r->hooks, input_capture_apply, r);
    bool live = mw_session_live(r->sock >= 0, r->session_live);
    fprintf(stderr, "[main] %s %s: back to the %s\n", mw_main_time_stamp(), reason,
            live ? "stream" : "standby");
}

void mw_permission_ask_open(mw_receiver *r, mw_permission_watch *w, int pane, uint64_t now_ms,
                            const char *reason) {
    if (pane != 1 && pane != 2) return;
    r->permission_bits |= pane == 1 ? MW_ASIDE_ACCESSIBILITY : MW_ASIDE_INPUT_MONITORING;
    // One time serves both panes: a second ask adds its flag and restarts the settle and give-up
    // times for the first as well.
    w->ask_ms = now_ms;
    // Otherwise a grant could go unnoticed for up to ten seconds.
    if (w->poll) w->poll->fast = 1;
    MW_OPV(r->presenter ? r->ops.presenter : nullptr, set_system_cursor, r->presenter, true);
    MW_OPV(&r->hooks, input_capture_apply, r);
    MW_OPV(r->ops.display, set_show_on_imac, r->display, true);
    fprintf(stderr, "[main] %s opened System Preferences > %s %s: the window until it's granted\n",
            mw_main_time_stamp(), pane == 1 ? "Accessibility" : "Input Monitoring",
            reason && reason[0] ? reason : "for the Mac");
}

bool mw_permission_ribbon_wanted(const mw_receiver *r) {
    return mw_session_live(r->sock >= 0, r->session_live) && asking(r) &&
           !(r->permission_bits & MW_ASIDE_PICTURE);
}

void mw_permission_watch_step(mw_receiver *r, mw_permission_watch *w, uint64_t now_ms) {
    if (!w->poll) return;
    int im = w->poll->input_monitoring.load(), ax = w->poll->accessibility.load();
    if (im < 0 || ax < 0) return;
    // Compared before the copies are overwritten. The watch starts at -1, so the first complete
    // reading counts as a change and is passed on even when both are granted.
    bool changed = im != w->input_monitoring || ax != w->accessibility;
    w->input_monitoring = im;
    w->accessibility = ax;
    if (asking(r)) {
        // Each grant drops its own flag, so an ask for one permission ends without waiting for the
        // other.
        if (ax) r->permission_bits &= ~MW_ASIDE_ACCESSIBILITY;
        if (im) r->permission_bits &= ~MW_ASIDE_INPUT_MONITORING;
        if (!asking(r)) {
            mw_permission_ask_end(r, w, "the iMac permissions it asked for are granted");
        } else if (now_ms - w->ask_ms > MW_ASK_SETTLE_MS) {
            // Looked at only from 5000 ms on, so that System Settings has time to start and is not
            // taken for closed. Without a settings_running function the ask ends at this first
            // look; the limit of 300000 ms matters only while System Settings runs.
            bool running = w->settings_running && w->settings_running(w->settings_ctx);
            if (!running)
                mw_permission_ask_end(r, w, "System Preferences closed without them");
            else if (now_ms - w->ask_ms > MW_ASK_GIVE_UP_MS)
                mw_permission_ask_end(r, w, "not granted within 5 minutes");
        }
    }
    // Worked out after an ask may have ended, so the flags are current. Polling slows down only
    // with both permissions granted and no flag left, MW_ASIDE_PICTURE included.
    w->poll->fast = r->permission_bits != 0 || !im || !ax ? 1 : 0;
    if (!changed) return;
    MW_OPV(r->ops.windows, set_permission_state, ax, im); // the windows' permission rows
    mw_status_permission_line_set(w->line, sizeof w->line, mw_lang_current(), im != 0,
                                  ax != 0);
    MW_OPV(&r->hooks, input_capture_apply, r);
    // The display profile carries both permissions, so sending it again is how the Mac learns of
    // the change.
    if (r->sock >= 0) mw_main_send_display_profile(r);
    mw_input_log("[input] permission state changed inputMonitoring=%s accessibility=%s\n",
                 word(im), word(ax));
    mw_input_path path = mw_input_path_of(r->control_mode, ax, im);
    if (path.code != w->path_code) {
        w->path_code = path.code;
        fprintf(stderr, "[input] input path %s%s\n", mw_input_path_name(path.code),
                path.code != 2       ? ""
                : path.pane == 1     ? ": open Accessibility"
                                     : ": open Input Monitoring");
    }
}

// Going live arms the banner, which lets it appear without any input. Not Now holds until the
// session's live state changes. An open ask disarms it, so afterwards it comes back only when the
// user touches a key or button.
bool mw_permission_banner_step(mw_receiver *r, mw_permission_watch *w, bool touched,
                               bool button_held, bool share_input) {
    bool open = r->sock >= 0;
    bool live = mw_session_live(open, r->session_live);
    if (open) {
        if (live != w->live_seen) {
            w->live_seen = live;
            w->armed = live;
            w->not_now = false;
            if (!live) w->shown = false;
        }
    } else if (w->live_seen) {
        w->live_seen = w->armed = w->not_now = w->shown = false;
    }
    int im = w->input_monitoring, ax = w->accessibility;
    // Permissions not read yet are not missing ones; the banner waits for both readings.
    bool known = im >= 0 && ax >= 0;
    bool missing = known && (!im || !ax);
    bool receiver_master = strcmp(r->control_mode, "receiverMaster") == 0;
    if (!live || !share_input || !receiver_master || !missing) {
        if (r->permission_bits) w->armed = false;
        w->shown = false;
        return false;
    }
    if (r->permission_bits) {
        w->armed = false;
        w->shown = false;
        return false;
    }
    if (w->not_now) {
        w->shown = false;
        return false;
    }
    if (!w->shown) {
        if (!w->armed && !touched) return false;
        // The banner does not appear in the middle of a click or drag. Arming it keeps the request
        // alive, since touched covers only the last half second.
        if (button_held) {
            w->armed = true; // tried again on the next step
            return false;
        }
    }
    // Once shown is set, the block above is skipped, so a held button or a pause in input no
    // longer affects the banner.
    w->armed = w->shown = true;
    // One kind at a time, Accessibility first when both are missing.
    w->banner_kind = !ax ? 1 : !im ? 2 : 0;
    return true;
}

void mw_permission_banner_not_now(mw_permission_watch *w) {
    w->not_now = true;
    w->shown = false;
    fprintf(stderr, "[ui] %s the permission alert: Not Now, not again in this session\n",
            mw_main_time_stamp());
}
