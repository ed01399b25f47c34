/*
 * Plays the file chooser over sd-bus on a thread of its own, so a test can drive a real client
 * against it. The constructor starts that thread and waits for the name to be claimed; the thread
 * then handles bus messages until the destructor raises the stop flag. An OpenFile call is
 * unpacked into an Asked record, given a request object, replied to and, unless the mode is
 * silent, followed by a Response signal. The test's thread reads the record through asked(), under
 * the lock.
 */
#include "tests/support/dbus/portal_fake.h"

#include <chrono>
#include <cstring>
#include <systemd/sd-bus.h>

namespace dbustest {

// The lock guards asked, which two threads touch. The handlers use bus and slots on the bus thread
// alone, and mode and uri stay as constructed.
struct PortalFake::Impl {
    Mode mode;
    std::string uri;
    mutable std::mutex lock;
    Asked asked;
    sd_bus *bus = nullptr;
    std::vector<sd_bus_slot *> slots;
};

namespace {

// Notes the close for whichever request object received it and replies with an empty message; no
// Response follows.
int close(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *impl = static_cast<PortalFake::Impl *>(userdata);
    {
        std::lock_guard<std::mutex> hold(impl->lock);
        impl->asked.closed = true;
    }
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kRequest[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", close, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Unpacks the call into a local record first, so the lock is held just for the final swap.
int openFile(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *impl = static_cast<PortalFake::Impl *>(userdata);
    PortalFake::Asked asked;
    const char *parent = nullptr, *title = nullptr;
    if (sd_bus_message_read(m, "ss", &parent, &title) < 0) return -EINVAL;
    asked.parent = parent;
    asked.title = title;
    std::string token = "t";
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char *key = nullptr;
        sd_bus_message_read(m, "s", &key);
        std::string k = key ? key : "";
        if (k == "handle_token" || k == "accept_label") {
            const char *v = nullptr;
            sd_bus_message_read(m, "v", "s", &v);
            (k == "handle_token" ? token : asked.acceptLabel) = v ? v : "";
        } else if (k == "current_folder") {
            const void *bytes = nullptr;
            size_t size = 0;
            sd_bus_message_enter_container(m, 'v', "ay");
            sd_bus_message_read_array(m, 'y', &bytes, &size);
            // The path arrives as bytes with a trailing NUL, which size - 1 drops: 5 bytes for
            // "/tmp" give 4 characters. The check keeps an empty array from wrapping the length.
            if (size > 0) asked.folder.assign(static_cast<const char *>(bytes), size - 1);
            sd_bus_message_exit_container(m);
        } else if (k == "filters") {
            sd_bus_message_enter_container(m, 'v', "a(sa(us))");
            sd_bus_message_enter_container(m, 'a', "(sa(us))");
            while (sd_bus_message_enter_container(m, 'r', "sa(us)") > 0) {
                const char *name = nullptr;
                sd_bus_message_read(m, "s", &name);
                asked.filterNames.push_back(name ? name : "");
                sd_bus_message_enter_container(m, 'a', "(us)");
                std::uint32_t kind;
                const char *pattern;
                // Adds up patterns across the filters: one filter with two and another with one
                // give 3.
                while (sd_bus_message_read(m, "(us)", &kind, &pattern) > 0)
                    ++asked.patterns;
                sd_bus_message_exit_container(m);
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
            sd_bus_message_exit_container(m);
        } else {
            // The value must be consumed even when unused, or the entry could not be exited.
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    // Builds the request path from the caller's unique name: ":1.42" loses its colon and becomes
    // "1_42", giving ".../request/1_42/t" when no token was sent.
    std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) + 1 : "";
    for (char &c : sender)
        if (c == '.') c = '_';
    std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    sd_bus_slot *slot = nullptr;
    sd_bus_add_object_vtable(impl->bus, &slot, path.c_str(), "org.freedesktop.portal.Request",
                             kRequest, impl);
    impl->slots.push_back(slot);
    {
        std::lock_guard<std::mutex> hold(impl->lock);
        // The record is replaced whole, which also resets closed, so the running count is carried
        // over.
        int calls = impl->asked.calls + 1;
        impl->asked = asked;
        impl->asked.calls = calls;
        impl->asked.request = path;
    }
    // The reply goes out before the signal, so the caller has the request path first.
    int r = sd_bus_reply_method_return(m, "o", path.c_str());
    if (r < 0) return r;
    if (impl->mode == PortalFake::Mode::choose)
        sd_bus_emit_signal(impl->bus, path.c_str(), "org.freedesktop.portal.Request", "Response",
                           "ua{sv}", 0u, 1, "uris", "as", 1, impl->uri.c_str());
    else if (impl->mode == PortalFake::Mode::cancel)
        sd_bus_emit_signal(impl->bus, path.c_str(), "org.freedesktop.portal.Request", "Response",
                           "ua{sv}", 1u, 0);
    return 1;
}

const sd_bus_vtable kChooser[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", openFile, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

// Waits at most 500 × 10 ms, about 5 seconds, and returns even if setup failed; ready() tells
// which.
PortalFake::PortalFake(const std::string &address, Mode mode, std::string uri)
    : impl_(new Impl{mode, std::move(uri), {}, {}, nullptr, {}}) {
    thread_ = std::thread([this, address] {
        sd_bus *bus = nullptr;
        if (sd_bus_new(&bus) < 0) return;
        sd_bus_set_address(bus, address.c_str());
        sd_bus_set_bus_client(bus, 1);
        sd_bus_slot *slot = nullptr;
        // The object is added before the name is requested, so a client that sees the name finds
        // the chooser there.
        if (sd_bus_start(bus) < 0 ||
            sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/portal/desktop",
                                     "org.freedesktop.portal.FileChooser", kChooser, impl_) < 0 ||
            sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0) < 0) {
            sd_bus_flush_close_unref(bus);
            return;
        }
        impl_->bus = bus;
        ready_ = true;
        while (!stop_) {
            int r = sd_bus_process(bus, nullptr);
            if (r < 0) break;
            // Waits only when nothing was processed, and for at most 50 ms, so stop_ is noticed
            // soon on an idle bus.
            if (r == 0) sd_bus_wait(bus, 50'000);
        }
        for (sd_bus_slot *s : impl_->slots)
            sd_bus_slot_unref(s);
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    });
    for (int i = 0; i < 500 && !ready_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

PortalFake::~PortalFake() {
    stop_ = true;
    // The thread uses impl_ until it ends, so the join must come before the delete.
    if (thread_.joinable()) thread_.join();
    delete impl_;
}

PortalFake::Asked PortalFake::asked() const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->asked;
}

} // namespace dbustest
