#include "main/foundation/floating_card.h"
#include "main/foundation/theme.h"
#include "platform/ui/image.h"
#include "platform/ui/surface.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace {

const std::string kTool = MW_BINARY_DIR "/tools/ui-look/ui-look";

class UiLook : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mw-ui-look-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        // The tool draws text: fontconfig's patterns, kept until it ends, are not its leaks.
        const std::string supp = dir_ + "/lsan.supp";
        std::ofstream(supp) << "leak:libfontconfig\n";
        lsan_.emplace("LSAN_OPTIONS", "print_suppressions=0:suppressions=" + supp);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    int run(const std::string &args) {
        return std::system(("'" + kTool + "' " + args + " >/dev/null 2>&1").c_str());
    }
    // The status, with what the tool wrote to standard error in `err`.
    int run(const std::string &env, const std::string &args, std::string &err) {
        std::string file = dir_ + "/stderr.txt";
        int status = std::system(
            (env + " '" + kTool + "' " + args + " >/dev/null 2>'" + file + "'").c_str());
        std::ifstream in(file);
        err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return status;
    }
    std::string dir_;
    std::optional<mwtest::ScopedEnv> lsan_;
};

std::string listing(const std::string &tool, const std::string &dir) {
    std::string out = dir + "/list.txt";
    if (std::system(("'" + tool + "' --list >'" + out + "' 2>/dev/null").c_str()) != 0) return "";
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(UiLook, DrawsEveryScene) {
    for (const char *scene : {"card", "text", "palette", "animation", "motion", "controls", "rows",
                              "floating-card", "relight", "wisp", "hud"}) {
        std::string out = dir_ + "/" + scene + ".png";
        EXPECT_EQ(run(std::string(scene) + " --time 0.3 -o '" + out + "'"), 0) << scene;
        EXPECT_GT(std::filesystem::file_size(out), 1000u) << scene;
    }
    EXPECT_NE(run("no-such-scene -o '" + dir_ + "/x.png'"), 0);
    EXPECT_NE(run("card --time nan"), 0);
}

// The receiver's light has its scenes: relights by kind at a time, wisp stages and the panel.
TEST_F(UiLook, ListsAndDrawsTheLightScenes) {
    const std::string listed = listing(kTool, dir_);
    ASSERT_FALSE(listed.empty());
    for (const char *name : {"\nrelight ", "\nwisp ", "\nhud "})
        EXPECT_NE(listed.find(name), std::string::npos) << name;
    struct Case {
        const char *args;
    } cases[] = {{"relight --variant sunset --time 2.45 --dark"},
                 {"relight --variant quick-arrival --time 0.1"},
                 {"wisp --variant 0"},
                 {"wisp --variant 7 --dark"},
                 {"hud --variant 1"}};
    for (const Case &c : cases) {
        std::string png = dir_ + "/light.png";
        EXPECT_EQ(run(std::string(c.args) + " --scale 1 -o '" + png + "'"), 0) << c.args;
        EXPECT_GT(std::filesystem::file_size(png), 1000u) << c.args;
    }
    EXPECT_NE(run("wisp --variant 9 -o '" + dir_ + "/x.png'"), 0);
}

struct Rgb {
    int r, g, b;
};

bool same(mw::ui::Pixel p, Rgb c) {
    return std::abs(p.r - c.r) <= 1 && std::abs(p.g - c.g) <= 1 && std::abs(p.b - c.b) <= 1;
}

// The receiver's ready card, every variant in both appearances, sits on the ready window's
// colour.
TEST_F(UiLook, ReadyCardVariantsDrawLightAndDark) {
    EXPECT_NE(listing(kTool, dir_).find("\nready-card "), std::string::npos);
    for (const char *variant : {"1-line", "2-lines", "3-lines", "no-cable", "updating", "install"})
        for (bool dark : {false, true}) {
            std::string png = dir_ + "/ready.png";
            ASSERT_EQ(run(std::string("ready-card --variant ") + variant + (dark ? " --dark" : "") +
                          " -o '" + png + "'"),
                      0)
                << variant;
            auto image = mw::ui::Image::loadPng(png);
            ASSERT_TRUE(image) << variant;
            EXPECT_TRUE(
                same(image->pixels()->pixelAt({1, 1}), dark ? Rgb{30, 29, 27} : Rgb{244, 242, 239}))
                << variant << " " << dark;
        }
}

// The standby scene at a chosen time: the dark fill holds 0.3 s before the window comes back,
// 5 s after a session whose picture took the window; at night the fill is darker.
TEST_F(UiLook, StandbySceneHoldsTheDarkFillItsTime) {
    EXPECT_NE(listing(kTool, dir_).find("\nstandby "), std::string::npos);
    const Rgb window{244, 242, 239}, night_window{30, 29, 27}, fill{20, 16, 12},
        night_fill{14, 11, 8};
    struct Case {
        const char *args;
        Rgb corner;
    } cases[] = {
        {"--variant window", window},
        {"--variant window --dark", night_window},
        {"--variant dark --time 0.29", fill},
        {"--variant dark --time 0.3", window},
        {"--variant dark --time 0.1 --dark", night_fill},
        {"--variant dark-after-picture --time 4.9", fill},
        {"--variant dark-after-picture --time 5", window},
    };
    for (const Case &c : cases) {
        std::string png = dir_ + "/standby.png";
        ASSERT_EQ(run(std::string("standby ") + c.args + " -o '" + png + "'"), 0) << c.args;
        auto image = mw::ui::Image::loadPng(png);
        ASSERT_TRUE(image) << c.args;
        ASSERT_EQ(image->pixels()->width(), 800) << c.args; // the 400 x 279 pt window at scale 2
        mw::ui::Pixel p = image->pixels()->pixelAt({1, 1});
        EXPECT_TRUE(same(p, c.corner))
            << c.args << ": " << int(p.r) << "," << int(p.g) << "," << int(p.b);
    }
}

// The cable coming in: the old card stands through the answer's delay, the new one comes up
// with the ripple, and once the answer is done the scene is the settled window, pixel for pixel.
TEST_F(UiLook, StandbyAnswerSettlesOnTheWindow) {
    auto draw = [&](const std::string &args) {
        std::string png = dir_ + "/answer.png";
        EXPECT_EQ(run("standby " + args + " -o '" + png + "'"), 0) << args;
        auto image = mw::ui::Image::loadPng(png);
        return image ? image->pixels()->rgbaBytes() : std::string();
    };
    const auto window = draw("--variant window");
    const auto waiting = draw("--variant answer --time 0.5");
    const auto rippling = draw("--variant answer --time 1.4");
    const auto settled = draw("--variant answer --time 5");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(settled, window);
    EXPECT_NE(waiting, window);
    EXPECT_NE(rippling, window);
    EXPECT_NE(rippling, waiting);
    // Without the cable's ripple a changed line is done at 0.38 s.
    const auto line_done = draw("--variant line --time 5");
    EXPECT_EQ(draw("--variant line --time 0.38"), line_done);
    EXPECT_NE(draw("--variant line --time 0.2"), line_done);
}

mw::ui::Colour over(mw::ui::Colour top, mw::ui::Colour below) {
    auto mix = [&](double t, double b) { return t * top.a + b * (1 - top.a); };
    return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), 1};
}

bool near(mw::ui::Pixel p, mw::ui::Colour c, double tol = 1.5) {
    return std::abs(p.r - c.r * 255) <= tol && std::abs(p.g - c.g * 255) <= tol &&
           std::abs(p.b - c.b * 255) <= tol;
}

// The calibration card is the app's floating card as the flow makes it: 360 pt wide with
// 12 pt corners and the card's mat face over the setup window, in either appearance.
// The receiver's kit views are listed and draw in both appearances, differently.
TEST_F(UiLook, ReceiverKitScenesDrawLightAndDark) {
    const std::string names = listing(kTool, dir_);
    ASSERT_FALSE(names.empty());
    for (const char *scene :
         {"receiver-controls", "receiver-rows", "receiver-prefs", "receiver-prefs-tabs",
          "receiver-glyphs", "receiver-setup-art", "receiver-setup-art-states",
          "receiver-setup-views", "receiver-card"}) {
        EXPECT_NE(names.find(std::string(scene) + " "), std::string::npos) << scene;
        std::string light = dir_ + "/" + scene + "-light.png";
        std::string dark = dir_ + "/" + scene + "-dark.png";
        ASSERT_EQ(run(std::string(scene) + " -o '" + light + "'"), 0) << scene;
        ASSERT_EQ(run(std::string(scene) + " --dark -o '" + dark + "'"), 0) << scene;
        auto a = mw::ui::Image::loadPng(light), b = mw::ui::Image::loadPng(dark);
        ASSERT_TRUE(a && b) << scene;
        // The window colour fills the corner: light and dark values of the palette.
        EXPECT_GT(a->pixels()->pixelAt({1, 1}).r, 200) << scene;
        EXPECT_LT(b->pixels()->pixelAt({1, 1}).r, 60) << scene;
    }
}

TEST_F(UiLook, TheCardIsTheFloatingCardTheFlowMakes) {
    for (auto appearance : {mw::ui::Appearance::light, mw::ui::Appearance::dark}) {
        bool dark = appearance == mw::ui::Appearance::dark;
        std::string out = dir_ + "/card.png";
        ASSERT_EQ(run("card -o '" + out + "'" + (dark ? " --dark" : "")), 0);
        auto image = mw::ui::Image::loadPng(out);
        ASSERT_TRUE(image);
        const mw::ui::Surface &px = *image->pixels();
        ASSERT_EQ(px.width(), 800); // scale 2
        mw::ui::Colour face = over(corvex::FloatingCard::matColour()->resolve(appearance),
                                   corvex::Theme::setupWindow()->resolve(appearance));
        // The scene puts the card's bottom-left corner at (20, 136) pt: pixel (40, 688) y-down.
        const int left = 40, right = 40 + 720, bottom = 688, row = bottom - 40;
        EXPECT_TRUE(near(px.pixel(left + 2, row), face)) << dark;
        EXPECT_TRUE(near(px.pixel(right - 3, row), face)) << dark;
        EXPECT_FALSE(near(px.pixel(left - 3, row), face)) << dark;
        EXPECT_FALSE(near(px.pixel(right + 2, row), face)) << dark;
        // Corners of 12 pt: 4.25 pt in along the diagonal is on the face, 1.75 pt is not.
        EXPECT_TRUE(near(px.pixel(left + 8, bottom - 9), face)) << dark;
        EXPECT_FALSE(near(px.pixel(left + 3, bottom - 4), face)) << dark;
    }
}

size_t linesWith(const std::string &text, const std::string &part) {
    std::istringstream in(text);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(part) != std::string::npos;
    return n;
}

// The kit's windows are drawn at the scale asked for, not resampled from another: the first
// primary button's straight edges (16 pt from the window's top left) fall on whole pixels and
// stay sharp, one pixel window colour, the next the button's fill.
TEST_F(UiLook, KitScenesDrawAtTheScaleAsked) {
    mw::ui::Colour window = corvex::Theme::window()->resolve(mw::ui::Appearance::light);
    mw::ui::Colour accent = corvex::Theme::accent()->resolve(mw::ui::Appearance::light);
    auto near = [](mw::ui::Pixel p, mw::ui::Colour c) {
        return std::abs(p.r - c.r * 255) <= 2 && std::abs(p.g - c.g * 255) <= 2 &&
               std::abs(p.b - c.b * 255) <= 2;
    };
    for (int scale : {1, 2, 3}) {
        std::string out = dir_ + "/controls.png";
        ASSERT_EQ(run("controls --scale " + std::to_string(scale) + " -o '" + out + "'"), 0);
        auto image = mw::ui::Image::loadPng(out);
        ASSERT_TRUE(image);
        const mw::ui::Surface &px = *image->pixels();
        ASSERT_EQ(px.width(), 484 * scale);
        int edge = 16 * scale, midY = 27 * scale, midX = 40 * scale;
        EXPECT_TRUE(near(px.pixel(edge - 1, midY), window)) << scale;
        EXPECT_TRUE(near(px.pixel(edge, midY), accent)) << scale;
        EXPECT_TRUE(near(px.pixel(midX, edge - 1), window)) << scale;
        EXPECT_TRUE(near(px.pixel(midX, edge), accent)) << scale;
    }
}

// Every row of the controls scene fits with its margin (the widest, the setup buttons, ends
// with the pressed chevron button), and the glyph row's glyphs, 16 to 24 pt, sit centred in
// their 24 pt boxes on the disabled slider's centre line.
TEST_F(UiLook, ControlsSceneKeepsItsMarginAndAlignsItsGlyphs) {
    std::string out = dir_ + "/controls.png";
    ASSERT_EQ(run("controls -o '" + out + "'"), 0);
    auto image = mw::ui::Image::loadPng(out);
    ASSERT_TRUE(image);
    const mw::ui::Surface &px = *image->pixels();
    const int scale = 2, width = px.width() / scale, height = px.height() / scale;
    mw::ui::Colour window = corvex::Theme::window()->resolve(mw::ui::Appearance::light);
    auto ink = [&](int x, int y) { return !near(px.pixel(x, y), window, 24); };
    // A right margin of 14 pt with nothing in it.
    int inked = 0;
    for (int y = 0; y < px.height(); ++y)
        for (int x = (width - 14) * scale; x < px.width(); ++x)
            inked += ink(x, y);
    EXPECT_EQ(inked, 0);
    // Glyph boxes from x = 170 pt, 34 pt apart; the disabled slider (18 pt high, 30 pt below
    // the sliders' row at 212 pt) has its centre line at 251 pt from the top.
    const double centreY = 212 + 30 + 9;
    for (int i = 0; i < 6; ++i) {
        double boxX = 170 + 34 * i;
        int x0 = int((boxX - 4) * scale), x1 = int((boxX + 28) * scale);
        int y0 = int((centreY - 16) * scale), y1 = int((centreY + 16) * scale);
        int minX = x1, maxX = x0, minY = y1, maxY = y0;
        for (int y = y0; y < std::min(y1, height * scale); ++y)
            for (int x = x0; x < x1; ++x)
                if (ink(x, y)) {
                    minX = std::min(minX, x), maxX = std::max(maxX, x);
                    minY = std::min(minY, y), maxY = std::max(maxY, y);
                }
        ASSERT_LE(minX, maxX) << "glyph " << i;
        double midX = (minX + maxX + 1) / 2.0 / scale, midY = (minY + maxY + 1) / 2.0 / scale;
        EXPECT_NEAR(midX, boxX + 12, 1.5) << "glyph " << i;
        EXPECT_NEAR(midY, centreY, 1.5) << "glyph " << i;
    }
}

// A variant the scene does not have is refused with the ones it has; a known one draws.
TEST_F(UiLook, AnUnknownVariantIsRefusedWithTheList) {
    std::string err, out = " -o '" + dir_ + "/v.png'";
    EXPECT_EQ(run("", "motion --variant cardReturns" + out, err), 0) << err;
    EXPECT_EQ(run("", "motion --variant panelSwitch" + out, err), 0) << err;
    std::filesystem::remove(dir_ + "/v.png");
    EXPECT_NE(run("", "motion --variant cardreturns" + out, err), 0);
    EXPECT_EQ(linesWith(err, "no variant \"cardreturns\""), 1u) << err;
    for (const char *step : {"startToPhotoOne", "chooseAPhoto", "cardReturns", "correctionApplied",
                             "doneAfterPhotoThree", "done", "panelSwitch"})
        EXPECT_NE(err.find(step), std::string::npos) << step;
    // A scene without variants takes none.
    EXPECT_NE(run("", "card --variant dark" + out, err), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/v.png"));
}

// Without the app's fonts.conf every measure changes: the tool says so, once, naming the file,
// and still draws with the fonts the machine has.
TEST_F(UiLook, AMissingFontsFileIsLoggedOnce) {
    std::string err, missing = dir_ + "/nowhere/fonts.conf";
    ASSERT_EQ(run("MW_UI_FONTS_CONF='" + missing + "'", "text -o '" + dir_ + "/t.png'", err), 0);
    EXPECT_EQ(linesWith(err, "[ui] fonts:"), 1u) << err;
    EXPECT_EQ(linesWith(err, missing), 1u) << err;
    ASSERT_EQ(run("", "text -o '" + dir_ + "/t.png'", err), 0);
    EXPECT_EQ(linesWith(err, "[ui] fonts:"), 0u) << err;
}

} // namespace
