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
