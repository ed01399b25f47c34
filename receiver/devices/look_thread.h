// A thread that looks at something every 2 s while enabled and keeps what it saw under its
// mutex, with a generation that moves each time what it keeps changes. The camera status and
// the disks census are both one. The owner embeds the record and reads what is kept under
// `lock`; the generation may be read without it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct mw_look_thread_ops {
    void *ctx;
    // Takes one look, without the lock (the owner keeps the result for `keep`).
    void (*look)(void *ctx);
    // Under the lock, after a look while enabled: keeps the result; true when the generation
    // should move. forced: the first look after being enabled.
    bool (*keep)(void *ctx, bool forced);
    // Under the lock, when enabled from off: drops what is kept.
    void (*drop)(void *ctx);
};

struct mw_look_thread {
    mw_look_thread_ops ops{};
    std::mutex lock;
    std::condition_variable wake;
    // Guarded by lock.
    bool enabled = false, force = false, signalled = false, stopping = false;
    uint64_t rounds = 0;
    std::atomic<uint64_t> generation{0};
    std::thread thread;
};

// Starts the thread (once; later calls do nothing). 0, or -1 when it could not start.
int mw_look_thread_start(mw_look_thread *t);
// Stops and joins it; it may be started again.
void mw_look_thread_stop(mw_look_thread *t);
// On from off forces a fresh look and drops what is kept; every call wakes the thread.
void mw_look_thread_enable(mw_look_thread *t, bool on);
// Looks taken so far (for tests that wait for one).
uint64_t mw_look_thread_rounds(mw_look_thread *t);
