// What the calibration card shows at each step: its texts, its three buttons with what each
// does, and the tint preview. Pure: the flow fills the views from it.
#pragma once

#include "main/calibrationflow/calibration_flow_types.h"

#include <optional>
#include <string>
#include <vector>

namespace corvex {

// A check photo whose worst 5 % of cells are at or under this counts as matched.
inline constexpr double matchedResidual = 0.012;

enum class CardAction {
    none,
    start,
    takePhoto,
    useAirDrop,
    choosePhoto,
    cancel,
    calibrateAgain,
    done
};

struct CardButton {
    bool shown = false;
    std::string title;
    CardAction action = CardAction::none;
    std::string toolTip;
    friend bool operator==(const CardButton &, const CardButton &) = default;
};

struct CardContext {
    bool supportsPhoneCapture = true;
    // Older systems explain on the intro that a phone photo is picked up by itself.
    bool introAirDropLine = false;
    std::vector<CalibrationIssue> warnings;
};

struct CardContent {
    std::string step;
    std::string title;
    std::string body;
    std::optional<std::string> issue; // shown when present
    std::optional<SrgbImage> preview;
    CardButton primary;
    CardButton secondary;
    CardButton quiet;
};

// The whole number of percent, at least 1: 0.012 → "1%", 0.034 → "3%", 0 → "1%".
std::string percentText(double share);
// No residual, or its 95th percentile at or under matchedResidual.
bool resultMatched(const CalibrationReport &report);
// The user text of an issue.
std::string issueText(CalibrationIssue issue);

CardContent cardContent(const FlowStep &step, const CardContext &context);

} // namespace corvex
