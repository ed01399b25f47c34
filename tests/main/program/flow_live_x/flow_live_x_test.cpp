// The live calibration flow on a private X server: SDL windows, the main queue's frames, the
// Downloads watch, the Photos store, the decoder and the analysis on the global queue.
#include "main/program/calibration_flow_live.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "platform/screen/cursor_hider_x.h"
#include "platform/ui/sdl_server.h"
#include "tests/main/calibration/analysis/panel_truth.h"
#include "tests/support/imagefiles/image_files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdlib.h>
#include <thread>

// Last: its macros (None among them) would break the headers above.
#include <X11/Xlib.h>

namespace {

using namespace corvex;

class LiveFlowX : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x.started()) << x.error();
        std::string pattern = (std::filesystem::temp_directory_path() / "flowx-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        home = pattern;
        std::filesystem::create_directories(home / "Downloads");
        homeEnv.emplace("HOME", home.string());
        xdgEnv.emplace("XDG_CONFIG_HOME", (home / ".config").string());
        queue = mw_main_queue_create(nullptr);
        dispatch = mw_dispatch_create();
    }
    void TearDown() override {
        endCursorHide();
        if (dispatch) mw_dispatch_destroy(dispatch);
        if (queue) mw_main_queue_destroy(queue);
        std::error_code ignored;
        if (!home.empty()) std::filesystem::remove_all(home, ignored);
    }
    // The flow hid the cursor until the pointer moves, on a connection and thread that outlive
    // the test: the pointer is moved so that the hide ends before this server goes, not while
    // its thread asks the server where the pointer is.
    void endCursorHide() {
        if (!mw_screen_x_hidden_until_moves()) return;
        if (Display *dpy = XOpenDisplay(x.display().c_str())) {
            XWarpPointer(dpy, 0, DefaultRootWindow(dpy), 0, 0, 0, 0, 7, 7);
            XSync(dpy, False);
            XCloseDisplay(dpy);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (mw_screen_x_hidden_until_moves() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(mw_screen_x_hidden_until_moves()) << "the hide outlived the pointer's move";
    }

    // Runs the server and the main queue until `done` holds (bounded generously).
    bool runUntil(mw::ui::SdlWindowServer &server, const std::function<bool()> &done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (std::chrono::steady_clock::now() < end) {
            server.pump();
            mw_main_queue_run(queue);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    mwtest::XvfbServer x{800, 600};
    std::filesystem::path home;
    std::optional<mwtest::ScopedEnv> homeEnv, xdgEnv;
    mw_main_queue *queue = nullptr;
    mw_dispatch *dispatch = nullptr;
};

TEST_F(LiveFlowX, APhotoDroppedInDownloadsIsStoredMeasuredAndLeadsToTheGreyPhoto) {
    mw::ui::SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    const mw::ui::Screen screen = server.screens().front();
    CorVexFeatureManager features(liveFlowOptions({&server, nullptr, queue, dispatch}));
    EXPECT_EQ(features.photoFolder, home / "Library/Application Support/app.corvex.CorVex/Photos");
    Settings settings;
    auto flow = features.makeCalibrationFlow(
        screen, [&] { return settings; }, [&](const Settings &s) { settings = s; }, nullptr,
        nullptr);
    int finished = 0;
    flow->onFinish = [&] { ++finished; };
    flow->start();
    ASSERT_TRUE(runUntil(server, [&] { return flow->card().window().isVisible(); }));
    ASSERT_TRUE(flow->target());
    EXPECT_TRUE(flow->target()->isVisible());

    flow->primaryPressed(); // Start
    ASSERT_TRUE(runUntil(
        server, [&] { return flow->step().kind == FlowStep::Kind::photo && !flow->cardMoving(); }));
    flow->secondaryPressed(); // Use AirDrop
    ASSERT_TRUE(runUntil(server, [&] { return !flow->cardMoving(); }));
    ASSERT_TRUE(flow->watching());

    mwtest::PhotoSetup setup = analysistest::cleanSetup();
    setup.aspect = screen.frame.width() / screen.frame.height();
    mwtest::SyntheticPhoto p = analysistest::renderPanel(setup, settings);
    mwtest::Picture picture;
    picture.width = static_cast<int>(p.width);
    picture.height = static_cast<int>(p.height);
    picture.rgba = std::move(p.rgba);
    mwtest::writeFile(home / "Downloads" / "IMG_0001.png", mwtest::encodePng(picture));

    ASSERT_TRUE(runUntil(server, [&] {
        return flow->shot() != FlowShot::white || flow->step().kind == FlowStep::Kind::retry;
    })) << "no report came back";
    EXPECT_EQ(flow->step().kind, FlowStep::Kind::photo) << flow->card().issueLabel().text();
    EXPECT_EQ(flow->shot(), FlowShot::grey);
    EXPECT_TRUE(std::filesystem::is_regular_file(features.photoFolder / "white.png"));
    EXPECT_TRUE(std::filesystem::exists(home / "Downloads" / "IMG_0001.png"));
    EXPECT_FALSE(flow->watching());

    flow->close();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(settings.enabled); // put back
    server.pump();
}

} // namespace
