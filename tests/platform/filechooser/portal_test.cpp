#include "platform/filechooser/portal.h"

#include "tests/support/dbus/private_bus.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace mw::filechooser;

// The portal's file chooser on a private bus: it records the call and answers as told.
class PortalStandIn {
  public:
    enum class Mode { choose, cancel, silent };

    // Each failing step returns early with ok_ still false and no thread started, so tests check
    // ok() first. All bus setup happens before the thread exists; from then until the join only
    // the worker uses bus_, because an sd-bus connection must not be used by two threads at once.
    PortalStandIn(const std::string &address, Mode mode, std::string uri = {})
        : mode_(mode), uri_(std::move(uri)) {
        if (sd_bus_new(&bus_) < 0) return;
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_start(bus_) < 0)
            return;
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                     "org.freedesktop.portal.FileChooser", kChooser, this) < 0)
            return;
        // Request paths hold the caller's name and token, unknown until a call comes, so Close is
        // registered for the whole subtree.
        if (sd_bus_add_fallback_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop/request",
                                       "org.freedesktop.portal.Request", kRequest, nullptr,
                                       this) < 0)
            return;
        if (sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) < 0) return;
        ok_ = true;
        thread_ = std::thread([this] {
            while (!stop_) {
                // Pending messages are handled one after another without sleeping; once there are
                // none, the wait lasts at most 20 ms, which bounds how long an idle worker takes
                // to notice stop_.
                int r = sd_bus_process(bus_, nullptr);
                if (r > 0) continue;
                sd_bus_wait(bus_, 20000);
            }
        });
    }
    ~PortalStandIn() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }

    std::mutex lock;
    std::string title, acceptLabel, folder, token, requestPath;
    bool modal = false, closed = false;

  private:
    static int openFile(sd_bus_message *m, void *userdata, sd_bus_error *) {
        auto *self = static_cast<PortalStandIn *>(userdata);
        const char *parent = nullptr, *title = nullptr;
        if (sd_bus_message_read(m, "ss", &parent, &title) < 0) return -EINVAL;
        std::string token, accept, folder;
        int modal = 0;
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char *key = nullptr;
            sd_bus_message_read(m, "s", &key);
            std::string k = key ? key : "";
            const char *text = nullptr;
            if (k == "handle_token" || k == "accept_label") {
                sd_bus_message_read(m, "v", "s", &text);
                (k == "handle_token" ? token : accept) = text ? text : "";
            } else if (k == "modal") {
                sd_bus_message_read(m, "v", "b", &modal);
            } else if (k == "current_folder") {
                const void *bytes = nullptr;
                size_t size = 0;
                sd_bus_message_enter_container(m, 'v', "ay");
                sd_bus_message_read_array(m, 'y', &bytes, &size);
                sd_bus_message_exit_container(m);
                // The folder arrives as bytes with a closing NUL, which is dropped: 19 bytes for
                // /home/me/Downloads give 18 characters.
                if (size > 0) folder.assign(static_cast<const char *>(bytes), size - 1);
            } else {
                // An unread value would make leaving the entry fail, so options not recorded here
                // are skipped explicitly.
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        // A sender of :1.5 loses its colon and becomes 1_5, so with token t the path ends in
        // request/1_5/t.
        std::string sender = sd_bus_message_get_sender(m) + 1;
        for (char &c : sender)
            if (c == '.') c = '_';
        std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        {
            // Recorded before the reply goes out, so a test that has its answer finds the fields
            // filled.
            std::lock_guard<std::mutex> hold(self->lock);
            self->title = title;
            self->acceptLabel = accept;
            self->folder = folder;
            self->token = token;
            self->modal = modal;
            self->requestPath = path;
        }
        int r = sd_bus_reply_method_return(m, "o", path.c_str());
        if (r < 0) return r;
        sd_bus *bus = sd_bus_message_get_bus(m);
        // Response code 0 with a one-entry map carries the URI, code 1 with an empty map is a
        // cancel, and silent sends no signal, leaving the caller to its timeout.
        if (self->mode_ == Mode::choose)
            sd_bus_emit_signal(bus, path.c_str(), "org.freedesktop.portal.Request", "Response",
                               "ua{sv}", 0u, 1, "uris", "as", 1, self->uri_.c_str());
        else if (self->mode_ == Mode::cancel)
            sd_bus_emit_signal(bus, path.c_str(), "org.freedesktop.portal.Request", "Response",
                               "ua{sv}", 1u, 0);
        return 1;
    }
    static int close(sd_bus_message *m, void *userdata, sd_bus_error *) {
        auto *self = static_cast<PortalStandIn *>(userdata);
        {
            std::lock_guard<std::mutex> hold(self->lock);
            // Only a Close on the path handed out for the last request counts as closing the
            // dialog.
            self->closed = std::string(sd_bus_message_get_path(m)) == self->requestPath;
        }
        return sd_bus_reply_method_return(m, "");
    }
    static constexpr sd_bus_vtable kChooser[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", openFile, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    static constexpr sd_bus_vtable kRequest[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Close", "", "", close, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};

    Mode mode_;
    std::string uri_;
    sd_bus *bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Portal : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start"; }
    PortalRequest request(std::int64_t timeoutNs = 60'000'000'000) {
        return {bus.address(), "Choose the photo of the screen", "Measure",
                std::filesystem::path("/home/me/Downloads"), timeoutNs};
    }
    dbustest::PrivateBus bus;
};

TEST_F(Portal, AChosenFileComesBackAsItsPath) {
    PortalStandIn portal(bus.address(), PortalStandIn::Mode::choose,
                         "file:///home/me/Downloads/IMG%200001.jpg");
    ASSERT_TRUE(portal.ok());
    const PortalAnswer a = openFileThroughPortal(request());
    EXPECT_EQ(a.kind, PortalAnswer::Kind::chosen);
    EXPECT_EQ(a.file, std::filesystem::path("/home/me/Downloads/IMG 0001.jpg"));
    // Declared after portal, the lock is released before the portal's destructor joins a worker
    // that may need it.
    std::lock_guard<std::mutex> hold(portal.lock);
    EXPECT_EQ(portal.title, "Choose the photo of the screen");
    EXPECT_EQ(portal.acceptLabel, "Measure");
    EXPECT_EQ(portal.folder, "/home/me/Downloads");
    EXPECT_TRUE(portal.modal);
    EXPECT_FALSE(portal.token.empty());
}

TEST_F(Portal, ACancelIsNoFileAndNoPortalIsUnavailable) {
    {
        PortalStandIn portal(bus.address(), PortalStandIn::Mode::cancel);
        ASSERT_TRUE(portal.ok());
        const PortalAnswer a = openFileThroughPortal(request());
        EXPECT_EQ(a.kind, PortalAnswer::Kind::cancelled);
        EXPECT_FALSE(a.file);
    }
    const PortalAnswer none = openFileThroughPortal(request());
    EXPECT_EQ(none.kind, PortalAnswer::Kind::unavailable);
}

TEST_F(Portal, NoAnswerInTimeClosesTheDialog) {
    PortalStandIn portal(bus.address(), PortalStandIn::Mode::silent);
    ASSERT_TRUE(portal.ok());
    // The limit is 0.3 seconds. The closed flag is checked right after the return, so the Close
    // call must have been handled by then.
    const PortalAnswer a = openFileThroughPortal(request(300'000'000));
    EXPECT_EQ(a.kind, PortalAnswer::Kind::cancelled);
    std::lock_guard<std::mutex> hold(portal.lock);
    EXPECT_TRUE(portal.closed);
}

TEST(PortalUri, OnlyLocalFileUrisArePaths) {
    EXPECT_EQ(pathFromFileUri("file:///a/b%20c.jpg"), std::filesystem::path("/a/b c.jpg"));
    EXPECT_EQ(pathFromFileUri("file://localhost/x.png"), std::filesystem::path("/x.png"));
    EXPECT_EQ(pathFromFileUri("file:///%C3%A9.jpg"), std::filesystem::path("/\xC3\xA9.jpg"));
    // Refused in turn: another scheme, a foreign host, an encoded NUL, a cut-off escape, a non-hex
    // escape, no path, and no scheme.
    for (const char *bad : {"http://host/x.jpg", "file://other/x.jpg", "file:///x%00.jpg",
                            "file:///x%2", "file:///x%zz.jpg", "file://", "/plain/path"})
        EXPECT_FALSE(pathFromFileUri(bad)) << bad;
}

} // namespace
