// The on-screen top-level windows of the X display named by DISPLAY, back to front, as the
// system-prompt watcher needs them: the owner (the WM_CLASS class), the owner's process
// (_NET_WM_PID), the bounds in root coordinates and a layer (the stacking position, and 1000
// more for a window that asks to stay above others). Desktop windows are left out.
//
// A test may install its own list. Thread-safe; each call opens its own connection.
#pragma once

#include <cstdint>

#define MW_WINDOW_OWNER_MAX 128
#define MW_WINDOW_LAYER_ABOVE 1000

struct mw_window_info {
    char owner[MW_WINDOW_OWNER_MAX]; // empty when the window names none
    int layer;
    int pid; // 0 when not known
    int x, y, width, height;
    unsigned long window;  // the X window (0 in an installed list that names none)
    int viewable;          // shown on the screen now
    int override_redirect; // placed by its owner, past any window manager
};

// Also the window manager's clients that it hides (on another desktop, minimised): mapped by
// their owner, unmapped by the window manager. Their `viewable` is 0.
#define MW_WINDOW_LIST_HIDDEN_CLIENTS 1

using mw_window_list_fn = int (*)(void *ctx, mw_window_info *out, int max, int *screen_width,
                                  int *screen_height);

// Up to max windows into out; the count, or -1 when the list cannot be had. The main screen's
// size goes to the two sizes (may be null).
int mw_window_list(mw_window_info *out, int max, int *screen_width, int *screen_height);
// The same with MW_WINDOW_LIST_* flags (an installed list answers as it is).
int mw_window_list_with(mw_window_info *out, int max, int *screen_width, int *screen_height,
                        int flags);
// Installs a list (null: the X display's).
void mw_window_list_use(mw_window_list_fn fn, void *ctx);
