/*
 * Asks the camera backend for its access and publishes the answer as a small JSON text. The three
 * callbacks hooked into the look thread split the work: look asks without the lock, keep turns a
 * changed answer into text under it, drop empties the text. Readers copy the text under the same
 * lock. Nothing is looked at until the record has been both started and enabled, in either order.
 */
#include "receiver/devices/camera_status.h"

#include "receiver/devices/look_thread.h"

#include <cstdio>
#include <cstring>
#include <new>

struct mw_camera_status {
    mw_camera_backend backend{};
    mw_look_thread look;
    int looked = 0; // the thread's own, used unlocked
    // Guarded by look.lock.
    int code = 0;
    char text[MW_CAMERA_STATUS_TEXT_MAX + 1] = {};
};

namespace {

void look(void *ctx) {
    auto *s = static_cast<mw_camera_status *>(ctx);
    const mw_camera_access access =
        s->backend.access ? s->backend.access(s->backend.ctx) : MW_CAMERA_ACCESS_NONE;
    s->looked = mw_camera_state_of(access);
}

// A code of 0 (access of an unknown value) keeps the old text. The empty-text test matters because
// drop leaves code alone: if the forced look gave 0, a later unforced one must still write, even
// for the same code as before.
bool keep(void *ctx, bool forced) {
    auto *s = static_cast<mw_camera_status *>(ctx);
    const int code = s->looked;
    if (!code || !(forced || !s->text[0] || code != s->code)) return false;
    s->code = code;
    snprintf(s->text, sizeof s->text, "{\"v\":1,\"camera\":\"%s\"}", mw_camera_state_name(code));
    return true;
}

void drop(void *ctx) {
    static_cast<mw_camera_status *>(ctx)->text[0] = 0;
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
    if (!s) return nullptr;
    if (backend) s->backend = *backend;
    // The record's own address becomes the callbacks' ctx, so it has to stay where it was
    // allocated.
    s->look.ops = {s, look, keep, drop};
    return s;
}

void mw_camera_status_free(mw_camera_status *status) {
    if (!status) return;
    mw_camera_status_stop(status);
    delete status;
}

int mw_camera_status_start(mw_camera_status *status) {
    return status ? mw_look_thread_start(&status->look) : -1;
}

void mw_camera_status_stop(mw_camera_status *status) {
    if (status) mw_look_thread_stop(&status->look);
}

void mw_camera_status_enable(mw_camera_status *status, bool on) {
    if (status) mw_look_thread_enable(&status->look, on);
}

uint64_t mw_camera_status_generation(const mw_camera_status *status) {
    return status ? status->look.generation.load() : 0;
}

size_t mw_camera_status_read(mw_camera_status *status, char *buf, size_t size,
                             uint64_t *generation) {
    if (!status || !buf || size == 0) return 0;
    // The thread moves the generation in the same hold of the lock as keep, so text and number
    // belong together. Enabling empties the text without moving the generation.
    std::lock_guard<std::mutex> hold(status->look.lock);
    if (generation) *generation = status->look.generation.load();
    const size_t n = strlen(status->text);
    // The terminator needs room too: {"v":1,"camera":"none"} is 23 characters and takes a size of
    // 24.
    if (n >= size) {
        buf[0] = 0;
        return 0;
    }
    memcpy(buf, status->text, n + 1);
    return n;
}

uint64_t mw_camera_status_rounds(mw_camera_status *status) {
    return status ? mw_look_thread_rounds(&status->look) : 0;
}
