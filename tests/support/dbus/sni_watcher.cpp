/*
 * Plays the tray's side of the StatusNotifier protocol from a thread that owns the sd-bus
 * connection. run() connects, publishes the object and the name, then alternates between sd-bus
 * messages and closures queued by post(). The static handlers run on that thread, record
 * registrations and signals, and start property reads whose answers replace the stored view.
 * Results shared with the test's thread are kept under lock_ or in atomics, while the sd-bus calls
 * stay on the serving thread. start() must succeed before clicks have effect, and stop() joins the
 * thread before its eventfd is closed.
 */
#include "tests/support/dbus/sni_watcher.h"
#include "tests/support/dbus/private_bus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace dbustest {

namespace {

// Serves both as the bus name and as the interface name of the watcher object.
constexpr const char *kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char *kItem = "org.kde.StatusNotifierItem";

// Where an item lives: a service name means /StatusNotifierItem on it; a path means that path on
// the sender.
void locate(const std::string &service, const std::string &sender, std::string *dest,
            std::string *path) {
    // From sender ":1.5", the service "/a/b" gives destination ":1.5" and path "/a/b", while the
    // service ":1.7" gives destination ":1.7" and path "/StatusNotifierItem".
    if (!service.empty() && service[0] == '/') {
        *dest = sender;
        *path = service;
    } else {
        *dest = service;
        *path = "/StatusNotifierItem";
    }
}

// Appends each (width, height, bytes) entry of the array to out. On an error the entries read so
// far stay in out, so the caller must drop them with the failed result.
int readPixmaps(sd_bus_message *m, std::vector<SniPixmap> *out) {
    int r = sd_bus_message_enter_container(m, 'a', "(iiay)");
    if (r < 0) return r;
    // enter_container gives a positive value for another entry, 0 at the end of the array and a
    // negative value on an error, so the loop's last r tells the two endings apart.
    while ((r = sd_bus_message_enter_container(m, 'r', "iiay")) > 0) {
        SniPixmap p;
        const void *bytes = nullptr;
        size_t size = 0;
        if ((r = sd_bus_message_read(m, "ii", &p.width, &p.height)) < 0 ||
            (r = sd_bus_message_read_array(m, 'y', &bytes, &size)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0)
            return r;
        // read_array hands out a pointer into the message, so the bytes are copied before the
        // message goes away.
        p.bytes.assign(static_cast<const uint8_t *>(bytes),
                       static_cast<const uint8_t *>(bytes) + size);
        out->push_back(std::move(p));
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// Walks the a{sv} answer of GetAll and picks the handling of each value by its signature and, for
// some, its name. Properties missing from the answer keep the defaults of v, such as itemIsMenu
// being true.
int readProperties(sd_bus_message *m, SniItemView *v) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char *name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
        const std::string key = name;
        char type = 0;
        const char *contents = nullptr;
        // Peeking gives the signature inside the variant, which is needed to enter it and to
        // choose a branch.
        if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
        if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
        const std::string sig = contents;
        if (sig == "s" || sig == "o") {
            const char *s = nullptr;
            r = sd_bus_message_read_basic(m, sig[0], &s);
            if (r >= 0) v->text[key] = s;
        } else if (sig == "b") {
            // The value is read whatever its name, since a variant cannot be left with unread
            // contents.
            int b = 0;
            r = sd_bus_message_read(m, "b", &b);
            if (key == "ItemIsMenu") v->itemIsMenu = b != 0;
        } else if (key == "IconPixmap" && sig == "a(iiay)") {
            v->icon.clear();
            r = readPixmaps(m, &v->icon);
        } else if (key == "ToolTip" && sig == "(sa(iiay)ss)") {
            const char *icon = nullptr, *title = nullptr, *description = nullptr;
            // The tooltip's pixmaps lie between its icon name and its title, so they have to be
            // read to reach the text, then are dropped.
            std::vector<SniPixmap> ignored;
            if ((r = sd_bus_message_enter_container(m, 'r', "sa(iiay)ss")) >= 0 &&
                (r = sd_bus_message_read(m, "s", &icon)) >= 0 &&
                (r = readPixmaps(m, &ignored)) >= 0 &&
                (r = sd_bus_message_read(m, "ss", &title, &description)) >= 0 &&
                (r = sd_bus_message_exit_container(m)) >= 0) {
                v->toolTipTitle = title;
                v->toolTipDescription = description;
            }
        } else {
            // Steps over a type that has no use here, including an IconPixmap or ToolTip with an
            // unexpected signature, so the walk can go on to the next property.
            r = sd_bus_message_skip(m, contents);
        }
        if (r < 0) return r;
        // The first exit leaves the variant, the second the dictionary entry around it.
        if ((r = sd_bus_message_exit_container(m)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

} // namespace

// Being a friend of SniWatcher, these callbacks reach its private state, while the class's header
// needs no sd-bus types.
struct SniWatcherHandlers {
    static SniWatcher *W(void *userdata) { return static_cast<SniWatcher *>(userdata); }

    // What an answer needs once it arrives. service is a copy because the message it came from may
    // be gone by then.
    struct Read {
        SniWatcher *watcher;
        std::string service;
    };

    // A read of every property of the item at service, as a tray does.
    static void readItem(SniWatcher *w, sd_bus *bus, const std::string &service,
                         const std::string &sender) {
        std::string dest, path;
        locate(service, sender, &dest, &path);
        // Owned here until the call is queued; after that the slot's destroy callback frees it, so
        // itemRead must not.
        auto *read = new Read{w, service};
        sd_bus_slot *slot = nullptr;
        // Asynchronous, so the serving thread goes back to its loop and can handle other messages
        // while the item prepares its answer.
        if (sd_bus_call_method_async(bus, &slot, dest.c_str(), path.c_str(),
                                     "org.freedesktop.DBus.Properties", "GetAll", itemRead, read,
                                     "s", kItem) < 0) {
            delete read;
            return;
        }
        // The read goes with its call, answered or not.
        sd_bus_slot_set_destroy_callback(slot, [](void *p) { delete static_cast<Read *>(p); });
        // A floating slot is kept by the bus rather than by a reference held here, so dropping
        // ours next does not cancel the call.
        sd_bus_slot_set_floating(slot, 1);
        sd_bus_slot_unref(slot);
    }

    static int itemRead(sd_bus_message *m, void *userdata, sd_bus_error *) {
        const Read *read = static_cast<const Read *>(userdata);
        SniWatcher *w = read->watcher;
        // A refused or unparsable read leaves the last good view and its count as they were.
        if (sd_bus_message_is_method_error(m, nullptr)) return 0;
        SniItemView v;
        if (readProperties(m, &v) < 0) return 0;
        std::lock_guard<std::mutex> hold(w->lock_);
        // The fresh view replaces the old one whole, so a property the item no longer reports
        // disappears. Only the count carries over: after two reads the stored 2 becomes 3, and a
        // first read starts from a new entry's 0.
        v.reads = w->items_[read->service].reads + 1;
        w->items_[read->service] = std::move(v);
        return 0;
    }

    // Records the registration first and looks at the mode afterwards, so refused and unanswered
    // attempts also show up in registrations(). A repeated registration is added again.
    static int registerItem(sd_bus_message *m, void *userdata, sd_bus_error *err) {
        SniWatcher *w = W(userdata);
        const char *service = nullptr;
        int r = sd_bus_message_read(m, "s", &service);
        if (r < 0) return r;
        const std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
        {
            std::lock_guard<std::mutex> hold(w->lock_);
            w->registrations_.push_back({service, sender});
        }
        switch (w->mode_.load()) {
        case SniWatcher::Mode::silent:
            // A positive result tells sd-bus the call was handled, so it sends no error reply of
            // its own and the caller is left waiting.
            return 1; // never answered
        case SniWatcher::Mode::erring:
            return sd_bus_error_set(err, "org.freedesktop.DBus.Error.Failed", "refused");
        case SniWatcher::Mode::answering:
            break;
        }
        // The item gets its answer before the signal and the property read go out.
        if ((r = sd_bus_reply_method_return(m, "")) < 0) return r;
        sd_bus *bus = sd_bus_message_get_bus(m);
        sd_bus_emit_signal(bus, "/StatusNotifierWatcher", kWatcher, "StatusNotifierItemRegistered",
                           "s", service);
        readItem(w, bus, service, sender);
        return 1;
    }

    static int registerHost(sd_bus_message *m, void *, sd_bus_error *) {
        return sd_bus_reply_method_return(m, "");
    }

    static int hostRegistered(sd_bus *, const char *, const char *, const char *,
                              sd_bus_message *reply, void *userdata, sd_bus_error *err) {
        SniWatcher *w = W(userdata);
        if (w->mode_ == SniWatcher::Mode::erring)
            return sd_bus_error_set(err, "org.freedesktop.DBus.Error.Failed", "refused");
        // The vararg for "b" must be an int, hence the conversion to 1 or 0.
        return sd_bus_message_append(reply, "b", w->host_.load() ? 1 : 0);
    }

    static int items(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply,
                     void *userdata, sd_bus_error *) {
        SniWatcher *w = W(userdata);
        // Names are copied so that lock_ is not held while the reply is built.
        std::vector<std::string> names;
        {
            std::lock_guard<std::mutex> hold(w->lock_);
            for (const auto &r : w->registrations_)
                names.push_back(r.service);
        }
        int r = sd_bus_message_open_container(reply, 'a', "s");
        // After the first failed append the rest are passed over and that error is returned.
        for (const auto &n : names)
            if (r >= 0) r = sd_bus_message_append(reply, "s", n.c_str());
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    static int version(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply,
                       void *, sd_bus_error *) {
        return sd_bus_message_append(reply, "i", 0);
    }

    // An item's New* signal: counted, and its properties read again.
    static int itemSignal(sd_bus_message *m, void *userdata, sd_bus_error *) {
        SniWatcher *w = W(userdata);
        const char *member = sd_bus_message_get_member(m);
        const char *sender = sd_bus_message_get_sender(m);
        if (!member || !sender) return 0;
        std::string service;
        {
            std::lock_guard<std::mutex> hold(w->lock_);
            // Counted before the sender is looked up, so signals from a connection that never
            // registered are included.
            ++w->signals_[member];
            // There is no break, so the last registration of this sender wins: if it registered
            // "/a" and then "/b", the item at "/b" is read again.
            for (const auto &r : w->registrations_)
                if (r.sender == sender) service = r.service;
        }
        if (!service.empty()) readItem(w, sd_bus_message_get_bus(m), service, sender);
        return 0;
    }

    static int clicked(sd_bus_message *m, void *userdata, sd_bus_error *) {
        // Runs when a click's answer arrives. An error reply is not counted, so a test can tell an
        // accepted click from a refused one.
        if (!sd_bus_message_is_method_error(m, nullptr)) ++W(userdata)->clickReplies_;
        return 0;
    }
};

namespace {

// sd-bus keeps using this table while the object is registered, so it must have static lifetime.
// The methods are marked unprivileged so that sd-bus does not demand extra rights from the caller.
// The zero offsets mean the property getters receive the watcher pointer unchanged, and the signal
// rows describe the interface for introspection.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", SniWatcherHandlers::registerItem,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", SniWatcherHandlers::registerHost,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", SniWatcherHandlers::items, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", SniWatcherHandlers::hostRegistered, 0,
                    0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", SniWatcherHandlers::version, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_SIGNAL("StatusNotifierHostUnregistered", "", 0),
    SD_BUS_VTABLE_END};

} // namespace

// Blocks until the thread is serving or has failed, up to start()'s limit.
SniWatcher::SniWatcher(std::string address, bool hostRegistered, Mode mode)
    : address_(std::move(address)), host_(hostRegistered), mode_(mode) {
    start();
}

SniWatcher::~SniWatcher() {
    stop();
}

bool SniWatcher::start() {
    // A thread that has failed but was not joined still counts as started, so stop() must come
    // before another attempt.
    if (thread_.joinable()) return ready();
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Both flags are reset before the thread exists; resetting state_ later could overwrite the
    // result the thread reports. Registrations, views and signal counts are kept across a restart.
    stop_ = false;
    state_ = 0;
    thread_ = std::thread([this] { run(); });
    // Waits up to 1000 times 10 ms, about 10 s, for state_ to leave 0.
    for (int i = 0; i < 1000 && state_ == 0; ++i)
        usleep(10000);
    return ready();
}

void SniWatcher::stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    const uint64_t one = 1;
    // Wakes the thread out of poll, so it notices stop_ at once instead of at the end of its wait.
    if (write(wake_, &one, sizeof one) < 0) {
    }
    // The thread polls and reads wake_, so the descriptor can be closed only after the join.
    thread_.join();
    close(wake_);
    wake_ = -1;
    state_ = -1;
    std::lock_guard<std::mutex> hold(lock_);
    // Closures the thread did not get to are dropped, so they do not run on the next start's
    // connection.
    work_.clear();
}

// Hands work to the serving thread and returns without waiting for it. Without a thread the work
// is dropped.
void SniWatcher::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!thread_.joinable()) return;
        work_.push_back(std::move(work));
    }
    const uint64_t one = 1;
    // The eventfd adds up its writes: three posts before the thread wakes leave a count of 3,
    // which one read clears, and the three closures are taken together.
    if (write(wake_, &one, sizeof one) < 0) {
    }
}

void SniWatcher::setHostRegistered(bool registered) {
    post([this, registered] {
        // exchange gives the old value, so setting the same answer twice sends one signal at most.
        // The value changes before the signal goes out, so a client that asks on receiving it gets
        // the new answer.
        if (host_.exchange(registered) == registered) return;
        sd_bus_emit_signal(
            static_cast<sd_bus *>(bus_), "/StatusNotifierWatcher", kWatcher,
            registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", "");
    });
    // While stopped the answer still changes for the next start.
    if (!thread_.joinable()) host_ = registered;
}

std::vector<SniWatcher::Registration> SniWatcher::registrations() const {
    std::lock_guard<std::mutex> hold(lock_);
    return registrations_;
}

SniItemView SniWatcher::item() const {
    std::lock_guard<std::mutex> hold(lock_);
    // Without a registration, or before the first complete read, the result is a default view
    // whose reads is 0.
    if (registrations_.empty()) return {};
    auto it = items_.find(registrations_.back().service);
    return it == items_.end() ? SniItemView{} : it->second;
}

int SniWatcher::signals(const std::string &member) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = signals_.find(member);
    return it == signals_.end() ? 0 : it->second;
}

// The target is chosen when the closure runs, so a registration handled in between becomes the one
// clicked.
void SniWatcher::click(const std::string &method, int x, int y) {
    post([this, method, x, y] {
        Registration last;
        {
            // The closure may take lock_ because run() calls it with the lock released. The copy
            // lets go of the lock again before the bus is used.
            std::lock_guard<std::mutex> hold(lock_);
            if (registrations_.empty()) return;
            last = registrations_.back();
        }
        std::string dest, path;
        locate(last.service, last.sender, &dest, &path);
        // With no slot asked for, the bus keeps the pending call itself and clicked gets the
        // answer.
        sd_bus_call_method_async(static_cast<sd_bus *>(bus_), nullptr, dest.c_str(), path.c_str(),
                                 kItem, method.c_str(), SniWatcherHandlers::clicked, this, "ii", x,
                                 y);
    });
}

void SniWatcher::run() {
    sd_bus *b = open_client(address_);
    // Also handles a connection that never opened, and sets state_ so that start() stops waiting.
    auto fail = [&] {
        if (b) sd_bus_flush_close_unref(b);
        state_ = -1;
    };
    if (!b) return fail();
    // The object and the signal match are in place before the name is requested, so a client that
    // sees the name appear finds the object ready. Without flags the request fails if another
    // connection owns the name, rather than queueing for it.
    if (sd_bus_add_object_vtable(b, nullptr, "/StatusNotifierWatcher", kWatcher, kVtable, this) <
            0 ||
        sd_bus_add_match(b, nullptr, "type='signal',interface='org.kde.StatusNotifierItem'",
                         SniWatcherHandlers::itemSignal, this) < 0 ||
        sd_bus_request_name(b, kWatcher, 0) < 0)
        return fail();
    bus_ = b;
    // Set last, since it releases start() and makes ready() true.
    state_ = 1;
    while (!stop_) {
        int r = sd_bus_process(b, nullptr);
        if (r < 0) break;
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Takes the whole queue in one step, so the closures run without lock_ and may lock it
            // themselves.
            work.swap(work_);
        }
        for (auto &w : work)
            w();
        // A positive r means sd-bus may have more waiting, and closures may have queued messages
        // that sd_bus_process has to send, so both go round again before sleeping.
        if (r > 0 || !work.empty()) continue;
        // Sleeps on the bus and on the eventfd together; sd_bus_get_events says which directions
        // the connection wants now.
        pollfd p[2] = {{sd_bus_get_fd(b), static_cast<short>(sd_bus_get_events(b)), 0},
                       {wake_, POLLIN, 0}};
        uint64_t at = 0;
        int wait = 200;
        // UINT64_MAX means that no timeout is pending. With one pending, such as for an unanswered
        // call, the loop comes back after at most 20 ms so sd-bus can act on it.
        if (sd_bus_get_timeout(b, &at) >= 0 && at != UINT64_MAX) wait = 20;
        poll(p, 2, wait);
        uint64_t drained;
        // Clears the count, without which the next poll would return at once. The descriptor does
        // not block, so the read is harmless when the bus or the timeout ended the wait.
        if (read(wake_, &drained, sizeof drained) < 0) {
        }
    }
    bus_ = nullptr;
    // Closing the connection gives up the name, which is what clients see as the watcher going
    // away.
    sd_bus_flush_close_unref(b);
}

} // namespace dbustest
