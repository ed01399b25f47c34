/*
 * Puts the calling thread under SCHED_FIFO with a clamped priority and turns a failure into a
 * short reason.
 */
#include "platform/dispatch/thread_policy.h"

#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <sched.h>

int mw_thread_set_fifo(int priority, const char **why) {
    sched_param param{};
    // A request of 0 becomes 1 and one of 50 becomes 10.
    param.sched_priority = std::clamp(priority, 1, 10);
    // pthread functions return the error code instead of setting errno, hence the comparison with
    // rc below.
    const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (rc == 0) return 0;
    if (why) *why = rc == EPERM ? "not permitted" : "unsupported";
    return -1;
}
