/*
 * Maps each calibration issue to its raw name and its words key, and puts a set of issues in a
 * fixed order. The enum's numeric value is the index for the name table, the key numbers and the
 * presence flags, so reordering the enum affects all three.
 */
#include "main/calibration/calibration_issue.h"

namespace corvex {

namespace {

struct IssueNames {
    std::string_view raw;
    std::string_view key;
};

// Rows must follow the enum's order, as lookups use its value with no bounds check.
constexpr std::array<IssueNames, 10> names = {{
    {"screenNotFound", "corvex.ui.issue_screen_not_found"},
    {"screenCutOff", "corvex.ui.issue_screen_cut_off"},
    {"tooAngled", "corvex.ui.issue_too_angled"},
    {"tooSmall", "corvex.ui.issue_too_small"},
    {"tooBlurry", "corvex.ui.issue_too_blurry"},
    {"tooDark", "corvex.ui.issue_too_dark"},
    {"clipped", "corvex.ui.issue_clipped"},
    {"glare", "corvex.ui.issue_glare"},
    {"moire", "corvex.ui.issue_moire"},
    {"notTheTestScreen", "corvex.ui.issue_not_the_test_screen"},
}};

constexpr int firstIssueKey = 130;

} // namespace

std::string_view rawValue(CalibrationIssue issue) {
    return names[static_cast<std::size_t>(issue)].raw;
}

std::optional<CalibrationIssue> calibrationIssueFromRaw(std::string_view text) {
    // The match is exact, including case; other text gives nullopt.
    for (CalibrationIssue issue : allCalibrationIssues) {
        if (rawValue(issue) == text) return issue;
    }
    return std::nullopt;
}

bool isBlocking(CalibrationIssue issue) {
    return issue != CalibrationIssue::moire;
}

std::string_view wordsKey(CalibrationIssue issue) {
    return names[static_cast<std::size_t>(issue)].key;
}

int wordsKeyIndex(CalibrationIssue issue) {
    // Key numbers must be consecutive in enum order: the issue with value 2 gets 132.
    return firstIssueKey + static_cast<int>(issue);
}

std::vector<CalibrationIssue> orderIssues(std::span<const CalibrationIssue> issues) {
    // One flag per issue drops duplicates: glare, moire, glare comes out as glare, moire.
    std::array<bool, allCalibrationIssues.size()> present{};
    for (CalibrationIssue issue : issues)
        present[static_cast<std::size_t>(issue)] = true;
    std::vector<CalibrationIssue> ordered;
    for (CalibrationIssue issue : allCalibrationIssues) {
        if (issue != CalibrationIssue::moire && present[static_cast<std::size_t>(issue)]) {
            ordered.push_back(issue);
        }
    }
    // The one issue that does not block goes last, after those that do.
    if (present[static_cast<std::size_t>(CalibrationIssue::moire)]) {
        ordered.push_back(CalibrationIssue::moire);
    }
    return ordered;
}

} // namespace corvex
