/*
 * Takes each packet from the Mac by its type and either handles it here or passes it to the input,
 * window, presenter or hook tables, and frames the receiver's own packets for sending. Most
 * handlers first test that the session is live, which the acknowledgement handler sets, so input
 * that comes earlier is dropped. Outgoing packets go through mw_main_send_packet, where a failed
 * send marks the connection broken. Bytes bound for the socket are written under the send lock,
 * after any waiting clipboard packet.
 */
#include "receiver/session/dispatch.h"

#include "receiver/base/clocks.h"
#include "receiver/base/input_log.h"
#include "receiver/base/json_scan.h"
#include "receiver/base/lang.h"
#include "receiver/base/log_names.h"
#include "receiver/base/packet_types.h"
#include "receiver/base/stall_write.h"
#include "receiver/base/stats_log.h"
#include "receiver/base/time_stamp.h"
#include "receiver/link/relay_session.h"
#include "receiver/session/blanking.h"
#include "receiver/session/hello.h"
#include "receiver/session/session_end.h"
#include "receiver/session/supervision_rules.h"
#include "receiver/session/workers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr char kInputSeparator[] = "\n[input] recent events, kept in memory only\n";
constexpr size_t kSeparatorLen = sizeof kInputSeparator - 1;
static_assert(kSeparatorLen == 44, "the separator fills the gap exactly");
// With a log of this size the input lines still get 20971476 - 20971474 = 2 bytes. Log, 44-byte
// separator and input lines together reach at most 20971520 bytes, which MW_DIAG_BUFFER has to
// hold.
constexpr size_t kDiagLogMax = 20971474;    // largest log part that leaves room for input lines
constexpr size_t kDiagInputRoom = 20971476; // log part + input lines at most

bool live_session(const mw_receiver *r) {
    return mw_session_live(r->sock >= 0, r->session_live);
}

// Only the exact value "1" counts; "true" or "01" reads as unset.
bool watch_variable_set() {
    const char *v = getenv("MW_WATCH_ON_IMAC");
    return v && strcmp(v, "1") == 0;
}

bool watch_running(mw_receiver *r) {
    return r->hooks.watch_running && r->hooks.watch_running(r);
}

void log_unknown(uint8_t type) {
    fprintf(stderr, "[main] unknown pkt type=0x%02x\n", type);
}

void set_status(mw_receiver *r, const char *key) {
    snprintf(r->status_key, sizeof r->status_key, "%s", key);
}

void on_session_ack(mw_receiver *r, const uint8_t *payload, size_t len) {
    r->session_live = true;
    mw_progress_heard(&r->progress);
    mw_main_natural_scroll_reread(r);
    r->phase = 2;
    // The Mac's text, escaped: it must not forge log lines or steer a terminal. Four bytes an
    // input byte at most; a longer acknowledgement is logged cut.
    constexpr size_t kShown = 4096;
    auto shown = std::make_unique<char[]>(kShown);
    mw_log_escape(reinterpret_cast<const char *>(payload), len, shown.get(), kShown);
    fprintf(stderr, "[main] %s sender session ack: %s\n", mw_main_time_stamp(), shown.get());
    set_status(r, "receiver.status.session_accepted_waiting_frames");
}

void on_language(mw_receiver *r, const uint8_t *payload, size_t len) {
    char lang[16];
    mw_json_get_string(reinterpret_cast<const char *>(payload), len, "\"uiLanguage\"", lang,
                       sizeof lang);
    if (!lang[0]) return;
    mw_main_take_ui_language(r, lang);
    // The ready screen's texts are redone only when no stream is running on a connection.
    if (r->sock < 0 || !r->stream_active) mw_ready_texts(r);
}

// Ages measured under the old clock offset cannot be averaged with those under a new one, so all
// the sums start again. The two latency sums are cleared under one hold of their lock; the lane's
// cursor age may be absent, and so may its lock.
void clear_offset_stats(mw_receiver *r) {
    {
        std::lock_guard<std::mutex> hold(r->latency_lock);
        r->latency[0] = mw_latency_acc{};
        r->latency[1] = mw_latency_acc{};
    }
    r->cursor_age = mw_latency_acc{};
    if (r->lane_cursor_age) {
        if (r->lane_age_lock) r->lane_age_lock->lock();
        *r->lane_cursor_age = mw_latency_acc{};
        if (r->lane_age_lock) r->lane_age_lock->unlock();
    }
}

void on_clock(mw_receiver *r, const uint8_t *payload, size_t len) {
    const char *text = reinterpret_cast<const char *>(payload);
    uint64_t now_us = static_cast<uint64_t>(mw_perf_now_us_for(r));
    mw_clock_offset fresh{};
    mw_clock_parse_offset(&fresh, text, len, now_us);
    bool fresh_valid = mw_clock_offset_valid(&fresh, now_us);
    bool old_valid = mw_clock_offset_valid(&r->clock_offset, now_us);
    // The sums are dropped when the offset gains or loses validity, or jumps by more than 50 ms:
    // from 12 to 70 ms clears them, from 12 to 40 ms does not. This runs before the new offset is
    // stored, since it compares the two.
    if (fresh_valid != old_valid ||
        (fresh_valid && std::fabs(fresh.offsetMs - r->clock_offset.offsetMs) > 50.0))
        clear_offset_stats(r);
    // Stored even when invalid, so an old offset does not outlive the packet that replaced it.
    r->clock_offset = fresh;
    if (r->link_kind == 2 && fresh.rttMs > 0 && std::isfinite(fresh.rttMs))
        r->usb_measured_ms = fresh.rttMs;
    MW_OPV(r->ops.presenter, take_clock_offset, r->presenter, &fresh);
    if (fresh_valid) {
        uint64_t now = mw_receiver_now_ms(r);
        // The first valid offset only starts the timer. A line then follows at the first valid
        // packet 60 seconds or more later, or at once if the clock has stepped back, which would
        // make the unsigned difference huge.
        if (!r->clock_line_started) {
            r->clock_line_started = true;
            r->clock_line_ms = now;
        } else if (now < r->clock_line_ms || now - r->clock_line_ms >= 60000) {
            r->clock_line_ms = now;
            char drift[32] = "-";
            if (std::isfinite(fresh.driftPpm))
                snprintf(drift, sizeof drift, "%.2f", fresh.driftPpm);
            fprintf(stderr,
                    "[clock] offset %.3f ms (RTT %.3f ms, spread %.3f ms, samples %d), drift %s "
                    "ppm\n",
                    fresh.offsetMs, fresh.rttMs, fresh.spreadMs, fresh.samples, drift);
        }
    }
    int asleep = 0;
    // Presence is passed apart from the value, so a packet without the field is not taken as
    // "awake".
    bool present = mw_json_get_bool(text, len, "\"displaysAsleep\"", &asleep) != 0;
    int change = mw_main_mac_sleep_update(&r->mac_sleep, present, asleep != 0);
    if (r->hooks.mac_sunrise)
        r->hooks.mac_sunrise(r, mw_json_sunrise_flag(text, len, r->mac_sunrise ? 1 : 0) != 0);
    // The sleep record above is kept up to date even with the gate shut; only the blanking and the
    // day and night hook are held back.
    if (!mw_main_watch_gate(r)) return;
    if (change == 1) {
        // Noted before the call, because a panel that is already dark makes mw_imac_blank return
        // without changing anything.
        r->imac_blanked_before = r->blank.blanked;
        mw_imac_blank(r, true, "the Mac's screens slept");
    } else if (change == 2) {
        mw_imac_blank(r, false, "the Mac's screens woke");
    }
    MW_OPV(&r->hooks, mac_day_night, r, text, len);
}

void on_teardown(mw_receiver *r, const uint8_t *payload, size_t len) {
    char copy[96];
    // At most 95 bytes are logged, with anything outside printable ASCII shown as "?", so the
    // sender's text cannot add lines to the log.
    size_t n = len < 95 ? len : 95;
    for (size_t i = 0; i < n; i++)
        copy[i] = payload[i] >= 0x20 && payload[i] <= 0x7E ? static_cast<char>(payload[i]) : '?';
    copy[n] = 0;
    fprintf(stderr, "[main] teardown requested by sender%s%s\n", len ? ": " : "", len ? copy : "");
    // The search covers the payload itself, not the cut copy, so the word is found past byte 95
    // too. Payloads over 511 bytes are not searched; 21 is the word's length.
    if (len <= 511 && memmem(payload, len, "sender_apply_settings", 21))
        r->apply_settings_end = true;
    set_status(r, "receiver.status.session_closed_by_sender");
    r->broken.store(1);
}

void on_input(mw_receiver *r, const uint8_t *payload, size_t len) {
    const mw_input_ops *in = r->ops.input;
    if (mw_prompt_relay_active(&r->prompt_relay)) {
        // While the prompt relay is active the permission bit of value 4 is let through: bits 4
        // pass, bits 5 leave 1 and are dropped. Outside the relay any bit stops the input.
        if ((r->permission_bits & ~4u) || !live_session(r)) return;
        MW_OPV(in, from_sender, r->input, payload, len);
        return;
    }
    if (r->permission_bits) return;
    if (!live_session(r)) {
        mw_main_note_dropped_input(r);
        return;
    }
    // Input for a visit under way goes straight in, without the control mode's test below.
    if (MW_OP(in, visit_is_visiting, false, r->input)) {
        MW_OPV(in, from_sender, r->input, payload, len);
        return;
    }
    if (MW_OP(in, mode_admits, true, r->input, watch_variable_set()))
        MW_OPV(in, from_sender_gated, r->input, payload, len);
}

bool picture_ready(mw_receiver *r) {
    if (!live_session(r)) return false;
    if (!r->stream_active || r->handover_held) return false;
    // In a tile session the presenter knows whether a picture is there; without its answer the
    // picture counts as not ready.
    if (r->tile_session_started) return MW_OP(r->ops.presenter, picture_ready, false, r->presenter);
    return true;
}

void on_visit(mw_receiver *r, const uint8_t *payload, size_t len) {
    if (!r->visits_allowed || !live_session(r)) return;
    const mw_input_ops *in = r->ops.input;
    uint8_t control[12];
    if (!MW_OP(in, visit_read_packet, false, payload, len, control)) {
        // Logged once, so a sender repeating a bad control cannot fill the log.
        if (!r->visit_invalid_logged) {
            r->visit_invalid_logged = true;
            mw_input_log("[input] visit invalid control dropped\n");
        }
        return;
    }
    // Reason 0 leaves the visit unhindered, 1 says accessibility is missing, and 3 says something
    // else is in the way: a permission bit, the pairing card, a watch or another space in front.
    // Accessibility is tested first, so it wins when several hold.
    int reason = 0;
    if (!MW_OP(in, accessibility_ok, false))
        reason = 1;
    else if (r->permission_bits || MW_OP(r->ops.windows, pairing_card_shown, false) ||
             MW_OP(in, watch_lease_active, false, r->input) || watch_running(r))
        reason = 3;
    else if (!MW_OP(r->ops.display, on_active_space, true, r->display))
        reason = 3;
    // The packet is passed on even with a reason against it, so the input side can settle the
    // outcome, which the hook then receives.
    int outcome = MW_OP(in, visit_on_packet, 0, r->input, control, mw_receiver_now_ms(r), reason);
    MW_OPV(&r->hooks, visit_outcome, r, outcome);
}

void on_diag_logs(mw_receiver *r) {
    if (!live_session(r)) return;
    std::unique_ptr<char, decltype(&free)> buf(static_cast<char *>(malloc(MW_DIAG_BUFFER)), free);
    if (!buf) {
        fprintf(stderr, "[diag] logs: no memory for the log\n");
        return;
    }
    size_t log_len = 0;
    // An unreadable log counts as empty; the input lines may still be sent alone.
    if (mw_stats_log_tail(buf.get(), MW_DIAG_BUFFER, &log_len) != 0) log_len = 0;
    size_t text_len = log_len;
    if (log_len <= kDiagLogMax) {
        // The input lines are copied first, leaving a 44-byte gap after the log. The separator
        // fills the gap only if lines came, so a log without them ends where it did.
        size_t copied =
            mw_input_log_copy(buf.get() + log_len + kSeparatorLen, kDiagInputRoom - log_len);
        if (copied) {
            memcpy(buf.get() + log_len, kInputSeparator, kSeparatorLen);
            text_len = log_len + kSeparatorLen + copied;
        }
    }
    size_t size = MW_PKT_HEADER + 1 + text_len;
    std::unique_ptr<uint8_t, decltype(&free)> pkt(static_cast<uint8_t *>(malloc(size)), free);
    if (!pkt) return;
    // The length counts what follows it: type, empty flag and text. For 100 bytes of text it is
    // 102 and the packet is 106 bytes, which needs MW_PKT_HEADER to be 5.
    mw_put_be32(pkt.get(), static_cast<uint32_t>(text_len + 2));
    pkt.get()[4] = MW_PKT_DIAG_LOGS;
    pkt.get()[5] = text_len == 0 ? 1 : 0;
    memcpy(pkt.get() + 6, buf.get(), text_len);
    // The text now lives in the packet, so this large buffer is released before the send, which
    // may take a while.
    buf.reset();
    int rc = mw_main_send_packet(r, pkt.get(), size);
    if (rc == 0)
        fprintf(stderr, "[diag] logs: %s (%zu bytes)\n",
                text_len ? "sent the diagnostic logs" : "no diagnostic logs on this iMac",
                text_len);
    else
        fprintf(stderr, "[diag] logs: the answer did not go out\n");
}

// The cursor watchdog's marks; the media road does the rest of each packet.
void note_media_times(mw_receiver *r, uint8_t type) {
    switch (type) {
    case MW_PKT_VIDEO_FRAME:
    case MW_PKT_STREAM_FORMAT:
    case MW_PKT_TILES:
    case MW_PKT_MOTION_FRAME:
        mw_note_picture_packet(r, mw_receiver_now_ms(r));
        return;
    case MW_PKT_CURSOR_STATE:
        mw_note_cursor_update(r, mw_receiver_now_ms(r));
        return;
    default:
        return;
    }
}

} // namespace

void mw_main_natural_scroll_reread(mw_receiver *r) {
    uint64_t now = mw_receiver_now_ms(r);
    // At most one read a second. A mark of 0 means none yet, and a clock that went backwards
    // counts as due.
    bool second = !r->natural_scroll_mark || now < r->natural_scroll_mark ||
                  now - r->natural_scroll_mark >= 1000;
    // The exchange comes last so the busy flag is raised only when a read will really start;
    // raised earlier without one, it would block every later read.
    if (second && r->hooks.natural_scroll_read && !r->natural_scroll_reading.exchange(1)) {
        r->natural_scroll_mark = now;
        r->hooks.natural_scroll_read(r); // clears natural_scroll_reading when its read is done
    }
}

// The hook's milliseconds come first, then the receiver's clock, then the process clock, so a
// receiver given its own time uses it here as well.
int64_t mw_perf_now_us_for(mw_receiver *r) {
    if (r && r->hooks.now_ms) return static_cast<int64_t>(r->hooks.now_ms(r)) * 1000;
    if (r && r->clock) return mw_clock_now_ns(r->clock) / MW_NS_PER_US;
    return mw_perf_now_us();
}

bool mw_main_watch_gate(mw_receiver *r) {
    // Shut only when the variable is set and a watch is running; either alone leaves it open.
    return !(watch_variable_set() && watch_running(r));
}

void mw_main_note_dropped_input(mw_receiver *r) {
    if (r->dropped_input_logged) return;
    r->dropped_input_logged = true;
    fprintf(stderr, "[main] dropped remote input/clipboard before an active session\n");
}

void mw_main_dispatch_packet(uint8_t type, const uint8_t *payload, size_t len, void *ctx) {
    auto *r = static_cast<mw_receiver *>(ctx);
    const mw_input_ops *in = r->ops.input;
    const mw_windows_ops *win = r->ops.windows;
    switch (type) {
    case MW_PKT_SENDER_HELLO:
        mw_main_apply_hello(r, reinterpret_cast<const char *>(payload), len);
        return;
    case MW_PKT_SESSION_ACK:
        on_session_ack(r, payload, len);
        return;
    case MW_PKT_LANGUAGE:
        on_language(r, payload, len);
        return;
    case MW_PKT_VIDEO_PARAMS:
    case MW_PKT_VIDEO_FRAME:
    case MW_PKT_STREAM_FORMAT:
    case MW_PKT_AUDIO_S16:
    case MW_PKT_TILES:
    case MW_PKT_CURSOR_IMAGE:
    case MW_PKT_AUDIO_F32:
    case MW_PKT_MOTION_FRAME:
    case MW_PKT_MOTION_PARAMS:
    case MW_PKT_CURSOR_STATE:
        // The arrival is noted before the hook handles the packet, so its work does not delay the
        // mark.
        note_media_times(r, type);
        MW_OPV(&r->hooks, media_packet, r, type, payload, len);
        return;
    case MW_PKT_CLOCK:
        on_clock(r, payload, len);
        return;
    case MW_PKT_TEARDOWN:
        on_teardown(r, payload, len);
        return;
    case MW_PKT_INPUT:
        on_input(r, payload, len);
        return;
    case MW_PKT_CONTROL_MODE:
        // The new mode is taken first, then the watch is brought into line with it.
        MW_OPV(in, control_mode, r->input, payload, len);
        MW_OPV(in, watch_sync_mode, r->input);
        return;
    case MW_PKT_BRIGHTNESS:
    case MW_PKT_VOLUME:
    case MW_PKT_SETTINGS:
    case MW_PKT_VOLUME_STATE:
        if (mw_main_watch_gate(r)) MW_OPV(&r->hooks, light_packet, r, type, payload, len);
        return;
    case MW_PKT_CLIPBOARD:
        if (live_session(r))
            mw_clipboard_take_text(r, payload, len);
        else
            mw_main_note_dropped_input(r);
        return;
    case MW_PKT_OPEN_PANE:
        // Exactly one byte is accepted, holding 1 or 2; anything else is dropped without a line.
        if (live_session(r) && len == 1 && (payload[0] == 1 || payload[0] == 2))
            MW_OPV(&r->hooks, open_pane, r, payload[0]);
        return;
    case MW_PKT_WATCH:
        MW_OPV(in, watch_on_packet, r->input, MW_PKT_WATCH, payload, len, live_session(r),
               mw_receiver_now_ms(r));
        return;
    case MW_PKT_STEP_ASIDE:
        if (live_session(r)) MW_OPV(win, step_aside_on_packet, r, payload, len);
        return;
    case MW_PKT_PROBE_TRAFFIC:
        MW_OPV(&r->hooks, probe_count_bytes, r, len);
        return;
    case MW_PKT_CONTROL:
        MW_OPV(&r->hooks, probe_on_control, r, payload, len, picture_ready(r));
        return;
    case MW_PKT_DEVICE_MOVE:
        if (r->broken.load() || !live_session(r)) return;
        // The step-aside side has first claim on a device move; the relay sees only what it
        // leaves.
        if (MW_OP(win, step_aside_take_device_move, 0, r, payload, len)) return;
        if (r->relay) mw_relay_on_packet(r->relay, MW_PKT_DEVICE_MOVE, payload, len);
        return;
    case MW_PKT_RELAY:
        // A relay packet first clears the step-aside side's device move, even when there is no
        // relay to receive it.
        MW_OPV(win, step_aside_clear_device_move, r);
        if (r->relay) mw_relay_on_packet(r->relay, MW_PKT_RELAY, payload, len);
        return;
    case MW_PKT_DIAG_LOGS:
        on_diag_logs(r);
        return;
    case MW_PKT_VISIT:
        on_visit(r, payload, len);
        return;
    case MW_PKT_TRACKPAD_FOLLOWS:
        // The send function and receiver go along so the answer can be sent from there. A request
        // that is not taken is logged like an unknown type.
        if (!MW_OP(in, trackpad_follows_request, 0, r->input, payload, len, live_session(r),
                   r->sender_name, mw_main_send_packet_answer, r))
            log_unknown(type);
        return;
    case MW_PKT_SHOW_ON_IMAC:
        if (live_session(r)) MW_OPV(win, show_on_imac_on_packet, r, payload, len);
        return;
    case MW_PKT_PROMPT_RELAY:
        if (r->prompt_relay.on && live_session(r)) mw_prompt_relay_packet(r, payload, len);
        return;
    default:
        log_unknown(type);
        return;
    }
}

int mw_main_send_packet(mw_receiver *r, const uint8_t *packet, size_t size) {
    int rc = mw_session_send(&r->session, packet, size);
    // Only a negative result breaks the connection, while the callers here that report success
    // accept only 0.
    if (rc < 0) r->broken.store(1);
    return rc;
}

// The same send with an untyped receiver, in the shape a callback needs.
int mw_main_send_packet_answer(void *r, const uint8_t *packet, size_t size) {
    return mw_main_send_packet(static_cast<mw_receiver *>(r), packet, size);
}

int mw_main_send_packet_relay(void *r, const uint8_t *packet, size_t size) {
    return mw_main_send_packet(static_cast<mw_receiver *>(r), packet, size);
}

int mw_main_send_typed(mw_receiver *r, uint8_t type, const void *payload, size_t len) {
    // One byte of the limit is kept for the type. This refusal and a failed allocation answer -1
    // without marking the connection broken, as nothing was sent.
    if (len > MW_NET_PKT_LEN_MAX - 1) return -1;
    std::unique_ptr<uint8_t, decltype(&free)> pkt(static_cast<uint8_t *>(malloc(len + 5)), free);
    if (!pkt) return -1;
    // The length counts the type and payload but not itself: 3 payload bytes give a length of 4
    // and a packet of 8.
    mw_put_be32(pkt.get(), static_cast<uint32_t>(len + 1));
    pkt.get()[4] = type;
    if (len) memcpy(pkt.get() + 5, payload, len);
    return mw_main_send_packet(r, pkt.get(), len + 5);
}

int mw_main_session_write(void *ctx, const uint8_t *bytes, size_t len) {
    auto *r = static_cast<mw_receiver *>(ctx);
    // Held across both writes, so no other sender using this lock can put bytes between or inside
    // them.
    pthread_mutex_lock(&r->send_lock);
    int rc = 0;
    unsigned char *pending = nullptr;
    size_t pending_len = 0;
    // A clipboard packet sealed before these bytes must reach the socket first.
    if (mw_outbox_take(&r->outbox, &pending, &pending_len)) {
        rc = r->sock >= 0 ? mw_net_send_stall_limited(r->sock, pending, pending_len) : -1;
        free(pending);
    }
    // Skipped when the waiting packet failed, since these bytes must not overtake it.
    if (rc == 0) rc = r->sock >= 0 ? mw_net_send_stall_limited(r->sock, bytes, len) : -1;
    pthread_mutex_unlock(&r->send_lock);
    return rc;
}

void mw_main_request_refresh(mw_receiver *r, uint64_t now_ms) {
    if (r->sock < 0 || !r->refresh_allowed) return;
    bool warmth = r->tile_session_started &&
                  MW_OP(r->ops.presenter, warmth_refresh_wanted, false, r->presenter);
    if (!r->refresh_rejection && !warmth) return;
    // Keeps requests MW_REFRESH_GAP_MS apart. A clock earlier than the last request skips the
    // wait, as the unsigned difference would mean nothing.
    if (r->refresh_sent_once && now_ms >= r->last_refresh_ms &&
        now_ms - r->last_refresh_ms < MW_REFRESH_GAP_MS)
        return;
    uint8_t pkt[6];
    // The reason byte goes out only when refresh_reason is set: 6 bytes with a length of 2,
    // otherwise 5 with a length of 1. It is filled in either way, and a rejection outranks warmth.
    size_t size = r->refresh_reason ? 6 : 5;
    mw_put_be32(pkt, static_cast<uint32_t>(size - 4));
    pkt[4] = MW_PKT_TILE_REFRESH;
    pkt[5] = r->refresh_rejection ? 1 : 2;
    int rc = mw_main_send_packet(r, pkt, size);
    // A failed send leaves the rejection and the time as they were, so a later call can ask again.
    if (rc != 0) return;
    r->refresh_sent_once = true;
    r->last_refresh_ms = now_ms;
    fprintf(stderr, "[tile] %s requested a full refresh\n",
            r->refresh_rejection ? "rejection" : "warmth");
    r->refresh_rejection = false;
    // The presenter is told even when the reason sent was a rejection, because one full refresh
    // serves both.
    if (warmth) MW_OPV(r->ops.presenter, warmth_refresh_asked, r->presenter);
}
