/*
 * Looks up HOME on each call and hands it to the shared nap guard functions.
 */
#include "receiver/program/watch_guard.h"

#include "shared/watch_lease.h"

#include <cstdlib>

int mw_watch_host_guard_set(bool on) {
    return mw_watch_nap_guard_set(getenv("HOME"), on);
}

bool mw_watch_host_guard_held(void) {
    return mw_watch_nap_guard_held(getenv("HOME"));
}
