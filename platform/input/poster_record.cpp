/*
 * Keeps posts as text lines in the caller's recorder instead of sending them anywhere, and tracks
 * a pretend pointer so that reads of its position agree with the moves and placements recorded
 * before.
 */
#include "platform/input/poster.h"

#include <cstdio>

namespace {

mw_recording_poster *rec(void *ctx) { return static_cast<mw_recording_poster *>(ctx); }

// The line is kept even when `fail` makes the call return -1. Integers arrive as doubles, and %g
// prints 30 as "30"; a format with one slot ignores b.
int add(void *ctx, const char *fmt, double a, double b) {
    char line[64];
    snprintf(line, sizeof line, fmt, a, b);
    rec(ctx)->posts.emplace_back(line);
    return rec(ctx)->fail ? -1 : 0;
}

int key(void *ctx, int evdev, bool down) {
    return add(ctx, down ? "key %g down" : "key %g up", evdev, 0);
}
int button(void *ctx, int b, bool down) {
    return add(ctx, down ? "button %g down" : "button %g up", b, 0);
}
int move(void *ctx, double dx, double dy) {
    rec(ctx)->x += dx;
    rec(ctx)->y += dy;
    return add(ctx, "move %g %g", dx, dy);
}
int pointer(void *ctx, double *x, double *y) {
    *x = rec(ctx)->x;
    *y = rec(ctx)->y;
    return 0;
}

int move_by(void *ctx, int dx, int dy) {
    rec(ctx)->x += dx;
    rec(ctx)->y += dy;
    return add(ctx, "move_by %g %g", dx, dy);
}
int place(void *ctx, double x, double y) {
    rec(ctx)->x = x;
    rec(ctx)->y = y;
    return add(ctx, "place %g %g", x, y);
}

const mw_poster_ops kOps = {key, button, move, pointer, move_by, place};

} // namespace

mw_poster mw_recording_poster_as_poster(mw_recording_poster *p) { return {&kOps, p}; }
