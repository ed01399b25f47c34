#include "receiver/devices/camera_status.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

struct mw_camera_status {
    mw_camera_backend backend{};
    std::mutex lock;
    std::condition_variable wake;
    // Guarded by lock.
    bool enabled = false, force = false, signalled = false, stopping = false;
    int code = 0;
    char text[MW_CAMERA_STATUS_TEXT_MAX + 1] = {};
    uint64_t rounds = 0;
    std::atomic<uint64_t> generation{0};
    std::thread thread;
};

namespace {

constexpr auto kLookEvery = std::chrono::seconds(2);

void run(mw_camera_status *s) {
    std::unique_lock<std::mutex> hold(s->lock);
    while (!s->stopping) {
        if (!s->enabled) {
            s->wake.wait(hold, [s] { return s->stopping || s->enabled; });
            continue;
        }
        const bool forced = s->force;
        s->force = false;
        s->signalled = false;
        hold.unlock();
        const mw_camera_access access =
            s->backend.access ? s->backend.access(s->backend.ctx) : MW_CAMERA_ACCESS_NONE;
        const int code = mw_camera_state_of(access);
        hold.lock();
        ++s->rounds;
        if (s->enabled && code && (forced || !s->text[0] || code != s->code)) {
            s->code = code;
            snprintf(s->text, sizeof s->text, "{\"v\":1,\"camera\":\"%s\"}",
                     mw_camera_state_name(code));
            uint64_t next = s->generation.load() + 1;
            if (next == 0) next = 1;
            s->generation.store(next);
        }
        s->wake.notify_all(); // a test waiting for the round
        s->wake.wait_for(hold, kLookEvery, [s] { return s->stopping || s->signalled; });
    }
}

} // namespace

const char *mw_camera_state_name(int code) {
    switch (code) {
    case MW_CAMERA_STATE_ALLOWED:
        return "allowed";
    case MW_CAMERA_STATE_NOT_ASKED:
        return "notAsked";
    case MW_CAMERA_STATE_REFUSED:
        return "refused";
    case MW_CAMERA_STATE_NONE:
        return "none";
    default:
        return nullptr;
    }
}

int mw_camera_state_of(mw_camera_access access) {
    switch (access) {
    case MW_CAMERA_ACCESS_ALLOWED:
        return MW_CAMERA_STATE_ALLOWED;
    case MW_CAMERA_ACCESS_REFUSED:
        return MW_CAMERA_STATE_REFUSED;
    case MW_CAMERA_ACCESS_NONE:
        return MW_CAMERA_STATE_NONE;
    }
    return 0;
}

mw_camera_status *mw_camera_status_new(const mw_camera_backend *backend) {
    auto *s = new (std::nothrow) mw_camera_status;
    if (s && backend) s->backend = *backend;
    return s;
}

void mw_camera_status_free(mw_camera_status *status) {
    if (!status) return;
    mw_camera_status_stop(status);
    delete status;
}

int mw_camera_status_start(mw_camera_status *status) {
    if (!status) return -1;
    if (status->thread.joinable()) return 0;
    {
        std::lock_guard<std::mutex> hold(status->lock);
        status->stopping = false;
    }
    try {
        status->thread = std::thread(run, status);
    } catch (...) {
        return -1;
    }
    return 0;
}

void mw_camera_status_stop(mw_camera_status *status) {
    if (!status || !status->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(status->lock);
        status->stopping = true;
    }
    status->wake.notify_all();
    status->thread.join();
}

void mw_camera_status_enable(mw_camera_status *status, bool on) {
    if (!status) return;
    {
        std::lock_guard<std::mutex> hold(status->lock);
        if (on && !status->enabled) {
            status->force = true;
            status->text[0] = 0;
        }
        status->enabled = on;
        status->signalled = true;
    }
    status->wake.notify_all();
}

uint64_t mw_camera_status_generation(const mw_camera_status *status) {
    return status ? status->generation.load() : 0;
}

size_t mw_camera_status_read(mw_camera_status *status, char *buf, size_t size,
                             uint64_t *generation) {
    if (!status || !buf || size == 0) return 0;
    std::lock_guard<std::mutex> hold(status->lock);
    if (generation) *generation = status->generation.load();
    const size_t n = strlen(status->text);
    if (n >= size) {
        buf[0] = 0;
        return 0;
    }
    memcpy(buf, status->text, n + 1);
    return n;
}

uint64_t mw_camera_status_rounds(mw_camera_status *status) {
    if (!status) return 0;
    std::lock_guard<std::mutex> hold(status->lock);
    return status->rounds;
}
