/*
 * Implements the audio ops on libpulse's threaded main loop, turning asynchronous requests into
 * calls that block for a bounded time. An op that asks the server takes the loop lock through
 * Locked, sends a request, and lets finish() wait while a callback fills a struct on the op's
 * stack. Changes travel the other way: on_event runs on the loop's thread and calls the registered
 * listeners. The connection lives in one Pulse, made by mw_audio_pulse_use, reached through
 * g_pulse and destroyed by mw_audio_pulse_stop.
 */
#include "platform/audio/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_output.h"

namespace {

// Bounds one wait, not one op: op_default makes two requests and can take twice as long.
constexpr auto kWait = std::chrono::milliseconds(500);

struct Listener {
    uint32_t device;
    unsigned element;
    mw_audio_prop prop;
    mw_audio_listener_fn fn;
    void *arg;
};

struct Pulse {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *ctx = nullptr;
    bool ready = false;
    // Separate from the loop lock, which must not be taken on the loop's own thread, where
    // on_event needs the list.
    std::mutex listeners_lock;
    std::vector<Listener> listeners;
};

Pulse *g_pulse = nullptr;

// Runs with the loop unlocked between checks so the server's answers can arrive; bounded.
template <class Done> bool wait_for(Pulse *p, Done done) {
    // The caller must hold the loop lock and holds it again on return. done is tested once more
    // after the last sleep, so an answer arriving then still counts.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pa_threaded_mainloop_unlock(p->loop);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        pa_threaded_mainloop_lock(p->loop);
    }
    return true;
}

// Drops the reference to op whatever the outcome. A null op means the request could not be made.
bool finish(Pulse *p, pa_operation *op) {
    if (!op) return false;
    const bool ok =
        wait_for(p, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // Without the cancel, a late answer would write through userdata into a stack struct whose
    // function has already returned.
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
}

struct SinkFacts {
    bool found = false;
    uint32_t index = 0;
    pa_cvolume volume{};
    pa_channel_map map{};
    int mute = 0;
    std::string description;
};

// A lookup ends with a call that has eol set and no info, so found stays false when no sink
// matched. The fields are copied because info is valid only during the callback.
void on_sink(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
    auto *f = static_cast<SinkFacts *>(userdata);
    if (eol || !info) return;
    f->found = true;
    f->index = info->index;
    f->volume = info->volume;
    f->map = info->channel_map;
    f->mute = info->mute;
    f->description = info->description ? info->description : "";
}

// Needs the loop lock held. Device 5 asks for sink index 4; 0 is turned down before the
// subtraction could wrap.
bool sink(Pulse *p, uint32_t device, SinkFacts *out) {
    if (!p || !p->ready || device == 0) return false;
    return finish(p, pa_context_get_sink_info_by_index(p->ctx, device - 1, on_sink, out)) &&
           out->found;
}

// Releases the loop lock on every early return. Null is accepted because the ops build this before
// checking for a Pulse.
struct Locked {
    explicit Locked(Pulse *p) : p_(p) {
        if (p_) pa_threaded_mainloop_lock(p_->loop);
    }
    ~Locked() {
        if (p_) pa_threaded_mainloop_unlock(p_->loop);
    }
    Pulse *p_;
};

void on_success(pa_context *, int, void *) {}

bool set_volume(Pulse *p, const SinkFacts &f, const pa_cvolume &v) {
    return finish(p, pa_context_set_sink_volume_by_index(p->ctx, f.index, &v, on_success, nullptr));
}

// The element's raw volume: the loudest channel for 0, channel e - 1 otherwise.
bool element_volume(const SinkFacts &f, unsigned element, pa_volume_t *out) {
    if (element == 0) {
        *out = pa_cvolume_max(&f.volume);
        return true;
    }
    // A mono sink has no element 2, so that fails instead of reading an unused channel slot.
    if (element > 2 || element > f.volume.channels) return false;
    *out = f.volume.values[element - 1];
    return true;
}

// Edits a copy of the volumes just read and sends the whole set, so setting one channel sends the
// others back as they were.
bool set_element(Pulse *p, const SinkFacts &f, unsigned element, pa_volume_t v) {
    pa_cvolume cv = f.volume;
    if (element == 0) {
        // Channels at 40000 and 20000 scaled to 30000 become 30000 and 15000. When all are silent
        // there is no ratio to keep, so each gets v.
        if (pa_cvolume_max(&cv) == PA_VOLUME_MUTED) pa_cvolume_set(&cv, cv.channels, v);
        else pa_cvolume_scale(&cv, v); // keeps the balance
    } else {
        if (element > 2 || element > cv.channels) return false;
        cv.values[element - 1] = v;
    }
    return set_volume(p, f, cv);
}

// ---- ops ----------------------------------------------------------------------------------

struct ServerFacts {
    bool done = false;
    std::string default_sink;
};

void on_server(pa_context *, const pa_server_info *info, void *userdata) {
    auto *f = static_cast<ServerFacts *>(userdata);
    f->done = true;
    if (info && info->default_sink_name) f->default_sink = info->default_sink_name;
}

// Takes two round trips, as the server reports the default sink by name and the index must be
// looked up from it. Adding 1 keeps sink index 0 apart from the failure value.
uint32_t op_default(void *) {
    Pulse *p = g_pulse;
    Locked lock(p);
    if (!p || !p->ready) return 0;
    ServerFacts s;
    if (!finish(p, pa_context_get_server_info(p->ctx, on_server, &s)) || s.default_sink.empty())
        return 0;
    SinkFacts f;
    if (!finish(p, pa_context_get_sink_info_by_name(p->ctx, s.default_sink.c_str(), on_sink, &f)) ||
        !f.found)
        return 0;
    return f.index + 1;
}

int op_name(void *, uint32_t device, char *buf, size_t size) {
    Pulse *p = g_pulse;
    Locked lock(p);
    SinkFacts f;
    if (!sink(p, device, &f)) return -1;
    std::snprintf(buf, size, "%s", f.description.c_str());
    return 0;
}

int op_volume(void *, uint32_t device, unsigned element, double *out) {
    Pulse *p = g_pulse;
    Locked lock(p);
    SinkFacts f;
    pa_volume_t v;
    if (!sink(p, device, &f) || !element_volume(f, element, &v)) return -1;
    // A sink boosted to 98304 gives 98304 / 65536 = 1.5, which is reported as 1.0.
    const double s = double(v) / double(PA_VOLUME_NORM);
    *out = s > 1.0 ? 1.0 : s;
    return 0;
}

int op_mute(void *, uint32_t device, unsigned element, int *out) {
    Pulse *p = g_pulse;
    Locked lock(p);
    SinkFacts f;
    if (element != 0 || !sink(p, device, &f)) return -1;
    *out = f.mute ? 1 : 0;
    return 0;
}

int op_set_volume(void *, uint32_t device, unsigned element, double value) {
    Pulse *p = g_pulse;
    Locked lock(p);
    SinkFacts f;
    // The negated test turns down NaN as well as negative values.
    if (!(value >= 0) || !sink(p, device, &f)) return -1;
    const double v = (value > 1 ? 1 : value) * double(PA_VOLUME_NORM);
    // Adding 0.5 rounds to the nearest step: 0.3 * 65536 = 19660.8 becomes 19661, not 19660.
    return set_element(p, f, element, pa_volume_t(v + 0.5)) ? 0 : -1;
}

int op_set_mute(void *, uint32_t device, unsigned element, int muted) {
    Pulse *p = g_pulse;
    Locked lock(p);
    SinkFacts f;
    if (element != 0 || !sink(p, device, &f)) return -1;
    return finish(p, pa_context_set_sink_mute_by_index(p->ctx, f.index, muted ? 1 : 0, on_success,
                                                       nullptr))
               ? 0
               : -1;
}

int op_has(void *, uint32_t device, unsigned element, mw_audio_prop prop, int *settable) {
    Pulse *p = g_pulse;
    Locked lock(p);
    SinkFacts f;
    pa_volume_t v;
    if (!sink(p, device, &f)) return 0;
    // Volume and decibels are two views of one channel value, so they exist together.
    const bool has = prop == MW_AUDIO_PROP_MUTE ? element == 0 : element_volume(f, element, &v);
    if (settable) *settable = has ? 1 : 0;
    return has ? 1 : 0;
}

// The software scale is cubic, so half of normal volume, 32768, reads as about -18 dB.
int op_volume_db(void *, uint32_t device, unsigned element, double *out) {
    Pulse *p = g_pulse;
    Locked lock(p);
    SinkFacts f;
    pa_volume_t v;
    if (!sink(p, device, &f) || !element_volume(f, element, &v)) return -1;
    *out = pa_sw_volume_to_dB(v);
    return 0;
}

int op_set_volume_db(void *, uint32_t device, unsigned element, double db) {
    Pulse *p = g_pulse;
    Locked lock(p);
    SinkFacts f;
    if (!sink(p, device, &f)) return -1;
    pa_volume_t v = pa_sw_volume_from_dB(db > 0 ? 0 : db);
    if (v == PA_VOLUME_MUTED) v = 1; // the range ends at the smallest volume above silence
    return set_element(p, f, element, v) ? 0 : -1;
}

// The range is the same for each element, but the sink is still queried so that an absent sink or
// channel fails.
int op_db_range(void *, uint32_t device, unsigned element, double *min, double *max) {
    Pulse *p = g_pulse;
    Locked lock(p);
    SinkFacts f;
    pa_volume_t v;
    if (!sink(p, device, &f) || !element_volume(f, element, &v)) return -1;
    *min = pa_sw_volume_to_dB(1);
    *max = 0.0;
    return 0;
}

// The entry belongs to the current Pulse and is lost in teardown, so it must be added again after
// another mw_audio_pulse_use.
int op_add_listener(void *, uint32_t device, unsigned element, mw_audio_prop prop,
                    mw_audio_listener_fn fn, void *arg) {
    Pulse *p = g_pulse;
    if (!p || !fn) return -1;
    std::lock_guard<std::mutex> g(p->listeners_lock);
    p->listeners.push_back({device, element, prop, fn, arg});
    return 0;
}

void op_remove_listener(void *, uint32_t device, unsigned element, mw_audio_prop prop,
                        mw_audio_listener_fn fn, void *arg) {
    Pulse *p = g_pulse;
    if (!p) return;
    std::lock_guard<std::mutex> g(p->listeners_lock);
    for (auto it = p->listeners.begin(); it != p->listeners.end(); ++it)
        if (it->device == device && it->element == element && it->prop == prop && it->fn == fn &&
            it->arg == arg) {
            p->listeners.erase(it);
            return;
        }
}

// Filled by position, in the field order of mw_audio_out_ops.
const mw_audio_out_ops kPulseOps = {op_default,  op_name,         op_volume,         op_mute,
                                    op_set_volume, op_set_mute,   op_has,            op_volume_db,
                                    op_set_volume_db, op_db_range, op_add_listener, op_remove_listener};

// On the loop's thread: a server change may be a new default sink; a sink change fires that
// sink's listeners (the server does not say which property moved).
void on_event(pa_context *, pa_subscription_event_type_t t, uint32_t index, void *userdata) {
    auto *p = static_cast<Pulse *>(userdata);
    // Masks off the kind of event, so new, changed and removed sinks are treated alike.
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    std::vector<Listener> due;
    {
        std::lock_guard<std::mutex> g(p->listeners_lock);
        for (const auto &l : p->listeners) {
            if (facility == PA_SUBSCRIPTION_EVENT_SERVER && l.device == 0) due.push_back(l);
            // A caller watching both volume and mute of a sink with the same function and argument
            // gets one call per event.
            if (facility == PA_SUBSCRIPTION_EVENT_SINK && l.device == index + 1) {
                bool seen = false; // one call per listener function and argument
                for (const auto &d : due) seen = seen || (d.fn == l.fn && d.arg == l.arg);
                if (!seen) due.push_back(l);
            }
        }
    }
    // listeners_lock is free here, so a listener may add or remove entries. It must not call ops
    // that take the loop lock, since this is the loop's own thread.
    for (const auto &l : due) l.fn(l.arg);
}

void on_state(pa_context *, void *) {}

// Accepts a partly built Pulse. Stopping joins the loop's thread, so no callback runs while the
// context and p go away; it must therefore be called without the loop lock and not from a
// listener. The loop is freed after the context that uses it.
void teardown(Pulse *p) {
    if (!p) return;
    if (p->loop) pa_threaded_mainloop_stop(p->loop);
    if (p->ctx) {
        pa_context_disconnect(p->ctx);
        pa_context_unref(p->ctx);
    }
    if (p->loop) pa_threaded_mainloop_free(p->loop);
    delete p;
}

} // namespace

int mw_audio_pulse_use(const char *server) {
    mw_audio_pulse_stop();
    auto *p = new Pulse;
    p->loop = pa_threaded_mainloop_new();
    if (!p->loop || pa_threaded_mainloop_start(p->loop) < 0) {
        teardown(p);
        g_pulse = nullptr;
        // Installed on failure too, so after -1 calls do not fall back to the registry.
        mw_audio_out_use(&kPulseOps, nullptr);
        return -1;
    }
    // The loop's thread is already running, so the context calls below need the lock.
    pa_threaded_mainloop_lock(p->loop);
    p->ctx = pa_context_new(pa_threaded_mainloop_get_api(p->loop), "Marlowave Display");
    bool ready = false;
    if (p->ctx) {
        pa_context_set_state_callback(p->ctx, on_state, p);
        if (pa_context_connect(p->ctx, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            // A failed context also ends the wait, so a refusal is reported without using up the
            // time limit.
            wait_for(p, [&] {
                const pa_context_state_t s = pa_context_get_state(p->ctx);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            });
            ready = pa_context_get_state(p->ctx) == PA_CONTEXT_READY;
        }
    }
    if (ready) {
        // Set before subscribing so that no event is missed. Listeners depend on the subscription,
        // so its failure counts as not connected.
        pa_context_set_subscribe_callback(p->ctx, on_event, p);
        ready = finish(p, pa_context_subscribe(
                              p->ctx,
                              pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK |
                                                     PA_SUBSCRIPTION_MASK_SERVER),
                              on_success, nullptr));
    }
    p->ready = ready;
    pa_threaded_mainloop_unlock(p->loop);
    g_pulse = p;
    mw_audio_out_use(&kPulseOps, nullptr);
    return ready ? 0 : -1;
}

void mw_audio_pulse_stop(void) {
    // The registry goes back first, so new calls stop reaching the Pulse before it is deleted.
    // Calling this with no connection is fine, as teardown accepts null.
    mw_audio_out_use(nullptr, nullptr);
    Pulse *p = g_pulse;
    g_pulse = nullptr;
    teardown(p);
}
