// The presenter's own threads beside the present queue: the paced-flip thread (presents the
// pending frame itself a flip lead before each refresh), the pacer (commits the drawable the
// present queue prepared, at its phase of each refresh), the cursor pacer (moves the system
// cursor to the predicted pointer a lead before each refresh, through the cursor glue's hooks)
// and the two-queue present thread. All sleep with absolute waits through the display's
// sleeper, so the same bodies run on the real clock and on the simulator, and re-check their
// running flag at least every 50 ms.
#pragma once

#include <cstdint>

struct mw_tile_presenter;

// ---- grid rules (pure) ----------------------------------------------------------------------

// The first refresh of the grid strictly after t.
double mw_grid_next_after(double base, double period, double t);
// The paced-flip thread's wake: a lead before the next refresh, at least 0.2 ms ahead of now.
double mw_paced_flip_wake(double base, double period, double now, double lead);
// The pacer's wake: the next refresh plus phase x period, between 0.3 ms and one period + 0.3 ms
// ahead of now.
double mw_pacer_wake(double base, double period, double now, double phase);
// The two-queue thread's target refresh: the first after now + lead + 0.5 ms.
double mw_queue_thread_target(double base, double period, double now, double lead);
// The cursor pacer's next refresh: the first whose time minus the lead is after now.
double mw_cursor_pace_refresh(double base, double period, double now, double lead);

// ---- threads --------------------------------------------------------------------------------

// Starts the threads the switches ask for (paced flips; the pacer; the cursor pacer always;
// the two-queue thread with two queues). A thread that cannot start logs
// "[tile] %s thread not started: %s" and keeps its running flag clear.
void mw_tile_threads_start(mw_tile_presenter *presenter);
// Clears every running flag, ends the layer's drawable waits, wakes the sleepers and joins every
// thread (one still running after 1 s is logged, and still joined). Drops the queued drawable.
void mw_tile_threads_stop(mw_tile_presenter *presenter);

void mw_tile_paced_flip_thread(mw_tile_presenter *presenter);
void mw_tile_pacer_thread(mw_tile_presenter *presenter);
void mw_tile_cursor_pacer_thread(mw_tile_presenter *presenter);
void mw_tile_queue_present_thread(mw_tile_presenter *presenter);
