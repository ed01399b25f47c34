/*
 * Pins down the helpers around CalibrationIssue: conversion to and from raw text, blocking or
 * warning, text keys and sorting. Several tests loop over allCalibrationIssues, so a new entry
 * there is checked without editing them.
 */
#include "main/calibration/calibration_issue.h"

#include <gtest/gtest.h>

namespace {

using corvex::CalibrationIssue;

TEST(CalibrationIssue, RawValuesRoundTripAndNothingElseParses) {
    for (CalibrationIssue issue : corvex::allCalibrationIssues) {
        EXPECT_EQ(corvex::calibrationIssueFromRaw(corvex::rawValue(issue)), issue);
    }
    EXPECT_EQ(corvex::calibrationIssueFromRaw("moire"), CalibrationIssue::moire);
    // Parsing is exact: a capital letter, a trailing space or underscores are enough to be
    // refused.
    for (const char *text : {"Moire", "", "screen", "tooDark ", "screen_not_found"}) {
        EXPECT_FALSE(corvex::calibrationIssueFromRaw(text).has_value()) << text;
    }
}

TEST(CalibrationIssue, OnlyMoireIsAWarning) {
    for (CalibrationIssue issue : corvex::allCalibrationIssues) {
        EXPECT_EQ(corvex::isBlocking(issue), issue != CalibrationIssue::moire);
    }
}

TEST(CalibrationIssue, TextKeysFollowEachOtherFrom130) {
    EXPECT_EQ(corvex::wordsKey(CalibrationIssue::screenNotFound),
              "corvex.ui.issue_screen_not_found");
    EXPECT_EQ(corvex::wordsKey(CalibrationIssue::notTheTestScreen),
              "corvex.ui.issue_not_the_test_screen");
    EXPECT_EQ(corvex::wordsKey(CalibrationIssue::moire), "corvex.ui.issue_moire");
    // The index follows the position in allCalibrationIssues, so inserting an issue in the middle
    // shifts the keys of those behind it.
    int expected = 130;
    for (CalibrationIssue issue : corvex::allCalibrationIssues) {
        EXPECT_EQ(corvex::wordsKeyIndex(issue), expected++);
    }
}

TEST(CalibrationIssue, OrderPutsEachOnceInDeclarationOrderWithMoireLast) {
    using I = CalibrationIssue;
    // The repeated tooDark must come out once, and moire moves from the front to the end.
    const std::vector<I> mixed = {I::moire, I::tooDark, I::screenCutOff, I::tooDark};
    EXPECT_EQ(corvex::orderIssues(mixed), (std::vector<I>{I::screenCutOff, I::tooDark, I::moire}));
    const std::vector<I> late = {I::notTheTestScreen, I::moire, I::glare};
    EXPECT_EQ(corvex::orderIssues(late), (std::vector<I>{I::glare, I::notTheTestScreen, I::moire}));
    EXPECT_TRUE(corvex::orderIssues({}).empty());
}

} // namespace
