#include "main/foundation/theme.h"
#include "platform/ui/image.h"
#include "platform/ui/surface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string kTool = MW_BINARY_DIR "/tools/ui-look/ui-look";

class UiLook : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mw-ui-look-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    int run(const std::string &args) {
        return std::system(("'" + kTool + "' " + args + " >/dev/null 2>&1").c_str());
    }
    std::string dir_;
};

TEST_F(UiLook, DrawsEveryScene) {
    for (const char *scene :
         {"card", "text", "palette", "animation", "motion", "controls", "rows", "floating-card"}) {
        std::string out = dir_ + "/" + scene + ".png";
        EXPECT_EQ(run(std::string(scene) + " --time 0.3 -o '" + out + "'"), 0) << scene;
        EXPECT_GT(std::filesystem::file_size(out), 1000u) << scene;
    }
    EXPECT_NE(run("no-such-scene -o '" + dir_ + "/x.png'"), 0);
    EXPECT_NE(run("card --time nan"), 0);
}

// The card's face is the theme's card colour in the appearance asked for.
TEST_F(UiLook, CardFollowsTheAppearance) {
    for (bool dark : {false, true}) {
        std::string out = dir_ + "/card.png";
        ASSERT_EQ(run(std::string("card --scale 1 -o '") + out + "'" + (dark ? " --dark" : "")), 0);
        auto image = mw::ui::Image::loadPng(out);
        ASSERT_TRUE(image);
        mw::ui::Colour want = corvex::Theme::setupCard()->resolve(dark ? mw::ui::Appearance::dark
                                                                       : mw::ui::Appearance::light);
        mw::ui::Pixel got = image->pixels()->pixelAt({200, 200});
        EXPECT_NEAR(got.r, want.r * 255, 1.5);
        EXPECT_NEAR(got.g, want.g * 255, 1.5);
        EXPECT_NEAR(got.b, want.b * 255, 1.5);
    }
}

} // namespace
