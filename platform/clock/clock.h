// Clocks: the machine's three time bases and replaceable time sources.
//
// Every reading is in nanoseconds as a signed 64-bit count. The monotonic clock stops while the
// machine sleeps; the continuous clock keeps counting through sleep; the wall clock follows the
// system's calendar time and jumps when it is set.
//
// Code that measures time takes a `mw_clock` (a time source) so tests can hand it a virtual
// clock (`mw_vclock`) that only moves when the test advances it. All functions are thread-safe.
#pragma once

#include <stdint.h>

#define MW_NS_PER_US INT64_C(1000)
#define MW_NS_PER_MS INT64_C(1000000)
#define MW_NS_PER_SEC INT64_C(1000000000)

// CLOCK_MONOTONIC: does not count while the machine sleeps.
int64_t mw_clock_monotonic_ns(void);
// CLOCK_BOOTTIME: keeps counting while the machine sleeps.
int64_t mw_clock_continuous_ns(void);
// CLOCK_REALTIME: nanoseconds since 1970-01-01 UTC; jumps when the system time is set.
int64_t mw_clock_wall_ns(void);

// A time source: `now_ns(ctx)` returns the current time in nanoseconds. Never decreasing for
// the monotonic and continuous sources (a virtual clock may be set back on purpose).
struct mw_clock {
    int64_t (*now_ns)(void *ctx);
    void *ctx;
};

// The real time sources (static, never freed).
const struct mw_clock *mw_clock_real_monotonic(void);
const struct mw_clock *mw_clock_real_continuous(void);
const struct mw_clock *mw_clock_real_wall(void);

// Reads a time source; a null source reads the real monotonic clock.
int64_t mw_clock_now_ns(const struct mw_clock *clock);

// Virtual clock: starts at the given time and moves only when advanced or set.
struct mw_vclock;

struct mw_vclock *mw_vclock_create(int64_t start_ns);
void mw_vclock_destroy(struct mw_vclock *vc);

int64_t mw_vclock_now_ns(const struct mw_vclock *vc);
// Moves the clock forward by delta_ns (>= 0); returns the new time, or -1 for a negative delta.
int64_t mw_vclock_advance(struct mw_vclock *vc, int64_t delta_ns);
// Sets the clock to an absolute time (forward or back, as a changed wall clock would).
void mw_vclock_set(struct mw_vclock *vc, int64_t now_ns);

// The virtual clock as a time source; valid while the virtual clock lives.
struct mw_clock mw_vclock_source(struct mw_vclock *vc);

// Watchers are told (on the thread that moved the clock, after the move) whenever the time
// changes, e.g. so a timer thread can look at its deadlines again. The callback must not
// advance, set, watch or unwatch this clock. Returns a watch id (> 0) or -1.
typedef void (*mw_vclock_watch_fn)(void *ctx, int64_t now_ns);
int mw_vclock_watch(struct mw_vclock *vc, mw_vclock_watch_fn fn, void *ctx);
// After this returns the callback is not running and will not be called again.
void mw_vclock_unwatch(struct mw_vclock *vc, int id);

// Sleeper: how a thread waits for a time of a clock or for a condition to become true. The
// real sleeper waits on CLOCK_MONOTONIC; a simulation supplies one that parks the thread and
// wakes it when its virtual time comes (the simulation then knows the thread is idle).
//
// `wait` returns 0 once ready(arg) answers true (checked first, and again after every notify),
// or -ETIMEDOUT when the clock reached deadline_ns first. Without a ready function it is a plain
// sleep to the deadline and returns 0. ready runs under the sleeper's own lock, so it must not
// wait and must not call back into the sleeper.
//
// `hold` / `release` mark work under way that will lead to a wait or a finish (a committed
// command buffer, for example): a simulation does not move time while a hold is active. A thread
// that waits while it holds passes MW_SLEEP_HOLDING so its hold counts as idle meanwhile.
#define MW_SLEEP_HOLDING 1
typedef bool (*mw_sleep_ready_fn)(void *arg);
struct mw_sleeper {
    int (*wait)(void *ctx, int64_t deadline_ns, mw_sleep_ready_fn ready, void *arg, int flags);
    void (*notify)(void *ctx); // something a ready function reads has changed
    void (*hold)(void *ctx);
    void (*release)(void *ctx);
    void *ctx;
};

// The real sleeper (static): deadlines on CLOCK_MONOTONIC; plain sleeps use
// clock_nanosleep(TIMER_ABSTIME); hold and release do nothing.
const struct mw_sleeper *mw_sleeper_real(void);
// Each of these uses the real sleeper when the given one is null.
int mw_sleeper_wait(const struct mw_sleeper *s, int64_t deadline_ns, mw_sleep_ready_fn ready,
                    void *arg, int flags);
void mw_sleeper_notify(const struct mw_sleeper *s);
void mw_sleeper_hold(const struct mw_sleeper *s);
void mw_sleeper_release(const struct mw_sleeper *s);
