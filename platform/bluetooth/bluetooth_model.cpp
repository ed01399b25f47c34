// The modelled stack: a list of devices in memory, recording every call.
#include "platform/bluetooth/bluetooth.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

// Nearly all calls meet in this struct: set-up calls fill the devices and switches, operations
// read or change them, and the text log grows with each change asked for. The lock guards every
// field, so a test can alter the model while another thread works through the operations.
struct mw_bluetooth_model {
    std::mutex lock;
    std::vector<mw_bluetooth_device> devices;
    // Addresses that connect and pair fail for, though the device stays listed.
    std::vector<std::string> unreachable;
    // Below 0 nothing can be listed or changed, at 0 devices can still be listed, disconnected and
    // removed, and from 1 connect and pair work too.
    int power = 1;
    int access = MW_BLUETOOTH_ACCESS_GO;
    std::string calls;
};

namespace {

mw_bluetooth_model *self(void *ctx) {
    return static_cast<mw_bluetooth_model *>(ctx);
}

// The caller holds the lock. A negative ms leaves the number out, so connect with 5000 gives
// "connect <address> 5000" and remove gives "remove <address>". Operations record before their
// checks, so failed attempts show up as well.
void record(mw_bluetooth_model *m, const char *op, const char *address, int ms = -1) {
    char line[96];
    if (ms >= 0)
        snprintf(line, sizeof line, "%s %s %d\n", op, address ? address : "", ms);
    else
        snprintf(line, sizeof line, "%s %s\n", op, address ? address : "");
    m->calls += line;
}

// The pointer leads into the vector, so it holds only under the lock and until a device is added.
// Case is ignored, and of two equal addresses the first added wins.
mw_bluetooth_device *find(mw_bluetooth_model *m, const char *address) {
    if (!address) return nullptr;
    for (auto &d : m->devices)
        if (strcasecmp(d.address, address) == 0) return &d;
    return nullptr;
}

bool unreachable(mw_bluetooth_model *m, const char *address) {
    for (const auto &a : m->unreachable)
        if (strcasecmp(a.c_str(), address) == 0) return true;
    return false;
}

int power(void *ctx) {
    mw_bluetooth_model *m = self(ctx);
    std::lock_guard<std::mutex> g(m->lock);
    return m->power;
}

// Returns how many were copied, not how many exist: three devices with max 2 give 2.
int list(void *ctx, mw_bluetooth_device *out, int max) {
    mw_bluetooth_model *m = self(ctx);
    std::lock_guard<std::mutex> g(m->lock);
    if (m->power < 0) return -1;
    int n = 0;
    for (const auto &d : m->devices)
        if (n < max) out[n++] = d;
    return n;
}

int device(void *ctx, const char *address, mw_bluetooth_device *out) {
    mw_bluetooth_model *m = self(ctx);
    std::lock_guard<std::mutex> g(m->lock);
    const mw_bluetooth_device *d = m->power < 0 ? nullptr : find(m, address);
    if (!d) return -1;
    *out = *d;
    return 0;
}

int disconnect(void *ctx, const char *address) {
    mw_bluetooth_model *m = self(ctx);
    std::lock_guard<std::mutex> g(m->lock);
    record(m, "disconnect", address);
    mw_bluetooth_device *d = m->power < 0 ? nullptr : find(m, address);
    // A device that is known but not connected fails here, while remove accepts it.
    if (!d || !d->connected) return -1;
    d->connected = false;
    return 0;
}

int remove(void *ctx, const char *address) {
    mw_bluetooth_model *m = self(ctx);
    std::lock_guard<std::mutex> g(m->lock);
    record(m, "remove", address);
    mw_bluetooth_device *d = m->power < 0 ? nullptr : find(m, address);
    if (!d) return -1;
    // The stack forgets it; the device itself is still around to be found again.
    d->paired = false;
    d->connected = false;
    return 0;
}

int connect(void *ctx, const char *address, int ms) {
    mw_bluetooth_model *m = self(ctx);
    std::lock_guard<std::mutex> g(m->lock);
    record(m, "connect", address, ms);
    // Unlike disconnect and remove, this needs the adapter on, so power 0 fails too.
    mw_bluetooth_device *d = m->power < 1 ? nullptr : find(m, address);
    // The test of d comes first because find has then ruled out a null address, which unreachable
    // would pass on to strcasecmp.
    if (!d || !d->paired || unreachable(m, address)) return -1;
    d->connected = true;
    return 0;
}

int pair(void *ctx, const char *address, int ms) {
    mw_bluetooth_model *m = self(ctx);
    std::lock_guard<std::mutex> g(m->lock);
    record(m, "pair", address, ms);
    mw_bluetooth_device *d = m->power < 1 ? nullptr : find(m, address);
    if (!d || unreachable(m, address)) return -1;
    d->paired = true;
    return 0;
}

// Takes no lock, so other calls go on during the sleep.
int wait(void *, int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}

int access(void *ctx) {
    mw_bluetooth_model *m = self(ctx);
    std::lock_guard<std::mutex> g(m->lock);
    return m->access;
}

} // namespace

mw_bluetooth_model *mw_bluetooth_model_new(void) {
    return new mw_bluetooth_model;
}

void mw_bluetooth_model_free(mw_bluetooth_model *m) {
    delete m;
}

void mw_bluetooth_model_add(mw_bluetooth_model *m, const mw_bluetooth_device *device) {
    std::lock_guard<std::mutex> g(m->lock);
    m->devices.push_back(*device);
}

void mw_bluetooth_model_set_power(mw_bluetooth_model *m, int power) {
    std::lock_guard<std::mutex> g(m->lock);
    m->power = power;
}

void mw_bluetooth_model_set_access(mw_bluetooth_model *m, int access) {
    std::lock_guard<std::mutex> g(m->lock);
    m->access = access;
}

void mw_bluetooth_model_set_unreachable(mw_bluetooth_model *m, const char *address, bool on) {
    std::lock_guard<std::mutex> g(m->lock);
    auto &u = m->unreachable;
    // Erasing before adding keeps one entry at most, however often the address is switched on.
    u.erase(
        std::remove_if(u.begin(), u.end(),
                       [&](const std::string &a) { return strcasecmp(a.c_str(), address) == 0; }),
        u.end());
    if (on) u.emplace_back(address);
}

size_t mw_bluetooth_model_calls(mw_bluetooth_model *m, char *out, size_t size) {
    std::lock_guard<std::mutex> g(m->lock);
    // Text that does not fit is cut, but the full length is returned, so a call with size 0 tells
    // how large a buffer is needed (plus one for the end).
    if (size) snprintf(out, size, "%s", m->calls.c_str());
    return m->calls.size();
}

// The table holds the bare pointer, so the model must outlive it. The values go in by position and
// must follow the order of the struct's fields.
mw_bluetooth_ops mw_bluetooth_model_ops(mw_bluetooth_model *m) {
    return mw_bluetooth_ops{m,      power,   list, device, disconnect,
                            remove, connect, pair, wait,   access};
}
