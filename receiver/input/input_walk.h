// The synthetic pointer walk: a test facility that moves this machine's pointer along a fixed
// path, 125 steps a second, so the whole forwarding path can be measured without a person. The
// walk's arithmetic and its request files; the receiver core posts the steps.
#pragma once

#include <cstdint>

constexpr int kMwWalkRateHz = 125;
constexpr uint64_t kMwWalkStepNs = 8000000; // 8 ms

struct mw_input_walk {
    uint64_t start_ns = 0;
    uint64_t total = 0; // steps
    uint64_t done = 0;
    uint64_t skipped = 0;
    double cx = 0, cy = 0, w = 0, h = 0; // the rectangle's centre and size
    double px = 0, py = 0;               // the previous position
};

struct mw_input_walk_step {
    uint64_t due_ns;
    double x, y, dx, dy;
    bool hold;
};

// 1 accepted: seconds 1-600, a finite place and a finite positive size, start + seconds within
// 64 bits. 0 otherwise (the walk is cleared either way).
int mw_input_walk_init(mw_input_walk *w, unsigned seconds, uint64_t start_ns, double x, double y,
                       double width, double height);
uint64_t mw_input_walk_due(const mw_input_walk *w);
// -1 no steps or finished, 0 not yet due, 1 with a step. Late steps are skipped, never replayed.
int mw_input_walk_next(mw_input_walk *w, uint64_t now_ns, mw_input_walk_step *out);
// The "input-walk" request at `path`: 1 with the seconds, 0 absent, -1 bad content (the file is
// gone), -2 not a regular file, unreadable or not removable.
int mw_input_walk_take_request(const char *path, unsigned *seconds);
// "input-walk-stop": 1 removed, 0 absent, -2 not a regular file or not removable.
int mw_input_walk_take_stop(const char *path);
// Whether an event counts as outside input while a walk runs: always from another source; from
// this process's own posts only buttons (1-4, 25, 26) and keys (10-12), so the walk's own moves
// never end it.
bool mw_input_walk_counts(uint32_t event_type, bool ours);
