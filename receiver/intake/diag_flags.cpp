/*
 * Two independent process-wide atomics hold the switches, with -1 meaning not set yet.
 */
#include "receiver/intake/diag_flags.h"

#include <atomic>

namespace {
std::atomic<int> g_staging{-1};
std::atomic<int> g_motion_scale{-1};
} // namespace

int mw_intake_gpu_staging(void) {
    return g_staging.load(std::memory_order_relaxed);
}

void mw_intake_set_gpu_staging(int shared) {
    g_staging.store(shared ? 1 : 0, std::memory_order_relaxed);
}

bool mw_intake_motion_scale(bool start) {
    // Read once, so the test and the answer use the same value even if a set lands between.
    const int v = g_motion_scale.load(std::memory_order_relaxed);
    return v < 0 ? start : v != 0;
}

void mw_intake_set_motion_scale(bool on) {
    g_motion_scale.store(on ? 1 : 0, std::memory_order_relaxed);
}
