// The lock probe: a diagnostic armed by the "lock-key-probe" switch file. With the screen locked
// and nobody at this machine for ten seconds it uses the file up, wakes the display and, 800 ms
// later, tries one letter and Return on the lock screen's process, checking before each key that
// the screen is still locked and nobody touched anything. It runs on the session core's lock
// probe operations; here the key post always refuses, so nothing is ever typed into a lock
// screen. Main thread.
#pragma once

#include "receiver/session/workers.h"

#include <cstdint>

enum mw_lock_probe_state : int { MW_LOCK_PROBE_IDLE = 0, MW_LOCK_PROBE_ASKED = 1, MW_LOCK_PROBE_REFUSED = 2 };

struct mw_lock_probe {
    int state = MW_LOCK_PROBE_IDLE;
    uint64_t count = 0;    // the input count when it asked
    uint64_t asked_ms = 0;
    uint64_t mark_ms = 0;  // the last step
    bool stepped = false;
    bool armed = false;    // the switch file was there at the last step
};

struct mw_lock_probe_result {
    bool asked;           // it just used the file up and woke the display
    bool switch_unusable; // the file could not be removed
    bool keys_due;
};

mw_lock_probe_result mw_lock_probe_step(mw_lock_probe *p, const mw_lock_probe_ops *ops, void *ctx,
                                        bool switch_present);
// The letter X (7) and Return (36), each pressed and let go, with `check` before each key; the
// number of keys posted.
int mw_lock_probe_post_keys(bool (*check)(void *ctx), int (*post_key)(void *ctx, int key, bool down),
                            void *ctx);
// The loop's tick: a step every 1000 ms (100 ms while asked), the keys when due.
// A person's input only shows in the counter while the presence monitors are on: the caller keeps
// them on while mw_lock_probe_watching says so.
void mw_lock_probe_tick(mw_lock_probe *p, const mw_lock_probe_ops *ops, void *ctx,
                        bool (*switch_present)(void));
bool mw_lock_probe_watching(const mw_lock_probe *p);
