/*
 * Puts the receiver back to its idle state when a connection ends, and fills the texts of the
 * ready screen. The end routine has two parts: a few steps run on each call, then mw_progress_end
 * decides whether the full teardown follows. That teardown stops the socket's reader before the
 * socket is closed, reads old state before resetting it, and shows the ready texts once the
 * session's own state is gone. The socket, volume fields and outbox are shared with other threads
 * and change only under the send lock here.
 */
#include "receiver/session/session_end.h"

#include "receiver/base/audio_stats.h"
#include "receiver/base/host_name.h"
#include "receiver/base/lang.h"

#include "receiver/base/time_stamp.h"
#include "receiver/link/reader_thread.h"
#include "receiver/link/relay_session.h"
#include "receiver/session/blanking.h"
#include "receiver/session/pair_handlers.h"
#include "receiver/session/supervision_rules.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void copy_text(char *dst, size_t size, const char *src) {
    snprintf(dst, size, "%s", src);
}

// The "[audio]" line's period starts again with the next session's first sound packet.
void clear_sound_window(mw_audio_stats *stats) {
    // The counters are cleared together under the stats lock, so another holder of that lock sees
    // either the old window or the new one, not a mixture.
    if (!stats) return;
    mw_audio_stats_lock(stats);
    stats->period_start_ms = 0;
    stats->last_line_ms = 0;
    stats->packets_received = 0;
    stats->frames_played = 0;
    stats->underruns = 0;
    stats->level = mw_audio_level{};
    mw_audio_stats_unlock(stats);
}

} // namespace

// The network and host lines are rewritten only when no address is known; otherwise those set by
// mw_idle_link_upkeep stay. The hook comes last and so sees the finished texts.
void mw_ready_texts(mw_receiver *r) {
    copy_text(r->status_key, sizeof r->status_key, "receiver.status.waiting_for_sender");
    r->ready_sender_key = "receiver.status.waiting";
    r->ready_mode_key = "receiver.mode.default";
    bool any = false;
    // A slot whose first byte is zero holds no address.
    for (const auto &a : r->addresses)
        any = any || a[0];
    if (!any) {
        // The host line names the address too: without one it shows the host alone.
        copy_text(r->network_text, sizeof r->network_text,
                  mw_lang_tr("receiver.network.not_detected"));
        mw_status_host_name(r->host_line, sizeof r->host_line, nullptr, false);
    }
    MW_OPV(&r->hooks, ready_texts, r);
}

void mw_session_end(mw_receiver *r) {
    const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
    const mw_input_ops *in = r->ops.input;
    const mw_windows_ops *win = r->ops.windows;
    const mw_display_ops *disp = r->ops.display;
    const mw_media_ops *media = r->ops.media;
    void *p = r->presenter;
    // 1. to 3. What runs even when no connection was accepted.
    MW_OPV(in, trackpad_follows_picture_stopped);
    r->condition_wanted = false;
    r->condition_request.store(0);
    // The generation moves on even when this call returns early below, so a number read before the
    // end no longer matches.
    r->condition_generation.fetch_add(1);
    r->condition_result.store(0);
    MW_OPV(win, step_aside_end, r);
    MW_OPV(win, show_on_imac_reset);
    if (r->relay) mw_relay_stop(r->relay);
    // 4.
    if (!mw_progress_end(&r->progress)) return;
    // 5.
    if (r->reader) {
        // The reader was created on this socket, so it goes before the close in step 10;
        // afterwards the descriptor's number may belong to something else.
        mw_net_reader_free(r->reader);
        r->reader = nullptr;
    }
    MW_OPV(disp, cursor_scale_restore_at_exit);
    r->cursor_large = false;
    mw_session_reset(&r->session);
    memset(r->pair_code, 0, sizeof r->pair_code);
    // 6.
    MW_OPV(pres, warmth_cancel, p);
    MW_OPV(&r->hooks, light_session_end, r);
    // 7.
    MW_OPV(&r->hooks, input_walk_stop, r);
    // 8.
    r->clock_offset = mw_clock_offset{};
    MW_OPV(pres, take_clock_offset, p, &r->clock_offset);
    MW_OPV(pres, cursor_set_smoothing, p, 0);
    // 9.
    r->permission_bits = 0;
    MW_OPV(disp, set_show_on_imac, r->display, false);
    MW_OPV(pres, set_system_cursor, p, false);
    // 10. Closed under the send lock, so the clipboard worker never writes to a reused socket.
    pthread_mutex_lock(&r->send_lock);
    if (r->sock >= 0) close(r->sock);
    r->sock = -1;
    // These are cleared in the same lock hold as the socket, so nobody holding the lock finds a
    // closed socket beside the old session's queued messages.
    r->audio_volume_session = false;
    r->last_volume_sent = -1;
    r->last_volume_received = -1;
    r->volume_state = mw_volume_state{};
    r->mac_input_gain = 0;
    r->mac_local_pointer = -1;
    mw_outbox_clear(&r->outbox);
    pthread_mutex_unlock(&r->send_lock);
    // 11.
    MW_OPV(in, watch_end, r->input);
    // 12.
    bool stays_dark = false;
    // This reads mac_sleep.asleep and so must come before the reset in step 13. Without
    // keep_unlocked the timer is not asked at all and the iMac is restored.
    if (r->keep_unlocked && mw_blank_timer_carry(&r->blank_timer, mw_receiver_now_ms(r),
                                                 r->mac_sleep.asleep, r->blank.blanked)) {
        stays_dark = true;
        fprintf(stderr, "[main] %s session ended while the Mac's screens sleep: iMac stays dark\n",
                mw_main_time_stamp());
    }
    if (!stays_dark) mw_imac_restore_for(r, "session ended");
    // 13.
    mw_main_mac_sleep_reset(&r->mac_sleep);
    // 14.
    r->session_live = false;
    MW_OPV(in, end_watch_lease, r->input);
    MW_OPV(in, visit_init, r->input);
    r->visits_allowed = false;
    MW_OPV(in, set_visit_active, r->input, false);
    // 15.
    if (!r->permission_bits) MW_OPV(pres, set_system_cursor, p, false);
    // 16.
    bool relay_was_active = mw_prompt_relay_active(&r->prompt_relay);
    mw_prompt_relay_reset(&r->prompt_relay, false);
    if (relay_was_active) MW_OPV(in, release_held, r->input);
    MW_OPV(in, set_relay_active, r->input, false);
    MW_OPV(&r->hooks, local_input_watch, r, false);
    // 17.
    r->disks_on = false;
    r->camera_on = false;
    MW_OPV(in, disks_census_enable, false);
    MW_OPV(in, camera_status_enable, false);
    // 18.
    MW_OPV(win, over_picture_dismiss_alert);
    // 19.
    r->stream_active = false;
    r->broken.store(0);
    r->phase = 0;
    r->first_picture_ms = 0;
    r->first_tile_ms_set = false;
    // 20.
    MW_OPV(&r->hooks, probe_reset, r);
    MW_OPV(pres, clear_presented, p);
    // 21.
    r->handover_held = false;
    r->handover_first_held_ms = 0;
    r->handover_frames = 0;
    r->handover_last = 0;
    r->sender_name[0] = 0;
    copy_text(r->control_mode, sizeof r->control_mode, "off");
    // 22.
    MW_OPV(in, release_held, r->input);
    MW_OPV(&r->hooks, clipboard_session_end, r);
    // 23.
    if (!r->keep_unlocked) MW_OPV(disp, allow_sleep, r->display);
    // 24.
    MW_OPV(&r->hooks, input_capture_apply, r);
    // 25.
    MW_OPV(disp, set_streaming, r->display, false);
    MW_OPV(disp, clear_mac_cursor, r->display);
    // 26.
    mw_ready_texts(r);
    // 27. (the clipboard's sending state went with step 22's hook)
    // 28.
    mw_net_rxbuf_free(&r->rx);
    mw_net_rxbuf_init(&r->rx, mw_main_session_packet_cb, r);
    // 29.
    MW_OPV(media, vtd_reset, r);
    MW_OPV(media, vtp_set_visible, r, false);
    MW_OPV(media, motion_reset, r);
    r->lane_peer = 0;
    // 30.
    if (r->tile_session_started) {
        if (r->apply_settings_end) {
            MW_OPV(pres, set_arrival, p, false, 0);
            r->arrival_reapply = true;
        }
        MW_OPV(pres, window_update, p, false);
        MW_OPV(disp, hardware_cursor_used, r->display, false);
        r->tile_session_started = false;
    }
    r->apply_settings_end = false;
    // 31.
    MW_OPV(media, audio_close_idle, r);
    clear_sound_window(r->audio_stats);
    r->fullscreen = mw_fullscreen_retry{};
    r->forwarding_blocked = false;
    // 32.
    uint64_t now = mw_receiver_now_ms(r);
    mw_aside_hold_off(&r->aside, now);
    r->session_end_ms = now;
    r->session_ended = true;
    // 33.
    fprintf(stderr, "[main] %s client disconnected\n", mw_main_time_stamp());
}
