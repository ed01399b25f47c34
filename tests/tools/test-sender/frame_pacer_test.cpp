// The sender's pacing from the receiver's frame reports: it keeps the asked rate while the
// reports stay near the receiver's own pipeline, spaces frames out while frames queue, and gives
// the rate back once the queue is gone.
#include "tools/test-sender/frame_pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using sender_pace::FramePacer;

TEST(FramePacer, ReadsCaptureToGlassFromTheReport) {
    EXPECT_DOUBLE_EQ(
        sender_pace::capture_to_glass_ms("{\"frames\":15,\"missed\":0,\"presentationQueueDepth\":1,"
                                         "\"captureToGlassMs\":41.250}"),
        41.25);
    EXPECT_TRUE(std::isnan(sender_pace::capture_to_glass_ms("{\"frames\":15}")));
    EXPECT_TRUE(std::isnan(sender_pace::capture_to_glass_ms("{\"captureToGlassMs\":x}")));
    // A report without the figure (no frame shown in its quarter second) changes nothing.
    FramePacer p(60);
    p.on_report("{\"frames\":0}");
    EXPECT_TRUE(std::isnan(p.floor_ms()));
    EXPECT_NEAR(p.interval_ms(), 1000.0 / 60, 1e-9);
}

TEST(FramePacer, FollowsTheQueueInTheReports) {
    struct Case {
        const char *name;
        double fps;
        std::vector<double> reports; // captureToGlassMs, one a quarter second
        double least_ms, most_ms;    // where the interval ends
    };
    const double frame = 1000.0 / 60;
    const Case cases[] = {
        {"a steady receiver keeps the rate", 60, {40, 45, 38, 50, 42, 44}, frame, frame},
        // A slow receiver (a sanitizer build) is not a queue: only what lies above its least.
        {"a slow but steady receiver keeps it too", 60, {150, 160, 155, 170, 158}, frame, frame},
        {"a growing queue spaces frames out", 60, {40, 120, 200, 320}, 3 * frame, 250},
        {"a backlog from the start slows at once", 60, {600, 650}, 2 * frame, 250},
        {"the slowest is four frames a second", 60, std::vector<double>(20, 900), 250, 250},
        {"a lower asked rate is never exceeded", 10, {40, 45, 41}, 100, 100},
        {"slower than four a second stays as asked", 2, std::vector<double>(6, 900), 500, 500},
        {"the queue gone, the rate comes back",
         60,
         {40, 300, 400, 300, 45, 42, 40, 41, 40, 39, 40,
          41, 40,  40,  41,  40, 39, 40, 40, 41, 40, 40},
         frame,
         1.3 * frame},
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
