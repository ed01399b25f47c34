/*
 * Takes each media packet of a session to the decoder or presenter for its kind and keeps the
 * receiver's picture, sound and cursor state in step with what arrived. mw_media_packet is the way
 * in for packets; the video decoder answers through mw_media_video_frame_decoded, which shows the
 * picture and counts it in atomics, and mw_media_video_step later turns that count into session
 * state. Tiles and motion pictures share the tile presenter, so a pending motion frame is finished
 * before the next packet of either kind is handed on. An optional probe samples pictures on its
 * own worker thread under latency_lock. mw_media_roads_start must come first, since it builds the
 * pieces and installs the hooks; mw_media_roads_stop takes them down in reverse dependence.
 */
#include "receiver/program/media_roads.h"

#include "platform/clock/clock.h"
#include "receiver/base/audio_stats.h"
#include "receiver/base/clocks.h"
#include "receiver/base/json_scan.h"
#include "receiver/base/packet_types.h"
#include "receiver/base/time_stamp.h"
#include "receiver/intake/dec_stub.h"
#include "receiver/intake/latency_stamp.h"
#include "receiver/intake/tile_proto.h"
#include "receiver/intake/video_decoder.h"
#include "receiver/intake/video_presenter.h"
#include "receiver/program/cursor_lane_glue.h"
#include "receiver/program/input_capture.h"
#include "receiver/program/light_settings.h"
#include "receiver/program/mac_day_night.h"
#include "receiver/program/picture_arrival.h"
#include "receiver/session/dispatch.h"
#include "receiver/session/screen_states.h"
#include "receiver/session/screen_steps.h"
#include "receiver/session/supervision_rules.h"
#include "shared/support_paths.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Null when there is no receiver or no media is attached, which is the case before the start and
// after the stop.
mw_media_roads *roads(mw_receiver *r) {
    return r ? static_cast<mw_media_roads *>(r->media) : nullptr;
}

// An unset variable is false, and so is any longer value: "10" does not match "1".
bool exactly(const char *env, const char *value) {
    const char *v = getenv(env);
    return v && strcmp(v, value) == 0;
}

int64_t wall_now(const mw_media_roads *m) {
    return m->wall_ms ? m->wall_ms() : mw_perf_wall_ms();
}

// For samples 300, 500 and 200 the record ends at count 3, total 1000, largest 500. It takes no
// lock itself, so a record shared between threads must be locked by the caller.
void add_us(mw_latency_acc *acc, int64_t us) {
    acc->count++;
    acc->total += us;
    if (us > acc->largest) acc->largest = us;
}

// A failed media packet asks the Mac for a whole picture (rate-limited by the dispatcher).
void refresh_for_rejection(mw_receiver *r) {
    // The flag is set ahead of the request, so it already stands when the dispatcher handles the
    // call.
    r->refresh_rejection = true;
    mw_main_request_refresh(r, mw_receiver_now_ms(r));
}

// Decoded motion pictures go into the tile presenter's frame store; the hand-over's start and
// end are kept for the trace line of a picture it took.
int motion_take_frame(void *core, const mw_video_picture *picture, uint32_t sequence,
                      uint64_t capture_ns, uint8_t flags, size_t payload_bytes,
                      int64_t arrival_us) {
    auto *r = static_cast<mw_receiver *>(core);
    mw_media_roads *m = roads(r);
    // -1 means the picture was not taken; the same value is the default when the presenter has no
    // such operation.
    if (!r->presenter) return -1;
    // Monotonic nanoseconds cut down to microseconds. There is one pair of stamps, not one per
    // picture, so the next hand-over overwrites it.
    if (m) m->motion_handover_us[0] = mw_clock_monotonic_ns() / 1000;
    int rc = MW_OP(r->ops.presenter, take_motion_frame, -1, r->presenter, picture, sequence,
                   capture_ns, flags, payload_bytes, arrival_us);
    if (m) m->motion_handover_us[1] = mw_clock_monotonic_ns() / 1000;
    return rc;
}
void motion_refresh(void *core) {
    refresh_for_rejection(static_cast<mw_receiver *>(core));
}
// Line M: the frame arrived as its decode began; the decoder's latency puts its picture after
// the submission.
void motion_trace(void *core, uint32_t sequence, int64_t decode_start_us, int64_t decode_end_us,
                  int64_t latency_us, size_t) {
    auto *r = static_cast<mw_receiver *>(core);
    mw_media_roads *m = roads(r);
    if (!m || !r->ops.presenter || !r->ops.presenter->trace_motion_frame) return;
    // Negative times become 0 first, because a plain cast would turn -1 into a huge unsigned
    // number.
    auto us = [](int64_t v) { return v > 0 ? static_cast<uint64_t>(v) : uint64_t(0); };
    // A decode call that ended at 5000 with 300 us of decoder latency gives a picture time of
    // 5300.
    uint64_t decoded = us(decode_end_us) + us(latency_us);
    r->ops.presenter->trace_motion_frame(
        sequence, us(decode_start_us), us(decode_end_us), static_cast<double>(us(latency_us)),
        decoded, us(m->motion_handover_us[0]), us(m->motion_handover_us[1]));
}
// Members are set by name on a zeroed table, so the order of the fields does not matter and
// operations not named here stay null.
const mw_motion_core_ops kMotionCore = [] {
    mw_motion_core_ops o{};
    o.request_full_refresh = motion_refresh;
    o.take_motion_frame = motion_take_frame;
    o.trace_motion_frame = motion_trace;
    return o;
}();

// Finishes the pending motion frame, waiting for its decode; a picture that never came asks
// for a whole one. True when a frame was finished.
bool motion_finish(mw_media_roads *m, mw_receiver *r, bool wait) {
    // With nothing pending this is a no-op, so it can be called ahead of each new picture without
    // a check.
    if (!m->motion_ready || !m->motion.pending.active) return false;
    int got = mw_motion_road_collect(&m->motion, wait);
    // A failure also returns true: that frame is over even though it brought no picture. Only a
    // result of 0 reports that nothing was finished.
    if (got < 0) refresh_for_rejection(r);
    return got != 0;
}

// The bookkeeping every picture packet does (the dispatcher keeps the cursor watchdog's marks).
void note_media(mw_media_roads *m, mw_receiver *r, uint64_t now) {
    r->session_live = true;
    m->media_packets++;
    r->picture_packets_in++;
    m->last_media_ms.store(now);
}

// The first video packet after tiles gives warmth back (the light settings' own step).
void video_seen(mw_media_roads *m, mw_receiver *r) {
    // on_tiles clears this mark and the receiver's own, so a switch from tiles back to video
    // counts as a first video packet again.
    m->video_seen = true;
    mw_video_seen(r);
}

void on_video(mw_media_roads *m, mw_receiver *r, uint8_t type, const uint8_t *payload,
              size_t len, uint64_t now) {
    video_seen(m, r);
    // Parameters mark the session live but do not count as a picture packet. m->vtd is null when
    // no video presenter could be set up; the packets then go to m->dec.
    if (type == MW_PKT_VIDEO_PARAMS) {
        r->session_live = true;
        r->phase = 2;
        if (m->vtd)
            mw_vtd_session_create(m->vtd, payload, len);
        else
            mw_dec_take_params(m->dec, payload, len);
        return;
    }
    note_media(m, r, now);
    // A refused frame is simply not shown: the decoder logged why.
    if (m->vtd)
        mw_vtd_decode(m->vtd, payload, len);
    else
        mw_dec_take_frame(m->dec, payload, len);
}

void on_sound(mw_media_roads *m, mw_receiver *r, uint8_t type, const uint8_t *payload,
              size_t len) {
    // A packet stopped by the gate leaves before the sound time is stamped, so it does not count
    // as recent sound.
    if (!mw_main_watch_gate(r) || !m->sound) return;
    const uint64_t now = mw_receiver_now_ms(r);
    // A clock reading of 0 is stored as 1, so a stamped time can be told from the value 0.
    r->sound_at_ms.store(now ? now : 1); // the idle close and the condition report ask
    mw_sound_take_packet(m->sound.get(), type, payload, len, static_cast<int64_t>(now));
    if (mw_sound_take_heard(m->sound.get())) r->sound_heard.store(1);
}

// A video picture in a tile session: the window draws the Mac's cursor over it again, and the
// presenter's hardware cursor is hidden (its moves stop) until the tile picture is back.
void cursor_to_video(mw_media_roads *m, mw_receiver *r) {
    // The flag makes the switch happen once per change of picture source, though
    // mw_media_video_step asks with each batch of new pictures.
    if (m->cursor_with_video || !r->presenter) return;
    m->cursor_with_video = true;
    // The lane is told before the hardware cursor is looked at, so ownership changes hands even
    // where no hardware cursor is on.
    mw_cursor_lane_video_owns(r, true);
    const mw_presenter_ops *p = r->ops.presenter;
    if (!MW_OP(p, hardware_cursor_on, false, r->presenter)) return;
    // The presenter's cursor is hidden before the display is told it is no longer used, so the
    // display draws its own only after this one is gone.
    MW_OPV(p, show_mac_cursor, r->presenter, 0, 0, 1, 1, false);
    MW_OPV(r->ops.display, hardware_cursor_used, r->display, false);
}

// The tile picture is back: the hardware cursor again, where the Mac's last state put it (a
// cursor that does not move after the video would otherwise stay hidden).
void cursor_to_tiles(mw_media_roads *m, mw_receiver *r) {
    if (!m->cursor_with_video) return;
    m->cursor_with_video = false;
    mw_cursor_lane_video_owns(r, false);
    // -1 matches neither visible (1) nor hidden (0), so the next cursor state is not dropped as
    // unchanged.
    m->presenter_visible = -1;
    if (!MW_OP(r->ops.presenter, hardware_cursor_on, false, r->presenter)) return;
    MW_OPV(r->ops.display, hardware_cursor_used, r->display, true);
    // Below 0 no cursor state has come in this session, so there is no position to restore.
    if (m->cursor_last_visible < 0) return;
    const int *c = m->cursor_last;
    MW_OPV(r->ops.presenter, show_mac_cursor, r->presenter, c[0], c[1], c[2], c[3],
           m->cursor_last_visible != 0);
    m->presenter_visible = m->cursor_last_visible;
}

bool handover_holds(mw_receiver *r) {
    return mw_way_in_holds(r);
}


// Both callers first check that the stream is not active yet and that no hand-over holds the
// picture back.
void streaming_on(mw_receiver *r) {
    r->stream_active = true;
    snprintf(r->status_key, sizeof r->status_key, "receiver.status.stream_active");
    MW_OPV(r->ops.display, set_streaming, r->display, true);
}

void auto_brightness_line(mw_receiver *r) {
    const mw_display_ops *d = r->ops.display;
    // Stays 0 when the display cannot answer, and the line then says "not available" whatever the
    // state is. A brightness of -1.00 in the log likewise means that nothing could report one.
    int supported = 0;
    int state = d && d->als_enabled ? d->als_enabled(&supported) : -1;
    const char *word = !supported ? "not available" : state > 0 ? "on" : state == 0 ? "off" : "unknown";
    fprintf(stderr, "[disp] auto-brightness %s, brightness %.2f\n", word,
            MW_OP(d, get_brightness, -1.0));
}

void on_tiles(mw_media_roads *m, mw_receiver *r, const uint8_t *payload, size_t len,
              uint64_t now) {
    // The iMac's own input waits behind a burst of tile packets; convert some of it per packet.
    mw_input_drain_tap_queue(r);
    // Both marks are cleared so that the next video packet is treated as the first after tiles.
    m->video_seen = false;
    r->video_seen = false;
    note_media(m, r, now);
    // Without a presenter the packet is still counted as media, but it is dropped without asking
    // for a refresh, since a whole picture could not be shown either.
    const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
    if (!pres) return;
    // The motion picture still being decoded came before these tiles, so it is waited for and
    // handed over first; otherwise it could land on top of newer tiles.
    motion_finish(m, r, true);

    // Once a first picture is in, the packet is not parsed here again and each one counts as
    // showable.
    bool show = r->first_picture_ms != 0;
    bool held = false;
    if (!show) {
        // This parse only checks the packet and reads its flags; the presenter gets the raw
        // payload further down. The flags are copied out because the batch is freed before the
        // result is looked at.
        mw_tile_batch batch{};
        const char *why = mw_tile_parse(payload, len, &batch);
        uint8_t flags = batch.flags;
        mw_tile_batch_free(&batch);
        if (why) {
            refresh_for_rejection(r);
            return;
        }
        if (!m->first_tile_ms) m->first_tile_ms = now;
        // Asked only until the first whole picture is in; after that the hold is carried by
        // r->handover_held.
        held = handover_holds(r);
        if (held) {
            r->handover_held = true;
            // The hand-over's release lets it take the window once the way in lets go.
            if (!r->handover_first_held_ms) r->handover_first_held_ms = now ? now : 1;
        }
        // A picture may come in several bands. With three, the first two carry the flag and leave
        // show false; the third lacks it, and the first picture counts as in with that packet.
        show = (flags & MW_TILE_FLAG_MORE_BANDS) == 0;
    }
    // After the first picture the block above is skipped, so the hold lasts as long as
    // handover_held stays set on the record.
    held = held || r->handover_held;
    // The display learns of the stream before the presenter takes the packet. stream_active itself
    // stays false until the first-picture steps below have run.
    if (!r->stream_active && !held) MW_OPV(r->ops.display, set_streaming, r->display, true);

    // Set up before the packet is handed over, so it holds even if the presenter refuses it.
    // Motion frames and the hardware cursor's states are turned away until this flag is set.
    if (!r->tile_session_started) {
        r->tile_session_started = true;
        r->tile_path = true;
        mw_main_natural_scroll_reread(r);
        // The hardware cursor takes the iMac's cursor size from the Mac's last cursor state.
        if (MW_OP(pres, hardware_cursor_on, false, r->presenter)) {
            MW_OPV(r->ops.display, cursor_scale_begin);
            MW_OPV(r->ops.display, cursor_set_large, m->cursor_large);
        }
        // From here the cursor lane's samples are let in; mw_media_session_reset shuts them out
        // again.
        mw_cursor_lane_admit_samples(r, true);
        fprintf(stderr, "[main] %s tile session started%s\n", mw_main_time_stamp(),
                held ? " (held for the hand-over's sunrise)" : "");
        auto_brightness_line(r);
        mw_stream_start_mark(&r->fullscreen, now);
    }

    // A refused packet leaves no trace in the first-picture time, the motion gate or the tile
    // counters.
    if (MW_OP(pres, take_packet, -1, r->presenter, payload, len) != 0) {
        refresh_for_rejection(r);
        return;
    }
    // After a stretch of video the cursor returns only with a tile picture that may really be
    // seen: complete, and not held for the hand-over.
    if (show && !held) cursor_to_tiles(m, r);
    if (len > 15 && m->motion_ready) {
        // Bytes 12 to 15 hold the sequence with the highest byte first, so 00 00 01 02 reads as
        // 258. The length test above keeps byte 15 inside the payload, and the casts keep the top
        // byte from shifting into a sign bit.
        uint32_t seq = (uint32_t(payload[12]) << 24) | (uint32_t(payload[13]) << 16) |
                       (uint32_t(payload[14]) << 8) | payload[15];
        mw_motion_gate_note_tile_seq(&m->motion.gate, seq);
    }
    // This is set even while the hand-over holds the picture: it records when the picture was in,
    // not when it was seen.
    if (r->first_picture_ms == 0 && show) {
        MW_OPV(r->ops.windows, pairing_card_picture_came);
        r->first_picture_ms = now;
    }
    if (mw_main_watch_gate(r)) mw_warmth_step(r);

    m->tile_packets++;
    if (held) {
        m->held_packets++;
        m->last_held_ms = now;
        r->handover_frames++;
        r->handover_last = now;
    }
    // Reached once per stream, because streaming_on sets stream_active. The first-picture steps
    // run before it, so the presenter is handed over by the time the status says the stream is
    // active.
    if (!held && !r->stream_active && r->first_picture_ms != 0) {
        mw_first_picture_steps(r);
        mw_progress_seen(&r->progress);
        streaming_on(r);
        MW_OPV(pres, schedule_plan, r->presenter);
        // With the first tile at 1000, the picture complete at 1040 and this packet at 1250, the
        // line reports 250 ms and 40 ms. The comparisons keep the unsigned subtractions from
        // wrapping, and without a first tile time both figures are 0.
        uint64_t since_first = m->first_tile_ms && now >= m->first_tile_ms ? now - m->first_tile_ms : 0;
        uint64_t picture_in = m->first_tile_ms && r->first_picture_ms >= m->first_tile_ms
                                  ? r->first_picture_ms - m->first_tile_ms
                                  : 0;
        fprintf(stderr, "[main] %s first picture after the hand-over's %llu ms (picture in at %llu ms)\n",
                mw_main_time_stamp(), static_cast<unsigned long long>(since_first),
                static_cast<unsigned long long>(picture_in));
    }
}

void on_motion(mw_media_roads *m, mw_receiver *r, uint8_t type, const uint8_t *payload,
               size_t len, uint64_t now) {
    // Parameters do not count as a picture packet, and they need only a ready road, not a running
    // decoder.
    if (type == MW_PKT_MOTION_PARAMS) {
        if (!m->motion_ready) {
            refresh_for_rejection(r);
            return;
        }
        mw_motion_road_params(&m->motion, payload, len);
        return;
    }
    note_media(m, r, now);
    // Motion pictures go into the tile presenter, so a tile session must already have started. Any
    // missing piece is answered by asking for a whole picture rather than by keeping the frame.
    if (!m->motion_ready || !m->motion.decoder || !r->presenter || !r->tile_session_started) {
        refresh_for_rejection(r);
        return;
    }
    mw_motion_frame frame{};
    // The parse only checks the frame; a non-null result is the reason it was refused. The road
    // below takes the raw payload.
    if (mw_motion_parse_frame(payload, len, &frame)) {
        refresh_for_rejection(r);
        return;
    }
    // The road keeps one pending frame, so the earlier one is finished, waiting if need be, before
    // this one is submitted.
    motion_finish(m, r, true);
    mw_motion_road_frame(&m->motion, payload, len, true);
}

// Whether a cursor state may still move the cursor: while the lane is live its samples lead,
// and a state only counts when its "s" is past the lane's last sequence.
bool cursor_state_newer(mw_media_roads *m, mw_receiver *r, const char *text, size_t len,
                        bool *lane_live) {
    *lane_live = mw_cursor_lane_live(r, wall_now(m));
    double s = 0;
    // A state without a sequence cannot be compared, so it counts as new, as does any state while
    // the lane is quiet.
    if (!*lane_live || !mw_json_get_number(text, len, "\"s\"", &s)) return true;
    // Converting a double outside the 32-bit range is undefined, so the range comes first. Written
    // this way round, the test also turns away NaN.
    if (!(s >= 0 && s <= 4294967295.0)) return false;
    return mw_cursor_lane_take_sequence(r, static_cast<uint32_t>(s));
}

// Over the tile picture: a timed sample drives the predictor; an untimed one too unless the
// lane leads; a state that is not newer changes only the visibility.
void cursor_to_presenter(mw_media_roads *m, mw_receiver *r, const char *text, size_t len, int x,
                         int y, int w, int h, bool visible) {
    const mw_presenter_ops *p = r->ops.presenter;
    void *pres = r->presenter;
    bool live = false;
    // Not newer implies that the lane is live, since a quiet lane makes each state count as newer.
    bool newer = cursor_state_newer(m, r, text, len, &live);
    int vis = visible ? 1 : 0;
    double buttons = -1, event_us = 0;
    // Timed needs both keys in range: buttons must fit a byte and eventUs must be above 0 and
    // below 2 to the 64th, so that the casts below are defined.
    bool timed = mw_json_get_number(text, len, "\"buttons\"", &buttons) && buttons >= 0 &&
                 buttons <= 255 && mw_json_get_number(text, len, "\"eventUs\"", &event_us) &&
                 event_us > 0 && event_us < 18446744073709551616.0;
    // Say the lane is live at sequence 40. A state with "s" 38 and the same visibility stops at
    // the return; if it hides the cursor, it skips the predictor but still reaches
    // show_mac_cursor. A newer untimed state also skips the predictor, because the lane's samples
    // drive it.
    if (newer && visible && timed) {
        MW_OPV(p, cursor_predictor_take, pres, 3, static_cast<uint64_t>(event_us),
               static_cast<uint8_t>(buttons), x, y, w, h);
    } else if (!newer && vis == m->presenter_visible) {
        return;
    } else if (!live) {
        MW_OPV(p, cursor_predictor_take, pres, 2, 0, 0, x, y, w, h);
    }
    MW_OPV(p, show_mac_cursor, pres, x, y, w, h, visible);
    m->presenter_visible = vis;
    if (newer && visible) {
        double t = 0;
        // A missing, infinite or NaN sample time goes into the trace as 0.
        if (!mw_json_get_number(text, len, "\"t\"", &t) || !std::isfinite(t)) t = 0;
        // The event time is traced in milliseconds, so 2500000 us becomes 2500.0, and an untimed
        // state gives 0.
        MW_OPV(p, trace_cursor, x, y, w, h, 't', t, timed ? event_us / 1000.0 : 0.0);
    }
}

// Cursor state: "x", "y", "width", "height", "visible", "type", "large", and "s", "t",
// "buttons", "eventUs".
void on_cursor_state(mw_media_roads *m, mw_receiver *r, const uint8_t *payload, size_t len,
                     uint64_t now) {
    (void)now;
    // The payload is not taken to end in a zero byte, so its length goes along with each key
    // lookup.
    const char *text = reinterpret_cast<const char *>(payload);
    double x = 0, y = 0, w = 0, h = 0, t = 0, type = 0;
    int visible = 0, large = 0;
    mw_json_get_number(text, len, "\"x\"", &x);
    mw_json_get_number(text, len, "\"y\"", &y);
    mw_json_get_number(text, len, "\"width\"", &w);
    mw_json_get_number(text, len, "\"height\"", &h);
    mw_json_get_number(text, len, "\"type\"", &type);
    mw_json_get_bool(text, len, "\"visible\"", &visible);
    mw_json_get_bool(text, len, "\"large\"", &large);
    // Kept even before a hardware cursor is on, because on_tiles applies the last size when the
    // tile session starts.
    m->cursor_large = r->cursor_large = large != 0;
    if (r->tile_session_started && r->presenter &&
        MW_OP(r->ops.presenter, hardware_cursor_on, false, r->presenter))
        MW_OPV(r->ops.display, cursor_set_large, m->cursor_large);
    // Screen points of the Mac: anything beyond a plausible screen is clamped, never trusted.
    auto clamp = [](double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; };
    // An x of 70000 becomes 65536; a width or height of 0 becomes 1, so the cursor has at least
    // one point each way.
    x = clamp(x, -65536, 65536);
    y = clamp(y, -65536, 65536);
    w = clamp(w, 1, 65536);
    h = clamp(h, 1, 65536);
    type = clamp(type, 0, 255);
    MW_OPV(r->ops.display, set_mac_cursor, r->display, static_cast<int>(x), static_cast<int>(y),
           static_cast<int>(w), static_cast<int>(h), visible != 0, static_cast<int>(type),
           large != 0);
    if (m->vtp) mw_vtp_set_cursor(m->vtp, x, y, w, h, visible);
    // Remembered whoever draws the cursor: while video has it, the presenter is not told of new
    // states, and cursor_to_tiles later restores the position from here.
    m->cursor_last[0] = static_cast<int>(x);
    m->cursor_last[1] = static_cast<int>(y);
    m->cursor_last[2] = static_cast<int>(w);
    m->cursor_last[3] = static_cast<int>(h);
    m->cursor_last_visible = visible != 0 ? 1 : 0;
    // Over the tile picture the Mac's cursor is this machine's own (hardware) cursor.
    if (r->presenter && r->tile_session_started && !m->cursor_with_video)
        cursor_to_presenter(m, r, text, len, static_cast<int>(x), static_cast<int>(y),
                            static_cast<int>(w), static_cast<int>(h), visible != 0);
    r->cursor_visible = visible != 0 ? 1 : 0;

    // The Mac's sample time gives the cursor's age; a clock far off (or a hostile value) is
    // not an age, so only 0..60 s count.
    if (mw_json_get_number(text, len, "\"t\"", &t) && t > 0) {
        // Both times are wall-clock milliseconds, so a sample from 10000 read at 10050 is 50000 us
        // old. A Mac clock running ahead gives a negative age, which is not counted.
        double age_us = (static_cast<double>(wall_now(m)) - t) * 1000.0;
        if (age_us >= 0 && age_us <= static_cast<double>(MW_CURSOR_AGE_MAX_US))
            add_us(&r->cursor_age, static_cast<int64_t>(age_us));
    }
}

// A refused image keeps the cursor shown before it.
void cursor_image(mw_receiver *r, const uint8_t *payload, size_t len) {
    if (r->presenter) MW_OPV(r->ops.presenter, take_cursor_image, r->presenter, payload, len);
}

// The latency worker: reads the stamps of the kept pictures in order.
void latency_run(mw_media_roads *m) {
    // The lock is held throughout except while a picture is being read.
    std::unique_lock<std::mutex> lock(m->latency_lock);
    for (;;) {
        m->latency_cv.wait(lock, [m] { return m->latency_stop || m->latency_count > 0; });
        if (m->latency_count == 0) return; // stopping with nothing left
        // The oldest picture leaves from the front and the rest move down one place: with A, B and
        // C queued, A is taken, B and C land in places 0 and 1, and the count drops to 2.
        mw_vframe *picture = m->latency_queue[0];
        int64_t at = m->latency_decode_ms[0];
        for (int i = 1; i < m->latency_count; i++) {
            m->latency_queue[i - 1] = m->latency_queue[i];
            m->latency_decode_ms[i - 1] = m->latency_decode_ms[i];
        }
        m->latency_count--;
        // mw_media_latency_sample takes this same lock, which is not recursive, so holding it here
        // would deadlock. Letting go also keeps the decoder's callback from waiting on a read. The
        // call releases the picture.
        lock.unlock();
        mw_media_latency_sample(m, picture, at);
        lock.lock();
    }
}

// Media members of the core's neighbour table.
void media_vtd_reset(mw_receiver *r) {
    if (mw_media_roads *m = roads(r)) {
        mw_vtd_reset(m->vtd);
        mw_dec_reset(m->dec);
    }
}
void media_vtp_set_visible(mw_receiver *r, bool on) {
    if (mw_media_roads *m = roads(r)) mw_vtp_set_visible(m->vtp, on ? 1 : 0);
}
void media_motion_reset(mw_receiver *r) {
    mw_media_roads *m = roads(r);
    if (m && m->motion_ready) mw_motion_road_session_end(&m->motion);
}
void media_audio_close_idle(mw_receiver *r) {
    mw_media_roads *m = roads(r);
    if (m && m->sound) mw_audio_close_idle(m->sound.get());
}
// Without sound the outputs are left untouched, so the caller has to give them their starting
// values.
void media_audio_take_level(mw_receiver *r, double *sum, uint64_t *count, uint32_t counters[4]) {
    mw_media_roads *m = roads(r);
    if (m && m->sound) mw_sound_take_level(m->sound.get(), sum, count, counters);
}
mw_stats_acc stats_of(const mw_latency_acc &a) {
    return mw_stats_acc{a.count, static_cast<double>(a.total), static_cast<double>(a.largest)};
}

// The latency probe's figures for the interval, cleared. A picture is shown in the same
// callback that decoded it, so its decode time is also the time it reached the window: the
// decode and present latencies are the same samples.
void take_probe_stats(mw_media_roads *m, mw_receiver *r, mw_video_stats *out) {
    // Reported even with the probe off, which is when the remaining probe fields are left as the
    // caller set them.
    out->probe_on = m->latency_probe;
    if (!m->latency_probe) return;
    mw_latency_acc sampled{};
    {
        // The sums are copied and cleared under one lock, so a sample falls into exactly one
        // interval. This lock is let go before the next is taken; mw_media_latency_sample does not
        // nest the two either.
        std::lock_guard<std::mutex> lock(r->latency_lock);
        sampled = r->latency[0];
        r->latency[0] = mw_latency_acc{};
    }
    std::lock_guard<std::mutex> lock(m->latency_lock);
    out->lat_dec = out->lat_pres = stats_of(sampled);
    out->probe_lock = stats_of(m->latency_read);
    // Read counts pictures whose stamp was found. Missed adds those without a stamp to those
    // turned away by a full or stopping queue.
    out->probe_read = sampled.count;
    out->probe_missed = static_cast<uint32_t>(m->latency_no_stamp + m->latency_missed);
    m->latency_read = mw_latency_acc{};
    m->latency_no_stamp = 0;
    m->latency_missed = 0;
}

void media_take_video_stats(mw_receiver *r, mw_video_stats *out) {
    mw_media_roads *m = roads(r);
    if (!m || !out) return;
    mw_vtd_stats s{};
    // The same choice as in on_video, so the figures come from the decoder that was given the
    // packets.
    if (m->vtd)
        mw_vtd_take_stats(m->vtd, &s);
    else
        mw_dec_take_stats(m->dec, &s);
    out->decoded = s.decoded;
    out->errors = s.errors;
    out->decode = mw_stats_acc{s.latency_samples, static_cast<double>(s.latency_sum),
                               static_cast<double>(s.latency_max)};
    out->submit = mw_stats_acc{s.submit_samples, static_cast<double>(s.submit_sum),
                               static_cast<double>(s.submit_max)};
    mw_vtp_stats p{};
    // Without a presenter p stays zeroed, and the interval reports no shown pictures.
    if (m->vtp) mw_vtp_take_stats(m->vtp, &p);
    out->presented = p.shown;
    out->present = mw_stats_acc{p.show_samples, static_cast<double>(p.show_sum_us),
                                static_cast<double>(p.show_max_us)};
    take_probe_stats(m, r, out);
    mw_picture_arrival_take_stats(&m->arrival, out);
}

// Collects without waiting, unlike the packet paths, so a frame that is still decoding does not
// stall the caller.
bool motion_flush(mw_receiver *r) {
    mw_media_roads *m = roads(r);
    return m && motion_finish(m, r, false);
}

} // namespace

// Owns the picture it is given: each path either releases it or passes it on to the presenter.
// Runs from the decoder's side, so what it shares with the main loop is held in atomics.
void mw_media_video_frame_decoded(mw_vframe *picture, int64_t, void *user) {
    auto *m = static_cast<mw_media_roads *>(user);
    if (!m) {
        mw_vframe_release(picture);
        return;
    }
    // The extra reference is taken before the hand-over, because the picture may be gone once the
    // presenter has it. The counter samples one picture in four: the 1st, 5th, 9th and so on.
    mw_vframe *kept = nullptr;
    if (m->latency_probe && m->latency_counter.fetch_add(1) % 4 == 0)
        kept = mw_vframe_retain(picture);
    // This picture's own place in the count, starting at 1. If the wait began at 120 decoded
    // pictures, number 120 is shown plainly and 121 is the first shown under the awaited identity.
    const uint64_t number = m->decoded.fetch_add(1) + 1;
    const uint64_t awaited = m->awaited_identity.load();
    if (!m->vtp)
        mw_vframe_release(picture);
    else if (awaited != 0 && number > m->decoded_at_await.load())
        mw_vtp_show_identified(m->vtp, picture, awaited);
    else
        mw_vtp_show(m->vtp, picture);
    m->shown.fetch_add(1);
    // The offer takes over the kept reference, whether or not the queue has room.
    if (kept) mw_media_latency_offer(m, kept, wall_now(m));
}

// Takes ownership in both cases: true leaves the picture in the queue for the worker, false means
// it has already been released.
bool mw_media_latency_offer(mw_media_roads *m, mw_vframe *picture, int64_t decode_wall_ms) {
    {
        std::lock_guard<std::mutex> lock(m->latency_lock);
        if (m->latency_count < MW_LATENCY_QUEUE_MAX && !m->latency_stop) {
            m->latency_queue[m->latency_count] = picture;
            m->latency_decode_ms[m->latency_count] = decode_wall_ms;
            m->latency_count++;
            m->latency_cv.notify_one();
            return true;
        }
        // Counts a full queue and a stopping worker alike. The picture is dropped rather than
        // waited for, so the decoder's callback is not held up.
        m->latency_missed++;
    }
    mw_vframe_release(picture);
    return false;
}

// Releases the picture on each path, right after the stamp is read, so a decoder buffer is not
// kept during the bookkeeping.
void mw_media_latency_sample(mw_media_roads *m, mw_vframe *picture, int64_t decode_wall_ms) {
    int64_t start = mw_perf_now_us();
    size_t pitch = 0;
    const uint8_t *luma = mw_vframe_plane(picture, 0, &pitch);
    uint64_t stamp = 0;
    int rc = luma ? mw_latency_read_stamp(luma, pitch, mw_vframe_width(picture),
                                          mw_vframe_height(picture), &stamp)
                  : -1;
    // Measured before the release, so the figure covers finding the plane and reading the stamp
    // only.
    int64_t took = mw_perf_now_us() - start;
    mw_vframe_release(picture);
    {
        std::lock_guard<std::mutex> lock(m->latency_lock);
        // The reading time counts even when no stamp was found, and a negative difference counts
        // as 0.
        add_us(&m->latency_read, took > 0 ? took : 0);
        if (rc != 0) {
            m->latency_no_stamp++;
            return;
        }
    }
    int64_t captured = mw_latency_unwrap_ms(stamp, decode_wall_ms);
    if (!m->r) return;
    // Taken only after latency_lock was let go in the block above. A picture captured at 5000 ms
    // and decoded at 5042 ms adds 42000 us.
    std::lock_guard<std::mutex> lock(m->r->latency_lock);
    add_us(&m->r->latency[0], (decode_wall_ms - captured) * 1000);
}

// One clock reading serves the picture and tile handlers, so the marks they set for a packet
// agree. Unknown types are ignored.
void mw_media_packet(mw_receiver *r, uint8_t type, const uint8_t *payload, size_t len) {
    mw_media_roads *m = roads(r);
    if (!m) return;
    uint64_t now = mw_receiver_now_ms(r);
    switch (type) {
    case MW_PKT_VIDEO_PARAMS:
    case MW_PKT_VIDEO_FRAME:
        on_video(m, r, type, payload, len, now);
        return;
    case MW_PKT_STREAM_FORMAT:
        // Sealed sessions end at a sealed raw picture, so only an unsealed road brings one.
        video_seen(m, r);
        note_media(m, r, now);
        mw_main_take_raw_frame(r, payload, len);
        return;
    case MW_PKT_AUDIO_S16:
    case MW_PKT_AUDIO_F32:
        on_sound(m, r, type, payload, len);
        return;
    case MW_PKT_TILES:
        on_tiles(m, r, payload, len, now);
        return;
    case MW_PKT_CURSOR_IMAGE:
        cursor_image(r, payload, len);
        return;
    case MW_PKT_MOTION_FRAME:
    case MW_PKT_MOTION_PARAMS:
        on_motion(m, r, type, payload, len, now);
        return;
    case MW_PKT_CURSOR_STATE:
        on_cursor_state(m, r, payload, len, now);
        return;
    default:
        return;
    }
}

bool mw_media_video_can_await(mw_receiver *r) {
    mw_media_roads *m = roads(r);
    return m && m->vtp;
}

// Makes pictures decoded from now on show under this identity. The steps must keep their order:
// let running decodes finish, mark the count, prepare the presenter, then publish the identity.
void mw_media_video_await(mw_receiver *r, uint64_t identity) {
    mw_media_roads *m = roads(r);
    if (!m || !m->vtp) return;
    // Pictures already on their way belong to before the wait.
    if (m->vtd) mw_vtd_wait_frames(m->vtd);
    // The mark is stored before the identity, so a callback that sees the new identity also
    // compares against the new mark.
    m->decoded_at_await.store(m->decoded.load());
    mw_vtp_handover_expect(m->vtp, identity);
    m->awaited_identity.store(identity);
}

void mw_media_video_await_clear(mw_receiver *r) {
    mw_media_roads *m = roads(r);
    if (!m || !m->vtp) return;
    // The identity goes first, so pictures decoded from here on are shown plainly and do not reach
    // the presenter as awaited ones while it resets.
    m->awaited_identity.store(0);
    mw_vtp_handover_reset(m->vtp);
}

// Ends only the marking of new pictures; unlike the clear above, it leaves the presenter's
// hand-over state alone.
void mw_media_video_await_done(mw_receiver *r) {
    if (mw_media_roads *m = roads(r)) m->awaited_identity.store(0);
}

int mw_media_video_on_first(mw_receiver *r, uint64_t identity, void (*callback)(void *, uint64_t),
                            void *user) {
    mw_media_roads *m = roads(r);
    // 0 stands for no wait, so it is refused along with any identity other than the one now
    // awaited.
    if (!m || !m->vtp || identity == 0 || m->awaited_identity.load() != identity) return -1;
    return mw_vtp_on_first_frame(m->vtp, identity, callback, user);
}

// Main-loop side of the decoder's callback: it compares the atomic count with what was already
// handled and returns true when new pictures came.
bool mw_media_video_step(mw_receiver *r) {
    mw_media_roads *m = roads(r);
    // Polled ahead of the early returns, so a hand-over's first picture is noticed even with no
    // session socket open or no newly counted picture.
    if (m && m->vtp) mw_vtp_poll_first_frame(m->vtp); // a hand-over's first picture came
    if (!m || !m->vtd || r->sock < 0) return false;
    // Read once, so a picture decoded while this step runs is left for the next one. With 10
    // counted and 13 decoded, 3 are added to frames_drawn and counted becomes 13.
    uint64_t decoded = m->decoded.load();
    if (decoded == m->counted) return false;
    if (r->tile_session_started) cursor_to_video(m, r);
    // While the way in holds, the stream stays inactive, and the question is asked again only when
    // another picture has been decoded.
    if (!r->stream_active && !mw_way_in_holds(r)) {
        streaming_on(r);
        // Tiles may have brought the first picture already; its time is then kept and the pairing
        // card is not told twice.
        if (r->first_picture_ms == 0) {
            r->first_picture_ms = mw_receiver_now_ms(r);
            MW_OPV(r->ops.windows, pairing_card_picture_came);
            mw_progress_seen(&r->progress);
            fprintf(stderr, "[main] %s first video picture\n", mw_main_time_stamp());
        }
    }
    // Also when tiles put the stream on the window first: video that follows them on the same
    // connection would otherwise land on a hidden presenter and never show.
    if (r->stream_active) {
        mw_vtp_set_visible(m->vtp, 1);
        r->video_on = true;
    }
    r->frames_drawn += decoded - m->counted;
    m->counted = decoded;
    return true;
}

// Prepares the counters and marks for another session. The decoders are not touched here; their
// resets are separate entries in the table filled by mw_media_roads_fill_ops.
void mw_media_session_reset(mw_receiver *r) {
    mw_media_roads *m = roads(r);
    if (!m) return;
    m->media_packets = 0;
    m->last_media_ms.store(0);
    m->video_seen = false;
    m->first_tile_ms = 0;
    m->tile_packets = m->held_packets = m->last_held_ms = 0;
    // Caught up rather than zeroed, because the decoder's count runs on across sessions. Otherwise
    // pictures of the last session would be taken for new ones.
    m->counted = m->decoded.load();
    // -1 means unknown for both marks: no state has been shown yet, and there is none to restore.
    m->presenter_visible = -1;
    m->cursor_last_visible = -1;
    m->cursor_with_video = false;
    mw_cursor_lane_video_owns(r, false);
    mw_cursor_lane_admit_samples(r, false);
    // Back at 0, so on_tiles checks packets again until a whole picture has come in.
    r->first_picture_ms = 0;
    r->tile_path = false;
    r->video_on = false;
}

void mw_first_picture_steps(mw_receiver *r) {
    const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
    MW_OPV(pres, window_update, r->presenter, true);
    // Applied between the window update and the hand-over, so the settings are in place before the
    // presenter shows the first picture. The flag is cleared so that it happens once.
    if (r->arrival_reapply) {
        mw_arrival_apply(r, r->mac_night);
        r->arrival_reapply = false;
    }
    MW_OPV(pres, hand_over_first_picture, r->presenter);
    // The presenter's hardware cursor takes over from the window's drawn one (given back at the
    // session's end).
    if (MW_OP(pres, hardware_cursor_on, false, r->presenter))
        MW_OPV(r->ops.display, hardware_cursor_used, r->display, true);
}

// Returns false only when the fallback decoder cannot be made. Missing video or motion support is
// not an error: the other roads still run.
bool mw_media_roads_start(mw_media_roads *m, mw_receiver *r, void *display,
                          const mw_media_window *window) {
    m->r = r;
    r->media = m;
    m->dec = mw_dec_create(mw_media_video_frame_decoded, m);
    if (!m->dec) return false;

    // Video: the decoder and the presenter on the window; without either, video cannot show.
    if (exactly("MW_RECEIVER_DECODER", "ffmpeg"))
        fprintf(stderr, "[main] MW_RECEIVER_DECODER=ffmpeg ignored: the libavcodec decoder "
                        "always runs\n");
    m->vtd = mw_vtd_new(mw_media_video_frame_decoded, m);
    // A window gets an attached presenter; with only a layer, the presenter is created on that
    // layer instead. With neither, vtp stays null.
    if (m->vtd && window && window->window) m->vtp = mw_vtp_attach(window->window);
    if (m->vtd && window && !window->window && window->layer)
        m->vtp = mw_vtp_create(window->layer, 1);
    if (m->vtd && m->vtp) {
        m->display = display;
        // Kept only for a real window, so that the stop knows whether there is a layer to take
        // back.
        m->attach_layer = window->window ? window->attach_layer : nullptr;
        if (m->attach_layer) m->attach_layer(display, mw_vtp_layer(m->vtp), mw_vtp_wake_event());
        fprintf(stderr, "[main] decoder = %s\n", "libavcodec (software, pictures shown by reference)");
    } else {
        // A decoder without a presenter could not show anything, so both go. The null vtd then
        // sends video packets to m->dec.
        mw_vtd_free(m->vtd);
        m->vtd = nullptr;
        mw_vtp_free(m->vtp);
        m->vtp = nullptr;
        fprintf(stderr, "[main] no video presenter on this window: video-codec sessions can't "
                        "show (tiles are unaffected)\n");
        fprintf(stderr, "[main] decoder = %s\n", "none");
    }
    m->latency_probe = exactly("MW_RECEIVER_LATENCY_PROBE", "1");
    mw_picture_arrival_init(&m->arrival, m->latency_probe);
    r->arrival = &m->arrival;
    r->jitter = &m->arrival.jitter;
    // The worker exists only with the probe on and a video decoder running, which is why the stop
    // checks that it can be joined.
    if (m->latency_probe && m->vtd) {
        m->latency_stop = false;
        m->latency_worker = std::thread(latency_run, m);
    }

    // Sound.
    m->audio_stats = std::make_unique<mw_audio_stats>();
    mw_audio_stats_init(m->audio_stats.get());
    m->sound = std::make_unique<mw_sound>();
    mw_sound_init(m->sound.get(), m->audio_stats.get());
    r->audio_stats = m->audio_stats.get();

    // Motion video runs only beside a tile presenter that takes its pictures.
    m->motion_ready = mw_motion_road_init(&m->motion, &kMotionCore, r, nullptr, false) == 0;
    m->motion.sync = mw_motion_sync_wanted();

    // Installed last, so no packet or loop step arrives before the pieces it uses exist.
    r->hooks.media_packet = mw_media_packet;
    r->hooks.media_session_reset = mw_media_session_reset;
    r->hooks.motion_flush = motion_flush;
    r->hooks.video_step = mw_media_video_step;
    r->hooks.first_picture_steps = mw_first_picture_steps; // the hand-over's release too
    return true;
}

// Needs a presenter with a device that takes motion frames. With MW_MOTION_VIDEO unset, hardware
// HEVC decides; "0" turns motion off even with hardware; "1" turns it on without hardware.
bool mw_media_roads_motion_start(mw_media_roads *m, mw_receiver *r) {
    const char *want = getenv("MW_MOTION_VIDEO");
    const bool off = want && strcmp(want, "0") == 0;
    const bool asked = want && strcmp(want, "1") == 0;
    const bool hardware = MW_OP(r->ops.media, dec_hevc_hardware, false);
    void *device = r->presenter ? MW_OP(r->ops.presenter, motion_device, nullptr, r->presenter)
                                : nullptr;
    bool on = m->motion_ready && device && !off && (hardware || asked) && r->ops.presenter &&
              r->ops.presenter->take_motion_frame;
    if (on) {
        // Freeing and starting the road anew would lose the sync choice, so it is carried across.
        const bool sync = m->motion.sync;
        mw_motion_road_free(&m->motion);
        on = mw_motion_road_init(&m->motion, &kMotionCore, r,
                                 static_cast<mw_gpu_device *>(device), true) == 0;
        m->motion.sync = sync;
    }
    r->motion_decoder = on;
    // Without hardware HEVC the software decoder stands in only when asked for: it costs a
    // processor where the hardware costs nothing.
    fprintf(stderr, "[main] motion video %s\n",
            !on ? "off" : hardware ? "on (hardware HEVC)" : "on (software HEVC, MW_MOTION_VIDEO=1)");
    return on;
}

// Puts back a road without a device instead of leaving none. Later motion frames then find no
// decoder and are answered with a request for a whole picture.
void mw_media_roads_motion_stop(mw_media_roads *m) {
    if (!m->motion_ready || !m->motion.decoder) return;
    const bool sync = m->motion.sync;
    mw_motion_road_free(&m->motion);
    mw_motion_road_init(&m->motion, &kMotionCore, m->r, nullptr, false);
    m->motion.sync = sync;
    if (m->r) m->r->motion_decoder = false;
}

bool mw_motion_sync_wanted() {
    const char *v = getenv("MW_MOTION_SYNC");
    // Only the first character counts, so "10" works too. Any other value falls through to the
    // marker, so "0" does not override a marker that is present.
    if (v && v[0] == '1') return true;
    return mw_cfg_support_marker(getenv("HOME"), "motion-sync");
}

// 1 on, 0 off, -1 when no media is attached.
int mw_media_roads_motion_sync(const mw_receiver *r) {
    const auto *m = r ? static_cast<const mw_media_roads *>(r->media) : nullptr;
    return m ? (m->motion.sync ? 1 : 0) : -1;
}

void mw_media_roads_set_motion_sync(mw_receiver *r, bool on) {
    if (mw_media_roads *m = roads(r)) m->motion.sync = on;
}

// In sync mode a pending frame is not reported, so this is true only when a decode was left to be
// collected later.
bool mw_media_roads_motion_in_flight(const mw_receiver *r) {
    const auto *m = r ? static_cast<const mw_media_roads *>(r->media) : nullptr;
    return m && !m->motion.sync && m->motion.pending.active;
}

mw_picture_layer *mw_media_roads_layer(mw_media_roads *m) {
    return m && m->vtp ? mw_vtp_layer(m->vtp) : nullptr;
}

// Fills only the six members handled here and leaves the rest of the table as it was.
void mw_media_roads_fill_ops(mw_media_ops *ops) {
    ops->vtd_reset = media_vtd_reset;
    ops->vtp_set_visible = media_vtp_set_visible;
    ops->motion_reset = media_motion_reset;
    ops->audio_close_idle = media_audio_close_idle;
    ops->audio_take_level = media_audio_take_level;
    ops->take_video_stats = media_take_video_stats;
}

// Order matters: first the latency worker, then the decoders that feed the presenter, then the
// presenter, and the receiver's pointers last.
void mw_media_roads_stop(mw_media_roads *m) {
    {
        std::lock_guard<std::mutex> lock(m->latency_lock);
        // Set under the lock, so any offer after this is refused and its picture released; nothing
        // can enter the queue once it is emptied.
        m->latency_stop = true;
        // What is still queued is released unread: nobody waits for those samples now.
        for (int i = 0; i < m->latency_count; i++)
            mw_vframe_release(m->latency_queue[i]);
        m->latency_count = 0;
    }
    m->latency_cv.notify_all();
    // Joined outside the lock, because the worker has to take it again to see the stop and leave.
    if (m->latency_worker.joinable()) m->latency_worker.join();
    // The decoders deliver what is in flight before they go; the presenter outlives them.
    mw_vtd_free(m->vtd);
    m->vtd = nullptr;
    mw_dec_free(m->dec);
    m->dec = nullptr;
    if (m->motion_ready) mw_motion_road_free(&m->motion);
    m->motion_ready = false;
    // The window lets go of the layer before the layer goes.
    if (m->vtp && m->attach_layer) m->attach_layer(m->display, nullptr, 0);
    mw_vtp_free(m->vtp);
    m->vtp = nullptr;
    if (m->sound) mw_audio_close_idle(m->sound.get());
    if (m->r) {
        // The shared pointers are cleared only if they still point into this object, so those
        // another owner has set stay as they are.
        if (m->r->media == m) m->r->media = nullptr;
        if (m->r->audio_stats == m->audio_stats.get()) m->r->audio_stats = nullptr;
        if (m->r->arrival == &m->arrival) m->r->arrival = nullptr;
        if (m->r->jitter == &m->arrival.jitter) m->r->jitter = nullptr;
        m->r->hooks.media_packet = nullptr;
        m->r->hooks.media_session_reset = nullptr;
        m->r->hooks.motion_flush = nullptr;
        m->r->hooks.video_step = nullptr;
        m->r->hooks.first_picture_steps = nullptr;
    }
}
