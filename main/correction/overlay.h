// The overlay: one borderless, clear, click-through window over the built-in screen, above
// ordinary windows, whose layers put the correction field on screen by the first way that
// works here: a pair of backdrop layers (a native-black backdrop route), a composite multiply,
// capture multiply's bands, or a tint. A tint lifts black, so it is shown only while the app
// allows it; otherwise the overlay holds black and shows nothing.
//
// It checks itself on request: whether the backdrop really darkens the screen and what the
// composite looks like, from captures below and with its window. Main thread only.
#pragma once

#include "main/correction/capture_multiply_port.h"
#include "main/correction/keep_black.h"
#include "main/correction/native_black_route.h"
#include "main/correction/overlay_grid.h"
#include "main/correction/settings.h"
#include "main/correction/true_black.h"
#include "main/correction/window_levels.h"
#include "platform/defaults/defaults_value.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/surface.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvex {

// What the overlay asks of the system around it.
struct OverlayEnvironment {
    // The stored composite override ("corvex.compositeMultiply").
    std::function<std::optional<mw::DefaultsValue>()> compositeSwitch;
    // Whether capture multiply is wanted ("corvex.captureMultiply", else where it works).
    std::function<bool()> captureSwitch;
    // Whether the capture backend works on this system.
    std::function<bool()> captureReady;
    // Whether the screen may be recorded now (no prompt).
    std::function<bool()> captureAllowed;
    // The engine for the overlay's screen; none: no capture multiply.
    CaptureMultiplyFactory captureFactory;
    // A capture of a rectangle in global points (origin at the first screen's top left, y
    // downwards): the windows on screen, or with a window only those behind it. None: the
    // checks see nothing.
    std::function<std::optional<mw::ui::Surface>(const mw::ui::Rect &, const mw::ui::Window *)>
        capture;
    // Where the overlay's lines go (standard error when none).
    std::function<void(const std::string &)> log;
};

// The tint image of a field (overlay_grid's bytes); none for an empty grid.
std::optional<mw::ui::Image> tintImage(std::span<const double> red, std::span<const double> blue,
                                       int columns, int rows);

class Overlay {
  public:
    static constexpr int testScreenLevel = kTestScreenLevel;
    static constexpr int underLevel = kUnderOverlayLevel;
    static constexpr int windowLevel = kOverlayWindowLevel;

    struct ProbeCell {
        mw::ui::Rect rect; // screen coordinates, y up
        double amount = 0;
    };
    // Where and on which channel (0 red, 2 blue) the backdrop is to be verified.
    struct Probe {
        int channel = 0;
        std::vector<ProbeCell> cells;
    };
    struct CompositeCell {
        mw::ui::Rect rect;
        TrueBlack::RGB gain;
    };
    struct Cells {
        std::vector<double> red, blue;
    };

    Overlay(mw::ui::WindowServer &server, const mw::ui::Screen &screen,
            std::optional<NativeBlack::Route> route, OverlayEnvironment environment);
    ~Overlay();
    Overlay(const Overlay &) = delete;
    Overlay &operator=(const Overlay &) = delete;

    // Whether the tint may be shown (never, until the app installs its rule).
    std::function<bool()> tintAllowed = [] { return false; };

    // Works the field out on half the screen's points each way and shows it.
    void update(const Settings &settings, const std::optional<NightShiftGains> &gains);
    // Puts a field on screen by the way that applies now.
    void rebuildLayers(std::span<const double> red, std::span<const double> blue, int columns,
                       int rows, std::span<const double> coverageRed,
                       std::span<const double> coverageBlue);
    // An eighth of the screen's points each way: the grid of fades and checks.
    GridSize sampleGrid() const;
    CorrectionField sampleField(const Settings &settings,
                                const std::optional<NightShiftGains> &gains) const;
    // One frame of a fade between two fields on the sample grid.
    void fadeStep(std::span<const double> fromRed, std::span<const double> fromBlue,
                  std::span<const double> toRed, std::span<const double> toBlue, double t);
    void stop();
    void removeCompositeLayers();
    // The composite was judged unusable: never tried again by this overlay.
    void refuseComposite();
    // Leaves the backdrop path for good.
    void useBlendedTint();
    bool backdropActive() const;
    // Whether the backdrop darkens the screen as a multiply would; none when nothing usable
    // was seen.
    std::optional<bool> verifyBackdrop();
    // Below and with the overlay at each composite cell.
    std::vector<TrueBlack::Look> captureCompositeLooks();

    const mw::ui::Screen &screen() const { return screen_; }
    const std::optional<NativeBlack::Route> &route() const { return route_; }
    bool usesBlendedTint() const { return usesBlendedTint_; }
    const std::optional<Probe> &probe() const { return probe_; }
    CaptureMultiplyPort *captureMultiply() const { return captureMultiply_.get(); }
    const std::optional<TrueBlack::Choice> &composite() const { return composite_; }
    bool compositeRefused() const { return compositeRefused_; }
    const std::vector<CompositeCell> &compositeCells() const { return compositeCells_; }
    const std::vector<mw::ui::LayerRef> &compositeLayers() const { return compositeLayers_; }
    bool holdsBlack() const { return holdsBlack_; }
    mw::ui::Window &window() const { return *window_; }
    mw::ui::Layer &root() const { return *root_; }
    const std::vector<mw::ui::LayerRef> &reducers() const { return reducers_; }
    const std::optional<Cells> &fadeShown() const { return fadeShown_; }

  private:
    void removeCompositeLayersQuietly();
    void stopCapture();
    // After an update the window is raised even when it shows already.
    void showOrHide(bool raise);
    void redraw();
    void log(const std::string &line) const;
    // Captures each rectangle below and with the window, with the window in captures meanwhile.
    template <class Each> void captureCells(std::span<const mw::ui::Rect> rects, Each each);

    mw::ui::WindowServer &server_;
    mw::ui::Screen screen_;
    std::optional<NativeBlack::Route> route_;
    OverlayEnvironment env_;
    bool usesBlendedTint_ = false;
    std::optional<Probe> probe_;
    std::unique_ptr<CaptureMultiplyPort> captureMultiply_;
    std::optional<TrueBlack::Choice> composite_;
    bool compositeRefused_ = false;
    std::vector<CompositeCell> compositeCells_;
    std::vector<mw::ui::LayerRef> compositeLayers_;
    std::optional<TrueBlack::Choice> compositeBuilt_;
    bool holdsBlack_ = false;
    std::unique_ptr<mw::ui::Window> window_;
    mw::ui::Layer *root_ = nullptr;
    std::vector<mw::ui::LayerRef> reducers_;
    std::optional<Cells> fadeShown_;
    bool loggedNotSeenThrough_ = false;
};

} // namespace corvex
