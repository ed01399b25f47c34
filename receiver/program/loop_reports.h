// What the main loop tells the Mac without being asked: the light report (0x38), the volume
// state (0x4A), the receiver's condition (0x49), the frame statistics (0x39) and the ready
// answer with the pair probe's replies (0x41). Each keeps what it last sent and sends again only
// on a change; a send that cannot go out leaves the cache alone, so a later pass tries again.
// Main thread only.
#pragma once

#include "receiver/session/receiver.h"

#include <cstddef>
#include <cstdint>

// Sends one typed packet: 0 sent, positive not now, negative failed (mw_main_send_typed).
using mw_report_send_fn = int (*)(mw_receiver *r, uint8_t type, const void *payload, size_t len);
// The next pair-probe reply, as JSON; its length or 0 (mw_pair_probe_take_reply).
using mw_report_probe_reply_fn = size_t (*)(char *buf, size_t size);

// The parts of the light report. Brightness and strength compare in hundredths.
struct mw_light_facts {
    bool night_shift, true_tone, pink_edges, auto_brightness;
    char pink_profile[34];
    double brightness, strength;
};

struct mw_reports {
    mw_report_send_fn send = nullptr;               // null: mw_main_send_typed
    mw_report_probe_reply_fn probe_reply = nullptr; // null: no pair probe

    bool light_sent = false;
    mw_light_facts light_last{};

    bool volume_sent = false;
    uint32_t volume_last = 0; // the four bytes, big-endian
    uint64_t volume_mark = 0;
    bool volume_tried = false;

    bool condition_wanted = false;
    bool condition_sent = false;
    uint8_t condition_last = 0;
    uint64_t condition_retry_at = 0;

    uint64_t stats_mark = 0;

    bool ready_sent = false;
    const char *ready_reason = nullptr; // the last reason logged
    bool control_fail_logged = false;
    char reply[1024] = {}; // a probe reply waiting to go out
    size_t reply_len = 0;
};

// The light report's text; its length, 0 when it does not fit.
size_t mw_light_report_text(const mw_light_facts *f, char *out, size_t size);
// The parts as they are now (the Night Shift and True Tone clients, the pink edges, the
// ambient-light compensation, the panel or the Mac's level).
void mw_light_facts_read(mw_receiver *r, mw_light_facts *out);
// Whether two reports differ (the levels by at least a rounded hundredth).
bool mw_light_facts_differ(const mw_light_facts *a, const mw_light_facts *b);

// The frame statistics' text; its length, 0 when it does not fit.
size_t mw_frame_stats_text(const mw_tile_present_stats *s, char *out, size_t size);
// The volume state's four bytes: 1, muted, round(min(volume, 1) * 65535) big-endian.
void mw_volume_report_bytes(double volume, bool muted, uint8_t out[4]);

// The steps of a pass. The light report runs on the loop's 500 ms period.
void mw_report_light(mw_receiver *r, mw_reports *s);
void mw_report_volume(mw_receiver *r, mw_reports *s, uint64_t now_ms);
void mw_report_condition(mw_receiver *r, mw_reports *s, uint64_t now_ms);
void mw_report_frame_stats(mw_receiver *r, mw_reports *s, uint64_t now_ms, bool watching);
void mw_report_ready(mw_receiver *r, mw_reports *s);
// The iMac's disks (0x57) and camera state (0x58), each when the Mac asked for it in a live
// session and its generation moved since the last one sent.
void mw_report_disks(mw_receiver *r, mw_reports *s);
void mw_report_camera(mw_receiver *r, mw_reports *s);
// Forgets what was sent (no session socket: the next Mac hears everything afresh).
void mw_reports_forget(mw_reports *s);
