// The screen the receiver's window sits on: the system cursor, whether a window is on the
// active desktop, the panel under a window (its pixel size and mode), whether the display
// sleeps, its extended-dynamic-range headroom, and the panel's backlight.
//
// The real backend speaks X11 (XFixes, RandR, DPMS, EWMH properties) over its own connection,
// opened on first use. A model that never touches the host can be put
// in its place; it records what was asked. Everything here is called on the main thread,
// except display_asleep and warp_pointer, which any thread may call.
//
// Desktops are the window manager's (_NET_CURRENT_DESKTOP, _NET_WM_DESKTOP); without a window
// manager there is one. What changes under a watched window comes back as events on the same
// connection, which the main thread drains once a pass.
#pragma once

#include <stdint.h>

// The panel under a window.
struct mw_screen_panel {
    int pixel_width, pixel_height; // the output's preferred mode, else its current one
    int mode_width, mode_height;   // the current mode
    double refresh_hz;             // the current mode's refresh; 0 reads as 60
    char name[64];                 // the output's name ("" when unknown)
};

// What the server said about the root or a watched window.
enum mw_screen_event_kind {
    MW_SCREEN_EVENT_DESKTOP = 1,    // the current desktop, or the number of them (root)
    MW_SCREEN_EVENT_WINDOW_DESKTOP, // a watched window went to another desktop
    MW_SCREEN_EVENT_STATE,          // a watched window's state (full screen, hidden, above)
    MW_SCREEN_EVENT_CONFIGURE,      // moved, resized or restacked (rectangle in the event)
    MW_SCREEN_EVENT_MAP,
    MW_SCREEN_EVENT_UNMAP,
    MW_SCREEN_EVENT_VISIBILITY, // visibility below
    MW_SCREEN_EVENT_SCREEN,     // outputs or the screen's size changed (RandR)
};
enum mw_screen_visibility {
    MW_SCREEN_UNOBSCURED = 0,
    MW_SCREEN_PARTLY_OBSCURED = 1,
    MW_SCREEN_FULLY_OBSCURED = 2,
};
struct mw_screen_event {
    int kind;                // mw_screen_event_kind
    unsigned long window;    // the window it is about (the root for desktop and screen events)
    int visibility;          // MW_SCREEN_EVENT_VISIBILITY: mw_screen_visibility
    int x, y, width, height; // MW_SCREEN_EVENT_CONFIGURE, relative to the parent
};

// A window's desktop and the current one; MW_SCREEN_ALL_DESKTOPS for a window on every one.
constexpr long MW_SCREEN_ALL_DESKTOPS = -1;

struct mw_screen_ops {
    // System cursor over every window: hide (1) or show (0). 0 on success, -1 otherwise.
    int (*cursor_hide)(void *ctx, int hide);
    // Whether the X window counts as on the active desktop: 1 or 0.
    int (*window_on_active_space)(void *ctx, unsigned long xwindow);
    // The panel under the window (0 for none: the first output). 0 or -1.
    int (*panel)(void *ctx, unsigned long xwindow, mw_screen_panel *out);
    // 1 when the display sleeps (DPMS not On), 0 awake (also without DPMS), -1 unknown.
    int (*display_asleep)(void *ctx);
    // Without a window manager nobody sizes a full-screen window: moves and resizes it to
    // the rectangle (root coordinates). 1 when it did, 0 when a window manager is there
    // (it does that itself), -1 on failure.
    int (*place_window)(void *ctx, unsigned long xwindow, int x, int y, int width, int height);
    // How far above SDR white the screen can show (extended dynamic range), 1.0 for none.
    double (*edr_headroom)(void *ctx);
    // Moves the pointer to a place in root coordinates (the hardware cursor's warp); any
    // thread, one warp at a time. 0 or -1.
    int (*warp_pointer)(void *ctx, int x, int y);
    // The window's desktop and the current one (both 0 without a window manager, or when the
    // window names none: it is where the user is). 0, or -1 without a display.
    int (*desktop_of)(void *ctx, unsigned long xwindow, long *window_desktop, long *current);
    // Starts reporting the window's changes (0: only the root's desktops and screens); asking
    // again for the same window does nothing. 0 or -1.
    int (*watch_window)(void *ctx, unsigned long xwindow);
    // The next event already received, without waiting: 1 with *out filled, 0 when none.
    int (*next_event)(void *ctx, mw_screen_event *out);
    // Keeps the window above others (_NET_WM_STATE_ABOVE, asked of the window manager, set on
    // the window itself without one) or lets it go; with on it is raised as well. 1 when the
    // state changed, 0 when it already was so, -1 on failure.
    int (*keep_above)(void *ctx, unsigned long xwindow, int on);
    // Brings the window to the front with the focus (_NET_ACTIVE_WINDOW; a raise and the input
    // focus without a window manager). 0 or -1.
    int (*activate)(void *ctx, unsigned long xwindow);
    void *ctx;
    // Later additions (null in tables that predate them: the shorthands then answer -1).
    // Hides the system cursor until the pointer next moves, then shows it again. 0 or -1.
    int (*hide_cursor_until_moves)(void *ctx);
    // Keeps the screen saver and display power saving from starting (1) or lets them (0), as
    // a full-screen player does. 0 or -1.
    int (*saver_suspend)(void *ctx, int suspend);
    // Seconds of idleness after which the server blanks or powers down the display: the
    // shortest of the screen saver's timeout and the enabled power-saving timeouts; 0 when it
    // never does, -1 unknown.
    int (*display_sleep_seconds)(void *ctx);
};

// The installed backend (the X backend until another is installed).
const mw_screen_ops *mw_screen_backend(void);
// Installs ops (copied); null puts the X backend back.
void mw_screen_use(const mw_screen_ops *ops);
const mw_screen_ops *mw_screen_x_backend(void);

// Shorthands through the installed backend.
int mw_screen_cursor_hide(int hide);
int mw_screen_window_on_active_space(unsigned long xwindow);
int mw_screen_panel_of(unsigned long xwindow, mw_screen_panel *out);
int mw_screen_display_asleep(void);
int mw_screen_place_window(unsigned long xwindow, int x, int y, int width, int height);
double mw_screen_edr_headroom(void); // 1.0 when the backend cannot tell
int mw_screen_warp_pointer(int x, int y);
int mw_screen_desktop_of(unsigned long xwindow, long *window_desktop, long *current);
int mw_screen_watch_window(unsigned long xwindow);
int mw_screen_next_event(mw_screen_event *out);
int mw_screen_keep_above(unsigned long xwindow, int on);
int mw_screen_activate(unsigned long xwindow);
int mw_screen_hide_cursor_until_mouse_moves(void);
int mw_screen_saver_suspend(int suspend);
int mw_screen_display_sleep_seconds(void);

// The model: facts set by tests, calls recorded. Installing it starts from a fresh record.
struct mw_screen_model {
    int cursor_hidden;   // last value asked through cursor_hide
    int cursor_calls;    // number of cursor_hide calls
    int on_active_space; // answer for every window
    int has_panel;       // 0 makes panel() fail
    mw_screen_panel panel;
    int asleep;
    int place_calls; // place_window calls, with the last rectangle
    int place_x, place_y, place_width, place_height;
    int logind_ok; // 0 makes logind_set_brightness fail
    int logind_calls;
    char logind_device[64];
    uint32_t logind_value;
    double edr_headroom; // 1.0 at install
    int warp_calls, warp_x, warp_y;
    long window_desktop, current_desktop; // desktop_of's answers, 0 at install
    int watch_calls;
    unsigned long watched;  // the last window asked for
    int above_calls, above; // keep_above: calls and the state kept
    int activate_calls;
    unsigned long activated;
    // Events for next_event, oldest first; tests push with mw_screen_model_push.
    mw_screen_event events[32];
    int event_count;
    // hide_cursor_until_moves: calls, and whether the cursor is hidden that way (a test
    // clears it to stand for a pointer motion).
    int hide_until_moves_calls, hidden_until_moves;
    int saver_suspend_calls, saver_suspended; // saver_suspend: calls and the state asked
    int display_sleep_seconds;                // display_sleep_seconds' answer, 0 at install
};
// Installs the model and returns its record (valid until the next install).
mw_screen_model *mw_screen_model_install(void);
// Queues an event for next_event; 0, or -1 when the model's queue is full.
int mw_screen_model_push(const mw_screen_event *e);
