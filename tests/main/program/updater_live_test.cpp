// The app's updater port outside a bundle: no updater to show, and nothing it is asked does
// anything.
#include "main/program/updater_live.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/offscreen_server.h"
#include "tests/support/updatekit/update_kit.h"

#include <gtest/gtest.h>

namespace {

// Runs the port's requests first and reads its status afterwards, with counters behind the changed
// and quit callbacks. The queue and window server are the test's own, so posted work or an opened
// window would show there.
TEST(UpdaterLive, OutsideABundleTheUpdaterIsNotShown) {
    std::string dir = updatekit::temp_folder("updater-live");
    mw::DefaultsStore store(dir + "/prefs");
    mw::ui::OffscreenWindowServer server;
    mw::ui::Application app(server);
    mw_main_queue *main = mw_main_queue_create(nullptr);
    int quits = 0, changes = 0;
    auto port = corvex::makeLiveUpdater(
        app, main, nullptr, mw::DefaultsDomain(store, "app.corvex.CorVex"), [&quits] { quits++; });
    ASSERT_TRUE(port);
    port->setPanelShowsOffers(true);
    port->setChanged([&changes] { changes++; });
    port->start();
    port->checkForUpdates();
    port->installUpdate();
    // Nothing here drains the queue, so work posted by the three requests above would still be
    // counted.
    EXPECT_EQ(mw_main_queue_pending(main), 0);
    corvex::UpdateStatus s = port->status();
    EXPECT_FALSE(s.shown);
    EXPECT_TRUE(s.automatic);
    port->setAutomatic(false);
    EXPECT_FALSE(port->status().automatic);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(server.orderedWindows().empty());
    // The port was given the raw queue pointer, so it goes before the queue is destroyed.
    port.reset();
    mw_main_queue_destroy(main);
    updatekit::remove_all(dir);
}

} // namespace
