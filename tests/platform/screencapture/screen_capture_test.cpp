/*
 * Checks the permission query and the root window reads against a private 320 x 240 X server. The
 * suite starts that server once and its tests share it, each painting what it needs and removing
 * it at its end. Display :65000 stands for one that cannot be reached.
 */
#include "platform/screencapture/screen_capture.h"
#include "tests/platform/screencapture/painted_window.h"
#include "tests/support/scoped_env.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ScreenCapture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x_ = new mwtest::XvfbServer;
        x_->start(320, 240);
    }
    static void TearDownTestSuite() {
        delete x_;
        x_ = nullptr;
    }
    void SetUp() override {
        // The suite's setup does not check the start, so a server that failed to start skips each
        // test here with its reason.
        if (!x_->started()) GTEST_SKIP() << x_->error();
    }
    static mwtest::XvfbServer *x_;
};
mwtest::XvfbServer *ScreenCapture::x_ = nullptr;

TEST_F(ScreenCapture, AccessFollowsTheFileAtEveryCallElseTheDisplay) {
    mwtest::TempHome home;
    fs::path file = home.path() / "access";
    {
        mwtest::ScopedEnv env(MW_SCREEN_CAPTURE_ACCESS_ENV, file.c_str());
        EXPECT_FALSE(mw_screen_capture_allowed(nullptr)); // no file yet
        // Space around the word is ignored, but case and the whole word count: "Granted" and
        // "grantedly" are both refused.
        const std::pair<const char *, bool> cases[] = {
            {"denied\n", false}, {"granted\n", true}, {"  granted", true},
            {"Granted", false},  {"", false},         {"grantedly", false},
        };
        for (auto [text, allowed] : cases) {
            // The temporary stream closes at the end of this statement, so the text is in the file
            // before the query reads it.
            std::ofstream(file) << text;
            EXPECT_EQ(mw_screen_capture_allowed(nullptr), allowed) << text;
        }
    }
    // The file last held "grantedly", which is refused, so this true answer comes from the
    // display.
    EXPECT_TRUE(mw_screen_capture_allowed(nullptr));
    EXPECT_FALSE(mw_screen_capture_allowed(":65000"));
}

TEST_F(ScreenCapture, ReadsTheRootWithAndWithoutSharedMemory) {
    mwtest::PaintedWindow w(x_->display(), 40, 30, 50, 20, 0x336699);
    ASSERT_TRUE(w.open());
    for (bool shared : {true, false}) {
        mw_screen_image img;
        bool ok = shared ? mw_screen_image_read(nullptr, 30, 20, 100, 50, &img)
                         : mw_screen_image_read_plain(nullptr, 30, 20, 100, 50, &img);
        ASSERT_TRUE(ok) << shared;
        ASSERT_EQ(img.width, 100);
        ASSERT_EQ(img.height, 50);
        // The read starts at (30, 20) and the window at (40, 30), so its corner is (10, 10); its
        // last pixel, (89, 49) on the screen, is (59, 29). The top byte is expected to be 0xff.
        EXPECT_EQ(img.at(10, 10), 0xff336699u) << shared; // the window's top left
        EXPECT_EQ(img.at(59, 29), 0xff336699u) << shared; // its bottom right
        EXPECT_NE(img.at(9, 10), 0xff336699u) << shared;  // just left of it
        EXPECT_NE(img.at(60, 29), 0xff336699u) << shared; // just right of it
    }
}

TEST_F(ScreenCapture, RefusesRectanglesOutsideTheScreen) {
    mw_screen_image img;
    // A marker: still 7 after the refusals, it shows that they leave the caller's image width
    // alone.
    img.width = 7;
    const int cases[][4] = {{0, 0, 0, 10},    {0, 0, 10, -1},   {-1, 0, 10, 10},
                            {311, 0, 10, 10}, {0, 231, 10, 10}, {0, 0, 321, 1}};
    for (const auto &c : cases)
        EXPECT_FALSE(mw_screen_image_read(nullptr, c[0], c[1], c[2], c[3], &img))
            << c[0] << "," << c[1] << " " << c[2] << "x" << c[3];
    EXPECT_EQ(img.width, 7);
    // 310 + 10 = 320 and 230 + 10 = 240 touch the edges exactly and are allowed; one pixel
    // further, as with 311 or 231 above, is refused.
    EXPECT_TRUE(mw_screen_image_read(nullptr, 310, 230, 10, 10, &img));
    EXPECT_FALSE(mw_screen_image_read(":65000", 0, 0, 1, 1, &img));
}

} // namespace
