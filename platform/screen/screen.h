// The screen the receiver's window sits on: the system cursor, whether a window is on the
// active desktop, the panel under a window (its pixel size and mode), whether the display
// sleeps, its extended-dynamic-range headroom, and the panel's backlight.
//
// The real backend speaks X11 (XFixes, RandR, DPMS, EWMH properties) over its own connection,
// opened on first use. A model that never touches the host can be put
// in its place; it records what was asked. Everything here is called on the main thread,
// except display_asleep and warp_pointer, which any thread may call.
#pragma once

#include <stdint.h>

// The panel under a window.
struct mw_screen_panel {
    int pixel_width, pixel_height; // the output's preferred mode, else its current one
    int mode_width, mode_height;   // the current mode
    double refresh_hz;             // the current mode's refresh; 0 reads as 60
    char name[64];                 // the output's name ("" when unknown)
};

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
    void *ctx;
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
};
// Installs the model and returns its record (valid until the next install).
mw_screen_model *mw_screen_model_install(void);
