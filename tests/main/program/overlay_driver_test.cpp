/*
 * These tests run the overlay driver against an offscreen window server and check when it builds,
 * shows, hides and rebuilds the overlay. Each answer the driver asks for comes from a field of the
 * rig, so a test changes a field, calls applyOverlay, refresh or tick, and looks at the window,
 * the log lines and the counters. A changed field has no effect until one of those calls.
 */
#include "main/program/overlay_driver.h"
#include "platform/ui/offscreen_server.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using namespace mw::ui;

// Screens are 200 by 100 points, so an x of 200 places one directly to the right of another at 0.
Screen screenOf(const char *name, uint32_t id, bool builtIn, double x = 0) {
    return Screen{Rect::make(x, 0, 200, 100), Rect::make(x, 0, 200, 100), 1, name, id, builtIn};
}

Settings on() {
    Settings s;
    s.enabled = true;
    return s;
}

// The driver on the model compositor, every answer from the test.
struct Rig {
    // Declared before the driver and so destroyed after it: the driver is built on this server and
    // must not outlast it.
    OffscreenWindowServer server;
    std::optional<Settings> stored = on();
    std::optional<NativeBlack::Verdict> verdict;
    bool covers = false;
    bool tintWanted = false;
    int gainReads = 0;
    bool probing = false;
    int refreshedCalls = 0;
    std::vector<std::string> lines;
    std::unique_ptr<OverlayDriver> driver;

    // The external screen comes first in the list, so a driver that simply took the first screen
    // would be caught. The hooks capture this, which holds because the rig is neither copied nor
    // moved.
    Rig() {
        server.setScreens({screenOf("external", 1, false), screenOf("panel", 2, true, 200)});
        server.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
        OverlayDriver::Hooks h;
        h.loadSettings = [this] { return stored; };
        h.model = [] { return std::optional<std::string>("iMac15,1"); };
        h.macKey = [] { return NativeBlack::MacKey{"iMac15,1", "1.2.3", "b", "gpu"}; };
        h.verdict = [this] { return verdict; };
        h.coversScreen = [this](const Screen &) { return covers; };
        // Counting the reads lets a test show that the gains are asked for only when warmth is on.
        h.gains = [this] {
            ++gainReads;
            return std::optional<NightShiftGains>(NightShiftGains{1, 0.9, 0.8});
        };
        h.log = [this](const std::string &l) { lines.push_back(l); };
        h.probing = [this] { return probing; };
        h.refreshed = [this] { ++refreshedCalls; };
        driver = std::make_unique<OverlayDriver>(server, h);
    }

    // Counts only lines that start with the prefix: rfind from position 0 cannot match further in.
    int routeLines() const {
        int n = 0;
        for (const std::string &l : lines)
            n += l.rfind("[corvex] native black:", 0) == 0;
        return n;
    }
};

TEST(OverlayDriver, BuildsTheOverlayOnTheBuiltInScreenWithoutTint) {
    Rig r;
    r.driver->applyOverlay();
    ASSERT_TRUE(r.driver->overlay());
    EXPECT_EQ(r.driver->overlay()->screen().name, "panel");
    EXPECT_FALSE(r.driver->overlay()->tintAllowed());
    EXPECT_EQ(r.driver->overlay()->route(), std::nullopt);
    // Nothing multiplies here and the tint is not allowed: black is held.
    EXPECT_TRUE(r.driver->overlay()->holdsBlack());
    // Having no route is logged as well, once, although no verdict was ever stored.
    EXPECT_EQ(r.routeLines(), 1);
    EXPECT_EQ(r.gainReads, 0);
}

TEST(OverlayDriver, RouteFromTheStoredVerdictLoggedOnChange) {
    Rig r;
    NativeBlack::Verdict v;
    v.key = {"iMac15,1", "1.2.3", "b", "gpu"};
    v.route = "backdrop:colorMatrix@overlay";
    v.verified = {*v.route};
    r.verdict = v;
    r.driver->applyOverlay();
    ASSERT_TRUE(r.driver->overlay()->route());
    EXPECT_TRUE(r.driver->overlay()->backdropActive());
    EXPECT_TRUE(r.driver->overlay()->window().isVisible());
    r.driver->applyOverlay();
    EXPECT_EQ(r.routeLines(), 1); // the same route: not again
    r.verdict.reset();
    r.driver->applyOverlay();
    // Losing the verdict takes the route from a name to none, which is a change and so earns a
    // second line.
    EXPECT_EQ(r.routeLines(), 2);
}

TEST(OverlayDriver, StopsWhileOffOrCoveredAndFollowsTheSettings) {
    Rig r;
    NativeBlack::Verdict v;
    v.key = {"iMac15,1", "1.2.3", "b", "gpu"};
    v.route = "backdrop:colorMatrix@overlay";
    r.verdict = v;
    r.driver->applyOverlay();
    // The reference is used across the ticks below, which is valid only while the driver keeps the
    // same overlay; with unchanged screens it does.
    Window &w = r.driver->overlay()->window();
    ASSERT_TRUE(w.isVisible());

    // Only the hook's answer changes here; the tick has to ask again, and hides or shows the same
    // window by the answer.
    r.covers = true;
    r.driver->tick();
    EXPECT_TRUE(r.driver->receiverCovers());
    EXPECT_FALSE(w.isVisible());
    r.covers = false;
    r.driver->tick();
    EXPECT_TRUE(w.isVisible());

    Settings off = on();
    off.enabled = false;
    r.stored = off;
    r.driver->tick();
    EXPECT_FALSE(w.isVisible());

    Settings warm = on();
    warm.warmthEnabled = true;
    r.stored = warm;
    r.driver->tick();
    EXPECT_TRUE(w.isVisible());
    // One read in the whole test: the earlier ticks ran without warmth and asked for none.
    EXPECT_EQ(r.gainReads, 1);
}

TEST(OverlayDriver, StaysAwayWhileAProbeRunsAndHandsOnItsRefreshes) {
    Rig r;
    NativeBlack::Verdict v;
    v.key = {"iMac15,1", "1.2.3", "b", "gpu"};
    v.route = "backdrop:colorMatrix@overlay";
    r.verdict = v;
    r.driver->applyOverlay();
    Window &w = r.driver->overlay()->window();
    ASSERT_TRUE(w.isVisible());
    // The count starts at 1 because applyOverlay ends in a refresh that is handed on.
    EXPECT_EQ(r.refreshedCalls, 1);

    r.probing = true;
    r.driver->refresh();
    EXPECT_FALSE(w.isVisible()); // the probe measures the bare screen
    EXPECT_EQ(r.refreshedCalls, 1);
    r.probing = false;
    r.covers = true;
    r.driver->tick();
    EXPECT_EQ(r.refreshedCalls, 1); // nothing to consider while the receiver covers
    r.covers = false;
    r.driver->tick();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(r.refreshedCalls, 2);
}

TEST(OverlayDriver, RebuildsWhenTheScreensChange) {
    Rig r;
    r.driver->applyOverlay();
    const Overlay *first = r.driver->overlay();
    r.driver->tick();
    EXPECT_EQ(r.driver->overlay(), first);
    // The panel keeps its name and id but moves from x 200 to 0, so the overlay must take the new
    // frame rather than keep the screen it was built with.
    r.server.setScreens({screenOf("panel", 2, true, 0)});
    r.driver->tick();
    ASSERT_TRUE(r.driver->overlay());
    EXPECT_EQ(r.driver->overlay()->screen().frame.minX(), 0);
    // With no screen left there is nothing to cover, and the driver drops the overlay instead of
    // keeping a stale one.
    r.server.setScreens({});
    r.driver->tick();
    EXPECT_FALSE(r.driver->overlay());
}

} // namespace
} // namespace corvex
