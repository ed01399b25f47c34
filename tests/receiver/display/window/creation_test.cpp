/*
 * Creates the receiver's window and renderer under varied settings and checks what comes of it:
 * what is mapped, which renderer and scene options were chosen, what sizes are reported and how
 * creation gives up. Settings that steer creation have to be in place before make runs, and much
 * of the evidence is the log, captured around that call and searched once the capture is finished.
 * Other answers are read from the display itself, from the fixture's scene counters and from its
 * screen model, which some tests alter on a living window to see the answer follow. A test that
 * creates several displays destroys each one and clears the pointer before the next.
 */
#include "window_fixture.h"

#include <X11/Xlib.h>

#include <string>

namespace mwtest {
namespace {

using CreationTest = WindowTest;

// Asks the X server over a connection of its own, so the answer does not rest on what SDL believes
// about its window. It returns -1 when there is no display or the query fails, which matches none
// of X's map states.
int x_map_state(unsigned long window) {
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) return -1;
    XWindowAttributes attrs{};
    int state = XGetWindowAttributes(dpy, window, &attrs) ? attrs.map_state : -1;
    XCloseDisplay(dpy);
    return state;
}

TEST_F(CreationTest, HiddenUntilShown) {
    StderrCapture err;
    ASSERT_NE(make(1), nullptr);
    std::string log = err.finish();
    // GL, or the software renderer where the GL driver itself draws on the processor (as
    // under Xvfb here; which one it takes is checked against the screen in PictureTest).
    EXPECT_TRUE(log.find("[disp] renderer = opengl\n") != std::string::npos ||
                log.find("[disp] renderer = software\n") != std::string::npos)
        << log;
    EXPECT_NE(log.find("[disp] standby scene: unavailable\n"), std::string::npos);
    EXPECT_NE(log.find("[disp] scene motion: animated, 60 Hz while it moves (default)\n"),
              std::string::npos);
    EXPECT_TRUE(SDL_GetWindowFlags(d_->window) & SDL_WINDOW_HIDDEN);
    unsigned long xw = mw_disp_x_window(d_);
    ASSERT_NE(xw, 0u);
    EXPECT_EQ(x_map_state(xw), IsUnmapped);
    mw_disp_show(d_, 1);
    // Mapping happens in the server some time after the request, so the state is polled for.
    EXPECT_TRUE(settle([&] { return x_map_state(xw) == IsViewable; }));
    EXPECT_TRUE(SDL_GetWindowFlags(d_->window) & SDL_WINDOW_SHOWN);
    // The counter covers creation and showing together, so an extra draw in either would be
    // noticed.
    EXPECT_EQ(scenes_.draws, 1);
    EXPECT_GT(d_->drawable_width, 0);
}

TEST_F(CreationTest, FailingDriverOverrideGivesUpAtOnce) {
    ScopedEnv env("MW_RECEIVER_RENDER_DRIVER", "no-such-driver");
    StderrCapture err;
    EXPECT_EQ(make(1), nullptr);
    std::string log = err.finish();
    EXPECT_NE(log.find("[disp] renderer override = no-such-driver\n"), std::string::npos);
    EXPECT_NE(log.find("[disp] CreateRenderer(no-such-driver): "), std::string::npos);
    EXPECT_NE(log.find("[disp] CreateRenderer: "), std::string::npos);
    // A driver named by the override is not followed by a try at opengl: creation ends with the
    // failure.
    EXPECT_EQ(log.find("CreateRenderer(opengl)"), std::string::npos);
}

TEST_F(CreationTest, SoftwareOverride) {
    ScopedEnv env("MW_RECEIVER_RENDER_DRIVER", "software");
    StderrCapture err;
    ASSERT_NE(make(1), nullptr);
    EXPECT_NE(err.finish().find("[disp] renderer = software\n"), std::string::npos);
}

TEST_F(CreationTest, FullscreenSpacesHintOnlyForZeroAndOne) {
    struct Row {
        const char *value;
        // "10" gets no hint although it begins with 1, so the whole value has to match. Coming
        // after the "1" row, it also shows that the hint set for the previous display does not
        // linger.
        const char *hint;
    } rows[] = {{"0", "0"}, {"1", "1"}, {"10", nullptr}, {"yes", nullptr}};
    for (const Row &row : rows) {
        ScopedEnv env("MW_RECEIVER_FULLSCREEN_SPACES", row.value);
        StderrCapture err;
        ASSERT_NE(make(1), nullptr) << row.value;
        const char *hint = SDL_GetHint("SDL_VIDEO_MAC_FULLSCREEN_SPACES");
        if (row.hint)
            EXPECT_STREQ(hint, row.hint) << row.value;
        else
            EXPECT_EQ(hint, nullptr) << row.value;
        mw_disp_destroy(d_);
        d_ = nullptr;
    }
}

TEST_F(CreationTest, NoDisplay) {
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    StderrCapture err;
    EXPECT_EQ(make(1), nullptr);
    // The whole log is compared, so no later step may have run and printed anything after the
    // missing display was found.
    EXPECT_EQ(err.finish(), "[disp] SDL_Init: no display (DISPLAY is not set)\n");
}

TEST_F(CreationTest, SceneSwitchesFromFilesAndEnvironment) {
    // The file's text counts despite the leading spaces, the capital letter and the newline.
    home_.put_support_file("scene-motion", "  Still\n");
    // Neither of the two known words, so the default is used and the log names the variable that
    // was not understood.
    ScopedEnv detail("MW_RECEIVER_SCENE_DETAIL", "sharp");
    scenes_.make_renderer = 1;
    scenes_.premultiplied = 0;
    StderrCapture err;
    ASSERT_NE(make(1), nullptr);
    std::string log = err.finish();
    EXPECT_NE(log.find("[disp] standby scene: straight alpha (no custom blend modes)\n"),
              std::string::npos);
    EXPECT_NE(log.find("[disp] scene detail: lean, light at half resolution under "
                       "full-resolution type (default); MW_RECEIVER_SCENE_DETAIL not "
                       "understood (full|lean)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[disp] scene motion: still frames, drawn when they change (scene-motion "
                       "file)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(scenes_.detail_full, 0);
    EXPECT_EQ(d_->scene_motion, 0);
    EXPECT_EQ(mw_disp_reduce_motion(d_), 1);
    // Destroyed within the test so that the release of the scene renderer can be checked
    // afterwards. The pointer is cleared because it no longer leads to a living display.
    mw_disp_destroy(d_);
    d_ = nullptr;
    EXPECT_EQ(scenes_.renderer_destroyed, 1);
}

TEST_F(CreationTest, InfoAndFrame) {
    ASSERT_NE(make(0), nullptr);
    mw_disp_show(d_, 0);
    SDL_SetWindowPosition(d_->window, 100, 50);
    settle([&] {
        int x = 0, y = 0;
        SDL_GetWindowPosition(d_->window, &x, &y);
        return x == 100 && y == 50;
    });
    mw_disp_info info{};
    ASSERT_EQ(mw_disp_get_info(d_, &info), 0);
    EXPECT_EQ(info.mode_width, 1280u);
    EXPECT_EQ(info.mode_height, 720u);
    EXPECT_EQ(info.window_width, 400u);
    EXPECT_EQ(info.window_height, 279u);
    EXPECT_EQ(info.pixel_width, 2560u); // the screen model's panel
    // With a panel in the screen model the pixel size is the panel's, 2560 wide. Without one it
    // falls back to the mode, 1280 by 720.
    model_->has_panel = 0;
    ASSERT_EQ(mw_disp_get_info(d_, &info), 0);
    EXPECT_EQ(info.pixel_width, 1280u);
    EXPECT_EQ(info.pixel_height, 720u);
    EXPECT_GT(strlen(info.name), 0u);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(mw_disp_get_window_frame(d_, &x, &y, &w, &h), 0);
    EXPECT_EQ(x, 100);
    // The frame's y counts upwards from the bottom of the screen to the window's lower edge,
    // whereas SDL counts down from the top: 720 - (50 + 279) = 391.
    EXPECT_EQ(y, 720 - (50 + 279));
    // Each output may be null, and the call still succeeds.
    EXPECT_EQ(mw_disp_get_window_frame(d_, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(CreationTest, ActiveSpaceComesFromTheScreen) {
    EXPECT_EQ(mw_disp_on_active_space(nullptr), 1);
    ASSERT_NE(make(1), nullptr);
    EXPECT_EQ(mw_disp_on_active_space(d_), 1);
    // Changed after creation, so the answer has to be asked of the screen on every call and not
    // remembered from when the window was made.
    model_->on_active_space = 0;
    EXPECT_EQ(mw_disp_on_active_space(d_), 0);
    // The X backend: no window manager under Xvfb, so the window counts as on the active Space.
    mw_screen_use(nullptr);
    EXPECT_EQ(mw_disp_on_active_space(d_), 1);
}

TEST_F(CreationTest, FillPresentsAndKeepsTheDrawColour) {
    ASSERT_NE(make(0), nullptr);
    mw_disp_show(d_, 0);
    // The alpha of 4 matters as much as the red of 1: a fill that put back the colour but left the
    // alpha opaque would fail below.
    SDL_SetRenderDrawColor(d_->renderer, 1, 2, 3, 4);
    mw_disp_fill(d_, 0.5f, 1.0f, 0.0f);
    Uint8 r = 0, g = 0, b = 0, a = 0;
    SDL_GetRenderDrawColor(d_->renderer, &r, &g, &b, &a);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(a, 4);
}

} // namespace
} // namespace mwtest
