// The UDP cursor lane as the receiver runs it: its seal hooks on the secure session, the
// admission of datagrams (sealed once paired, and only from the connected Mac while a tile
// session runs), the Mac's cursor samples into the presenter's predictor, smoother and hardware
// cursor, the lane's counters and cursor ages, and whether the lane is live (a datagram within
// the last 99 ms), which decides what a cursor state over TCP may still change.
//
// One record for the life of the program (mw_receiver.lane). The sample callback and the
// admission run on the lane's thread: they read only atomics of the receiver, the session's
// lane-safe state and the presenter's lane-safe members.
#pragma once

#include "receiver/link/cursor_lane.h"
#include "receiver/session/receiver.h"

#include <atomic>
#include <cstdint>
#include <mutex>

inline constexpr int64_t MW_LANE_LIVE_WINDOW_MS = 99;

// The lane's counters, in the order of the statistics line's "lane=" field.
enum mw_lane_count : int {
    MW_LANE_SAMPLES = 0,      // cursor samples the session let through
    MW_LANE_NOT_ADMITTED = 1, // before the tile session started
    MW_LANE_WRONG_SOURCE = 2, // not from the connected Mac
    MW_LANE_NOT_APPLIED = 3,  // hidden, video draws the cursor, or no hardware cursor to move
    MW_LANE_OLD = 4,          // not newer, another generation, or older than the time floor
    MW_LANE_COUNTS = 5,
};

struct mw_lane_glue {
    mw_receiver *r = nullptr;
    std::atomic<bool> admits{false};      // the tile session started
    std::atomic<bool> video_owns{false};  // video shows: the window draws the Mac's cursor
    std::atomic<int64_t> last_ms{0};      // wall clock of the last datagram from the Mac, 0 none
    std::atomic<uint32_t> counts[MW_LANE_COUNTS] = {};
    std::mutex age_lock; // the receiver's lane cursor ages point here
    mw_latency_acc ages{};
    // Clocks for tests; null: the real wall clock and the input statistics' monotonic one.
    int64_t (*wall_ms)(void) = nullptr;
};

// Start-up (when a presenter exists and "MW_RECEIVER_CURSOR_UDP" is not "0"): the seal hooks,
// then the lane on the port, then the admission hook; the receiver learns the lane is open.
// Logs "[main] cursor lane listening|unavailable (UDP <port>)". True when the lane opened.
bool mw_cursor_lane_open(mw_lane_glue *g, mw_receiver *r, uint16_t port);
// Shutdown: the hooks out, the lane's thread stopped and joined, the receiver's pointers
// cleared. Safe when the lane never opened.
void mw_cursor_lane_close(mw_lane_glue *g);

// The lane's admission hook (ctx: the glue).
bool mw_lane_admit(uint32_t source, bool sealed, void *ctx);
// The lane's callback (user: the glue).
void mw_lane_cursor_sample(const mw_lane_cursor *sample, uint32_t source, void *user);

// The tile session started (true) or a new connection begins (false).
void mw_cursor_lane_admit_samples(mw_receiver *r, bool on);
// Video took the Mac's cursor (true) or the tile picture took it back (false): meanwhile the
// samples leave the predictor and the hardware cursor alone.
void mw_cursor_lane_video_owns(mw_receiver *r, bool on);
// The lane is open and a datagram came within the last 99 ms (wall clock ms).
bool mw_cursor_lane_live(const mw_receiver *r, int64_t now_wall_ms);
// A cursor state's "s" against the lane's last sequence: newer when s minus it is positive as
// a signed 32-bit difference, and then it becomes the last sequence (the generation kept).
bool mw_cursor_lane_take_sequence(mw_receiver *r, uint32_t s);
// The counters since the last take, cleared (the statistics line's "lane=" field).
void mw_cursor_lane_take_counts(mw_receiver *r, uint32_t out[MW_LANE_COUNTS]);
