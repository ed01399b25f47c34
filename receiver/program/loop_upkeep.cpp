/*
 * Rereads four settings on each tick and acts on what it finds. The steps share one mw_loop_upkeep
 * that remembers what was last seen or logged, so a switch that stays put is not announced again.
 * The socket-wait answer goes back to the loop through the caller's pointer, motion sync is pushed
 * to the media roads, and the two marker files start their work from here.
 */
#include "receiver/program/loop_upkeep.h"

#include "receiver/base/audio_state.h"
#include "receiver/base/clocks.h"
#include "receiver/base/leak_census.h"
#include "receiver/base/neighbour_ops.h"
#include "receiver/base/switches.h"
#include "receiver/base/time_stamp.h"
#include "receiver/program/media_roads.h"
#include "shared/support_paths.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint64_t kSilenceMs = 2999;
constexpr uint64_t kCensusEveryMs = 60000;

bool marker(const char *name) {
    return mw_cfg_support_marker(getenv("HOME"), name);
}

void socket_wait(mw_loop_upkeep *u, bool *socket_poll) {
    bool on = mw_cfg_knob_switch("socket-poll", &u->socket_poll_state, "MW_RECEIVER_SOCKET_POLL",
                                 "socket-poll") != 0;
    *socket_poll = on;
    // Start-up wrote the first line; only a change is told.
    if (u->socket_poll_logged < 0) u->socket_poll_logged = on;
    // The loop's flag is already written by now, so this return skips only the log line.
    if (u->socket_poll_logged == static_cast<int>(on)) return;
    u->socket_poll_logged = on;
    fprintf(stderr, "[main] socket wait: %s\n", on ? "poll (wakes as bytes land)" : "1 ms sleep");
}

void motion_sync(mw_loop_upkeep *u, mw_receiver *r) {
    bool on = mw_motion_sync_wanted();
    // Start-up set the road without a line; only a change is told.
    if (u->motion_sync < 0) {
        // The road's own answer is the baseline: if it started with 1 and the switch now reads
        // off, the two differ and the road is set on this first tick. A negative answer adopts the
        // current switch and changes nothing.
        int started = mw_media_roads_motion_sync(r);
        u->motion_sync = started >= 0 ? started : on;
    }
    if (u->motion_sync == static_cast<int>(on)) return;
    u->motion_sync = on;
    mw_media_roads_set_motion_sync(r, on);
    fprintf(stderr, "[main] motion decode: %s\n",
            on ? "waited for (motion-sync)" : "while the loop goes on");
}

void idle_close(mw_loop_upkeep *u, mw_receiver *r, uint64_t now) {
    int on = marker("audio-idle-close") ? 1 : 0;
    if (on != u->idle_close) fprintf(stderr, "[main] audio-idle-close %s\n", on ? "on" : "off");
    u->idle_close = on;
    if (!on || !r->audio_stats || !r->audio_stats->device_open) return;
    uint64_t heard = r->sound_at_ms.load();
    // With sound last heard at 10000, the device stays open at 12999 and is closed at 13000. A
    // stamp of 0 gives no such grace.
    if (heard && now >= heard && now - heard <= kSilenceMs) return;
    MW_OPV(r->ops.media, audio_close_idle, r);
    fprintf(stderr, "[main] %s audio device closed: no audio for 3 s (audio-idle-close)\n",
            mw_main_time_stamp());
}

void census(mw_loop_upkeep *u, uint64_t now) {
    if (!marker("leak-census")) {
        u->census_ms = 0;
        return;
    }
    // A zero census_ms is due at once, so removing the marker and putting it back gives a fresh
    // census without waiting out the minute.
    if (u->census_ms && now >= u->census_ms && now - u->census_ms < kCensusEveryMs) return;
    // Zero is kept for "none", so a clock reading of 0 is stored as 1.
    u->census_ms = now ? now : 1;
    uint64_t start = mw_now_ms();
    mw_leak_census(stderr);
    fprintf(stderr, "[leak] census took %llu ms\n",
            static_cast<unsigned long long>(mw_now_ms() - start));
}

} // namespace

void mw_loop_upkeep_tick(mw_loop_upkeep *u, mw_receiver *r, bool *socket_poll, uint64_t now_ms) {
    if (!u || !r || !socket_poll) return;
    socket_wait(u, socket_poll);
    motion_sync(u, r);
    idle_close(u, r, now_ms);
    census(u, now_ms);
}
