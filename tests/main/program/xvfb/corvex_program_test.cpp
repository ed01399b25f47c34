// `corvex` without an option on a private X server: it reads an enabled record, says which route
// it draws with, keeps its clear overlay off a screen no compositing manager composes (a clear
// full-screen window would black it out), redraws the screen's edge bands multiplied by the
// gains, and ends with status 0 on SIGTERM, taking the bands with it.
#include "platform/screencapture/screen_capture.h"
#include "tests/main/program/xvfb/corvex_run.h"
#include "tests/platform/screencapture/painted_window.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace corvextest;

namespace {

// Windows of the process shown over the whole screen.
int fullScreenWindowsOf(pid_t pid, int width, int height) {
    int count = 0;
    for (const mw_window_info &w : shownWindowsOf(pid))
        count += w.width >= width && w.height >= height;
    return count;
}

// The screen's colour at a point, as 0xRRGGBB; 0 when it cannot be read.
uint32_t screenAt(const std::string &display, int x, int y) {
    mw_screen_image img;
    if (!mw_screen_image_read(display.c_str(), x, y, 1, 1, &img)) return 0;
    return img.at(0, 0) & 0xffffffu;
}

// Polls until the colour at a point passes `ok`, for at most `ms`.
template <class Ok>
uint32_t waitForColour(const std::string &display, int x, int y, int ms, Ok ok) {
    uint32_t c = screenAt(display, x, y);
    for (int waited = 0; waited < ms && !ok(c); waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c = screenAt(display, x, y);
    }
    return c;
}

TEST(CorvexProgram, RunsTheOverlayAndEndsOnSigterm) {
    mwtest::XvfbServer x(640, 480);
    if (!x.started()) GTEST_SKIP() << x.error();
    CorvexHome home;
    const fs::path err = home.err();
    pid_t pid = start(home.env(x.display()), err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForText(err, "[corvex] native black:", 30000)) << slurp(err);
    // Give it a few of its one-second looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(fullScreenWindowsOf(pid, 640, 480), 0)
        << "a clear window without a compositing manager";
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 10000), 0) << slurp(err);
}

// The default record takes a tenth of the red at the very edge: over a white window the left
// edge turns cyan-white while the middle stays white, and the bands go when corvex does.
TEST(CorvexProgram, ShowsTheEdgeBandsOverAWhiteWindow) {
    mwtest::XvfbServer x(640, 480);
    if (!x.started()) GTEST_SKIP() << x.error();
    mwtest::PaintedWindow white(x.display(), 0, 0, 640, 480, 0xffffff);
    ASSERT_TRUE(white.open());
    CorvexHome home;
    const fs::path err = home.err();
    pid_t pid = start(home.env(x.display()), err);
    ASSERT_GT(pid, 0);
    auto red = [](uint32_t c) { return int(c >> 16 & 0xff); };
    auto green = [](uint32_t c) { return int(c >> 8 & 0xff); };
    const uint32_t edge =
        waitForColour(x.display(), 0, 240, 30000, [&](uint32_t c) { return red(c) < 240; });
    EXPECT_LT(red(edge), 240) << std::hex << edge << "\n" << slurp(err);
    EXPECT_GE(green(edge), 250) << std::hex << edge;
    EXPECT_EQ(screenAt(x.display(), 320, 240), 0xffffffu) << "the middle is left alone";

    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 10000), 0) << slurp(err);
    const uint32_t after =
        waitForColour(x.display(), 0, 240, 5000, [](uint32_t c) { return c == 0xffffffu; });
    EXPECT_EQ(after, 0xffffffu) << "the bands outlived corvex";
}

} // namespace
