// The present planner: decides when the planned frame (the newest one the ready path handed
// over) is issued and which refresh flip it aims at. A planning pass runs on the present queue
// only; it issues the frame now, or arms one wake on that queue and returns, or returns and
// waits for the next event that queues a pass.
//
// Each rule of the pass is a pure function of (state, now) below, so that tests and the
// benchmark drive them without a presenter. Times are media-clock seconds unless named _ms.
#pragma once

#include "receiver/present/present_plan_state.h"
#include "receiver/present/tile_jitter.h"

#include <cstdint>

struct mw_tile_presenter;

// ---- the rules ------------------------------------------------------------------------------

// Adaptive depth: the depth after this pass (1 or 2), from the misses the presented handler
// noted and the completion-to-next-refresh slack samples. gpu_estimate 0 when unknown.
int mw_adaptive_depth_step(mw_adaptive_depth *a, int depth, double now, double gpu_estimate,
                           const double *slack, uint32_t slack_count);
// A refresh the planned frame missed, at time t.
void mw_adaptive_depth_note_miss(mw_adaptive_depth *a, double t);

// Flip gap: the delay (s) after which to plan again, or 0 when the pass may go on.
double mw_plan_flip_gap_delay(double flip_gap, double now, double last_flip);

// Watchdog on presents in flight at the pending depth.
enum mw_plan_watchdog_verdict { MW_PLAN_GO = 0, MW_PLAN_WAIT = 1, MW_PLAN_WRITE_OFF = 2 };
// *delay gets the wake delay for MW_PLAN_WAIT.
int mw_plan_watchdog(int32_t in_flight, int32_t depth, double now, double last_issue,
                     double *delay);

// Open-frame guard: whether the pass waits for a frame still arriving in several packets.
struct mw_plan_open_frame {
    bool guard_on = false, pool = false, every_present = false, two_queues = false;
    bool ready_path_pending = false;
    bool open = false;
    double opened_at = 0;
};
bool mw_plan_open_frame_defers(const mw_plan_open_frame &f, double now);

// Scheduled presents: from the capture-to-ready samples (sorted in place), the sticky estimate
// (updated), the capture time and the grid, the present-at time and target. present_at 0 when
// there is no schedule (fewer than 16 samples); `dropped` when it reached more than 0.1 s ahead
// (the caller empties the ring; the estimate is cleared here).
struct mw_plan_schedule {
    double present_at = 0;
    double target = 0;
    bool dropped = false;
};
mw_plan_schedule mw_plan_schedule_step(double *samples, uint32_t count, double percentile,
                                       double margin, double *estimate, double capture_media,
                                       double now, double grid_base, double period);

// The content step of the phase lock: how many refreshes the source moved in delta_ms on a
// grid of this period (60 Hz steps when the period is outside 4..50 ms). The lock counts its
// index and slack in refreshes of this grid, so the step is taken in the same unit: on a 60 Hz
// panel it is the 60 Hz step, and on a 75 or 144 Hz one a 60 Hz step would pace the picture
// too fast.
int32_t mw_plan_content_steps(double delta_ms, double period);

// Phase lock: where the frame captured at capture_ms goes on the grid (base, period).
struct mw_plan_lock_in {
    double now = 0;
    uint64_t capture_ms = 0;
    double grid_base = 0, period = 0;
    double gpu_estimate = 0;  // s, 0 unknown
    double copy_estimate = 0; // s, 0 unknown
    double real_lead = -1;    // the park's lead when plan-real gave one, else -1
    double last_real_flip = 0;
    double now_wall_ms = 0;     // wall ms of now (the missed-flip check)
    double planned_flip_ms = 0; // wall ms of the lock's planned flip
    double last_real_flip_ms = 0;
    double burst_start_ms = 0;
};
struct mw_plan_lock_out {
    bool used = false;
    int64_t k = -1, index = -1;
    int32_t steps = 0;
    double slack_ms = 0, need = 0;
    double target = 0, present_at = 0; // present_at 0: at once
    bool held = false;                 // aimed beyond the first possible refresh
    bool raised_need = false;          // plan-real raised the need
    bool fell_back = false;            // the planned flip did not come
};
mw_plan_lock_out mw_plan_lock_step(mw_plan_lock_state *state, const mw_plan_lock_in &in);

// Arrival pacing: present-at (0 when it does not apply; the record's last target and
// present-at are cleared then) and *target.
double mw_tile_arrival_pace(mw_arrival_jitter *record, double *target, double now, double grid_base,
                            double period);

// Held-at: the present-at and target after the last real flip a at now b; false when it does
// not apply (both 0).
bool mw_tile_held_at_times(double *present_at, double *target, double a, double b, double grid_base,
                           double period, double lead);

// Later-vblank alignment: keeps the later target the ready path planned. target and
// present_at are updated; answers whether the ready path's target was taken.
bool mw_plan_later_vblank(double *target, double *present_at, double planned_target, double now,
                          double gpu_estimate, double grid_base, double period);

// ---- the pass -------------------------------------------------------------------------------

// Arrival pacing applies: the planner on, paced flips, de-jitter, scheduled presents and the
// phase lock off, kind fast.
bool mw_tile_arrival_pacing_on(const mw_tile_presenter *presenter);
// The picture window has yet to take the last flip handed to it, or a present is on its way
// (false without the window's hook). Never under pending_lock: the window's locks are not
// taken under it.
bool mw_tile_window_busy(mw_tile_presenter *presenter);
// The later-vblank rule applies: on, with the planner on, paced flips and de-jitter off, kind
// fast. Only then does a pass promote a frame the ready path held behind the planned one.
bool mw_tile_replace_rule_on(const mw_tile_presenter *presenter);
// One planning pass (the present queue only).
void mw_tile_plan_present(mw_tile_presenter *presenter);
// The latest frame once more, at once (the way in); a keep-warm present only keeps the path to
// the glass awake and counts as no frame shown.
void mw_tile_present_latest_again(mw_tile_presenter *presenter, bool keep_warm = false);
// The way's keep-warm re-present: the latest frame again on the present queue (ctx unused).
void mw_tile_keep_warm_present(void *ctx, mw_tile_presenter *presenter);
// The held frame becomes the planned one (pending_lock held).
void mw_tile_promote_held(mw_tile_presenter *presenter, double now);
// Hands the ready path the plan as it stands: the phase lock, its planned flip and last content
// and the schedule estimate (present queue, pending_lock held).
void mw_tile_plan_publish(mw_tile_presenter *presenter);
// The presented handler's note of a flip: the last flip for the gap, a miss for the adaptive
// depth when the frame landed after the refresh it aimed at.
void mw_tile_plan_note_flip(mw_tile_presenter *presenter, double presented, double expected);
