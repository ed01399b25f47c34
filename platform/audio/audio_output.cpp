#include "platform/audio/audio_output.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr unsigned kElements = 3; // main, left, right

struct Element {
    bool volume_known = false;
    double volume = 0.0;
    bool mute_known = false;
    int muted = 0;
};

struct Device {
    std::string name;
    bool name_readable = true;
    Element elements[kElements];
};

struct Model {
    std::mutex lock;
    std::map<uint32_t, Device> devices;
    uint32_t default_output = 0;
};

Model &model() {
    static Model m;
    return m;
}

uint32_t model_default(void *) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    return m.default_output;
}

int model_name(void *, uint32_t device, char *buf, size_t size) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.devices.find(device);
    if (it == m.devices.end() || !it->second.name_readable) return -1;
    std::snprintf(buf, size, "%s", it->second.name.c_str());
    return 0;
}

Element *find_element(Model &m, uint32_t device, unsigned element) {
    auto it = m.devices.find(device);
    if (it == m.devices.end() || element >= kElements) return nullptr;
    return &it->second.elements[element];
}

int model_volume(void *, uint32_t device, unsigned element, double *out) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    Element *e = find_element(m, device, element);
    if (!e || !e->volume_known) return -1;
    *out = e->volume;
    return 0;
}

int model_mute(void *, uint32_t device, unsigned element, int *out) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    Element *e = find_element(m, device, element);
    if (!e || !e->mute_known) return -1;
    *out = e->muted;
    return 0;
}

int model_set_volume(void *, uint32_t device, unsigned element, double value) {
    return mw_audio_model_set_volume(device, element, value);
}

int model_set_mute(void *, uint32_t device, unsigned element, int muted) {
    return mw_audio_model_set_mute(device, element, muted);
}

const mw_audio_out_ops kModelOps = {model_default, model_name,       model_volume,
                                    model_mute,    model_set_volume, model_set_mute};

struct Backend {
    std::mutex lock;
    const mw_audio_out_ops *ops = &kModelOps;
    void *ctx = nullptr;
};

Backend &backend() {
    static Backend b;
    return b;
}

struct Bound {
    const mw_audio_out_ops *ops;
    void *ctx;
};

Bound bound() {
    Backend &b = backend();
    std::lock_guard<std::mutex> g(b.lock);
    return {b.ops, b.ctx};
}

} // namespace

void mw_audio_out_use(const mw_audio_out_ops *ops, void *ctx) {
    Backend &b = backend();
    std::lock_guard<std::mutex> g(b.lock);
    b.ops = ops ? ops : &kModelOps;
    b.ctx = ops ? ctx : nullptr;
}

uint32_t mw_audio_out_default(void) {
    Bound b = bound();
    return b.ops->default_output ? b.ops->default_output(b.ctx) : 0;
}

int mw_audio_out_name(uint32_t device, char *buf, size_t size) {
    if (!buf || size == 0 || device == 0) return -1;
    buf[0] = '\0';
    Bound b = bound();
    if (!b.ops->name || b.ops->name(b.ctx, device, buf, size) != 0) {
        buf[0] = '\0';
        return -1;
    }
    buf[size - 1] = '\0';
    return 0;
}

int mw_audio_out_volume(uint32_t device, unsigned element, double *out) {
    if (!out || device == 0) return -1;
    Bound b = bound();
    return b.ops->volume ? b.ops->volume(b.ctx, device, element, out) : -1;
}

int mw_audio_out_mute(uint32_t device, unsigned element, int *out) {
    if (!out || device == 0) return -1;
    Bound b = bound();
    return b.ops->mute ? b.ops->mute(b.ctx, device, element, out) : -1;
}

int mw_audio_out_set_volume(uint32_t device, unsigned element, double value) {
    if (device == 0) return -1;
    Bound b = bound();
    return b.ops->set_volume ? b.ops->set_volume(b.ctx, device, element, value) : -1;
}

int mw_audio_out_set_mute(uint32_t device, unsigned element, int muted) {
    if (device == 0) return -1;
    Bound b = bound();
    return b.ops->set_mute ? b.ops->set_mute(b.ctx, device, element, muted) : -1;
}

void mw_audio_model_reset(void) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    m.devices.clear();
    m.default_output = 0;
}

int mw_audio_model_add(uint32_t device, const char *name) {
    if (device == 0) return -1;
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    Device d;
    d.name = name ? name : "";
    m.devices[device] = d;
    return 0;
}

int mw_audio_model_set_default(uint32_t device) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    m.default_output = device;
    return 0;
}

int mw_audio_model_set_name_readable(uint32_t device, int readable) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.devices.find(device);
    if (it == m.devices.end()) return -1;
    it->second.name_readable = readable != 0;
    return 0;
}

int mw_audio_model_set_volume(uint32_t device, unsigned element, double value) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    Element *e = find_element(m, device, element);
    if (!e) return -1;
    e->volume_known = true;
    e->volume = value;
    return 0;
}

int mw_audio_model_set_mute(uint32_t device, unsigned element, int muted) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    Element *e = find_element(m, device, element);
    if (!e) return -1;
    e->mute_known = true;
    e->muted = muted ? 1 : 0;
    return 0;
}

int mw_audio_model_forget_element(uint32_t device, unsigned element) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    Element *e = find_element(m, device, element);
    if (!e) return -1;
    *e = Element{};
    return 0;
}
