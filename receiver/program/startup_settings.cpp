/*
 * Gives the receiver record its values for the run: knob switches, standby and aside times, texts
 * and panel care. Before that it undoes what an earlier run may have left behind, a blanked panel
 * or a Night Shift taken over. Values come from environment variables and the support folder, and
 * text that cannot be used falls back to a default instead of stopping start-up. Steps in
 * mw_startup_settings depend on their order, since the choice about display sleep near its end
 * reads the keep_unlocked switch stored earlier. Hardware is reached only through the operation
 * tables in r->ops.
 */
#include "receiver/program/startup_settings.h"

#include "receiver/base/host_name.h"
#include "receiver/base/switches.h"
#include "receiver/base/time_stamp.h"
#include "receiver/program/light_settings.h"
#include "receiver/program/main_loop.h"
#include "receiver/session/hello.h"
#include "receiver/session/permission_watch.h"
#include "receiver/session/screen_states.h"
#include "receiver/session/session_end.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// In minutes: multiplied by kMinuteMs this gives the blank timer 600000 ms.
constexpr double kIdleBlankDefaultMin = 10;
constexpr uint64_t kMinuteMs = 60000;

// "blank-restore" under HOME only, where the blanking writes it: a fixed name in a
// world-writable folder could be planted by anyone and would set this panel's brightness.
bool blank_restore_path(char *buf, size_t size) {
    // With HOME unset or empty there is no path, and blank_restore then does nothing.
    const char *home = getenv("HOME");
    return home && *home && mw_cfg_support_path(home, "blank-restore", buf, size) == 0;
}

// Minutes from a variable: the number when it reads whole and above 0, else the default.
double minutes_from(const char *name, double fallback) {
    const char *text = getenv(name);
    if (!text || !*text) return fallback;
    char *end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    // strtod also accepts "inf" and "nan", so isfinite turns them away. The upper bound keeps the
    // later conversion in range: 1e6 minutes is 6e10 ms, which fits a uint64_t with ease.
    if (end == text || errno || !std::isfinite(v) || v <= 0 || v > 1e6) return fallback;
    // Blanks and a newline after the number are allowed, other text is not: "15 " gives 15, while
    // "15min" gives the fallback.
    while (*end == ' ' || *end == '\t' || *end == '\n')
        end++;
    return *end ? fallback : v;
}

// Reads the saved brightness, lets mw_blank_restore_level weigh it against the panel's present
// level, and removes the file whichever way that goes. A file that cannot be read ends the work
// early and stays where it is.
void blank_restore(mw_receiver *r) {
    char path[1024];
    if (!blank_restore_path(path, sizeof path)) return;
    char text[64] = {};
    if (mw_support_read(path, text, sizeof text) < 0) return;
    char *end = nullptr;
    double saved = strtod(text, &end);
    // Text without a usable number becomes -1, which stands for an unknown level.
    if (end == text || !std::isfinite(saved)) saved = -1;
    const mw_display_ops *d = r->ops.display;
    double panel = MW_OP(d, get_brightness, -1.0);
    double level = mw_blank_restore_level(saved, panel);
    // A negative level means the panel is to be left alone; 0 and above is set.
    if (level >= 0) {
        MW_OPV(d, set_brightness, level);
        fprintf(stderr,
                "[main] %s an earlier run left the iMac blanked: brightness %.2f restored (was "
                "%.2f)\n",
                mw_main_time_stamp(), level, panel);
    } else {
        fprintf(stderr,
                "[main] %s blank-restore file found (%.2f saved, panel at %.2f): left as it "
                "is\n",
                mw_main_time_stamp(), saved, panel);
    }
    // Removed in both cases, so the next start does not act on the same saved level again.
    unlink(path);
}

} // namespace

void mw_startup_settings(mw_receiver *r) {
    // 22. The automatic step aside, read once; the core and the display both act on it.
    r->aside_auto =
        mw_cfg_knob_switch(nullptr, nullptr, "MW_RECEIVER_ASIDE_AUTO", "aside-auto") != 0;
    MW_OPV(r->ops.display, set_aside_auto, r->display, r->aside_auto);
    // 23. A panel left dark by a crash.
    blank_restore(r);
    // 24. Night Shift left taken over, the warmth switch, the Night Shift level unknown.
    // A failed restore keeps the file for the next take-over or session end.
    mw_night_shift_give_back(r);
    r->warmth_taken = false;
    mw_light_session_reset(r);
    r->night_level_known = 0;
    // 26. Knob switches, read once.
    r->keep_unlocked =
        mw_cfg_knob_switch(nullptr, nullptr, "MW_RECEIVER_KEEP_UNLOCKED", "keep-unlocked") != 0;
    r->prompt_relay_switch =
        mw_cfg_knob_switch(nullptr, nullptr, "MW_RECEIVER_PROMPT_RELAY", "prompt-relay") != 0;
    r->imac_disks_switch =
        mw_cfg_knob_switch(nullptr, nullptr, "MW_RECEIVER_IMAC_DISKS", "imac-disks") != 0;
    r->camera_state_switch =
        mw_cfg_knob_switch(nullptr, nullptr, "MW_RECEIVER_CAMERA_STATE", "camera-state") != 0;
    // 27. The standby blank and the aside-back times.
    uint64_t now = mw_receiver_now_ms(r);
    // Fractions work: 0.5 becomes 30000 ms. Zero or a negative number falls back to ten minutes,
    // so this variable cannot ask for a zero blank time.
    double blank_min = minutes_from("MW_RECEIVER_IDLE_BLANK_MIN", kIdleBlankDefaultMin);
    mw_blank_timer_init(&r->blank_timer, now, static_cast<uint64_t>(blank_min * kMinuteMs));
    // Here the fallback is 0, so an unset or unusable variable hands 0 ms to mw_aside_init.
    double back_min = minutes_from("MW_RECEIVER_ASIDE_BACK_MIN", 0);
    mw_aside_init(&r->aside, now, static_cast<uint64_t>(back_min * kMinuteMs),
                  MW_ASIDE_HOLD_OFF_MS);
    // 28. The display's sleep while idle.
    if (r->keep_unlocked) {
        MW_OPV(r->ops.display, keep_awake, r->display);
        fprintf(stderr,
                "[main] keep-unlocked: display sleep stays blocked while idle; standby blanks "
                "after %.0f min\n",
                blank_min);
    } else {
        MW_OPV(r->ops.display, allow_sleep, r->display);
        fprintf(stderr, "[main] display sleep enabled while receiver is idle\n");
    }
}

void mw_startup_texts(mw_receiver *r, const char *own_address) {
    // A null address counts the same as an empty one.
    bool own = own_address && own_address[0];
    mw_status_host_name(r->host_line, sizeof r->host_line, own_address, own);
    mw_main_apply_language(r);
    mw_ready_texts(r);
    mw_status_language_line_set(r->language_line, sizeof r->language_line, r->language_setting);
}

void mw_startup_panel_care(mw_receiver *r) {
    int64_t refresh = 0, after = MW_REFRESHER_AFTER_DEFAULT;
    const char *care = getenv("MW_RECEIVER_CARE");
    // An unset variable skips the parse and keeps refresh at 0, which means off. After a failed
    // parse both values are set again, so nothing half read reaches the refresher.
    if (care && mw_refresher_parse(care, &refresh, &after) != 0) {
        fprintf(stderr,
                "[main] MW_RECEIVER_CARE=%s not understood (want refresh_min[,after_min]); panel "
                "care stays off\n",
                care);
        refresh = 0;
        after = MW_REFRESHER_AFTER_DEFAULT;
    }
    mw_refresher_init(&r->refresher, refresh, after);
    if (refresh == 0)
        fprintf(stderr, "[main] panel care: refresher off\n");
    else
        fprintf(stderr,
                "[main] panel care: %lld min refresher when the Mac's screens sleep after %lld "
                "min on screen\n",
                static_cast<long long>(refresh / 60000), static_cast<long long>(after / 60000));
}

void mw_startup_late_lines(mw_receiver *r) {
    int helper = MW_OP(r->ops.upkeep, helper_install_state, 0);
    fprintf(stderr, "[main] cable helper: %s\n", mw_helper_state_name(helper));
    fprintf(stderr, "[main] tile protocol %s\n", r->presenter ? "available" : "off");
}

// Only the leading number counts: "12ms" gives 12. Text without a number reads as 0 and so means
// no limit, as does -5. Large values are capped before the cast to int, so 2000000 becomes
// 1000000.
int mw_drain_budget_of(const char *value) {
    if (!value || !value[0]) return MW_DRAIN_BUDGET_DEFAULT_MS;
    long n = strtol(value, nullptr, 10);
    return n < 1 ? 0 : static_cast<int>(n > 1000000 ? 1000000 : n);
}
