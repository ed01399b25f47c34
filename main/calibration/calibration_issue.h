// What can be wrong with a calibration photo, in the order the user is told about it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvex {

enum class CalibrationIssue {
    screenNotFound,
    screenCutOff,
    tooAngled,
    tooSmall,
    tooBlurry,
    tooDark,
    clipped,
    glare,
    moire,
    notTheTestScreen,
};

inline constexpr std::array<CalibrationIssue, 10> allCalibrationIssues = {
    CalibrationIssue::screenNotFound,   CalibrationIssue::screenCutOff, CalibrationIssue::tooAngled,
    CalibrationIssue::tooSmall,         CalibrationIssue::tooBlurry,    CalibrationIssue::tooDark,
    CalibrationIssue::clipped,          CalibrationIssue::glare,        CalibrationIssue::moire,
    CalibrationIssue::notTheTestScreen,
};

// The case name, which is also the stored form.
std::string_view rawValue(CalibrationIssue issue);
// The case whose name equals text exactly; none for any other text.
std::optional<CalibrationIssue> calibrationIssueFromRaw(std::string_view text);
// Only a ripple pattern leaves the photo usable.
bool isBlocking(CalibrationIssue issue);
// The localisation key of the user text ("corvex.ui.issue_…").
std::string_view wordsKey(CalibrationIssue issue);
// Position of that key among the app's text keys: the ten keys follow each other from 130.
int wordsKeyIndex(CalibrationIssue issue);

// Each issue once, in declaration order, with moire (the only warning) last.
std::vector<CalibrationIssue> orderIssues(std::span<const CalibrationIssue> issues);

} // namespace corvex
