/*
 * Gathers facts through the receiver's operation tables, turns them into small JSON or binary
 * payloads and sends them when a session can take them. The light, volume, condition, disk and
 * camera steps compare with what went out last and update that record after a successful send, so
 * a failure leaves the difference standing. Frame statistics are periodic and keep no such record,
 * while the ready step works through a row of gates, sends one ready packet and then passes on
 * probe replies. The caches live in mw_reports, apart from the disk and camera generations, which
 * the receiver holds; mw_reports_forget clears the former between connections.
 */
#include "receiver/program/loop_reports.h"

#include "receiver/base/json_write.h"
#include "receiver/base/packet_types.h"
#include "receiver/base/time_stamp.h"
#include "receiver/input/period.h"
#include "receiver/session/dispatch.h"
#include "receiver/session/workers.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kLightMax = 320;
constexpr size_t kStatsMax = 384;
constexpr size_t kControlMax = 1024;
constexpr uint64_t kVolumeEveryMs = 10000;
constexpr uint64_t kConditionRetryMs = 500;
constexpr uint64_t kStatsEveryMs = 250;
constexpr uint64_t kSoundRecentMs = 2000;

const char *tf(bool b) {
    return b ? "true" : "false";
}

// Callers rely on zero alone meaning sent: "not now" and "failed" both leave their caches as they
// were.
int send(mw_receiver *r, const mw_reports *s, uint8_t type, const void *payload, size_t len) {
    return s->send ? s->send(r, type, payload, len) : mw_main_send_typed(r, type, payload, len);
}

// Past the hello and the handshake: what is sent now reaches the Mac sealed.
bool secure(const mw_receiver *r) {
    return r->sock >= 0 &&
           __atomic_load_n(&r->session.state, __ATOMIC_ACQUIRE) == MW_SESSION_SECURE;
}

// Compares levels as they appear with two decimals: 0.501 and 0.504 both give 50 and count as
// equal. A value that is not finite becomes -1, since NaN compared directly would differ from
// itself and cause a new report on each pass.
long hundredths(double v) {
    return std::isfinite(v) ? std::lround(v * 100.0) : -1;
}

// JSON has no NaN or infinity, so either one is written as 0, positive infinity included.
double clamp01(double v) {
    return !std::isfinite(v) || v < 0 ? 0 : v > 1 ? 1 : v;
}

void log_ready_reason(mw_reports *s, const char *reason) {
    // Comparing pointers is enough because the callers pass string literals, which also stay valid
    // for as long as the reason is kept. A gate that stays shut thus logs once, not on every pass.
    if (s->ready_reason == reason) return;
    s->ready_reason = reason;
    fprintf(stderr, "[pair] probe: skipped: %s\n", reason);
}

// A control packet; false when it could not go out (logged once, tried again later).
bool send_control(mw_receiver *r, mw_reports *s, const char *text, size_t len) {
    if (send(r, s, MW_PKT_CONTROL, text, len) == 0) return true;
    if (!s->control_fail_logged) {
        s->control_fail_logged = true;
        fprintf(stderr, "[pair] probe: skipped: %s\n", "control send failed");
    }
    return false;
}

} // namespace

size_t mw_light_report_text(const mw_light_facts *f, char *out, size_t size) {
    char profile[sizeof f->pink_profile * 6];
    mw_json_escape(f->pink_profile, profile, sizeof profile);
    size_t cap = size < kLightMax ? size : kLightMax;
    int n = snprintf(out, cap,
                     "{\"nightShift\":%s,\"trueTone\":%s,\"pinkEdges\":%s,\"pinkProfile\":\"%s\","
                     "\"lightControlVersion\":2,\"autoBrightness\":%s,\"brightnessLevel\":%.2f,"
                     "\"nightShiftStrength\":%.2f}",
                     tf(f->night_shift), tf(f->true_tone), tf(f->pink_edges), profile,
                     tf(f->auto_brightness), clamp01(f->brightness), clamp01(f->strength));
    // snprintf returns the length it wanted, so a result equal to cap already means a cut text.
    // Half a JSON object is of no use to a reader, so the result is emptied instead.
    if (n < 0 || static_cast<size_t>(n) >= cap) {
        if (size) out[0] = 0;
        return 0;
    }
    return static_cast<size_t>(n);
}

void mw_light_facts_read(mw_receiver *r, mw_light_facts *out) {
    *out = mw_light_facts{};
    const mw_display_ops *d = r->ops.display;
    const mw_media_ops *m = r->ops.media;
    // While the receiver holds the warmth, Night Shift is what it remembers of the Mac's wish.
    if (r->warmth_taken)
        out->night_shift = r->mac_night_shift == 1;
    else
        out->night_shift =
            MW_OP(d, night_shift_supported, false) && MW_OP(d, night_shift_enabled, -1) == 1;
    // The -1 default differs from 1, so a missing reader reports the feature as off.
    out->true_tone = MW_OP(d, true_tone_available, false) && MW_OP(d, true_tone_enabled, -1) == 1;
    out->pink_edges = MW_OP(m, pink_enabled, false);
    if (m && m->pink_profile_name)
        m->pink_profile_name(out->pink_profile, sizeof out->pink_profile);
    out->pink_profile[sizeof out->pink_profile - 1] = 0;
    int supported = 0;
    int als = d && d->als_enabled ? d->als_enabled(&supported) : -1;
    out->auto_brightness = supported && als == 1;
    // The Mac's level counts when it is not negative and the panel is not refreshing; otherwise
    // the report shows what the panel itself reads.
    bool mac_drives = r->mac_brightness >= 0 && r->refresher.state != MW_REFRESHER_REFRESHING;
    out->brightness = mac_drives ? r->mac_brightness : MW_OP(d, get_brightness, 0.0);
    out->strength = r->warmth_taken ? r->night_strength : MW_OP(d, night_shift_strength, 0.0);
}

bool mw_light_facts_differ(const mw_light_facts *a, const mw_light_facts *b) {
    return a->night_shift != b->night_shift || a->true_tone != b->true_tone ||
           a->pink_edges != b->pink_edges || a->auto_brightness != b->auto_brightness ||
           strcmp(a->pink_profile, b->pink_profile) != 0 ||
           hundredths(a->brightness) != hundredths(b->brightness) ||
           hundredths(a->strength) != hundredths(b->strength);
}

size_t mw_frame_stats_text(const mw_tile_present_stats *st, char *out, size_t size) {
    size_t cap = size < kStatsMax ? size : kStatsMax;
    int n = snprintf(out, cap,
                     "{\"frames\":%u,\"missed\":%u,\"p2g\":%.2f,\"refresh\":%.4f,"
                     "\"cadence1\":%u,\"cadence2\":%u,\"cadence34\":%u,"
                     "\"contentSteps\":%u,\"contentLate\":%u,\"presentationQueueDepth\":%u",
                     st->frames, st->missed, std::isfinite(st->p2g) ? st->p2g : 0.0,
                     std::isfinite(st->refresh) ? st->refresh : 0.0, st->cadence1, st->cadence2,
                     st->cadence34, st->content_steps, st->content_late, st->queue_depth);
    // Each append first checks that the text so far fitted. Otherwise out + n would point past the
    // buffer and cap - n would wrap to a huge size. The object stays open until the last append,
    // so the optional member can be left out cleanly.
    if (n > 0 && static_cast<size_t>(n) < cap && std::isfinite(st->capture_to_glass_ms))
        n += snprintf(out + n, cap - static_cast<size_t>(n), ",\"captureToGlassMs\":%.3f",
                      st->capture_to_glass_ms);
    if (n > 0 && static_cast<size_t>(n) < cap)
        n += snprintf(out + n, cap - static_cast<size_t>(n), "}");
    if (n < 0 || static_cast<size_t>(n) >= cap) {
        if (size) out[0] = 0;
        return 0;
    }
    return static_cast<size_t>(n);
}

// The caller must pass a finite volume of at least 0; only the upper end is cut here. Half volume,
// unmuted: 0.5 * 65535 = 32767.5 rounds to 32768, giving the bytes 1, 0, 0x80, 0x00.
void mw_volume_report_bytes(double volume, bool muted, uint8_t out[4]) {
    double v = volume > 1 ? 1 : volume;
    long word = std::lround(v * 65535.0);
    out[0] = 1;
    out[1] = muted ? 1 : 0;
    out[2] = static_cast<uint8_t>(word >> 8);
    out[3] = static_cast<uint8_t>(word);
}

void mw_report_light(mw_receiver *r, mw_reports *s) {
    if (!secure(r)) return;
    mw_light_facts now;
    mw_light_facts_read(r, &now);
    if (s->light_sent && !mw_light_facts_differ(&now, &s->light_last)) return;
    char text[kLightMax];
    size_t n = mw_light_report_text(&now, text, sizeof text);
    if (n == 0 || send(r, s, MW_PKT_SETTINGS, text, n) != 0) return;
    s->light_last = now;
    s->light_sent = true;
}

void mw_report_volume(mw_receiver *r, mw_reports *s, uint64_t now_ms) {
    if (!r->audio_volume_session || !secure(r)) return;
    const mw_media_ops *m = r->ops.media;
    bool changed = MW_OP(m, default_output_changed, false);
    // A changed default output skips the ten-second wait, and so does a clock that went backwards.
    if (!changed && s->volume_tried && now_ms >= s->volume_mark &&
        now_ms - s->volume_mark < kVolumeEveryMs)
        return;
    // Marked before the output is examined, so one without a volume control is also asked again
    // only after the period or an output change.
    s->volume_tried = true;
    s->volume_mark = now_ms;
    if (!MW_OP(m, audio_volume_control_ok, false)) return;
    double volume = MW_OP(m, audio_get_volume, -1.0);
    if (!std::isfinite(volume) || volume < 0) return;
    uint8_t bytes[4];
    mw_volume_report_bytes(volume, MW_OP(m, audio_get_mute, 0) == 1, bytes);
    // The four bytes packed into one word make a single comparison cover both level and mute:
    // muted at half volume is 0x01018000.
    uint32_t word = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                    static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    if (s->volume_sent && word == s->volume_last) return;
    if (send(r, s, MW_PKT_VOLUME_STATE, bytes, sizeof bytes) != 0) {
        s->volume_tried = false; // the next pass tries again
        return;
    }
    s->volume_sent = true;
    s->volume_last = word;
}

void mw_report_condition(mw_receiver *r, mw_reports *s, uint64_t now_ms) {
    bool wanted = r->condition_report && mw_session_live(r->sock >= 0, r->session_live);
    if (!wanted) {
        // Runs once when the report stops being wanted. Clearing condition_sent makes the next
        // request hear the value even if it has not changed.
        if (s->condition_wanted) {
            r->condition_request.store(0);
            r->condition_generation.fetch_add(1);
            s->condition_sent = false;
            s->condition_wanted = false;
        }
        return;
    }
    s->condition_wanted = true;
    uint64_t heard = r->sound_at_ms.load();
    // Zero means no sound was heard yet. Sound at 5000 counts up to 6999; a stamp later than
    // now_ms is ignored, as the subtraction would wrap.
    bool sound = heard && now_ms >= heard && now_ms - heard < kSoundRecentMs;
    r->condition_request.store(MW_CONDITION_SCREEN | (sound ? MW_CONDITION_SOUND : 0u));
    uint32_t bits = 0;
    if (!mw_condition_current(r, &bits)) return;
    uint8_t value = static_cast<uint8_t>(bits & 3u);
    if (s->condition_sent && value == s->condition_last) return;
    // After a failed send nothing goes out for 500 ms, even if the value changes again meanwhile;
    // zero means no wait is running.
    if (s->condition_retry_at && now_ms < s->condition_retry_at) return;
    if (!secure(r)) return;
    const uint8_t payload[2] = {1, value};
    if (send(r, s, MW_PKT_CONDITION, payload, sizeof payload) != 0) {
        s->condition_retry_at = now_ms + kConditionRetryMs;
        return;
    }
    s->condition_retry_at = 0;
    s->condition_sent = true;
    s->condition_last = value;
}

void mw_report_frame_stats(mw_receiver *r, mw_reports *s, uint64_t now_ms, bool watching) {
    if (watching || !r->presenter || !r->tile_path || r->sock < 0) return;
    if (mw_period_due(now_ms, &s->stats_mark, kStatsEveryMs, nullptr) == MW_PERIOD_NOT_DUE) return;
    // The mark moves before the statistics are taken, so a presenter with nothing to give is asked
    // again a period later, not on the next pass.
    s->stats_mark = now_ms;
    mw_tile_present_stats st{};
    // Set to NaN beforehand, so a presenter that does not fill it in leaves captureToGlassMs out
    // of the text instead of reporting 0.
    st.capture_to_glass_ms = NAN;
    if (MW_OP(r->ops.presenter, take_present_stats, 0, r->presenter, &st) != 1) return;
    char text[kStatsMax];
    size_t n = mw_frame_stats_text(&st, text, sizeof text);
    if (n) send(r, s, MW_PKT_STATS, text, n);
}

// The gates run in order and the first shut one ends the pass with its reason logged. They are
// checked again for later probe replies too, not just for the ready packet.
void mw_report_ready(mw_receiver *r, mw_reports *s) {
    if (!mw_session_live(r->sock >= 0, r->session_live)) return;
    const mw_presenter_ops *p = r->presenter ? r->ops.presenter : nullptr;
    if (!p) {
        log_ready_reason(s, "tile presenter unavailable");
        return;
    }
    if (!r->stream_active) {
        log_ready_reason(s, "first picture not received");
        return;
    }
    if (r->handover_held) {
        log_ready_reason(s, "the hand-over holds the picture");
        return;
    }
    if (r->tile_path && !MW_OP(p, has_presented, false, r->presenter)) {
        log_ready_reason(s, "first tile picture not presented");
        return;
    }
    if (!secure(r)) return;
    char text[kControlMax];
    if (!s->ready_sent) {
        // The 64 bytes held back cover the fixed text around the status, 49 characters and the
        // end, so the longest accepted status of 959 still fits.
        char status[kControlMax - 64];
        int sn = MW_OP(p, status_json, -1, r->presenter, status, sizeof status);
        // A missing, failed or cut status becomes an empty object, which keeps the packet valid
        // JSON and lets ready go out regardless.
        if (sn <= 0 || static_cast<size_t>(sn) >= sizeof status)
            snprintf(status, sizeof status, "{}");
        int n = snprintf(text, sizeof text,
                         "{\"version\":1,\"kind\":\"ready\",\"autoConfigCurrent\":%s}", status);
        if (n < 0 || static_cast<size_t>(n) >= sizeof text) return;
        // Returning here keeps the order: no probe reply is taken or sent until ready has gone
        // out.
        if (!send_control(r, s, text, static_cast<size_t>(n))) return;
        s->ready_sent = true;
        fprintf(stderr, "[pair] probe: ready sent\n");
    }
    // A reply that could not go out is held and sent before the next is taken.
    if (s->reply_len == 0 && s->probe_reply) {
        size_t n = s->probe_reply(s->reply, sizeof s->reply);
        s->reply_len = n < sizeof s->reply ? n : 0;
    }
    if (s->reply_len && send_control(r, s, s->reply, s->reply_len)) s->reply_len = 0;
}

// Keeps the two function pointers, which are set up from outside and not per connection;
// everything else but condition_wanted returns to its defaults, a held probe reply included.
void mw_reports_forget(mw_reports *s) {
    mw_report_send_fn send_fn = s->send;
    mw_report_probe_reply_fn reply = s->probe_reply;
    bool wanted = s->condition_wanted;
    *s = mw_reports{};
    s->send = send_fn;
    s->probe_reply = reply;
    s->condition_wanted = wanted; // the generation moves when the report stops being wanted
}

namespace {

constexpr size_t kDisksMax = 8480;
constexpr size_t kCameraMax = 64;

bool census_wanted(const mw_receiver *r, bool asked) {
    return asked && mw_session_live(r->sock >= 0, r->session_live);
}

} // namespace

void mw_report_disks(mw_receiver *r, mw_reports *s) {
    const mw_input_ops *in = r->ops.input;
    if (!census_wanted(r, r->disks_on) || !in || !in->disks_generation || !in->disks_census_read)
        return;
    // Comparing generations first spares building the text when nothing moved.
    if (in->disks_generation() == r->disks_last_sent) return;
    char text[kDisksMax + 1];
    uint64_t generation = 0;
    size_t n = in->disks_census_read(text, sizeof text - 1, &generation);
    if (n == 0 || n > kDisksMax) return;
    if (send(r, s, MW_PKT_DISKS, text, n) != 0) return;
    // Stores the generation that came with the text, not the one compared above. If the census
    // moves from 7 to 8 between the two calls, 8 is what was sent and what is remembered.
    r->disks_last_sent = generation;
    // Counting braces gives the number for the log: two disks make three opening braces, and
    // starting at -1 takes off the outer one.
    int objects = -1; // the census object itself holds one per disk
    for (size_t i = 0; i < n; i++)
        if (text[i] == '{') objects++;
    fprintf(stderr, "[main] %s disks on this iMac told to the Mac: %d\n", mw_main_time_stamp(),
            objects > 0 ? objects : 0);
}

void mw_report_camera(mw_receiver *r, mw_reports *s) {
    const mw_input_ops *in = r->ops.input;
    if (!census_wanted(r, r->camera_on) || !in || !in->camera_generation || !in->camera_state_text)
        return;
    if (in->camera_generation() == r->camera_last_sent) return;
    char text[kCameraMax + 1];
    uint64_t generation = 0;
    size_t n = in->camera_state_text(text, sizeof text - 1, &generation);
    if (n == 0 || n > kCameraMax) return;
    if (send(r, s, MW_PKT_CAMERA_STATE, text, n) != 0) return;
    // As with the disks, the generation read together with the text is kept, and only after a
    // successful send, so an unsent state is tried again on the next pass.
    r->camera_last_sent = generation;
    fprintf(stderr, "[main] %s this iMac's camera told to the Mac: %.*s\n", mw_main_time_stamp(),
            static_cast<int>(n), text);
}
