// The ribbon alone in its clear window: built once per text and screen, dropped in and taken
// away, its window ordered out after the leave unless the ribbon came back meanwhile.
#include "platform/clock/clock.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/window.h"
#include "receiver/windows/ribbon_window.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace {

using namespace mw::ui;

// The rig runs the ribbon on a virtual clock, so a leave plays exactly as far as later() moves it.
// Members are built in the order written: the clock source needs vc, and the application needs the
// server.
struct RibbonRig {
    mw_vclock *vc = mw_vclock_create(50 * MW_NS_PER_SEC);
    mw_clock clock = mw_vclock_source(vc);
    OffscreenWindowServer server;
    Application app{server};
    mw_ribbon_alone ribbon;

    RibbonRig() {
        mwtest::useAppFonts();
        setMediaClock(&clock);
        screen(1280, 720);
        ribbon.app = &app;
    }
    // The window goes while the media clock still exists. Left to the members' own destruction, it
    // would go after the clock was destroyed.
    ~RibbonRig() {
        ribbon.window.reset();
        setMediaClock(nullptr);
        mw_vclock_destroy(vc);
    }
    void screen(double w, double h) {
        server.setScreens({{Rect::make(0, 0, w, h), Rect::make(0, 0, w, h), 2, "s"}});
    }
    // The clock moves in one jump and the timers are fired after it, so timers due within the jump
    // see its end time.
    void later(double seconds) {
        mw_vclock_advance(vc, static_cast<int64_t>(seconds * MW_NS_PER_SEC));
        app.fireTimers();
    }
    bool visible() const { return ribbon.window && ribbon.window->isVisible(); }
};

TEST(RibbonAlone, DropsInAndLeavesInItsClearWindow) {
    RibbonRig rig;
    testing::internal::CaptureStderr();
    mw_ribbon_update(&rig.ribbon, true);
    ASSERT_TRUE(rig.visible());
    const Window &w = *rig.ribbon.window;
    EXPECT_EQ(w.level(), 25);
    EXPECT_TRUE(w.ignoresMouseEvents());
    EXPECT_FALSE(w.isOpaque());
    EXPECT_EQ(w.collectionBehavior(), 0x151u);
    EXPECT_EQ(w.animationBehavior(), 2);
    EXPECT_EQ(w.frame(), Rect::make(0, 0, 1280, 720));
    mw_ribbon_update(&rig.ribbon, true); // the same value: nothing
    // The generation stays at 1, which shows that a repeated value starts no second drop-in.
    EXPECT_EQ(rig.ribbon.generation, 1u);
    mw_ribbon_update(&rig.ribbon, false);
    EXPECT_TRUE(rig.visible()); // while the leave plays
    // The leave alone takes 0.26 s in full motion: at 0.25 s the window must still be up, and at
    // 0.27 s it must be gone.
    rig.later(0.25);
    EXPECT_TRUE(rig.visible());
    rig.later(0.02);
    EXPECT_FALSE(rig.visible());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("the ribbon is up: the picture is aside for System Preferences"),
              std::string::npos);
    EXPECT_NE(log.find("the ribbon is away"), std::string::npos);
}

TEST(RibbonAlone, ComingBackDuringTheLeaveKeepsTheWindow) {
    RibbonRig rig;
    mw_ribbon_update(&rig.ribbon, true);
    mw_ribbon_update(&rig.ribbon, false);
    rig.later(0.1);
    mw_ribbon_update(&rig.ribbon, true);
    // One second is far past the end of the first leave, so a leftover order-out from it would
    // have hidden the window by now.
    rig.later(1);
    EXPECT_TRUE(rig.visible());
    EXPECT_EQ(rig.ribbon.builds, 1u);
}

TEST(RibbonAlone, IsBuiltAgainOnlyForANewScreen) {
    RibbonRig rig;
    // The second round shows the ribbon again with no time passed, still during the first leave,
    // and must reuse what was built.
    for (int i = 0; i < 2; i++) {
        mw_ribbon_update(&rig.ribbon, true);
        mw_ribbon_update(&rig.ribbon, false);
    }
    EXPECT_EQ(rig.ribbon.builds, 1u);
    // Changing the screens builds nothing by itself here; the next update finds the new size and
    // builds again.
    rig.screen(2560, 1440);
    mw_ribbon_update(&rig.ribbon, true);
    EXPECT_EQ(rig.ribbon.builds, 2u);
    EXPECT_EQ(rig.ribbon.window->frame(), Rect::make(0, 0, 2560, 1440));
    // Exactly one ribbon in the window's layer tree.
    EXPECT_EQ(rig.ribbon.root->sublayers().size(), 1u);
}

TEST(RibbonAlone, WithoutAScreenNothingShows) {
    RibbonRig rig;
    rig.server.setScreens({});
    mw_ribbon_update(&rig.ribbon, true);
    // The request was true, but shown must not claim a ribbon for which no window exists.
    EXPECT_FALSE(rig.ribbon.shown);
    EXPECT_EQ(rig.ribbon.window, nullptr);
}

} // namespace
