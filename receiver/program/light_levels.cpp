/*
 * Turns the Mac's light and sound packets into calls on the display, media and presenter tables. A
 * brightness packet sets the target of the shared ramp record and may move the panel at once; the
 * ramp step then carries the panel on while the ramp is running. The panel check works the other
 * way: it reads the panel and hands a level that moved on its own to the same ramp. Volume goes
 * straight through, and the settings and volume state packets are passed on.
 */
#include "receiver/program/light_levels.h"

#include "receiver/base/json_member.h"
#include "receiver/base/json_scan.h"
#include "receiver/base/packet_types.h"
#include "receiver/base/time_stamp.h"
#include "receiver/program/light_settings.h"
#include "receiver/session/screen_states.h"

#include <cmath>
#include <cstdio>

// On a 0 return out is left unwritten, so the caller must stop there. As examples, 1.7 gives 1,
// -0.2 gives 0, and a packet without the member gives 1.
int mw_light_level(const char *json, size_t len, double *out) {
    if (mw_json_member_value(json, len, "\"level\"") == kMwJsonNotFound) {
        *out = 1.0;
        return 1;
    }
    double v = 0;
    if (!mw_json_get_number(json, len, "\"level\"", &v) || !std::isfinite(v)) return 0;
    *out = v < 0 ? 0 : v > 1 ? 1 : v;
    return 1;
}

void mw_light_packet(mw_receiver *r, uint8_t type, const uint8_t *payload, size_t len) {
    const char *json = reinterpret_cast<const char *>(payload);
    double level = 0;
    if (type == MW_PKT_BRIGHTNESS) {
        if (!mw_light_level(json, len, &level)) return;
        const mw_display_ops *disp = r->ops.display;
        double panel = MW_OP(disp, get_brightness, -1.0);
        // A negative light_logged means nothing was logged yet. The reference moves only when a
        // line is printed, so after 0.50 the levels 0.55 and 0.58 stay silent and 0.61 is logged.
        if (r->light_logged < 0 || std::fabs(level - r->light_logged) > 0.1) {
            fprintf(stderr, "[disp] %s brightness <- Mac %.3f (panel %.3f)\n", mw_main_time_stamp(),
                    level, panel);
            r->light_logged = level;
        }
        // An idle ramp starts where the panel stands; a running one goes on from its own value.
        double start = r->light_ramp.running && r->light_ramp.current >= 0 ? -1.0 : panel;
        double out = 0;
        // A nonzero return means out holds a level to set right now; later levels come from
        // mw_light_ramp_step.
        if (mw_brightness_ramp_to(&r->light_ramp, &out, level, start,
                                  static_cast<double>(mw_receiver_now_ms(r)) / 1000.0))
            MW_OPV(disp, set_brightness, out);
        int hud = 0, dark = 0;
        if (mw_json_get_bool(json, len, "\"hud\"", &hud) && hud) {
            mw_json_get_bool(json, len, "\"hudDark\"", &dark);
            // The HUD shows the level the Mac asked for, not the ramp's value on the way there.
            MW_OPV(r->presenter ? r->ops.presenter : nullptr, show_brightness_hud, r->presenter,
                   dark ? 1 : 0, level);
        }
    } else if (type == MW_PKT_VOLUME) {
        if (!mw_light_level(json, len, &level)) return;
        r->mac_volume = level;
        r->mac_volume_valid = true;
        MW_OPV(r->ops.media, audio_set_volume, level);
    } else if (type == MW_PKT_SETTINGS) {
        mw_light_settings(r, payload, len);
    } else if (type == MW_PKT_VOLUME_STATE) {
        mw_light_volume_state(r, payload, len);
    }
}

void mw_light_panel_check(mw_receiver *r) {
    // A negative mac_brightness means there is no Mac level to defend, and during a refresh the
    // panel reading is left alone.
    if (r->mac_brightness < 0 || r->refresher.state == MW_REFRESHER_REFRESHING) return;
    const uint64_t now = mw_receiver_now_ms(r);
    // Testing now >= panel_check_ms first keeps the unsigned difference from wrapping if the clock
    // reads lower than before. After a check at 1000 ms, calls up to 1249 return here and 1250
    // reads the panel.
    if (r->panel_check_ms && now >= r->panel_check_ms && now - r->panel_check_ms < 250) return;
    r->panel_check_ms = now;
    const double level = MW_OP(r->ops.display, get_brightness, -1.0);
    const double t = static_cast<double>(now) / 1000.0;
    // Written as a negation so that NaN is refused together with the -1 of a missing reading.
    if (!(level >= 0) || !mw_brightness_ramp_due(&r->light_ramp, level, t, 0.03, 0.5)) return;
    if (!r->panel_moved_logged_ms || now < r->panel_moved_logged_ms ||
        now - r->panel_moved_logged_ms >= 2000) {
        r->panel_moved_logged_ms = now;
        fprintf(stderr, "[disp] %s panel moved without a request: %.3f -> %.3f, his level now\n",
                mw_main_time_stamp(), r->light_ramp.current, level);
    }
    // Comes after the log line, which still needs the ramp's old value.
    mw_brightness_ramp_set(&r->light_ramp, level, t);
}

void mw_light_ramp_step(mw_receiver *r) {
    if (!r->light_ramp.running) return;
    double out = 0;
    if (mw_brightness_ramp_step(&r->light_ramp, &out,
                                static_cast<double>(mw_receiver_now_ms(r)) / 1000.0))
        MW_OPV(r->ops.display, set_brightness, out);
}
