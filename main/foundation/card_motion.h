// The calibration card's choreography: card moves (alpha and offset over a timing), the pose
// of the card and of the two levels at one moment, and the whole script as a pure function of
// the step, the motion mode and the time since the step began.
#pragma once

#include "main/correction/settings.h"
#include "main/foundation/motion_values.h"
#include "platform/ui/geometry.h"

#include <optional>
#include <vector>

namespace corvex {

// Offsets are in points, y up: (0, −6) is six points lower.
struct CorVexCardMove {
    CorVexTiming timing;
    double alphaFrom = 1;
    double alphaTo = 1;
    mw::ui::Point offsetFrom;
    mw::ui::Point offsetTo;

    // The target itself from p = 1 on, and for a p that is not a number.
    double alpha(double p) const;
    mw::ui::Point offset(double p) const;
    // Shortened timing, no travel; the alphas stay.
    CorVexCardMove reduced() const;
    // Instant, no travel; the alphas stay.
    CorVexCardMove still() const;
    CorVexCardMove adjusted(CorVexMotionMode mode) const;
    // Continues from where a visible card is.
    CorVexCardMove starting(double alpha, mw::ui::Point offset) const;
    struct CorVexPose pose(int step, double t) const;
    friend bool operator==(const CorVexCardMove &, const CorVexCardMove &) = default;
};

struct CorVexPose {
    double cardAlpha = 1;
    mw::ui::Point cardOffset;
    int step = 0; // content changes of the card passed within the step
    double colour = 1;
    double pink = 1;
    friend bool operator==(const CorVexPose &, const CorVexPose &) = default;
};

struct CorVexSequence {
    enum class Kind {
        panelSwitch,
        fineTune,
        startToPhotoOne,
        chooseAPhoto,
        cardReturns,
        correctionApplied,
        doneAfterPhotoThree,
        done,
    };
    Kind kind = Kind::done;
    double from = 0; // panelSwitch
    double to = 0;   // panelSwitch, fineTune

    static CorVexSequence panelSwitch(double from, double to) {
        return {Kind::panelSwitch, from, to};
    }
    static CorVexSequence fineTune(double to) { return {Kind::fineTune, 0, to}; }
    static CorVexSequence of(Kind kind) { return {kind, 0, 0}; }
    // The nine steps the script is shown with.
    static const std::vector<CorVexSequence> &all();

    // What shows at t seconds since the step began (negative before it).
    CorVexPose pose(CorVexMotionMode mode, double t) const;
    double duration(CorVexMotionMode mode) const;
    // By case and payload.
    friend bool operator==(const CorVexSequence &a, const CorVexSequence &b);
};

// The correction at the strength it settles to, for the calibration flow: every value of the
// map scaled by previewScale; none when the settings are off or carry no map.
std::optional<Settings> settlingPreview(const Settings &settings);

} // namespace corvex
