// What the display knows and keeps about its picture window on X: the changes the server reports
// (drained once a pass on the main thread), the monitor shield that keeps the window above
// everything while the picture takes the screen, bringing it to the front, its screen's pixel
// size, whether it is covered, and why the idle screen would not be seen.
//
// The shield's level is the window's record (the status level + 1); on X it is
// _NET_WM_STATE_ABOVE on the window and a raise, applied again when the window or the screen
// changes and 0.25 s, 1 s and 2.5 s after the shield goes up. Main thread only, except
// mw_picture_window_to_front.
#pragma once

struct mw_main_queue;
struct mw_disp;

// The main queue for the shield's later re-applies and for bringing the window to the front
// from other threads; null (the default) applies only at once. Set before other threads call in,
// and set back to null before the queue goes.
void mw_display_monitor_set_queue(mw_main_queue *queue);

// Takes every event the screen layer received: each marks the forward gate's cache stale, the
// picture window's visibility is kept, and while the shield is up a change of the window or the
// screen re-applies it (at once and 0.25 s later). Once a pass, before mw_active_space_poll.
void mw_display_monitor_drain(void);

// Raises (1) or drops (0) the shield; the same state again only re-applies the window's level.
// A change logs "[display] monitor shield=%d level=%ld".
void mw_display_monitor_shield(int on);
// The picture window's table member for it (mw_disp_scene_ops::shield).
void mw_display_monitor_shield_op(void *ctx, mw_disp *d, int up);
// The status level + 1 while that stays below the pop-up menu level, else the status level.
int mw_shield_level_for(int status_level, int popup_level);
// The shield's level while it is up, else 0.
int mw_display_monitor_shield_level(void);

// Brings the picture window to the front with the focus; from another thread it goes through
// the main queue (nothing without one).
void mw_picture_window_to_front(void);
// The pixel size of the picture window's screen, else the first screen's: 0, or -1 (both 0
// when the outputs are given) when no screen answers.
int mw_picture_screen_pixels(int *width, int *height);
// 1 when the picture window exists and is covered: its last visibility event said fully
// obscured, or it is not mapped.
int mw_picture_window_covered(void);

// Why the picture window's idle screen cannot be seen now, or null: "hidden or minimised",
// "display asleep", "on another Space", "covered by other windows", "screen locked" (the
// console's word; no word counts as seen).
const char *mw_picture_window_unseen_reason(void);
// Why full screen must wait (mw_disp_locked_fn): "the screen is locked", "the display is
// asleep", or null.
const char *mw_display_monitor_locked_reason(void *ctx);

// Back to the state at start (shield down without a word, nothing kept): a test's fresh start.
void mw_display_monitor_reset(void);
