// What the three black-level probes share: the mode an argument list asks for, the facts a probe
// gathers before it draws and the refusals built on them, the way a line is logged (standard
// output, flushed line by line, and appended to the probe's file under ~/Library/Logs), the
// capture of a rectangle of the screen and the reading of one pixel of it, and the clear probe
// window over the test squares.
#pragma once

#include "main/correction/true_black.h"
#include "platform/process/running_apps.h"
#include "platform/screencapture/window_list_image.h"
#include "platform/ui/window.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex {

// The special modes of the executable, in the order the arguments are tested.
enum class ProbeMode { none, screenCaptureCheck, keepBlack, trueBlack, nativeBlack };
// The first mode one of whose arguments (the program path counts) equals its option exactly.
ProbeMode chooseProbeMode(std::span<const std::string> arguments);

namespace KeepBlackProbe {

// A sample: the captured pixel's channels in 0…1, steps of 1/255, as encoded.
using RGB = TrueBlack::RGB;

struct Inputs {
    bool otherCorVex = false;
    bool receiverRunning = false;
    bool receiverCovers = false;
    bool canCapture = true;
    std::string osVersion;
    bool backdropLayerPresent = false;
    bool filterPresent = false;
};

// This app's bundle identifier and that of its older builds.
const std::set<std::string> &appIdentifiers();

// Some argument equals the option exactly.
bool hasArgument(std::span<const std::string> arguments, std::string_view option);
bool isRequested(std::span<const std::string> arguments);

// "other-corvex", "receiver-running", "receiver-covers", "no-capture-access", those that hold,
// in that order, joined by single spaces; none when none holds.
std::optional<std::string> refusalReasons(bool otherCorVex, bool receiverRunning,
                                          bool receiverCovers, bool canCapture);

// Appends the line and a line feed in one write to the file (created 0644); a file that cannot
// be opened is skipped without a word.
void appendLine(std::string_view line, const std::string &path);
// "<home>/<relative>", home from $HOME else the password entry; none without a home.
std::optional<std::string> homePath(std::string_view relative);

// A probe's lines: each printed and flushed before the next, then appended to the log file.
class ProbeLog {
  public:
    explicit ProbeLog(std::optional<std::string> file, std::FILE *out = stdout)
        : file_(std::move(file)), out_(out) {}
    void line(std::string_view text);
    const std::vector<std::string> &lines() const { return lines_; }

  private:
    std::optional<std::string> file_;
    std::FILE *out_;
    std::vector<std::string> lines_;
};

// The running applications that matter to a probe: other copies of this app (neither this
// process nor `parent`) and whether the receiver runs. Apps without an identifier match nothing.
struct RunningApps {
    std::vector<mw_running_app> others;
    bool receiverRunning = false;
};
RunningApps scanRunningApps(int own, std::optional<int> parent);

// The system's version as the verdict's key gives it: "major.minor.patch".
std::string osVersion();

// The facts the keep-black and true-black probes gather, the built-in screen from `server`.
Inputs gatherInputs(const mw::ui::WindowServer &server);

// A rectangle in screen points (y-up) as captures take it: origin at the first screen's top
// left, y downwards.
mw::ui::Rect captureRect(const mw::ui::Rect &r, double firstScreenHeight);

// What is on screen in the rectangle (capture coordinates); none without an entry or an image.
std::optional<mw_screen_image> capture(const mw_window_list_image &entry, const mw::ui::Rect &r);
// The pixel at column x and row y from the top; none outside the image.
std::optional<RGB> pixel(const mw_screen_image &image, int x, int y);
// The centre pixel of a capture of the rectangle (halves by whole-number division).
std::optional<RGB> centreSample(const mw_window_list_image &entry, const mw::ui::Rect &r);

// An opaque square of `colour` at `level` over `frame` that ignores the mouse, not yet shown.
std::unique_ptr<mw::ui::Window> squareWindow(mw::ui::WindowServer &server,
                                             const mw::ui::Screen &screen, int level,
                                             mw::ui::Colour colour, const mw::ui::Rect &frame);
// Puts the window in front and draws it at once.
void showNow(mw::ui::Window &window);

// A clear window at `level` over `frame` that ignores the mouse, not yet shown.
std::unique_ptr<mw::ui::Window> probeWindow(mw::ui::WindowServer &server,
                                            const mw::ui::Screen &screen, int level,
                                            const mw::ui::Rect &frame);

// A sample in a probe line: "%.3f,%.3f,%.3f" with a point, whatever the locale, or "nil".
std::string sampleText(const std::optional<RGB> &colour);
// "%.4f/%.4f" with a point and no grouping, whatever the locale.
std::string pairText(double a, double b);

} // namespace KeepBlackProbe
} // namespace corvex
