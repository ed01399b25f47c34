/*
 * Opens a file dialog through the desktop portal over D-Bus and blocks until it is answered or
 * time runs out. Each request uses its own bus connection, driven by the calling thread, so
 * onResponse runs inside that thread's sd_bus_process and its Response needs no lock. The signal
 * match goes in before the method call, because the answer arrives as a separate signal and not in
 * the call's reply. A file URI in that signal is finally decoded into a local path.
 */
#include "platform/filechooser/portal.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <unistd.h>
#include <vector>

namespace mw::filechooser {

namespace {

constexpr const char *kPortal = "org.freedesktop.portal.Desktop";
constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";
// Microseconds, so 25 seconds. It bounds only the portal's acceptance of the call; the user's time
// is bounded by the request's timeoutNs.
constexpr uint64_t kCallTimeoutUs = 25'000'000;

struct BusCloser {
    void operator()(sd_bus *bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

// Gives a null Bus on failure. An empty address means the user's session bus.
Bus connect(const std::string &address) {
    sd_bus *bus = nullptr;
    if (address.empty()) {
        if (sd_bus_open_user(&bus) < 0) return nullptr;
        return Bus(bus);
    }
    if (sd_bus_new(&bus) < 0) return nullptr;
    Bus owned(bus);
    // Being a bus client makes sd-bus say Hello on starting, which is what earns the connection
    // its unique name; requestPath needs that name.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0)
        return nullptr;
    return owned;
}

// The request object the portal makes for our token: its path is known before the call, so
// its Response can be watched from the start.
std::string requestPath(const char *uniqueName, const std::string &token) {
    // With unique name ":1.42" and token "mw77_1" the path ends in "/request/1_42/mw77_1": the
    // colon goes and dots become underscores, since an object path allows neither.
    std::string sender = uniqueName && *uniqueName == ':' ? uniqueName + 1 : "";
    for (char &c : sender)
        if (c == '.') c = '_';
    std::string path = kPortalPath;
    path.append("/request/");
    path.append(sender);
    path.append("/");
    path.append(token);
    return path;
}

// Filled by onResponse while openFileThroughPortal waits; it must outlive the match slots that
// point to it.
struct Response {
    bool arrived = false;
    // Starts as a non-zero code, so a signal whose body cannot be read does not pass for success.
    uint32_t code = 2;
    std::optional<std::string> uri;
};

// Reads (u response, a{sv} results) and the first of results' "uris".
int onResponse(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *r = static_cast<Response *>(userdata);
    // Set before parsing, so even a malformed answer ends the wait.
    r->arrived = true;
    if (sd_bus_message_read(m, "u", &r->code) < 0) return 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char *key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) return 0;
        if (key && std::string_view(key) == "uris" &&
            sd_bus_message_enter_container(m, 'v', "as") > 0) {
            if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
                const char *uri = nullptr;
                // One read takes just the first string of the array; the rest is left behind when
                // the container is exited.
                if (sd_bus_message_read(m, "s", &uri) > 0 && uri && !r->uri) r->uri = uri;
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return 0;
        }
        // The entry has to be consumed in full before it can be left, which is why values under
        // other keys are skipped above.
        if (sd_bus_message_exit_container(m) < 0) return 0;
    }
    return 0;
}

// One entry of the options dictionary: the key, then a variant of `type` that `write` fills.
template <typename Write>
int appendEntry(sd_bus_message *m, const char *key, const char *type, Write write) {
    // Once a step fails, r stays negative and the remaining steps are passed over; the caller then
    // gives up the whole message.
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", key);
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
    if (r >= 0) r = write();
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// The values go through C varargs, so each must have the C type its signature letter expects: "b"
// takes an int, "s" a const char pointer.
int appendOption(sd_bus_message *m, const char *key, const char *type, auto... values) {
    return appendEntry(m, key, type, [&] { return sd_bus_message_append(m, type, values...); });
}

int appendFilters(sd_bus_message *m) {
    return appendEntry(m, "filters", "a(sa(us))", [m] {
        // Arrays are preceded by their length: 1 filter, named "Images", holding 4 pairs. The 1u
        // in each pair marks a MIME type rather than a glob pattern. Adding a type means raising
        // the 4 as well.
        return sd_bus_message_append(m, "a(sa(us))", 1, "Images", 4, 1u, "image/jpeg", 1u,
                                     "image/png", 1u, "image/heic", 1u, "image/heif");
    });
}

int appendFolder(sd_bus_message *m, const std::filesystem::path &folder) {
    const std::string text = folder.string();
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0); // the portal takes the folder as a zero-ended byte string
    return appendEntry(m, "current_folder", "ay", [&] {
        return sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
    });
}

// Process id and a counter, as in "mw77_1" then "mw77_2", so requests open at the same time in
// this process get separate paths.
std::string nextToken() {
    static std::atomic<unsigned> count{0};
    std::string token = "mw";
    token.append(std::to_string(getpid()));
    token.append("_");
    token.append(std::to_string(++count));
    return token;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::filesystem::path> pathFromFileUri(const std::string &uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::string_view rest = std::string_view(uri).substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string path;
    for (std::size_t i = slash; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        // Both digits must be present: in "/a%2" the percent sign is at 2 and the size is 4, so 2
        // + 2 reaches the end and the URI is refused.
        if (i + 2 >= rest.size()) return std::nullopt;
        const int hi = hexValue(rest[i + 1]), lo = hexValue(rest[i + 2]);
        // An escaped zero byte is refused too, since it would cut the path short wherever it is
        // used as a C string.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        // For "%20" this is 2 * 16 + 0 = 32, a space; the loop's own increment then steps past the
        // last digit.
        path.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return std::filesystem::path(path);
}

// Until the portal accepts the call, each failure returns the answer as it was constructed; after
// that, the outcome is cancelled or chosen.
PortalAnswer openFileThroughPortal(const PortalRequest &request) {
    PortalAnswer answer;
    Bus bus = connect(request.busAddress);
    if (!bus) return answer;
    const char *unique = nullptr;
    if (sd_bus_get_unique_name(bus.get(), &unique) < 0) return answer;
    const std::string token = nextToken();
    const std::string handle = requestPath(unique, token);

    Response response;
    sd_bus_slot *slot = nullptr;
    if (sd_bus_match_signal(bus.get(), &slot, nullptr, handle.c_str(),
                            "org.freedesktop.portal.Request", "Response", onResponse,
                            &response) < 0)
        return answer;
    // Declared after the bus and the response, so it is released before them and the callback
    // cannot outlive its data.
    std::unique_ptr<sd_bus_slot, decltype(&sd_bus_slot_unref)> ownedSlot(slot, sd_bus_slot_unref);

    sd_bus_message *call = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &call, kPortal, kPortalPath,
                                       "org.freedesktop.portal.FileChooser", "OpenFile") < 0)
        return answer;
    std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> owned(call,
                                                                           sd_bus_message_unref);
    // The first string names the parent window; empty means the dialog has none.
    int r = sd_bus_message_append(call, "ss", "", request.title.c_str());
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0) r = appendOption(call, "handle_token", "s", token.c_str());
    if (r >= 0) r = appendOption(call, "accept_label", "s", request.acceptLabel.c_str());
    if (r >= 0) r = appendOption(call, "modal", "b", 1);
    if (r >= 0) r = appendFilters(call);
    if (r >= 0 && request.folder) r = appendFolder(call, *request.folder);
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r < 0) return answer;

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    r = sd_bus_call(bus.get(), call, kCallTimeoutUs, &error, &reply);
    sd_bus_error_free(&error);
    if (r < 0) return answer; // no portal, or it refused the call
    const char *given = nullptr;
    std::string givenPath;
    // Copied because the string belongs to the reply, which is released next.
    if (sd_bus_message_read(reply, "o", &given) > 0 && given) givenPath = given;
    sd_bus_message_unref(reply);
    // An older portal may choose its own request path: watch that one too.
    sd_bus_slot *second = nullptr;
    if (!givenPath.empty() && givenPath != handle)
        sd_bus_match_signal(bus.get(), &second, nullptr, givenPath.c_str(),
                            "org.freedesktop.portal.Request", "Response", onResponse, &response);
    std::unique_ptr<sd_bus_slot, decltype(&sd_bus_slot_unref)> ownedSecond(second,
                                                                           sd_bus_slot_unref);

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(request.timeoutNs);
    // The dialog may be up from here on, so a lost bus or a timeout counts as cancelled and ask
    // does not go on to zenity.
    answer.kind = PortalAnswer::Kind::cancelled;
    while (!response.arrived) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) return answer;
        // More messages may already be queued; it sleeps only when there is nothing left to
        // process.
        if (r > 0) continue;
        // Wakes early on bus traffic, so the loop works out the remaining time afresh on each
        // pass.
        if (sd_bus_wait(bus.get(), static_cast<uint64_t>(left.count())) < 0) return answer;
    }
    if (!response.arrived) {
        // Nobody answered in time: close the dialog rather than leave it up.
        sd_bus_call_method(bus.get(), kPortal,
                           givenPath.empty() ? handle.c_str() : givenPath.c_str(),
                           "org.freedesktop.portal.Request", "Close", nullptr, nullptr, "");
        return answer;
    }
    // Code 0 is the portal's success. A URI that does not decode to a local path leaves the answer
    // cancelled.
    if (response.code == 0 && response.uri) {
        answer.file = pathFromFileUri(*response.uri);
        if (answer.file) answer.kind = PortalAnswer::Kind::chosen;
    }
    return answer;
}

} // namespace mw::filechooser
