// BlueZ over sd-bus: the object manager's snapshot for the adapter and its devices, Device1's
// Connect, Disconnect and Pair, Adapter1's RemoveDevice, and an Agent1 object that exists only
// while a pairing runs and answers for that one device.
#include "platform/bluetooth/bluetooth.h"

#include "platform/bus/bus_open.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

// Holds the one connection that all operations but access share, opened at first need and kept
// between calls. No lock guards it, so those operations must not overlap. It is also the user data
// of the agent's handlers, which compare each request with agent_device.
struct mw_bluez {
    // Microseconds, so one second unless mw_bluez_new is given another bound.
    uint64_t call_us = 1000000;
    sd_bus *bus = nullptr;
    std::string agent_device; // the object the agent answers for, while a pairing runs
};

namespace {

constexpr const char *kService = "org.bluez";
constexpr const char *kAdapter = "org.bluez.Adapter1";
constexpr const char *kDevice = "org.bluez.Device1";
constexpr const char *kRejected = "org.bluez.Error.Rejected";
constexpr uint64_t kAccessUs = 250000;

mw_bluez *self(void *ctx) {
    return static_cast<mw_bluez *>(ctx);
}

// The steady clock, so setting the system time does not move a deadline.
uint64_t now_us() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Returns the shared connection, which callers borrow and must not release. A connection that has
// closed, as after a restart of the bus, is dropped and replaced by a new one, so the next call
// recovers by itself.
sd_bus *connection(mw_bluez *b) {
    if (b->bus && sd_bus_is_open(b->bus) > 0) return b->bus;
    if (b->bus) b->bus = sd_bus_flush_close_unref(b->bus);
    sd_bus *bus = nullptr;
    if (mw_bus_open_system(&bus, b->call_us) < 0) return nullptr;
    b->bus = bus;
    return bus;
}

// Text too long for the field is cut, and the result is terminated either way.
void copy(char *out, size_t size, const char *text) {
    snprintf(out, size, "%s", text ? text : "");
}

// Alias and name stay apart until all properties are read, since they may come in either order.
struct Entry {
    std::string path;
    std::string adapter;
    mw_bluetooth_device device{};
    std::string alias, name;
};

struct Snapshot {
    std::string adapter; // the first adapter's path, empty: none
    int powered = 0;
    std::vector<Entry> devices;
};

// One property's variant, of the type expected; <0 on another type.
int read_variant(sd_bus_message *m, char type, void *out) {
    // The container's content as a signature, so type 's' becomes "s". Entering fails when the
    // variant holds something else.
    const char sig[2] = {type, '\0'};
    int r = sd_bus_message_enter_container(m, 'v', sig);
    if (r < 0) return r;
    r = sd_bus_message_read_basic(m, type, out);
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

int read_string(sd_bus_message *m, std::string *out) {
    const char *s = nullptr;
    const int r = read_variant(m, 's', &s);
    // The text belongs to the message, so it is copied before the message goes away.
    if (r >= 0) *out = s ? s : "";
    return r;
}

int read_bool(sd_bus_message *m, bool *out) {
    int v = 0;
    const int r = read_variant(m, 'b', &v);
    if (r >= 0) *out = v != 0;
    return r;
}

// Each property of an a{sv}: read(key) reads or skips its variant; <0 stops it all.
template <typename Read> int each_property(sd_bus_message *m, Read read) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Gives 0 at the end of the array and a negative value on an error. Both end the loop, and the
    // check after it tells them apart.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char *key = nullptr;
        if ((r = sd_bus_message_read_basic(m, 's', &key)) < 0) return r;
        // The callback must consume exactly the one variant, or leaving the entry below fails.
        if ((r = read(key)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// The properties of one Device1; a known one of another type fails it all.
int read_device(sd_bus_message *m, Entry *e) {
    // Properties that are absent leave the zero or empty value the entry began with.
    return each_property(m, [m, e](const char *key) {
        std::string text;
        int r;
        if (strcmp(key, "Address") == 0) {
            if ((r = read_string(m, &text)) >= 0)
                copy(e->device.address, sizeof e->device.address, text.c_str());
        } else if (strcmp(key, "Alias") == 0) {
            r = read_string(m, &e->alias);
        } else if (strcmp(key, "Name") == 0) {
            r = read_string(m, &e->name);
        } else if (strcmp(key, "Class") == 0) {
            // sd-bus writes 32 bits straight into the field, so its type must stay that wide.
            r = read_variant(m, 'u', &e->device.device_class);
        } else if (strcmp(key, "Modalias") == 0) {
            if ((r = read_string(m, &text)) >= 0)
                copy(e->device.modalias, sizeof e->device.modalias, text.c_str());
        } else if (strcmp(key, "Paired") == 0) {
            r = read_bool(m, &e->device.paired);
        } else if (strcmp(key, "Connected") == 0) {
            r = read_bool(m, &e->device.connected);
        } else if (strcmp(key, "Adapter") == 0) {
            const char *path = nullptr;
            // The owning adapter's object path, by which parse_objects later picks the devices.
            r = read_variant(m, 'o', &path);
            if (r >= 0) e->adapter = path ? path : "";
        } else {
            // Even an unwanted value must be moved past, or the next key could not be read.
            r = sd_bus_message_skip(m, "v");
        }
        return r;
    });
}

// An adapter without the property leaves the caller's value as it was, here 0.
int read_adapter_powered(sd_bus_message *m, int *powered) {
    return each_property(m, [m, powered](const char *key) {
        if (strcmp(key, "Powered") != 0) return sd_bus_message_skip(m, "v");
        bool on = false;
        const int r = read_bool(m, &on);
        *powered = on ? 1 : 0;
        return r;
    });
}

// Walks three nested levels: object path, interface name, properties. Adapters and devices are
// gathered in local lists first, because a device may come before its adapter and the adapter to
// use is known only at the end. On an error *out stays untouched.
int parse_objects(sd_bus_message *m, Snapshot *out) {
    std::vector<std::pair<std::string, int>> adapters;
    std::vector<Entry> devices;
    int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char *path = nullptr;
        if ((r = sd_bus_message_read_basic(m, 'o', &path)) < 0) return r;
        if ((r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}")) < 0) return r;
        while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
            const char *iface = nullptr;
            if ((r = sd_bus_message_read_basic(m, 's', &iface)) < 0) return r;
            if (strcmp(iface, kAdapter) == 0) {
                int powered = 0;
                if ((r = read_adapter_powered(m, &powered)) < 0) return r;
                adapters.emplace_back(path, powered);
            } else if (strcmp(iface, kDevice) == 0) {
                Entry e;
                e.path = path;
                if ((r = read_device(m, &e)) < 0) return r;
                // The alias wins over the name: alias "Pad" with name "Wireless Controller" shows
                // "Pad".
                copy(e.device.name, sizeof e.device.name,
                     (!e.alias.empty() ? e.alias : e.name).c_str());
                devices.push_back(std::move(e));
            } else {
                r = sd_bus_message_skip(m, "a{sv}");
            }
            if (r < 0) return r;
            if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        }
        if (r < 0) return r;
        // Two levels are left here, the object's list of interfaces and then the object's own
        // entry.
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    // No adapter is not a reading error; snapshot turns the empty path into -1.
    if (adapters.empty()) return 0;
    size_t first = 0;
    // The smallest path as text, so the choice does not depend on the order of the reply:
    // ".../hci0" is taken before ".../hci1" whichever comes first.
    for (size_t i = 1; i < adapters.size(); ++i)
        if (adapters[i].first < adapters[first].first) first = i;
    out->adapter = adapters[first].first;
    out->powered = adapters[first].second;
    // Devices of other adapters are dropped, and so are those without an address, since find could
    // not reach them.
    for (auto &e : devices)
        if (e.adapter == out->adapter && e.device.address[0]) out->devices.push_back(std::move(e));
    return 0;
}

// The first adapter and its devices: 0, or -1 when there is none or the answer cannot be read.
int snapshot(mw_bluez *b, Snapshot *out) {
    sd_bus *bus = connection(b);
    if (!bus) return -1;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    int r = sd_bus_call_method(bus, kService, "/", "org.freedesktop.DBus.ObjectManager",
                               "GetManagedObjects", &err, &reply, "");
    sd_bus_error_free(&err);
    if (r >= 0) r = parse_objects(reply, out);
    // Accepts null, so a call that failed without a reply needs no case of its own.
    sd_bus_message_unref(reply);
    return r < 0 || out->adapter.empty() ? -1 : 0;
}

// The result points into the snapshot and must not outlive it.
const Entry *find(const Snapshot &s, const char *address) {
    if (!address) return nullptr;
    for (const auto &e : s.devices)
        if (strcasecmp(e.device.address, address) == 0) return &e;
    return nullptr;
}

// A method without arguments on the device at address, bounded by us.
int device_call(mw_bluez *b, const char *address, const char *method, uint64_t us) {
    // Looked up afresh on each call, because BlueZ addresses a device by object path, and the path
    // behind an address can come and go.
    Snapshot s;
    if (snapshot(b, &s) < 0) return -1;
    const Entry *e = find(s, address);
    if (!e) return -1;
    sd_bus_message *m = nullptr;
    sd_bus_message *reply = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // snapshot has just succeeded, so b->bus is set.
    int r = sd_bus_message_new_method_call(b->bus, &m, kService, e->path.c_str(), kDevice, method);
    // The bound covers this call alone; the time taken by the snapshot comes on top.
    if (r >= 0) r = sd_bus_call(b->bus, m, us, &err, &reply);
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return r < 0 ? -1 : 0;
}

int power(void *ctx) {
    Snapshot s;
    if (snapshot(self(ctx), &s) < 0) return -1;
    return s.powered;
}

int list(void *ctx, mw_bluetooth_device *out, int max) {
    Snapshot s;
    if (snapshot(self(ctx), &s) < 0) return -1;
    int n = 0;
    for (const auto &e : s.devices)
        if (n < max) out[n++] = e.device;
    return n;
}

int device(void *ctx, const char *address, mw_bluetooth_device *out) {
    Snapshot s;
    if (snapshot(self(ctx), &s) < 0) return -1;
    const Entry *e = find(s, address);
    if (!e) return -1;
    *out = e->device;
    return 0;
}

int disconnect(void *ctx, const char *address) {
    return device_call(self(ctx), address, "Disconnect", self(ctx)->call_us);
}

// Milliseconds become microseconds, so 5000 gives 5000000. Zero or less counts as 1 ms, because
// sd-bus takes a timeout of 0 as its own default, which is far longer.
int connect(void *ctx, const char *address, int ms) {
    return device_call(self(ctx), address, "Connect",
                       static_cast<uint64_t>(ms > 0 ? ms : 1) * 1000);
}

// Removal is asked of the adapter with the device's path as argument, not of the device itself.
int remove(void *ctx, const char *address) {
    mw_bluez *b = self(ctx);
    Snapshot s;
    if (snapshot(b, &s) < 0) return -1;
    const Entry *e = find(s, address);
    if (!e) return -1;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(b->bus, kService, s.adapter.c_str(), kAdapter, "RemoveDevice",
                                     &err, nullptr, "o", e->path.c_str());
    sd_bus_error_free(&err);
    return r < 0 ? -1 : 0;
}

// Agent1: every request names the device first; only the one being paired is answered.
bool for_our_device(sd_bus_message *m, mw_bluez *b) {
    // Reading the path moves the message forward, so this may run once per request. An empty
    // agent_device matches nothing, which refuses requests outside a pairing.
    const char *path = nullptr;
    return sd_bus_message_read_basic(m, 'o', &path) > 0 && path && !b->agent_device.empty() &&
           b->agent_device == path;
}

int agent_pin(sd_bus_message *m, void *ud, sd_bus_error *) {
    if (!for_our_device(m, self(ud)))
        return sd_bus_reply_method_errorf(m, kRejected, "not the device being paired");
    return sd_bus_reply_method_return(m, "s", MW_BLUETOOTH_PIN);
}

// The same PIN as a number, as this request wants 32 bits instead of text; leading zeros vanish,
// so "0012" would go out as 12.
int agent_passkey(sd_bus_message *m, void *ud, sd_bus_error *) {
    if (!for_our_device(m, self(ud)))
        return sd_bus_reply_method_errorf(m, kRejected, "not the device being paired");
    return sd_bus_reply_method_return(m, "u", static_cast<uint32_t>(atoi(MW_BLUETOOTH_PIN)));
}

// Confirmations, authorizations and the displayed codes: yes for our device.
int agent_yes(sd_bus_message *m, void *ud, sd_bus_error *) {
    if (!for_our_device(m, self(ud)))
        return sd_bus_reply_method_errorf(m, kRejected, "not the device being paired");
    return sd_bus_reply_method_return(m, "");
}

// Release and Cancel name no device, so there is nothing to compare, and an empty reply is enough
// as the agent keeps no state of its own.
int agent_plain(sd_bus_message *m, void *, sd_bus_error *) {
    return sd_bus_reply_method_return(m, "");
}

// Each row gives the argument and result signatures, and handlers must read and reply to match.
// sd-bus keeps using the table while the object is registered, so it has to be static.
const sd_bus_vtable kAgent[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Release", "", "", agent_plain, 0),
    SD_BUS_METHOD("RequestPinCode", "o", "s", agent_pin, 0),
    SD_BUS_METHOD("DisplayPinCode", "os", "", agent_yes, 0),
    SD_BUS_METHOD("RequestPasskey", "o", "u", agent_passkey, 0),
    SD_BUS_METHOD("DisplayPasskey", "ouq", "", agent_yes, 0),
    SD_BUS_METHOD("RequestConfirmation", "ou", "", agent_yes, 0),
    SD_BUS_METHOD("RequestAuthorization", "o", "", agent_yes, 0),
    SD_BUS_METHOD("AuthorizeService", "os", "", agent_yes, 0),
    SD_BUS_METHOD("Cancel", "", "", agent_plain, 0),
    SD_BUS_VTABLE_END,
};

// Lives on pair's stack and is filled in by pair_reply, so the pending slot must be released
// before it goes out of scope.
struct PairCall {
    bool done = false;
    bool ok = false;
};

int pair_reply(sd_bus_message *m, void *ud, sd_bus_error *) {
    auto *call = static_cast<PairCall *>(ud);
    // Set on an error reply too: done ends the serving, ok alone tells success.
    call->done = true;
    call->ok = !sd_bus_message_is_method_error(m, nullptr);
    return 0;
}

// Serves the connection until *done or the deadline.
void serve(sd_bus *bus, uint64_t deadline_us, const bool *done) {
    // A null done means there is nothing to look for, so only the deadline or a broken connection
    // ends the loop.
    while (!(done && *done)) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return;
        // More may already be queued, so it is handled before any waiting.
        if (r > 0) continue;
        const uint64_t now = now_us();
        if (now >= deadline_us) return;
        // Sleeps until traffic or for the time left: at 2000000 with a deadline of 5000000, at
        // most 3 seconds.
        sd_bus_wait(bus, deadline_us - now);
    }
}

// Puts up the agent, sends Pair without blocking, serves the bus until the answer or the deadline,
// then takes everything down in reverse and checks the result with a fresh look at the device.
int pair(void *ctx, const char *address, int ms) {
    mw_bluez *b = self(ctx);
    Snapshot s;
    if (snapshot(b, &s) < 0) return -1;
    const Entry *e = find(s, address);
    if (!e) return -1;
    const std::string path = e->path;
    const uint64_t deadline = now_us() + static_cast<uint64_t>(ms > 0 ? ms : 1) * 1000;

    // The agent exists only for this pairing, never as the default one.
    sd_bus_slot *agent = nullptr;
    bool registered = false;
    // Set before registering, so the first request already finds its device.
    b->agent_device = path;
    if (sd_bus_add_object_vtable(b->bus, &agent, MW_BLUEZ_AGENT_PATH, "org.bluez.Agent1", kAgent,
                                 b) >= 0) {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        // A failure here does not stop the pairing, as some devices pair without asking the agent
        // anything; it only means there is nothing to unregister later.
        registered = sd_bus_call_method(b->bus, kService, "/org/bluez", "org.bluez.AgentManager1",
                                        "RegisterAgent", &err, nullptr, "os", MW_BLUEZ_AGENT_PATH,
                                        "KeyboardDisplay") >= 0;
        sd_bus_error_free(&err);
    }

    PairCall call;
    sd_bus_slot *pending = nullptr;
    sd_bus_message *m = nullptr;
    // Registering took part of the time. At least 1 is passed, because 0 would mean the default
    // timeout.
    const uint64_t left = deadline > now_us() ? deadline - now_us() : 1;
    int r = sd_bus_message_new_method_call(b->bus, &m, kService, path.c_str(), kDevice, "Pair");
    // Must be asynchronous: BlueZ sends its agent requests over this same connection while Pair is
    // still open, and a blocking call would leave them unanswered.
    if (r >= 0) r = sd_bus_call_async(b->bus, &pending, m, pair_reply, &call, left);
    // sd-bus holds its own reference until the message is sent and answered.
    sd_bus_message_unref(m);
    if (r >= 0) serve(b->bus, deadline, &call.done);
    // Serving ended without an answer, so BlueZ is told to give the attempt up instead of carrying
    // on with it.
    if (r >= 0 && !call.done) {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        sd_bus_call_method(b->bus, kService, path.c_str(), kDevice, "CancelPairing", &err, nullptr,
                           "");
        sd_bus_error_free(&err);
    }
    // Also drops the callback, so a late reply cannot write into call after this function returns.
    sd_bus_slot_unref(pending);

    // BlueZ forgets the agent before the object goes, so it does not call a path that no longer
    // exists.
    if (registered) {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        sd_bus_call_method(b->bus, kService, "/org/bluez", "org.bluez.AgentManager1",
                           "UnregisterAgent", &err, nullptr, "o", MW_BLUEZ_AGENT_PATH);
        sd_bus_error_free(&err);
    }
    sd_bus_slot_unref(agent);
    b->agent_device.clear();
    if (!call.ok) return -1;
    mw_bluetooth_device d{};
    // A good reply is not enough: a new snapshot must show the device as paired.
    return device(ctx, address, &d) == 0 && d.paired ? 0 : -1;
}

// Serves the open connection instead of sleeping, so messages that arrive meanwhile are handled.
// Without a connection it just sleeps.
int wait(void *ctx, int ms) {
    mw_bluez *b = self(ctx);
    const uint64_t deadline = now_us() + static_cast<uint64_t>(ms > 0 ? ms : 0) * 1000;
    if (b->bus && sd_bus_is_open(b->bus) > 0) {
        serve(b->bus, deadline, nullptr);
    } else if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    return 0;
}

// A refusal may come as an error number or as the bus's named error; err is null when no
// connection was made and only the number exists.
bool refused(int r, const sd_bus_error *err) {
    return r == -EACCES || r == -EPERM ||
           (err && sd_bus_error_has_name(err, SD_BUS_ERROR_ACCESS_DENIED));
}

// Uses a connection of its own and closes it again, so it never touches the shared one that
// another thread may be using.
int access(void *ctx) {
    sd_bus *bus = nullptr;
    // Asked on the main thread at a request: a daemon that hangs costs at most this.
    int r = mw_bus_open_system(&bus, std::min<uint64_t>(self(ctx)->call_us, kAccessUs));
    // Only a refusal counts as one. Other failures, such as a bus that is not running, still give
    // GO.
    if (r < 0) return refused(r, nullptr) ? MW_BLUETOOTH_ACCESS_REFUSED : MW_BLUETOOTH_ACCESS_GO;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // Ping changes nothing, yet it has to pass the bus's policy for talking to BlueZ, which is
    // what is being asked.
    r = sd_bus_call_method(bus, kService, "/", "org.freedesktop.DBus.Peer", "Ping", &err, nullptr,
                           "");
    const bool no = r < 0 && refused(r, &err);
    sd_bus_error_free(&err);
    sd_bus_flush_close_unref(bus);
    return no ? MW_BLUETOOTH_ACCESS_REFUSED : MW_BLUETOOTH_ACCESS_GO;
}

} // namespace

// Opens no connection yet. Zero or less keeps the default second, and 1500 gives 1500000.
mw_bluez *mw_bluez_new(int call_ms) {
    auto *b = new mw_bluez;
    if (call_ms > 0) b->call_us = static_cast<uint64_t>(call_ms) * 1000;
    return b;
}

void mw_bluez_free(mw_bluez *b) {
    if (!b) return;
    if (b->bus) sd_bus_flush_close_unref(b->bus);
    delete b;
}

// Filled by position, in the order of the struct's fields. The table borrows b, which must stay
// alive as long as the table is used.
mw_bluetooth_ops mw_bluez_ops(mw_bluez *b) {
    return mw_bluetooth_ops{b,      power,   list, device, disconnect,
                            remove, connect, pair, wait,   access};
}
