// The running app's neighbours: every port of the seam is filled in, none shows anything until
// asked, and a calibration is a flow of the registry given.
#include "main/program/app_neighbours_live.h"
#include "main/program/calibration_flow_live.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/offscreen_server.h"
#include "tests/support/updatekit/update_kit.h"

#include <gtest/gtest.h>

namespace {

TEST(AppNeighboursLive, EveryPortIsFilledAndNothingShowsUntilAsked) {
    std::string dir = updatekit::temp_folder("neighbours-live");
    // The preferences store sits in a fresh temporary folder, which the test removes at its end,
    // so stored settings from elsewhere cannot sway the result.
    mw::DefaultsStore store(dir + "/prefs");
    const mw::DefaultsDomain domain(store, "app.corvex.CorVex");
    mw::ui::OffscreenWindowServer server;
    mw::ui::Application app(server);
    mw_main_queue *main = mw_main_queue_create(nullptr);
    {
        // The inner block ends the manager, the ports, the preferences and the flow before the
        // queue is destroyed below, since they were given it as a bare pointer. The last option is
        // a null dispatch: this test starts no analysis and needs no background queue.
        corvex::CorVexFeatureManager features(
            corvex::liveFlowOptions({&server, &app, main, nullptr}));
        corvex::LiveNeighbourEnvironment env;
        env.application = &app;
        env.mainQueue = main;
        env.defaults = &domain;
        int quits = 0;
        env.quit = [&quits] { quits++; };
        corvex::AppNeighbours n = corvex::liveAppNeighbours(env, features);
        EXPECT_TRUE(n.makePreferences && n.makeFirstRunCard && n.receiverAppInstalled &&
                    n.termsNeedAcceptance && n.acceptTerms && n.makeTermsChanged && n.makeAbout &&
                    n.makeCalibrationFlow);
        ASSERT_TRUE(n.updater);
        // Outside a bundle with a feed the updater is quiet and its status hidden.
        n.updater->start();
        EXPECT_FALSE(n.updater->status().shown);
        // Starting the updater must not leave work waiting on the main queue either; a check
        // posted here would count as pending.
        EXPECT_EQ(mw_main_queue_pending(main), 0);

        std::unique_ptr<corvex::PreferencesPort> preferences = n.makePreferences();
        ASSERT_TRUE(preferences);
        EXPECT_FALSE(preferences->isVisible());
        // The server's own list is looked at as well, so a window put up by another port would
        // show here too.
        EXPECT_TRUE(server.orderedWindows().empty());

        const std::optional<mw::ui::Screen> screen = server.mainScreen();
        ASSERT_TRUE(screen);
        corvex::FlowSettingsCallbacks settings;
        // The flow is made but not started, so default settings to read and a write that drops its
        // value are enough.
        settings.read = [] { return corvex::Settings{}; };
        settings.write = [](const corvex::Settings &) {};
        std::unique_ptr<corvex::CalibrationFlowPort> flow =
            n.makeCalibrationFlow(*screen, std::move(settings));
        EXPECT_TRUE(flow);
        EXPECT_EQ(quits, 0);
    }
    mw_main_queue_destroy(main);
    updatekit::remove_all(dir);
}

} // namespace
