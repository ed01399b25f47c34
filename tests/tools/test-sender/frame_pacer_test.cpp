// The sender's pacing from the receiver's frame reports: it keeps the asked rate while the queue
// above the receiver's own pipeline does not grow (however the times jump about or how high they
// stay), spaces frames out a step while the queue grows report after report, and gives the rate
// back by the same step as soon as it stops growing.
#include "tools/test-sender/frame_pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using sender_pace::FramePacer;

TEST(FramePacer, ReadsTheReport) {
    EXPECT_DOUBLE_EQ(
        sender_pace::capture_to_glass_ms("{\"frames\":15,\"missed\":0,\"presentationQueueDepth\":1,"
                                         "\"captureToGlassMs\":41.250}"),
        41.25);
    EXPECT_TRUE(std::isnan(sender_pace::capture_to_glass_ms("{\"frames\":15}")));
    EXPECT_TRUE(std::isnan(sender_pace::capture_to_glass_ms("{\"captureToGlassMs\":x}")));
    EXPECT_EQ(sender_pace::frames_shown("{\"frames\":15,\"missed\":0}"), 15);
    EXPECT_EQ(sender_pace::frames_shown("{\"missed\":0}"), -1);
    // A report without the figure (no frame shown in its quarter second), or one that says no
    // frame was shown, changes nothing.
    FramePacer p(60);
    p.on_report("{\"frames\":0}");
    p.on_report("{\"frames\":0,\"captureToGlassMs\":40}");
    EXPECT_TRUE(std::isnan(p.floor_ms()));
    p.on_report("{\"frames\":3,\"captureToGlassMs\":40}");
    EXPECT_DOUBLE_EQ(p.floor_ms(), 40);
    EXPECT_NEAR(p.interval_ms(), 1000.0 / 60, 1e-9);
}

TEST(FramePacer, TheRuleStepsOnlyOnAGrowingQueueAndBackAtOnce) {
    struct Case {
        const char *name;
        double interval, before, last, now; // queue above the least, ms; NaN: no report
        double want;
    };
    const double base = 1000.0 / 30;
    const Case cases[] = {
        {"no queue keeps the rate", base, 0, 0, 0, base},
        {"two rises in a row step it out", base, 0, 40, 80, 1.5 * base},
        {"one rise is not yet a trend", 1.5 * base, 0, 0, 60, 1.5 * base},
        {"a level queue gives a step back", 2.25 * base, 200, 200, 200, 1.5 * base},
        {"a shrinking queue gives a step back", 1.5 * base, 100, 200, 150, base},
        {"never faster than asked", base, 100, 200, 150, base},
        {"growing, but under two refreshes", base, 0, 12, 24, base},
        {"rises of less than half a refresh are noise", base, 100, 108, 116, base},
        {"never slower than four a second", 200, 0, 100, 200, 250},
        {"a slower asked rate is already slow enough", 500, 0, 100, 200, 500},
        {"the first reports cannot grow", base, NAN, NAN, 300, base},
        {"the second report cannot either", base, NAN, 100, 300, base},
    };
    for (const Case &c : cases) {
        const double asked = c.want == 500 ? 500 : base;
        EXPECT_NEAR(sender_pace::next_interval_ms(c.interval, asked, c.before, c.last, c.now),
                    c.want, 1e-9)
            << c.name;
    }
}

TEST(FramePacer, FollowsTheQueueInTheReports) {
    struct Case {
        const char *name;
        double fps;
        std::vector<double> reports; // captureToGlassMs, one a quarter second
        double least_ms, most_ms;    // where the interval ends
    };
    const double frame = 1000.0 / 60;
    std::vector<double> growing;
    for (int i = 0; i < 20; i++)
        growing.push_back(40 + 100 * i);
    const Case cases[] = {
        {"a steady receiver keeps the rate", 60, {40, 45, 38, 50, 42, 44}, frame, frame},
        // A slow receiver (a sanitizer build) is not a queue: only what lies above its least.
        {"a slow but steady receiver keeps it too", 60, {150, 160, 155, 170, 158}, frame, frame},
        {"times that jump about keep it", 60, {40, 90, 45, 95, 42, 88, 44, 92}, frame, frame},
        {"a standing backlog is not a growing one", 60, std::vector<double>(20, 900), frame, frame},
        {"a growing queue spaces frames out", 60, {40, 120, 200, 320, 440}, 3 * frame, 250},
        {"a backlog from the start slows once it grows", 60, {600, 650, 700, 750}, 2 * frame, 250},
        {"the slowest is four frames a second", 60, growing, 250, 250},
        {"a lower asked rate is never exceeded", 10, {40, 45, 41}, 100, 100},
        {"slower than four a second stays as asked", 2, growing, 500, 500},
        {"the queue gone, the rate is back at once", 60, {40, 300, 400, 300, 45}, frame, frame},
        {"back as fast as it slowed", 60, {40, 120, 200, 320, 440, 440, 440, 440}, frame, frame},
    };
    for (const Case &c : cases) {
        FramePacer p(c.fps);
        for (double ms : c.reports)
            p.on_capture_to_glass(ms);
        EXPECT_GE(p.interval_ms(), c.least_ms - 1e-9) << c.name;
        EXPECT_LE(p.interval_ms(), c.most_ms + 1e-9) << c.name;
        EXPECT_EQ(p.interval().count(), std::llround(p.interval_ms() * 1000)) << c.name;
    }
}

} // namespace
