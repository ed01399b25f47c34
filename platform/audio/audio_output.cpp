/*
 * Routes the mw_audio_out_* calls to the installed ops table and supplies a default table backed
 * by an in-memory registry. A call copies the table and its context through bound(), then fails or
 * does nothing when the table leaves that entry null. The mw_audio_model_* functions fill the
 * registry that the model_* ops read, so a set from either side is seen by the other and reaches
 * listeners through fire(). One mutex guards the installed backend and another the registry, and
 * neither is held while a listener runs.
 */
#include "platform/audio/audio_output.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr unsigned kElements = 3; // main, left, right

// Each *_known flag guards the values beside it: reads fail while it is false, so a fresh element
// has nothing to report although its numbers are zero.
struct Element {
    bool volume_known = false;
    double volume = 0.0;
    bool mute_known = false;
    int muted = 0;
    bool db_known = false;
    double db = 0.0, db_min = 0.0, db_max = 0.0;
    // Indexed by the mw_audio_prop value, so the enum's numbering must keep matching. An entry
    // counts only once its property is known.
    bool settable[3] = {true, true, true};
};

struct Listener {
    uint32_t device;
    unsigned element;
    mw_audio_prop prop;
    mw_audio_listener_fn fn;
    void *arg;
};

struct Device {
    std::string name;
    bool name_readable = true;
    Element elements[kElements];
};

// The lock guards all the other fields. It is not recursive, so a function holding it must not
// call another that takes it.
struct Model {
    std::mutex lock;
    std::map<uint32_t, Device> devices;
    uint32_t default_output = 0;
    std::vector<Listener> listeners;
};

// Calls the listeners of a change after the model's lock is released.
void fire(Model &m, uint32_t device, unsigned element, mw_audio_prop prop) {
    // Matches are copied out so that a listener may use the registry, or add and remove listeners,
    // without deadlock or a changed vector under the loop.
    std::vector<Listener> due;
    {
        std::lock_guard<std::mutex> g(m.lock);
        // For device 0 the element and property are ignored, so every watcher of the default
        // output is due, whatever it registered with.
        for (const auto &l : m.listeners)
            if (l.device == device && (device == 0 || (l.element == element && l.prop == prop)))
                due.push_back(l);
    }
    for (const auto &l : due) l.fn(l.arg);
}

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

// The caller must hold the model's lock for as long as it uses the pointer, since
// mw_audio_model_reset destroys the devices.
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

// Releases the lock on return because the mw_audio_model_set_* function called next takes it
// again. An unknown property counts as not settable, so the ops can change a volume or mute flag
// but not bring one into being.
bool settable(uint32_t device, unsigned element, mw_audio_prop prop) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    Element *e = find_element(m, device, element);
    const bool known = e && (prop == MW_AUDIO_PROP_VOLUME ? e->volume_known : e->mute_known);
    return known && e->settable[prop];
}

int model_set_volume(void *, uint32_t device, unsigned element, double value) {
    if (!settable(device, element, MW_AUDIO_PROP_VOLUME)) return -1;
    return mw_audio_model_set_volume(device, element, value);
}

int model_set_mute(void *, uint32_t device, unsigned element, int muted) {
    if (!settable(device, element, MW_AUDIO_PROP_MUTE)) return -1;
    return mw_audio_model_set_mute(device, element, muted);
}

int model_has(void *, uint32_t device, unsigned element, mw_audio_prop prop, int *settable) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    Element *e = find_element(m, device, element);
    // Checked before prop serves as an index into settable.
    if (!e || prop < 0 || prop > 2) return 0;
    const bool known = prop == MW_AUDIO_PROP_VOLUME ? e->volume_known
                       : prop == MW_AUDIO_PROP_DB   ? e->db_known
                                                    : e->mute_known;
    if (settable) *settable = known && e->settable[prop] ? 1 : 0;
    return known ? 1 : 0;
}

int model_volume_db(void *, uint32_t device, unsigned element, double *out) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    Element *e = find_element(m, device, element);
    if (!e || !e->db_known) return -1;
    *out = e->db;
    return 0;
}

// Passes the stored range back unchanged to mw_audio_model_set_db, which clamps db to it and
// fires. The inner block ends first because that function takes the same lock.
int model_set_volume_db(void *, uint32_t device, unsigned element, double db) {
    double min, max;
    {
        Model &m = model();
        std::lock_guard<std::mutex> g(m.lock);
        Element *e = find_element(m, device, element);
        if (!e || !e->db_known || !e->settable[MW_AUDIO_PROP_DB]) return -1;
        min = e->db_min;
        max = e->db_max;
    }
    return mw_audio_model_set_db(device, element, db, min, max);
}

int model_db_range(void *, uint32_t device, unsigned element, double *min, double *max) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    Element *e = find_element(m, device, element);
    if (!e || !e->db_known) return -1;
    *min = e->db_min;
    *max = e->db_max;
    return 0;
}

int model_add_listener(void *, uint32_t device, unsigned element, mw_audio_prop prop,
                       mw_audio_listener_fn fn, void *arg) {
    if (!fn) return -1;
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    // The device need not exist yet. Adding the same registration twice makes two entries, and
    // both are called.
    m.listeners.push_back({device, element, prop, fn, arg});
    return 0;
}

void model_remove_listener(void *, uint32_t device, unsigned element, mw_audio_prop prop,
                           mw_audio_listener_fn fn, void *arg) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    // Removes the first match only, so a registration added twice needs two removals. The loop
    // must end there, as erase invalidates the iterator.
    for (auto it = m.listeners.begin(); it != m.listeners.end(); ++it)
        if (it->device == device && it->element == element && it->prop == prop && it->fn == fn &&
            it->arg == arg) {
            m.listeners.erase(it);
            return;
        }
}

// Filled by position, so the order must follow the fields of mw_audio_out_ops. model_volume and
// model_volume_db share a signature, so a swap would still compile.
const mw_audio_out_ops kModelOps = {model_default,       model_name,          model_volume,
                                    model_mute,          model_set_volume,    model_set_mute,
                                    model_has,           model_volume_db,     model_set_volume_db,
                                    model_db_range,      model_add_listener,  model_remove_listener};

// Only the table's pointer is kept, so an installed table must outlive its use.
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

// Copies both fields under one lock, so a call cannot pair one backend's table with another's
// context.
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
    // Emptied here and again on failure, so the caller gets a terminated string even if a failing
    // backend wrote part of a name.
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

int mw_audio_out_has(uint32_t device, unsigned element, mw_audio_prop prop, int *settable) {
    int dummy = 0;
    // The backend gets a valid pointer either way, and the caller reads 0 if the backend leaves it
    // unset.
    if (!settable) settable = &dummy;
    *settable = 0;
    if (device == 0) return 0;
    Bound b = bound();
    return b.ops->has ? b.ops->has(b.ctx, device, element, prop, settable) : 0;
}

int mw_audio_out_volume_db(uint32_t device, unsigned element, double *out) {
    if (!out || device == 0) return -1;
    Bound b = bound();
    return b.ops->volume_db ? b.ops->volume_db(b.ctx, device, element, out) : -1;
}

int mw_audio_out_set_volume_db(uint32_t device, unsigned element, double db) {
    if (device == 0) return -1;
    Bound b = bound();
    return b.ops->set_volume_db ? b.ops->set_volume_db(b.ctx, device, element, db) : -1;
}

int mw_audio_out_db_range(uint32_t device, unsigned element, double *min, double *max) {
    if (!min || !max || device == 0) return -1;
    Bound b = bound();
    return b.ops->db_range ? b.ops->db_range(b.ctx, device, element, min, max) : -1;
}

// Device 0 is let through, unlike in the calls above that take a device, because here it means the
// default output.
int mw_audio_out_add_listener(uint32_t device, unsigned element, mw_audio_prop prop,
                              mw_audio_listener_fn fn, void *arg) {
    Bound b = bound();
    return b.ops->add_listener ? b.ops->add_listener(b.ctx, device, element, prop, fn, arg) : -1;
}

void mw_audio_out_remove_listener(uint32_t device, unsigned element, mw_audio_prop prop,
                                  mw_audio_listener_fn fn, void *arg) {
    Bound b = bound();
    if (b.ops->remove_listener) b.ops->remove_listener(b.ctx, device, element, prop, fn, arg);
}

// Drops the listeners without calling them and leaves the installed backend in place.
void mw_audio_model_reset(void) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    m.devices.clear();
    m.default_output = 0;
    m.listeners.clear();
}

int mw_audio_model_add(uint32_t device, const char *name) {
    if (device == 0) return -1;
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    Device d;
    d.name = name ? name : "";
    // Adding a known id replaces the whole entry, so its element values, settable flags and name
    // readability return to their defaults.
    m.devices[device] = d;
    return 0;
}

// The id is stored without a lookup, so it may be 0 or a device not in the registry. Listeners are
// called even when the id stays the same.
int mw_audio_model_set_default(uint32_t device) {
    Model &m = model();
    {
        std::lock_guard<std::mutex> g(m.lock);
        m.default_output = device;
    }
    fire(m, 0, 0, MW_AUDIO_PROP_VOLUME);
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
    std::unique_lock<std::mutex> g(m.lock);
    Element *e = find_element(m, device, element);
    if (!e) return -1;
    e->volume_known = true;
    e->volume = value;
    // fire takes the lock itself, so holding it here would deadlock. e must not be used past this
    // point.
    g.unlock();
    fire(m, device, element, MW_AUDIO_PROP_VOLUME);
    return 0;
}

int mw_audio_model_set_mute(uint32_t device, unsigned element, int muted) {
    Model &m = model();
    std::unique_lock<std::mutex> g(m.lock);
    Element *e = find_element(m, device, element);
    if (!e) return -1;
    e->mute_known = true;
    e->muted = muted ? 1 : 0;
    g.unlock();
    fire(m, device, element, MW_AUDIO_PROP_MUTE);
    return 0;
}

// Decibels become unknown too, and all three settable flags go back to true. No listener is
// called.
int mw_audio_model_forget_element(uint32_t device, unsigned element) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    Element *e = find_element(m, device, element);
    if (!e) return -1;
    *e = Element{};
    return 0;
}

// Works before the property is known; the flag then takes effect once a value is set.
int mw_audio_model_set_settable(uint32_t device, unsigned element, mw_audio_prop prop,
                                int settable) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    Element *e = find_element(m, device, element);
    if (!e || prop < 0 || prop > 2) return -1;
    e->settable[prop] = settable != 0;
    return 0;
}

int mw_audio_model_set_db(uint32_t device, unsigned element, double db, double min, double max) {
    Model &m = model();
    {
        std::lock_guard<std::mutex> g(m.lock);
        Element *e = find_element(m, device, element);
        // Written as a negation so that a NaN bound fails along with an empty or reversed range,
        // which also rules out dividing by zero below.
        if (!e || !(min < max)) return -1;
        e->db_known = true;
        // With a range of -60 to 0, -15 moves the scalar to 45 / 60 = 0.75, while 6 is stored as 0
        // and moves it to 1.0. A volume that was never set stays unknown.
        e->db = db < min ? min : (db > max ? max : db);
        e->db_min = min;
        e->db_max = max;
        if (e->volume_known) e->volume = (e->db - min) / (max - min);
    }
    fire(m, device, element, MW_AUDIO_PROP_VOLUME);
    return 0;
}

int mw_audio_model_listener_count(void) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    return int(m.listeners.size());
}
