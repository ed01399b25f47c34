// The item's state lives here and is served from it whenever a tray reads a property. The watcher
// is asked in two steps, each an asynchronous call with its own deadline: the registration, then
// whether a host is registered; a later step or a new owner of the watcher's name cancels the
// step in flight. Clicks are queued while the bus is served and handed to the app afterwards, so
// an app that drops the item from a callback never returns into sd-bus.
#include "platform/tray/status_item_sni.h"

#include "platform/bus/bus_open.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>

namespace mw {

namespace {

// The item is published under this path and interface, and its signals are emitted from the same
// pair, so a tray can match a signal to the object.
constexpr const char *kPath = "/StatusNotifierItem";
constexpr const char *kInterface = "org.kde.StatusNotifierItem";
// Stands for both the watcher's bus name and its interface name: calls are addressed to it, and
// the matches for owner and host notices filter on it.
constexpr const char *kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char *kWatcherPath = "/StatusNotifierWatcher";
// Served that many messages, process() returns so the loop gets its turn; what is left makes
// timeoutMs() 0.
constexpr int kProcessBudget = 64;

using Impl = SniStatusItem::Impl;

// Which watcher call is in flight. hostsChanged relies on it to leave a pending registration
// undisturbed.
enum class Step { none, registering, askingHost };

// What a bus handler records for process() to deliver later. Clicks fill x and y, a host change
// fills available.
struct Event {
    enum Kind { activate, contextMenu, host } kind;
    int x = 0, y = 0;
    bool available = false;
};

// Writes the a(iiay) array used by the icon properties and the tooltip. The first negative result
// ends the loop and is returned with the containers left open; no sizes give an empty array.
int appendPixmaps(sd_bus_message *m, const std::vector<TrayPixmap> &sizes) {
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    for (const auto &p : sizes) {
        if (r < 0) break;
        r = sd_bus_message_open_container(m, 'r', "iiay");
        if (r >= 0) r = sd_bus_message_append(m, "ii", p.width, p.height);
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size());
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// The range checks run before the product, so a negative side never becomes a huge size_t and the
// largest product, 4096 * 4096 * 4 = 67108864, cannot overflow. A 22 by 22 icon must bring exactly
// 1936 bytes.
bool wellFormed(const TrayPixmap &p) {
    return p.width > 0 && p.height > 0 && p.width <= 4096 && p.height <= 4096 &&
           p.argb.size() == static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4;
}

} // namespace

// The connection, the served state and the queue of undelivered events. sd-bus keeps this object's
// address as the handlers' userdata, so it must not move while the slots exist; the owning
// unique_ptr keeps it in place.
struct SniStatusItem::Impl {
    SniOptions options;
    std::string error;
    std::string uniqueName;
    sd_bus *bus = nullptr;
    sd_bus_slot *object = nullptr;
    sd_bus_slot *ownerMatch = nullptr;
    sd_bus_slot *hostRegistered = nullptr;
    sd_bus_slot *hostUnregistered = nullptr;
    // The one watcher call in flight. Dropping the slot cancels the call, so a superseded answer
    // never reaches its handler.
    sd_bus_slot *call = nullptr;
    Step step = Step::none;
    bool accepted = false; // the watcher took the registration

    std::string title;
    std::string status = "Active";
    std::vector<TrayPixmap> icon;
    std::string tipTitle, tipDescription;

    // Nothing here sets this back to false: once an answer came, later changes only flip host.
    bool known = false;
    bool host = false;
    std::vector<Event> events;
    // The sole strong reference to this flag, so a weak_ptr to it expires exactly when the Impl is
    // destroyed. The bool's value is not read.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    ~Impl() { close(); }

    // Every pointer ends up null, so running this again from the destructor after fail() does
    // nothing. The slots go before the connection they belong to. Queued events stay and can still
    // be delivered.
    void close() {
        call = sd_bus_slot_unref(call);
        hostRegistered = sd_bus_slot_unref(hostRegistered);
        hostUnregistered = sd_bus_slot_unref(hostUnregistered);
        ownerMatch = sd_bus_slot_unref(ownerMatch);
        object = sd_bus_slot_unref(object);
        // Not flushed: a bus that stopped reading must not hold up the app.
        if (bus) bus = sd_bus_close_unref(bus);
        step = Step::none;
    }

    // Takes r with either sign, so -ECONNREFUSED and ECONNREFUSED give the same text. Afterwards
    // bus is null, which the setters and the poll methods test for, and the app hears of the loss
    // through a queued host event.
    void fail(const std::string &why, int r) {
        error = why + ": " + strerror(r < 0 ? -r : r);
        close();
        setHost(false);
    }

    // Queues an event for the first answer, even a false one, and after that only for changes: the
    // answers false, false, true queue two events.
    void setHost(bool available) {
        if (known && host == available) return;
        known = true;
        host = available;
        events.push_back({Event::host, 0, 0, available});
    }

    // Without a bus there is nobody to tell; the setters have stored the new value by then.
    void emit(const char *member) {
        if (bus) sd_bus_emit_signal(bus, kPath, kInterface, member, "");
    }

    // sd-bus takes microseconds: the default 2000 ms become 2000000. Widening to 64 bits comes
    // before the multiplication, and open() has already clamped the option to a positive value.
    uint64_t timeoutUs() const { return static_cast<uint64_t>(options.callTimeoutMs) * 1000; }

    // Sends a call to the watcher (never starting it on demand) in place of the one in flight.
    void ask(Step next, const char *path, const char *interface, const char *member,
             sd_bus_message_handler_t done, const char *arg1, const char *arg2) {
        // Cancelled before anything can fail, so an early return leaves no old call that could
        // still answer.
        call = sd_bus_slot_unref(call);
        step = Step::none;
        if (!bus) return;
        sd_bus_message *m = nullptr;
        int r = sd_bus_message_new_method_call(bus, &m, kWatcher, path, interface, member);
        if (r >= 0)
            r = arg2 ? sd_bus_message_append(m, "ss", arg1, arg2)
                     : sd_bus_message_append(m, "s", arg1);
        if (r >= 0) r = sd_bus_message_set_auto_start(m, 0);
        if (r >= 0) r = sd_bus_call_async(bus, &call, m, done, this, timeoutUs());
        // Runs on failure too, where m may still be null, which sd-bus accepts. A queued call
        // holds its own reference to the message.
        sd_bus_message_unref(m);
        // A call that could not be sent counts as no host. step stays none, so a later notice from
        // the bus can start over.
        if (r < 0) return setHost(false);
        step = next;
    }

    // accepted is cleared first: until this registration is answered, an earlier acceptance,
    // perhaps by a previous owner of the name, no longer counts.
    void sendRegistration() {
        accepted = false;
        ask(Step::registering, kWatcherPath, kWatcher, "RegisterStatusNotifierItem", registered,
            uniqueName.c_str(), nullptr);
    }

    // Reads the property through the standard Properties interface, whose Get takes the interface
    // name and the property name, hence the two arguments.
    void askHost() {
        ask(Step::askingHost, kWatcherPath, "org.freedesktop.DBus.Properties", "Get", hostAnswer,
            kWatcher, "IsStatusNotifierHostRegistered");
    }

    // Answer to sendRegistration. The finished call's slot is released before askHost stores a new
    // one in the same field.
    static int registered(sd_bus_message *m, void *userdata, sd_bus_error *) {
        Impl *s = static_cast<Impl *>(userdata);
        s->call = sd_bus_slot_unref(s->call);
        s->step = Step::none;
        // An error, a timeout or no watcher at all.
        if (sd_bus_message_is_method_error(m, nullptr)) {
            s->setHost(false);
            return 0;
        }
        // Acceptance alone does not make the item available, as a watcher can run without a host;
        // the second call settles that.
        s->accepted = true;
        s->askHost();
        return 0;
    }

    // Answer to askHost, and the place where host can become true. The checks short-circuit, so an
    // error reply is not parsed, and a variant holding something other than a boolean counts as no
    // host.
    static int hostAnswer(sd_bus_message *m, void *userdata, sd_bus_error *) {
        Impl *s = static_cast<Impl *>(userdata);
        s->call = sd_bus_slot_unref(s->call);
        s->step = Step::none;
        int value = 0;
        const bool ok = !sd_bus_message_is_method_error(m, nullptr) &&
                        sd_bus_message_enter_container(m, 'v', "b") > 0 &&
                        sd_bus_message_read(m, "b", &value) > 0;
        s->setHost(ok && value != 0);
        return 0;
    }

    // Follows the watcher's name. When a watcher restarts, the loss of the name (after is empty)
    // reports no host, and the new owner's arrival sends the registration again.
    static int ownerChanged(sd_bus_message *m, void *userdata, sd_bus_error *) {
        Impl *s = static_cast<Impl *>(userdata);
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !name ||
            strcmp(name, kWatcher) != 0)
            return 0;
        if (after && *after) {
            s->sendRegistration();
        } else {
            // The owner that was asked is gone, so its answer is no longer awaited.
            s->call = sd_bus_slot_unref(s->call);
            s->step = Step::none;
            s->setHost(false);
        }
        return 0;
    }

    // A host came or went: ask again, unless the registration in flight will; a watcher that
    // refused the item or never answered is given it again first.
    static int hostsChanged(sd_bus_message *, void *userdata, sd_bus_error *) {
        Impl *s = static_cast<Impl *>(userdata);
        if (s->step == Step::registering) return 0;
        // A host question already in flight is replaced here, because its answer may predate this
        // notice.
        if (s->accepted)
            s->askHost();
        else
            s->sendRegistration();
        return 0;
    }

    // A match the bus refused only costs the notices it would have brought.
    static int matchInstalled(sd_bus_message *, void *, sd_bus_error *) { return 0; }

    // Serves both Activate and ContextMenu and tells them apart by the member name. The callback
    // is not run here: the click is queued and process() hands it over after the bus work.
    static int clicked(sd_bus_message *m, void *userdata, sd_bus_error *) {
        Impl *s = static_cast<Impl *>(userdata);
        int32_t x = 0, y = 0;
        int r = sd_bus_message_read(m, "ii", &x, &y);
        // A negative return makes sd-bus answer the caller with an error, and no click is queued.
        if (r < 0) return r;
        const bool left = strcmp(sd_bus_message_get_member(m), "Activate") == 0;
        s->events.push_back({left ? Event::activate : Event::contextMenu, x, y, false});
        return sd_bus_reply_method_return(m, "");
    }

    // Middle clicks and the wheel mean nothing to this item.
    static int ignored(sd_bus_message *m, void *, sd_bus_error *) {
        return sd_bus_reply_method_return(m, "");
    }

    // One getter for the text properties, chosen by name. A property without a branch, such as
    // IconName, is answered with the initial v.
    static int text(sd_bus *, const char *, const char *, const char *property,
                    sd_bus_message *reply, void *userdata, sd_bus_error *) {
        const Impl *s = static_cast<const Impl *>(userdata);
        const char *v = "";
        if (!strcmp(property, "Category"))
            v = "ApplicationStatus";
        else if (!strcmp(property, "Id"))
            v = s->options.id.c_str();
        else if (!strcmp(property, "Title"))
            v = s->title.c_str();
        else if (!strcmp(property, "Status"))
            v = s->status.c_str();
        return sd_bus_message_append(reply, "s", v);
    }

    static int pixmaps(sd_bus *, const char *, const char *, const char *property,
                       sd_bus_message *reply, void *userdata, sd_bus_error *) {
        const Impl *s = static_cast<const Impl *>(userdata);
        static const std::vector<TrayPixmap> none;
        // Overlay and attention icons get the empty list. Both operands are const lvalues, so the
        // conditional yields a reference and the icon is not copied.
        return appendPixmaps(reply, strcmp(property, "IconPixmap") == 0 ? s->icon : none);
    }

    // The fields must follow the signature's order: icon name, icon pixmaps, title, description.
    // The tooltip carries no pixmaps of its own, so the title and description are what the setters
    // change.
    static int toolTip(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply,
                       void *userdata, sd_bus_error *) {
        const Impl *s = static_cast<const Impl *>(userdata);
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0) r = sd_bus_message_append(reply, "s", "");
        if (r >= 0) r = appendPixmaps(reply, {});
        if (r >= 0)
            r = sd_bus_message_append(reply, "ss", s->tipTitle.c_str(), s->tipDescription.c_str());
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    // Tells the tray that the item is more than a menu, so a left click is sent as Activate.
    static int notMenu(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply,
                       void *, sd_bus_error *) {
        return sd_bus_message_append(reply, "b", 0);
    }

    // The property has type "o", which requires a valid object path, so a placeholder path stands
    // for having no menu. This code publishes nothing there.
    static int noMenu(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply,
                      void *, sd_bus_error *) {
        return sd_bus_message_append(reply, "o", "/NO_DBUSMENU");
    }

    void open();

    // Serves the connection until it is ready, for at most the call timeout: > 0 or -errno.
    int awaitReady() {
        return mw_bus_await_ready(bus, static_cast<uint64_t>(options.callTimeoutMs) * 1000);
    }

    static const sd_bus_vtable kVtable[];
};

// The signatures must agree with what the getters append and what clicked reads. The zero offsets
// hand the Impl pointer to the handlers unchanged. The properties carry no change flags; the
// New... signals announce changes instead. The unprivileged flag lets ordinary callers use the
// methods.
const sd_bus_vtable SniStatusItem::Impl::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", text, 0, 0),
    SD_BUS_PROPERTY("Id", "s", text, 0, 0),
    SD_BUS_PROPERTY("Title", "s", text, 0, 0),
    SD_BUS_PROPERTY("Status", "s", text, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", text, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", pixmaps, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", text, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", pixmaps, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", text, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", pixmaps, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", text, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", toolTip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", notMenu, 0, 0),
    SD_BUS_PROPERTY("Menu", "o", noMenu, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", clicked, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", clicked, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// The order matters: connect, publish the object, follow the notices, then register. Any failure
// ends with a known answer of no host, so a caller waiting for the first answer is not left
// hanging.
void SniStatusItem::Impl::open() {
    Impl &s = *this;
    // Must precede timeoutUs(), whose unsigned cast would turn a negative value into an enormous
    // one. A setting of 0 becomes 1 ms, and 100000 becomes 60000.
    s.options.callTimeoutMs = std::clamp(s.options.callTimeoutMs, 1, 60000);
    s.title = s.options.title;
    std::string address = s.options.busAddress;
    if (address.empty()) {
        // An explicit option wins, then the session variable, then the runtime directory's socket:
        // /run/user/1000 gives unix:path=/run/user/1000/bus. Variables set to nothing count as
        // unset.
        const char *session = getenv("DBUS_SESSION_BUS_ADDRESS");
        const char *runtime = getenv("XDG_RUNTIME_DIR");
        if (session && *session)
            address = session;
        else if (runtime && *runtime)
            address = std::string("unix:path=") + runtime + "/bus";
    }
    if (address.empty()) {
        s.error = "no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)";
        // There is no errno to report and nothing to close, so this bypasses fail() but still
        // queues the answer.
        s.setHost(false);
        return;
    }
    int r = sd_bus_new(&s.bus);
    if (r < 0) return s.fail("no bus connection", r);
    // The connection's own handshake and hello are the one wait, bounded like the calls (the
    // library's own bound on the handshake is a minute and a half).
    if ((r = sd_bus_set_address(s.bus, address.c_str())) < 0 ||
        (r = sd_bus_set_bus_client(s.bus, 1)) < 0 ||
        (r = sd_bus_set_method_call_timeout(s.bus, s.timeoutUs())) < 0 ||
        (r = sd_bus_start(s.bus)) < 0 || (r = s.awaitReady()) < 0)
        return s.fail("the session bus at " + address + " did not answer", r);
    const char *unique = nullptr;
    if ((r = sd_bus_get_unique_name(s.bus, &unique)) < 0)
        return s.fail("the session bus gave no name", r);
    // Copied, since the returned text belongs to the connection and close() gives that up.
    s.uniqueName = unique;
    // Published before the registration is sent, so a tray that reacts to it at once finds the
    // properties.
    if ((r = sd_bus_add_object_vtable(s.bus, &s.object, kPath, kInterface, kVtable, &s)) < 0)
        return s.fail("the item could not be published", r);
    const std::string owner = std::string("type='signal',sender='org.freedesktop.DBus',"
                                          "path='/org/freedesktop/DBus',interface='org.freedesktop."
                                          "DBus',member='NameOwnerChanged',arg0='") +
                              kWatcher + "'";
    // Whoever sends them, these only make the item ask the watcher again.
    const std::string hosts =
        std::string("type='signal',interface='") + kWatcher + "',member='StatusNotifierHost";
    // The matches are requested before the registration, so a watcher appearing in between is
    // noticed. hosts stops in the middle of the member value; the appended endings complete it to
    // StatusNotifierHostRegistered and StatusNotifierHostUnregistered and close the quote.
    if ((r = sd_bus_add_match_async(s.bus, &s.ownerMatch, owner.c_str(), ownerChanged,
                                    matchInstalled, &s)) < 0 ||
        (r = sd_bus_add_match_async(s.bus, &s.hostRegistered, (hosts + "Registered'").c_str(),
                                    hostsChanged, matchInstalled, &s)) < 0 ||
        (r = sd_bus_add_match_async(s.bus, &s.hostUnregistered, (hosts + "Unregistered'").c_str(),
                                    hostsChanged, matchInstalled, &s)) < 0)
        return s.fail("the watcher's notices could not be followed", r);
    s.sendRegistration();
}

// Callbacks cannot be set yet, so events raised by open() wait in the queue until the first
// process().
SniStatusItem::SniStatusItem(SniOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->open();
}

SniStatusItem::~SniStatusItem() = default;

const std::string &SniStatusItem::error() const {
    return impl_->error;
}

std::string SniStatusItem::busName() const {
    return impl_->uniqueName;
}

// Sizes with wrong dimensions or byte counts are dropped, not repaired; if none remain, the icon
// is cleared. The list is stored before the signal, so a tray that reads it back gets the new one.
void SniStatusItem::setIcon(std::vector<TrayPixmap> sizes) {
    std::erase_if(sizes, [](const TrayPixmap &p) { return !wellFormed(p); });
    impl_->icon = std::move(sizes);
    impl_->emit("NewIcon");
}

void SniStatusItem::setToolTip(std::string title, std::string description) {
    impl_->tipTitle = std::move(title);
    impl_->tipDescription = std::move(description);
    impl_->emit("NewToolTip");
}

void SniStatusItem::setTitle(std::string title) {
    impl_->title = std::move(title);
    impl_->emit("NewTitle");
}

void SniStatusItem::setStatus(TrayStatus status) {
    impl_->status = trayStatusName(status);
    // Sent directly because this signal carries the new status word, while emit() sends signals
    // without arguments.
    if (impl_->bus)
        sd_bus_emit_signal(impl_->bus, kPath, kInterface, "NewStatus", "s", impl_->status.c_str());
}

bool SniStatusItem::hostAvailable() const {
    return impl_->host;
}

bool SniStatusItem::hostKnown() const {
    return impl_->known;
}

int SniStatusItem::fd() const {
    return impl_->bus ? sd_bus_get_fd(impl_->bus) : -1;
}

// A negative result is an error code, not a poll mask, and is turned into 0.
short SniStatusItem::events() const {
    const int e = impl_->bus ? sd_bus_get_events(impl_->bus) : 0;
    return static_cast<short>(e > 0 ? e : 0);
}

int SniStatusItem::timeoutMs() const {
    // Clicks not yet handed over are due now.
    if (!impl_->events.empty()) return 0;
    uint64_t at = 0;
    // UINT64_MAX means that sd-bus has no deadline, which poll expresses as -1.
    if (!impl_->bus || sd_bus_get_timeout(impl_->bus, &at) < 0 || at == UINT64_MAX) return -1;
    // sd-bus gives an absolute CLOCK_MONOTONIC time, so the remaining wait must be measured
    // against that same clock.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs =
        static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
    if (at <= nowUs) return 0;
    // Rounded up, so that poll does not wake before the deadline and spin: 1500 microseconds left
    // become 2 ms, and 1 becomes 1 ms. The cap keeps the result within int.
    return static_cast<int>(std::min<uint64_t>((at - nowUs + 999) / 1000, INT_MAX));
}

// Works in two phases: sd_bus_process runs the handlers, which change state and queue events, then
// the queue is delivered. s.bus is tested on each round, because fail() sets it to null.
void SniStatusItem::process() {
    Impl &s = *impl_;
    for (int i = 0; s.bus && i < kProcessBudget; ++i) {
        const int r = sd_bus_process(s.bus, nullptr);
        if (r < 0) {
            // The host event this queues is delivered further down in the same call.
            s.fail("the session bus closed", r);
            break;
        }
        if (r == 0) break;
    }
    std::vector<Event> due;
    // Delivery runs over a local list, so a callback that calls process() again or destroys the
    // item does not disturb the loop.
    due.swap(s.events);
    std::weak_ptr<bool> alive = s.alive;
    for (const Event &e : due) {
        // A callback may have dropped the item.
        if (alive.expired()) return;
        // Copies, so a callback outlives an item it drops.
        if (e.kind == Event::host) {
            auto told = onHostChanged;
            told(e.available);
        } else {
            auto clicked = e.kind == Event::activate ? onActivate : onContextMenu;
            clicked(e.x, e.y);
        }
    }
}

// Callbacks can run in here, since it serves the bus through process(). An item without a bus
// already has its answer and returns true at once.
bool SniStatusItem::settle(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!impl_->known) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        int wait = this->timeoutMs();
        // Takes the nearer of the bus's deadline and the caller's: with 500 ms left, a bus wait of
        // 2000 becomes 500, and -1 becomes 500 too.
        wait = wait < 0 ? static_cast<int>(left) : std::min<int>(wait, static_cast<int>(left));
        pollfd p{fd(), events(), 0};
        if (p.fd >= 0) poll(&p, 1, wait);
        process();
        if (!impl_->bus) break;
    }
    return impl_->known;
}

} // namespace mw
