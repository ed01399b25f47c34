// The forward gate: whether the picture window is on the active desktop (the window manager's;
// one without it), answered fresh on the main thread and kept in an atomic cache that the input
// path reads from its own thread. Every desktop or window change marks the cache stale, and a
// stale cache reads closed (0) until the next poll answers fresh. With no picture window the
// gate is open.
//
// Also the forwarding modifier of the input capture, which the event tap reads.
#pragma once

// The fresh answer (main thread); its changes are logged through the input log.
int mw_picture_window_on_active_space(void);

// Cache switch, once-a-pass poll, and the read for any thread.
void mw_active_space_cache_enable(int on);
void mw_active_space_poll(void);
int mw_active_space_cached(void);
// A desktop or the window changed: the cache reads 0 until the next poll (main thread).
void mw_active_space_mark_stale(void);

// Back to the state at start: cache off, nothing logged yet (a test's fresh start).
void mw_active_space_reset(void);

// 1 "control", 2 "command", 0 any other; set when input capture is applied.
void mw_forward_modifier_set(int choice);
int mw_forward_modifier(void);
