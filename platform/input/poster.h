// Synthetic input into the X server: keys by evdev code, X buttons and pointer moves.
// The X backend posts through XTest on a connection of its own and notes every post in the
// marks; the recording backend keeps a text line per post for tests and for
// MW_RECEIVER_TEST_NO_POST.
#pragma once

#include "platform/input/post_marks.h"

#include <cstddef>
#include <string>
#include <vector>

struct mw_poster_ops {
    // 0 posted, -1 failed.
    int (*key)(void *ctx, int evdev, bool down);
    int (*button)(void *ctx, int x_button, bool down); // 1 left, 2 middle, 3 right, 4-7 wheels
    int (*move)(void *ctx, double dx, double dy);      // from the pointer, clamped to the screen
    int (*pointer)(void *ctx, double *x, double *y);   // -1 when it cannot be read
    // A movement as a mouse makes it: the server's raw motion carries (dx, dy) as deltas, where
    // `move` lands as an absolute position. What the walk posts, so the tap forwards it as a
    // person's motion.
    int (*move_by)(void *ctx, int dx, int dy);
    // Puts the pointer at (x, y) as a warp: no raw motion, so no tap takes it for input.
    int (*place)(void *ctx, double x, double y);
};

struct mw_poster {
    const mw_poster_ops *ops = nullptr;
    void *ctx = nullptr;
};

// An XTest poster on its own connection to `display` (null: $DISPLAY). Null with `err` filled
// when the display does not open or has no XTEST.
struct mw_x_poster;
mw_x_poster *mw_x_poster_open(const char *display, mw_post_marks *marks, char *err, size_t size);
void mw_x_poster_close(mw_x_poster *p);
mw_poster mw_x_poster_as_poster(mw_x_poster *p);
// Asks the window manager for the desktop one to the left (-1) or right (+1) of the current
// one (_NET_CURRENT_DESKTOP); -1 without such a window manager or desktop.
int mw_x_poster_switch_desktop(mw_x_poster *p, int step);

// Every post as "key 30 down", "button 1 up", "move 3 -2", "move_by 3 -2", "place 960 540", in
// order.
struct mw_recording_poster {
    std::vector<std::string> posts;
    double x = 0, y = 0;
    bool fail = false;
};
mw_poster mw_recording_poster_as_poster(mw_recording_poster *p);
