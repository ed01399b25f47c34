/*
 * These tests drive the live calibration flow through the port the app holds, first made directly,
 * then through the app's seam, and check what starting and closing it do to the settings and
 * windows. The harness owns the settings, the screen and the window server, and its queued work
 * runs only when a test settles it. The last test needs no harness: it takes the live options
 * apart on a bare main queue.
 */
#include "main/program/calibration_flow_live.h"

#include "platform/dispatch/main_queue.h"
#include "tests/main/calibrationflow/flow_harness.h"

#include <gtest/gtest.h>

namespace {

using namespace corvex;

// Both callbacks keep a reference to the harness, so it must outlive the flow they are given to.
FlowSettingsCallbacks callbacks(flowtest::Harness &h) {
    FlowSettingsCallbacks c;
    c.read = [&h] { return h.settings; };
    c.write = [&h](const Settings &s) { h.settings = s; };
    return c;
}

TEST(LiveCalibrationFlow, ThePortStartsTheFlowAndEndsItOnceEvenWhenTheAppDropsIt) {
    flowtest::Harness h;
    std::unique_ptr<CalibrationFlowPort> port =
        makeLiveCalibrationFlow(h.screen, callbacks(h), h.features);
    int finished = 0;
    port->onFinish = [&] {
        ++finished;
        // This destroys the port from inside its own callback, so close() must not touch the
        // port's state once onFinish has been called.
        port.reset(); // the app forgets the flow as it ends
    };
    port->start();
    h.settle();
    EXPECT_TRUE(h.settings.enabled);
    ASSERT_EQ(h.server.orderedWindows().size(), 2u); // test screen and card
    port->close();
    h.settle();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(port);
    EXPECT_FALSE(h.settings.enabled); // put back as it was
    EXPECT_TRUE(h.server.orderedWindows().empty());
}

TEST(LiveCalibrationFlow, TheAppsSeamMakesFlowsOfTheRegistry) {
    flowtest::Harness h;
    AppNeighbours neighbours;
    attachCalibrationFlow(neighbours, h.features);
    ASSERT_TRUE(neighbours.makeCalibrationFlow);
    auto port = neighbours.makeCalibrationFlow(h.screen, callbacks(h));
    ASSERT_TRUE(port);
    port->start();
    h.settle();
    EXPECT_TRUE(h.settings.enabled);
    EXPECT_EQ(h.touches, 1);
}

TEST(LiveCalibrationFlow, TheLiveOptionsRunOnTheMainQueue) {
    mw_main_queue *queue = mw_main_queue_create(nullptr);
    LiveFlowEnvironment env;
    env.mainQueue = queue;
    CalibrationFlowOptions o = liveFlowOptions(env);
    int ran = 0;
    // Work handed to the main side is queued, not run in place: the count stays 0 until the queue
    // is turned.
    o.toMain([&] { ++ran; });
    EXPECT_EQ(ran, 0);
    mw_main_queue_run(queue);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(o.toBackground); // no dispatch: the analysis runs where it is asked
    EXPECT_TRUE(o.frames());
    EXPECT_FALSE(o.targetWindow(mw::ui::Screen{})); // no window server
    mw_main_queue_destroy(queue);
}

} // namespace
