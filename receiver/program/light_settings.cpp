/*
 * Applies the Mac's settings and volume state packets to this machine, and runs the presenter's
 * warmth in place of macOS Night Shift. Settings members are handled in a fixed order, because the
 * warmth choice decides whether Night Shift may be written in the same packet. Before the warmth
 * goes in force, the Night Shift state is saved to a file in the support folder and switched off;
 * it is given back when the warmth is turned off, when video appears or when the session ends. The
 * session reset and end calls frame all of this, and the state lives in the receiver record.
 */
#include "receiver/program/light_settings.h"

#include "receiver/base/input_log.h"
#include "receiver/base/json_scan.h"
#include "receiver/base/packet_types.h"
#include "receiver/base/time_stamp.h"
#include "receiver/intake/warmth.h"
#include "receiver/session/dispatch.h"
#include "receiver/session/profile.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The text checks see at most this many bytes, so a key further into a longer payload counts as
// missing.
constexpr size_t kCopyMax = 1023;

// A zero-terminated copy of the settings for the text checks.
struct TextCopy {
    char text[kCopyMax + 1];
    TextCopy(const uint8_t *payload, size_t len) {
        // A null or empty payload becomes the empty string, in which no key is found.
        size_t n = payload ? (len < kCopyMax ? len : kCopyMax) : 0;
        if (n) memcpy(text, payload, n);
        text[n] = 0;
    }
};

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// Just past the colon (and the blanks after it) of the quoted key, or null.
const char *value_of(const char *text, const char *quoted_key) {
    // The caller passes the key with its quotes, so "nightShift" cannot match inside
    // "nightShiftPreview". Just the first occurrence is tried: if no colon follows it, the key
    // counts as missing.
    const char *p = strstr(text, quoted_key);
    if (!p) return nullptr;
    p += strlen(quoted_key);
    while (blank(*p)) p++;
    if (*p != ':') return nullptr;
    p++;
    while (blank(*p)) p++;
    return p;
}

// The word at p, followed by one of the delimiters.
bool word_then(const char *p, const char *word, const char *delimiters) {
    if (!p) return false;
    size_t n = strlen(word);
    // The p[n] test is needed because strchr also finds the terminating zero, so a text cut off
    // right after the word would pass. The delimiter keeps 2 from matching 25.
    return strncmp(p, word, n) == 0 && p[n] && strchr(delimiters, p[n]);
}

// A null table makes the MW_OP calls fall back to their default, so callers need no presenter
// check of their own.
const mw_presenter_ops *presenter(mw_receiver *r) {
    return r->presenter ? r->ops.presenter : nullptr;
}

// Night Shift as the take-over and the restore see it, from the display table.
int ns_get(void *ctx, int *on, double *strength) {
    // Returns -1 when Night Shift is missing or its state cannot be read, and then leaves both
    // outputs unwritten.
    const mw_display_ops *d = static_cast<mw_receiver *>(ctx)->ops.display;
    if (!MW_OP(d, night_shift_supported, false)) return -1;
    int enabled = MW_OP(d, night_shift_enabled, -1);
    if (enabled < 0) return -1;
    *on = enabled ? 1 : 0;
    *strength = MW_OP(d, night_shift_strength, 0.0);
    return 0;
}

int ns_set_enabled(void *ctx, int on) {
    const mw_display_ops *d = static_cast<mw_receiver *>(ctx)->ops.display;
    return MW_OP(d, night_shift_set_enabled, -1, on != 0);
}

int ns_set_strength(void *ctx, double strength) {
    const mw_display_ops *d = static_cast<mw_receiver *>(ctx)->ops.display;
    // The true sits where night_strength_setting passes !preview, so a strength set this way
    // counts as final and not as a preview.
    return MW_OP(d, night_shift_set_strength, -1, true, strength);
}

mw_night_shift_ops night_shift_ops(mw_receiver *r) {
    return mw_night_shift_ops{ns_get, ns_set_enabled, ns_set_strength, r};
}

// The volume read back into the state record; false when it cannot be read.
bool keep_volume_state(mw_receiver *r, int kind) {
    // Reads back what the device really has instead of trusting the level just asked for. A failed
    // reading marks the record invalid and leaves its other fields as they were.
    const mw_media_ops *m = r->ops.media;
    double volume = MW_OP(m, audio_get_volume, -1.0);
    if (!std::isfinite(volume) || volume < 0) {
        r->volume_state.valid = false;
        return false;
    }
    r->volume_state.kind = kind;
    r->volume_state.muted = MW_OP(m, audio_get_mute, 0) == 1 ? 1 : 0;
    // Maps 0..1 to 0..65535 with rounding, so 0.5 becomes 32768. The cap at 1 keeps the level
    // within the two bytes of the answer.
    r->volume_state.level = static_cast<uint32_t>(std::lround((volume > 1 ? 1 : volume) * 65535.0));
    r->volume_state.valid = true;
    return true;
}

// The four bytes every 0x4A packet has: kind, muted (0 or 1) and a big-endian level.
bool volume_packet_ok(const uint8_t *payload, size_t len, mw_receiver *r) {
    // The length is tested before payload[1] is read. The last test refuses the packet when the
    // device's volume cannot be controlled.
    return payload && len == 4 && payload[1] <= 1 &&
           MW_OP(r->ops.media, audio_volume_control_ok, false);
}

void volume_state_packet(mw_receiver *r, const uint8_t *payload, size_t len) {
    // The first byte picks the action: 1 sets the volume without an answer, 2 lowers it and
    // answers with the resulting state. Other kinds are ignored, as is everything outside an audio
    // volume session.
    if (!r->audio_volume_session || !payload || len < 1) return;
    if (payload[0] == 1) {
        mw_volume_set(r, payload, len);
    } else if (payload[0] == 2) {
        uint8_t answer[4];
        // No answer goes out when lowering was refused or the volume could not be read back. A
        // failed send marks the connection broken.
        if (mw_volume_lower(r, payload, len, answer) &&
            mw_main_send_typed(r, MW_PKT_VOLUME_STATE, answer, sizeof answer) < 0)
            r->broken.store(1);
    }
}

// Warmth is in force: taken over, or about to be on this tile session.
bool warmth_in_force(mw_receiver *r) {
    // The second half covers the time before the take-over: night_strength_setting and the Night
    // Shift switch run ahead of mw_warmth_step in the same packet, and must already leave Night
    // Shift alone.
    return r->warmth_taken ||
           (r->mac_warmth_on && r->refresh_allowed && !r->video_seen &&
            MW_OP(presenter(r), warmth_ready, false, r->presenter));
}

void night_strength_setting(mw_receiver *r, const uint8_t *payload, size_t len, bool in_force) {
    const char *text = reinterpret_cast<const char *>(payload);
    double strength = 0;
    if (!mw_json_get_number(text, len, "\"nightShiftStrength\"", &strength)) return;
    bool preview = mw_night_shift_preview(payload, len);
    // A strength outside 0..1 is not kept and not applied.
    if (!(strength >= 0 && strength <= 1)) return;
    // Kept even when warmth is in force, because mw_warmth_step hands it to the presenter and
    // mw_video_seen applies it once Night Shift is back.
    r->night_strength = strength;
    r->night_preview = preview;
    if (in_force) {
        r->night_previews = 0;
        return;
    }
    const mw_display_ops *d = r->ops.display;
    int rc = MW_OP(d, night_shift_set_strength, -1, !preview, strength);
    if (preview) {
        // Only the first preview of a run is logged; the final strength then reports how many came
        // before it.
        if (r->night_previews == 0)
            fprintf(stderr, "[disp] night shift strength preview %.2f (rc %d, reads %.2f)\n",
                    strength, rc, MW_OP(d, night_shift_strength, 0.0));
        r->night_previews++;
    } else {
        fprintf(stderr, "[disp] night shift strength -> %.2f (rc %d, after %u previews)\n",
                strength, rc, r->night_previews);
        r->night_previews = 0;
    }
}

} // namespace

// Both values must be followed directly by a comma or a closing brace, so version 1 passes while
// 10 or a blank after the 1 does not.
bool mw_corvex_command_calibrate(const uint8_t *payload, size_t len) {
    TextCopy c(payload, len);
    const char *version = value_of(c.text, "\"corvexCommandVersion\"");
    const char *command = value_of(c.text, "\"corvexCommand\"");
    return version && command && word_then(version, "1", ",}") &&
           word_then(command, "\"calibrate\"", ",}");
}

// Returns false, with out unwritten, when there is nothing to apply: the sensor cannot be set, the
// version is not 2, or the value is neither true nor false. A blank may follow the value but not
// the version.
bool mw_light_auto_brightness(const uint8_t *payload, size_t len, bool settable, bool *out) {
    if (!settable) return false;
    TextCopy c(payload, len);
    const char *version = value_of(c.text, "\"lightControlVersion\"");
    const char *value = value_of(c.text, "\"autoBrightness\"");
    if (!version || !value || !word_then(version, "2", ",}")) return false;
    if (word_then(value, "true", " ,}")) {
        *out = true;
        return true;
    }
    if (word_then(value, "false", " ,}")) {
        *out = false;
        return true;
    }
    return false;
}

bool mw_night_shift_preview(const uint8_t *payload, size_t len) {
    TextCopy c(payload, len);
    return word_then(value_of(c.text, "\"nightShiftPreview\""), "true", " \t,}");
}

void mw_true_tone_apply(mw_receiver *r, bool on) {
    const mw_display_ops *d = r->ops.display;
    int rc = MW_OP(d, true_tone_set_enabled, -1, on);
    fprintf(stderr, "[disp] true tone -> %d (rc %d, supported %d)\n", on ? 1 : 0, rc,
            MW_OP(d, true_tone_available, false) ? 1 : 0);
}

bool mw_volume_set(mw_receiver *r, const uint8_t *payload, size_t len) {
    if (!volume_packet_ok(payload, len, r) || payload[0] != 1) return false;
    // The level is big-endian: bytes 0x40 0x00 make 16384, which is about 0.25.
    double level = static_cast<double>(payload[2] << 8 | payload[3]) / 65535.0;
    const mw_media_ops *m = r->ops.media;
    MW_OPV(m, audio_set_volume, level);
    MW_OPV(m, audio_set_mute, payload[1]);
    // The state record gets the level read back from the device, while mac_volume below keeps the
    // level the Mac asked for. A failed reading does not make the call fail.
    keep_volume_state(r, 1);
    r->mac_volume = level;
    r->mac_volume_valid = true;
    return true;
}

bool mw_volume_lower(mw_receiver *r, const uint8_t *payload, size_t len, uint8_t answer[4]) {
    if (!volume_packet_ok(payload, len, r) || payload[0] != 2) return false;
    const mw_media_ops *m = r->ops.media;
    // The volume is lowered once a session, until mw_light_session_reset clears the record. A
    // repeated packet changes nothing more but still gets the current state as its answer, so
    // repeats do not add up.
    if (!r->volume_state.lowered) {
        r->volume_state.lowered = true;
        // Here the two bytes are hundredths of a decibel, not a level: 0x07 0xD0 is 2000, so 20
        // dB.
        double db = static_cast<double>(payload[2] << 8 | payload[3]) / 100.0;
        if (db > 0) MW_OPV(m, audio_lower_volume_db, db);
        // This can mute but not unmute: a 0 leaves the mute as it stands.
        if (payload[1] == 1) MW_OPV(m, audio_set_mute, 1);
    }
    // Without a reading there is nothing true to answer. The lowered mark stays set, so a retry
    // reads again without lowering twice.
    if (!keep_volume_state(r, 2)) return false;
    answer[0] = 2;
    answer[1] = static_cast<uint8_t>(r->volume_state.muted);
    answer[2] = static_cast<uint8_t>(r->volume_state.level >> 8);
    answer[3] = static_cast<uint8_t>(r->volume_state.level & 0xFF);
    // Takes the level after lowering, so the record matches the sound and not the packet.
    r->mac_volume = static_cast<double>(r->volume_state.level) / 65535.0;
    r->mac_volume_valid = true;
    return true;
}

// A member missing from the packet leaves its setting as it was, so the Mac may send any subset.
// The numbered steps depend on their order from 7 on.
void mw_light_settings(mw_receiver *r, const uint8_t *payload, size_t len) {
    if (!payload) return;
    const char *text = reinterpret_cast<const char *>(payload);
    const mw_presenter_ops *pres = presenter(r);
    const mw_display_ops *d = r->ops.display;
    const mw_upkeep_ops *up = r->ops.upkeep;
    double number = 0;
    int flag = 0;
    // 1. to 3. Pointer smoothing, the Mac's input gain and its local pointer.
    if (mw_json_get_number(text, len, "\"pointerSmoothingMs\"", &number)) {
        double ms = number < 0 ? 0 : number > 1000 ? 1000 : number;
        MW_OPV(pres, cursor_set_smoothing, r->presenter, static_cast<int>(ms));
    }
    if (mw_json_get_number(text, len, "\"inputGain\"", &number)) {
        // The raw number is kept; the clamp below serves the log line. A gain of 0.05 is stored as
        // it is and logged as 0.10, and zero or less logs the switch file's gain.
        r->mac_input_gain = number;
        double gain = number > 0 ? (number < 0.1 ? 0.1 : number > 2 ? 2 : number)
                                 : mw_input_gain_switch();
        mw_input_log("[input] gain %.2f (from the Mac)\n", gain);
    }
    if (mw_json_get_bool(text, len, "\"localPointer\"", &flag)) {
        r->mac_local_pointer = flag ? 1 : 0;
        mw_input_log("[input] local pointer %s (from the Mac)\n", flag ? "on" : "off");
    }
    // 4. and 5. The correction app.
    uint32_t version = 0;
    int open = 0;
    if (mw_json_get_uint(text, len, "\"lightControlVersion\"", &version) && version == 2 &&
        mw_json_get_bool(text, len, "\"openCorvex\"", &open) && open == 1)
        MW_OPV(up, corvex_app_open);
    if (mw_corvex_command_calibrate(payload, len)) MW_OPV(up, corvex_open_calibrate);
    // 6. Auto-brightness.
    bool als = false;
    if (mw_light_auto_brightness(payload, len, MW_OP(d, als_settable, false), &als)) {
        int rc = MW_OP(d, als_set, -1, als);
        if (!als) r->mac_als_off = true;
        // An explicit choice from the Mac drops what the sleep record still held about
        // auto-brightness, whether or not the set call succeeded.
        r->mac_sleep.after_wake_pending = false;
        r->mac_sleep.auto_brightness_was_on = false;
        fprintf(stderr, "[disp] auto-brightness -> %d (rc %d)\n", als ? 1 : 0, rc);
    }
    // 7. and 8. The Mac's Night Shift wish and its warmth.
    int night = 0;
    bool night_present = mw_json_get_bool(text, len, "\"nightShift\"", &night) != 0;
    // Stored before the warmth step, which waits for this wish to be known before it takes Night
    // Shift over.
    if (night_present) r->mac_night_shift = night ? 1 : 0;
    int warmth = 0;
    if (mw_json_get_bool(text, len, "\"corvexWarmth\"", &warmth)) {
        r->mac_warmth_on = warmth != 0;
        // Must come before warmth_in_force: a successful give-back clears warmth_taken, so this
        // same packet may then set Night Shift. If it fails, warmth_taken stays set and Night
        // Shift is left untouched.
        if (!r->mac_warmth_on && r->warmth_taken) {
            MW_OPV(pres, warmth_cancel, r->presenter);
            mw_night_shift_give_back(r);
        }
    }
    // 9. to 11. Warmth in force keeps macOS Night Shift untouched.
    bool in_force = warmth_in_force(r);
    night_strength_setting(r, payload, len, in_force);
    if (night_present && !in_force) {
        int rc = MW_OP(d, night_shift_set_enabled, -1, night != 0);
        fprintf(stderr, "[disp] night shift -> %d (rc %d, reads %d)\n", night ? 1 : 0, rc,
                MW_OP(d, night_shift_enabled, -1));
    }
    // 12. to 14.
    mw_warmth_step(r);
    if (mw_json_get_bool(text, len, "\"trueTone\"", &flag)) mw_true_tone_apply(r, flag != 0);
    if (mw_json_get_bool(text, len, "\"pinkEdges\"", &flag))
        MW_OPV(r->ops.media, pink_set_enabled, flag != 0);
}

// False when HOME is unset or empty or the path cannot be built; buf must not be used then.
bool mw_night_shift_restore_path(char *buf, size_t size) {
    const char *home = getenv("HOME");
    return home && *home && mw_cfg_support_path(home, "night-shift-restore", buf, size) == 0;
}

namespace {

// The display table says Night Shift is there (a missing member says it is not).
bool night_shift_present(mw_receiver *r) {
    return MW_OP(r->ops.display, night_shift_supported, false);
}

// Any state left by an earlier session goes back first, then Night Shift is saved and off.
bool take_night_shift(mw_receiver *r) {
    char path[1024];
    const char *home = getenv("HOME");
    if (!home || !*home || mw_cfg_make_support_dir(home) != 0 ||
        !mw_night_shift_restore_path(path, sizeof path))
        return false;
    mw_night_shift_ops ops = night_shift_ops(r);
    // A failed restore ends the attempt before the take-over runs. A positive result means there
    // was nothing to put back and is fine.
    return mw_night_shift_restore(path, &ops) >= 0 && mw_night_shift_take_over(path, &ops) == 0;
}

} // namespace

// May be called at any time and as often as wanted: it returns until all conditions hold, takes
// over once, and after that just sends the presenter the current strength.
void mw_warmth_step(mw_receiver *r) {
    const mw_presenter_ops *pres = presenter(r);
    if (!mw_main_watch_gate(r) || !r->mac_warmth_on || !r->refresh_allowed ||
        !r->tile_session_started || r->video_seen ||
        !MW_OP(pres, warmth_ready, false, r->presenter))
        return;
    if (!r->warmth_taken) {
        // A negative mac_night_shift means the Mac has not said yet whether it wants Night Shift.
        // A failed take-over is not tried again until the session reset.
        if (r->mac_night_shift < 0 || r->warmth_failed) return;
        if (night_shift_present(r) && !take_night_shift(r)) {
            // Tried once a session: this step runs for every tile packet.
            r->warmth_failed = true;
            fprintf(stderr, "[disp] warmth takeover failed; macOS warmth left in charge\n");
            // Undoes whatever the failed take-over had already saved or changed.
            mw_night_shift_give_back(r);
            return;
        }
        // Without Night Shift there is nothing to save or hand back: the warmth just goes in force.
        r->warmth_taken = true;
    }
    // Night Shift that is on again would tint the picture on top of the warmth, so the request
    // drops to 0. With Night Shift off, a wish of 1 and a strength of 0.6, the presenter gets 0.6;
    // with a wish of 0 it gets 0.
    bool still_on =
        night_shift_present(r) && MW_OP(r->ops.display, night_shift_enabled, 0) == 1;
    double strength = still_on || r->mac_night_shift != 1 ? 0.0 : r->night_strength;
    MW_OPV(pres, warmth_request, r->presenter, strength);
}

// Returns 0 when a saved state was put back, a positive number when there was none, and a negative
// one on failure.
int mw_night_shift_give_back(mw_receiver *r) {
    char path[1024];
    int result = 1;
    if (night_shift_present(r) && mw_night_shift_restore_path(path, sizeof path)) {
        mw_night_shift_ops ops = night_shift_ops(r);
        result = mw_night_shift_restore(path, &ops);
    }
    if (result == 0) fprintf(stderr, "[disp] previous macOS Night Shift restored\n");
    if (result < 0) {
        fprintf(stderr, "[disp] Night Shift restore failed; saved state retained at %s\n", path);
        // Leaves warmth_taken set, so the warmth still counts as in force and a later call can try
        // again from the saved state.
        return result;
    }
    r->warmth_taken = false;
    return result;
}

// Acts on the first video of a session; from then on video_seen keeps mw_warmth_step from starting
// the warmth, and macOS Night Shift does the work.
void mw_video_seen(mw_receiver *r) {
    if (!mw_main_watch_gate(r) || r->video_seen) return;
    r->video_seen = true;
    if (!r->mac_warmth_on) return;
    MW_OPV(presenter(r), warmth_cancel, r->presenter);
    // After a failed restore the saved state is still waiting, so the Mac's wish is not written
    // over Night Shift.
    if (r->warmth_taken && mw_night_shift_give_back(r) < 0) return;
    const mw_display_ops *d = r->ops.display;
    MW_OPV(d, night_shift_set_strength, !r->night_preview, r->night_strength);
    // Follows the give-back, so the Mac's wish wins over the restored state. When the Mac never
    // sent one, the restored on or off stands.
    if (r->mac_night_shift >= 0) MW_OPV(d, night_shift_set_enabled, r->mac_night_shift == 1);
}

bool mw_warmth_switch_read(void) {
    const char *env = getenv("MW_RECEIVER_WARMTH");
    char file[64] = {};
    char path[1024];
    const char *home = getenv("HOME");
    // The environment variable comes first: when it is set, even to nothing, the file is not read.
    if (!env && home && *home && mw_cfg_support_path(home, "warmth-shader", path, sizeof path) == 0) {
        mw_support_read(path, file, sizeof file);
    }
    // An empty or unread file is passed as null, the same as no file.
    return mw_warmth_switch_on(env, file[0] ? file : nullptr);
}

void mw_warmth_switch_reread(mw_receiver *r) {
    if (!r) return;
    bool on = mw_warmth_switch_read();
    // Only a change of the switch prepares or cancels anything, so rereading an unchanged one
    // costs just the warmth step below.
    if (on != r->warmth_switch) {
        r->warmth_switch = on;
        const mw_presenter_ops *pres = presenter(r);
        if (on) {
            // Built now, so the warmth can start with the next whole frame of this session.
            if (r->sock >= 0 && MW_OP(r->ops.media, pink_enabled, false) && !r->warmth_taken)
                MW_OPV(pres, warmth_prepare, r->presenter);
        } else {
            MW_OPV(pres, warmth_cancel, r->presenter);
            mw_night_shift_give_back(r);
        }
    }
    mw_warmth_step(r);
}

void mw_light_session_reset(mw_receiver *r) {
    r->warmth_switch = mw_warmth_switch_read();
    // The switch is the starting value; a "corvexWarmth" member in the settings replaces it for
    // the session.
    r->mac_warmth_on = r->warmth_switch;
    r->warmth_failed = false;
    r->video_seen = false;
    r->night_previews = 0;
    // Also clears the lowered mark, so the new session may lower the volume once again.
    r->volume_state = mw_volume_state{};
}

void mw_light_session_end(mw_receiver *r) {
    if (r->warmth_taken) mw_night_shift_give_back(r);
    // Back to unknown, so the next session's warmth waits for that Mac's own Night Shift wish.
    r->mac_night_shift = -1;
}

void mw_light_volume_state(mw_receiver *r, const uint8_t *payload, size_t len) {
    volume_state_packet(r, payload, len);
}
