/*
 * Carries a wake from reader threads to a push function installed at start-up, and counts whether
 * each push was taken. Setup publishes the type and the function through atomics, so readers need
 * no lock.
 */
#include "receiver/program/reader_wake.h"

#include <atomic>

namespace {

// Set before the first reader thread starts and read by reader threads afterwards.
struct WakeEvent {
    std::atomic<uint32_t> type{0};
    std::atomic<mw_wake_push_fn> push{nullptr};
    std::atomic<uint64_t> pushed{0};
    std::atomic<uint64_t> refused{0};
};

WakeEvent &wake_event() {
    static WakeEvent w;
    return w;
}

} // namespace

void mw_reader_wake_setup(uint32_t type, mw_wake_push_fn push) {
    WakeEvent &w = wake_event();
    // The type is stored before the push: a reader that sees the new push through its acquire load
    // also sees its type. If either argument is missing, both are cleared.
    w.type.store(push ? type : 0, std::memory_order_release);
    w.push.store(type ? push : nullptr, std::memory_order_release);
}

bool mw_reader_wake_ready(void) {
    return wake_event().push.load(std::memory_order_acquire) != nullptr;
}

void mw_reader_wake(void *) {
    WakeEvent &w = wake_event();
    mw_wake_push_fn push = w.push.load(std::memory_order_acquire);
    // Without an installed push the wake is dropped and neither counter moves.
    if (!push) return;
    if (push(w.type.load(std::memory_order_acquire)))
        w.pushed.fetch_add(1, std::memory_order_relaxed);
    else
        w.refused.fetch_add(1, std::memory_order_relaxed);
}

uint64_t mw_reader_wake_count(void) {
    return wake_event().pushed.load(std::memory_order_relaxed);
}

uint64_t mw_reader_wake_refused(void) {
    return wake_event().refused.load(std::memory_order_relaxed);
}
