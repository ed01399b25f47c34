#include "receiver/display/monitor/move_hold.h"

#include "platform/clock/clock.h"
#include "platform/defaults/defaults_api.h"
#include "platform/dispatch/main_queue.h"
#include "platform/screen/screen_fade.h"
#include "receiver/base/receiver_domain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kReservation = 6.0; // the screen is never held longer
constexpr double kLongest = 4.0;     // a hold's time from its start or last extension
constexpr double kMargin = 0.5;      // kept free at the reservation's end
constexpr double kCheckLate = 0.05;  // the check comes just after the deadline
constexpr double kLateFade = 0.2;    // the check's fade
constexpr double kClockSlack = 1e-6; // a check scheduled for a time is due at it

struct Hold {
    bool holding = false;
    uint64_t token = 0;
    uint32_t colour = 0;
    double start = 0, deadline = 0;
};
Hold g;

// --- the system's operations ---

mw_main_queue *g_queue = nullptr;
mw_screen_fade *g_fade = nullptr; // one reservation at a time

int sys_reserve(void *, double seconds, uint64_t *token) {
    if (g_fade) mw_screen_fade_release(g_fade);
    g_fade = mw_screen_fade_reserve(seconds);
    if (!g_fade) return 0;
    *token = 1;
    return 1;
}

int sys_fade(void *, uint64_t, int to_solid, uint32_t colour, double seconds) {
    if (!g_fade) return 0;
    // The screen layer answers 0 for success, while the operations answer 1, so both results are
    // turned round here.
    if (to_solid) return mw_screen_fade_fill(g_fade, colour) == 0 ? 1 : 0;
    if (seconds > 0)
        fprintf(stderr,
                "[disp] move hold: the fade back over %.0f ms is not shown on this screen: the "
                "display comes back at once\n",
                seconds * 1000.0);
    return mw_screen_fade_clear(g_fade) == 0 ? 1 : 0;
}

void sys_release(void *, uint64_t) {
    mw_screen_fade_release(g_fade);
    g_fade = nullptr;
}

double sys_now(void *) {
    return static_cast<double>(mw_clock_monotonic_ns()) / 1e9;
}

int sys_enabled(void *) {
    return mw_move_hold_enabled();
}

void sys_schedule(void *, double seconds) {
    if (!g_queue) return;
    mw_main_queue_after(g_queue, static_cast<int64_t>(seconds * 1e9), [] { mw_move_hold_check(); });
}

const mw_move_hold_ops kSystem = {sys_reserve, sys_fade,     sys_release, sys_now,
                                  sys_enabled, sys_schedule, nullptr};
mw_move_hold_ops g_ops = kSystem;

// An environment switch when set and not empty: on unless it starts with "0".
bool env_switch(const char *name, int *on) {
    const char *v = getenv(name);
    if (!v || !*v) return false;
    *on = v[0] == '0' ? 0 : 1;
    return true;
}

} // namespace

void mw_move_hold_use(const mw_move_hold_ops *ops) {
    // The token in g belongs to the operations that made the reservation, and a give-back uses
    // those installed at that moment, so change them only while nothing is held.
    g_ops = ops ? *ops : kSystem;
}

void mw_move_hold_set_queue(mw_main_queue *queue) {
    g_queue = queue;
}

int mw_move_hold_enabled(void) {
    int on = 1;
    if (env_switch("MW_RECEIVER_MOVE_HOLD", &on)) return on;
    int value = 1;
    mw_defaults_synchronize(MW_RECEIVER_DOMAIN);
    if (mw_defaults_read_int(MW_RECEIVER_DOMAIN, "moveHold", &value) == 0 && value == 0) return 0;
    return 1;
}

int mw_move_notes_enabled(void) {
    int on = 0;
    if (env_switch("MW_RECEIVER_MOVE_NOTES", &on)) return on;
    int value = 0;
    mw_defaults_synchronize(MW_RECEIVER_DOMAIN);
    return mw_defaults_read_int(MW_RECEIVER_DOMAIN, "moveNotes", &value) == 0 && value != 0 ? 1 : 0;
}

int mw_move_hold_take(uint32_t colour, const char *text) {
    const double now = g_ops.now(g_ops.ctx);
    if (g.holding) {
        // An extension does not renew the reservation, so the deadline is capped at 5.5 s from the
        // start (6.0 - 0.5). A take 1 s into the hold moves the deadline to 5 s; one at 3 s moves
        // it to 5.5 s, not 7 s.
        g.deadline = std::min(now + kLongest, g.start + kReservation - kMargin);
        g_ops.schedule(g_ops.ctx, g.deadline - now + kCheckLate);
        return 1;
    }
    if (!g_ops.enabled(g_ops.ctx)) {
        fprintf(stderr, "[disp] move hold: switched off (MW_RECEIVER_MOVE_HOLD=0 or the moveHold "
                        "default): macOS's move goes on under the cover alone\n");
        return 0;
    }
    uint64_t token = 0;
    if (!g_ops.reserve(g_ops.ctx, kReservation, &token)) {
        fprintf(stderr, "[disp] move hold: macOS gave no display fade: its move goes on under the "
                        "cover alone\n");
        return 0;
    }
    // Drops the top byte, so the fill and the six digits in the log show the same colour.
    colour &= 0xFFFFFFu;
    if (!g_ops.fade(g_ops.ctx, token, 1, colour, 0.0)) {
        // g is not yet written here, so a later give-back would do nothing: the reservation has to
        // be released on the spot.
        g_ops.release(g_ops.ctx, token);
        fprintf(stderr, "[disp] move hold: macOS refused the display fade: its move goes on under "
                        "the cover alone\n");
        return 0;
    }
    g.holding = true;
    g.token = token;
    g.colour = colour;
    g.start = now;
    g.deadline = now + kLongest;
    g_ops.schedule(g_ops.ctx, kLongest + kCheckLate);
    fprintf(stderr, "[disp] move hold: the display is held in #%06X while %s\n", colour,
            text && *text ? text : "macOS moves the window");
    return 1;
}

void mw_move_hold_give_back(const char *reason, double seconds) {
    if (!g.holding) return;
    // Cleared before the operations run, so a nested give-back or check returns at once. The
    // token, colour and start stay in g and are still read below.
    g.holding = false;
    g_ops.fade(g_ops.ctx, g.token, 0, g.colour, std::max(seconds, 0.0));
    g_ops.release(g_ops.ctx, g.token);
    const double now = g_ops.now(g_ops.ctx);
    fprintf(stderr, "[disp] move hold: the display is given back after %.0f ms (%s)\n",
            (now - g.start) * 1000.0, reason && *reason ? reason : "the move is over");
}

void mw_move_hold_check(void) {
    const double now = g_ops.now(g_ops.ctx);
    // Also turns away a check left over from before an extension: scheduled for 4.05 s, it finds a
    // deadline moved to 5 s and leaves the hold to the later check.
    if (!g.holding || now + kClockSlack < g.deadline) return;
    fprintf(stderr,
            "[disp] move hold: nothing gave the display back in %.1f s: given back now (the iMac "
            "is never left dark)\n",
            now - g.start);
    mw_move_hold_give_back("its longest time is over", kLateFade);
}

int mw_move_hold_holding(void) {
    return g.holding ? 1 : 0;
}

void mw_move_hold_reset(void) {
    // Released directly rather than through g_ops, which may hold a test's operations at this
    // point.
    if (g_fade) mw_screen_fade_release(g_fade);
    g_fade = nullptr;
    g = Hold{};
    g_ops = kSystem;
}
