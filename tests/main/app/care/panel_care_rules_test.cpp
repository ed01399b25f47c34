// Panel care's pure rules: the away time from the display's sleep time, the minutes shown, the
// colour at a time into a rest, one tick's step and what a rest cut short gives back.
#include "main/app/panel_care_rules.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace corvex::panel_care;

TEST(PanelCareRules, AwayTimeFollowsTheDisplaysSleepTime) {
    // The away time is one minute less than the sleep time, kept between 60 and 600 s: 5 minutes
    // give 300 - 60 = 240, 1 gives 60 and 11 gives 600. Zero and no value both give 600.
    struct Case {
        std::optional<double> minutes;
        double away;
    } cases[] = {{5, 240},  {2, 60},  {1, 60},   {10, 540},
                 {11, 600}, {0, 600}, {30, 600}, {std::nullopt, 600}};
    for (const auto &c : cases)
        EXPECT_EQ(awayFromDisplaySleep(c.minutes), c.away)
            << (c.minutes ? *c.minutes : -1) << " minutes";
}

TEST(PanelCareRules, SleepTimeoutsRoundUpToWholeMinutes) {
    EXPECT_EQ(displaySleepMinutes(0), 0.0);
    EXPECT_EQ(displaySleepMinutes(1), 1.0);
    EXPECT_EQ(displaySleepMinutes(60), 1.0);
    EXPECT_EQ(displaySleepMinutes(61), 2.0);
    EXPECT_EQ(displaySleepMinutes(600), 10.0);
    // A negative timeout is no answer, unlike 0, which stays a value.
    EXPECT_EQ(displaySleepMinutes(-1), std::nullopt);
}

TEST(PanelCareRules, MinutesShown) {
    EXPECT_EQ(awayMinutes(kAwayDefault), 10);
    EXPECT_EQ(awayMinutes(60), 1);
    EXPECT_EQ(awayMinutes(90), 2) << "halves round up";
    EXPECT_EQ(awayMinutes(240), 4);
    EXPECT_EQ(awayMinutes(0), 1);
    // Minutes left round up: at 59.9 s there are 540.1 s to go, shown as 10, and at 60 s exactly
    // 9. The result stays at 1 past the end and at 10 before the start.
    struct Case {
        double elapsed;
        int64_t left;
    } cases[] = {{0, 10},  {0.25, 10}, {59.9, 10}, {60, 9},  {150, 8},
                 {540, 1}, {599.9, 1}, {600, 1},   {900, 1}, {-30, 10}};
    for (const auto &c : cases)
        EXPECT_EQ(minutesLeft(c.elapsed), c.left) << c.elapsed << " s into the rest";
}

TEST(PanelCareRules, ColourStepsThreeSecondsEachFiveRound) {
    // The index is the number of full 3 s steps modulo 5: 44.9 s is step 14, so 4, and 45 s is
    // step 15, so 0. Negative times stay at 0.
    struct Case {
        double elapsed;
        int index;
    } cases[] = {{0, 0},  {2.99, 0}, {3, 1},  {6, 2},   {9, 3},    {12, 4},
                 {15, 0}, {44.9, 4}, {45, 0}, {597, 4}, {-0.5, 0}, {-3600, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(colourIndex(c.elapsed), c.index) << c.elapsed;
    EXPECT_EQ(restColour(0), (RestColour{1, 1, 1}));
    EXPECT_EQ(restColour(1), (RestColour{1, 0, 0}));
    EXPECT_EQ(restColour(2), (RestColour{0, 1, 0}));
    EXPECT_EQ(restColour(3), (RestColour{0, 0, 1}));
    EXPECT_EQ(restColour(kBlack), (RestColour{0, 0, 0}));
    // An index outside the table falls back to black.
    EXPECT_EQ(restColour(7), restColour(kBlack));
}

TEST(PanelCareRules, OneTickCountsAtMostFiveSecondsAndNeverLessThanNothing) {
    EXPECT_EQ(tickStep(2), 2);
    EXPECT_EQ(tickStep(5), 5);
    EXPECT_EQ(tickStep(3600), 5);
    EXPECT_EQ(tickStep(-3600), 0) << "a clock set back";
    EXPECT_EQ(tickStep(0), 0);
}

TEST(PanelCareRules, ARestCutShortGivesBackWhatItDidNotWorkOff) {
    // A rest of 600 s works off everything, so 150 s take a quarter: 2000 * (1 - 150 / 600) =
    // 1500.
    EXPECT_DOUBLE_EQ(onScreenAfterStop(2000, 150), 1500);
    EXPECT_DOUBLE_EQ(onScreenAfterStop(2000, 0), 2000);
    EXPECT_EQ(onScreenAfterStop(2000, 600), 0);
    EXPECT_EQ(onScreenAfterStop(2000, 900), 0);
    EXPECT_DOUBLE_EQ(onScreenAfterStop(2000, -60), 2000) << "a clock set back adds nothing";
}

TEST(PanelCareRules, InputIsShortIdleOrIdleThatWentDown) {
    EXPECT_TRUE(inputSeen(0.5, 0));
    // 700 s is long, but less than the 800 s seen before, so there was input in between.
    EXPECT_TRUE(inputSeen(700, 800));
    EXPECT_FALSE(inputSeen(700, 700));
    EXPECT_FALSE(inputSeen(700.25, 700));
    EXPECT_FALSE(inputSeen(1, 0));
}

} // namespace
