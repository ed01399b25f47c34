/*
 * Picks the probe mode from the arguments, gathers the facts that can stop a probe, words the
 * refusal, and gives the probes their log, test windows and screen readings. Windows from
 * squareWindow and probeWindow stay hidden until showNow; centreSample then reads the screen
 * through capture and pixel, and a failure in either comes back as no sample. Rectangles for
 * sampling must already be in capture coordinates, which captureRect produces. The functions keep
 * no state between calls beyond the fixed identifier set, while each ProbeLog holds its own lines.
 */
#include "main/probes/probe_harness.h"

#include "main/correction/native_black_verdict.h"
#include "main/correction/receiver_identity.h"
#include "main/correction/screen_helpers.h"
#include "main/correction/settings.h"
#include "platform/screencapture/screen_capture.h"
#include "shared/bundle_info.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace corvex {

using namespace mw::ui;

ProbeMode chooseProbeMode(std::span<const std::string> arguments) {
    static constexpr std::array<std::pair<ProbeMode, std::string_view>, 4> order = {{
        {ProbeMode::screenCaptureCheck, "--screen-capture-check"},
        {ProbeMode::keepBlack, "--keep-black-probe"},
        {ProbeMode::trueBlack, "--true-black-probe"},
        {ProbeMode::nativeBlack, "--native-black-probe"},
    }};
    // The table's order decides, not the order of the arguments: "--native-black-probe
    // --keep-black-probe" gives keepBlack.
    for (const auto &[mode, option] : order)
        if (KeepBlackProbe::hasArgument(arguments, option)) return mode;
    return ProbeMode::none;
}

namespace KeepBlackProbe {

const std::set<std::string> &appIdentifiers() {
    // Built on the first call and kept until the process exits, so callers may hold the reference.
    static const std::set<std::string> ids{std::string(kAppDomain), std::string(kOldAppDomain)};
    return ids;
}

bool hasArgument(std::span<const std::string> arguments, std::string_view option) {
    for (const std::string &a : arguments)
        if (a == option) return true;
    return false;
}

bool isRequested(std::span<const std::string> arguments) {
    return hasArgument(arguments, "--keep-black-probe");
}

std::optional<std::string> refusalReasons(bool otherCorVex, bool receiverRunning,
                                          bool receiverCovers, bool canCapture) {
    std::string words;
    // Adds a word only when its fact holds, with a space only between words. Another copy running
    // while the receiver covers the screen gives "other-corvex receiver-covers".
    auto add = [&](bool holds, const char *word) {
        if (!holds) return;
        if (!words.empty()) words += ' ';
        words += word;
    };
    add(otherCorVex, "other-corvex");
    add(receiverRunning, "receiver-running");
    add(receiverCovers, "receiver-covers");
    add(!canCapture, "no-capture-access");
    if (words.empty()) return std::nullopt;
    return words;
}

void appendLine(std::string_view line, const std::string &path) {
    // O_APPEND moves to the end of the file at each write, so two processes logging to one file do
    // not overwrite each other's lines.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string bytes(line);
    bytes.push_back('\n');
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    (void)written; // a short write loses that line only
    ::close(fd);
}

std::optional<std::string> homePath(std::string_view relative) {
    std::string home;
    // An empty HOME counts as unset and falls through to the password entry.
    if (const char *h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        home = pw->pw_dir;
    } else {
        return std::nullopt;
    }
    return home + "/" + std::string(relative);
}

void ProbeLog::line(std::string_view text) {
    // Kept in memory first, so lines() has the text even when there is no stream or file or the
    // file cannot be opened.
    lines_.emplace_back(text);
    if (out_) {
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fputc('\n', out_);
        // Flushed at once, so the line is already out if the process dies in the next step.
        std::fflush(out_);
    }
    if (file_) appendLine(text, *file_);
}

RunningApps scanRunningApps(int own, std::optional<int> parent) {
    RunningApps found;
    for (const mw_running_app &app : mw_running_apps(mw_bundle_id_read)) {
        if (app.bundle_id.empty()) continue;
        // Tested before the process filter below, so the receiver is noticed whatever its pid; own
        // and parent are left out of `others` only.
        if (ReceiverIdentity::contains(app.bundle_id)) found.receiverRunning = true;
        if (app.pid == own || (parent && app.pid == *parent)) continue;
        if (appIdentifiers().count(app.bundle_id)) found.others.push_back(app);
    }
    return found;
}

std::string osVersion() {
    return NativeBlack::releaseNumbers(NativeBlack::sysctlString("kern.osrelease"));
}

Inputs gatherInputs(const WindowServer &server) {
    Inputs in;
    // No parent is passed, so a copy of the app that started this process counts as another copy
    // and leads to a refusal.
    RunningApps apps = scanRunningApps(int(getpid()), std::nullopt);
    in.otherCorVex = !apps.others.empty();
    in.receiverRunning = apps.receiverRunning;
    const std::vector<Screen> screens = server.screens();
    // Without a built-in screen receiverCovers keeps its default, false.
    if (auto screen = builtInScreen(screens))
        in.receiverCovers = ReceiverIdentity::coversScreen(*screen);
    in.canCapture = mw_screen_capture_allowed(nullptr);
    in.osVersion = osVersion();
    in.backdropLayerPresent = server.compositor().backdropLayers;
    in.filterPresent = !server.compositor().filters.empty();
    return in;
}

Rect captureRect(const Rect &r, double firstScreenHeight) {
    // The top edge in y-up points becomes the distance from the top: on a 900-point first screen,
    // a rectangle at y 100 with height 50 has maxY 150 and lands at 750. x and the size do not
    // change.
    return Rect::make(r.minX(), firstScreenHeight - r.maxY(), r.width(), r.height());
}

std::optional<mw_screen_image> capture(const mw_window_list_image &entry, const Rect &r) {
    mw_screen_image image;
    if (!mw_window_list_image_capture(entry, r.minX(), r.minY(), r.width(), r.height(), &image))
        return std::nullopt;
    // The word count must match the size, because pixels are later addressed by column and row.
    if (image.width <= 0 || image.height <= 0 ||
        image.words.size() != size_t(image.width) * size_t(image.height))
        return std::nullopt;
    return image;
}

std::optional<RGB> pixel(const mw_screen_image &image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return std::nullopt;
    if (image.words.size() != size_t(image.width) * size_t(image.height)) return std::nullopt;
    // Red, green and blue sit in the low 24 bits, red highest, and the top byte is ignored:
    // 0x00ff8000 reads as 1, 0.502, 0.
    const uint32_t w = image.at(x, y);
    return RGB{double(w >> 16 & 0xff) / 255.0, double(w >> 8 & 0xff) / 255.0,
               double(w & 0xff) / 255.0};
}

std::optional<RGB> centreSample(const mw_window_list_image &entry, const Rect &r) {
    auto image = capture(entry, r);
    if (!image) return std::nullopt;
    // In range for any image capture accepts: width 1 gives column 0, width 4 and width 5 both
    // give column 2.
    return pixel(*image, image->width / 2, image->height / 2);
}

std::unique_ptr<Window> squareWindow(WindowServer &server, const Screen &screen, int level,
                                     Colour colour, const Rect &frame) {
    std::unique_ptr<Window> w = makeScreenWindow(server, screen, level);
    w->setFrame(frame, false);
    w->setOpaque(true);
    w->setBackgroundColour(colour);
    w->setIgnoresMouseEvents(true);
    return w;
}

void showNow(Window &window) {
    // Ordering to the front alone does not draw here; the backing is updated too, so that a
    // reading that follows finds the window's content.
    window.orderFront();
    window.updateBacking();
}

std::unique_ptr<Window> probeWindow(WindowServer &server, const Screen &screen, int level,
                                    const Rect &frame) {
    std::unique_ptr<Window> window = makeScreenWindow(server, screen, level);
    window->setFrame(frame, false);
    // Not opaque and with a clear background, so only the layers installed in it change what shows
    // from below.
    window->setOpaque(false);
    window->setBackgroundColour({0, 0, 0, 0});
    window->setIgnoresMouseEvents(true);
    return window;
}

namespace {

// std::to_chars ignores the locale, so the point is always a point. A number too long for the
// buffer, such as 1e80, is written as "nan" rather than cut short.
void appendFixed(std::string &out, double v, int digits) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    if (ec != std::errc()) {
        out += "nan";
        return;
    }
    out.append(buf, end);
}

} // namespace

// A missing sample stays distinct from black: "nil" against "0.000,0.000,0.000". A mid grey of
// 128/255 prints as 0.502 in each channel.
std::string sampleText(const std::optional<RGB> &colour) {
    if (!colour) return "nil";
    std::string out;
    appendFixed(out, colour->red, 3);
    out += ',';
    appendFixed(out, colour->green, 3);
    out += ',';
    appendFixed(out, colour->blue, 3);
    return out;
}

// Four digits on each side: 0.5 and 0.25 give "0.5000/0.2500".
std::string pairText(double a, double b) {
    std::string out;
    appendFixed(out, a, 4);
    out += '/';
    appendFixed(out, b, 4);
    return out;
}

} // namespace KeepBlackProbe
} // namespace corvex
