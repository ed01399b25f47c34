#include "main/windows/setup_art.h"

#include "main/foundation/theme.h"
#include "platform/ui/canvas.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <thread>

namespace corvex {
namespace {

using mw::ui::Pixel;
using mw::ui::Size;

// The picture drawn at a size; pixels read at design coordinates (y down).
struct Drawn {
    Drawn(Size size, cairo_pattern_t *glow) : size(size), surface(mw::ui::Surface::ofPoints(size)) {
        mw::ui::Canvas canvas(surface);
        canvas.concat(mw::ui::flippedContent(mw::ui::Rect{{0, 0}, size}));
        CorvexArtView::draw(canvas, size, glow);
    }
    Pixel at(double x, double y) const {
        return surface.pixelAt({x * size.width / 220, size.height - y * size.height / 120});
    }
    Size size;
    mw::ui::Surface surface;
};

bool is(Pixel p, uint32_t rgb) {
    auto c = mw::ui::Colour::hex(rgb);
    return std::abs(p.r - c.r * 255) <= 2 && std::abs(p.g - c.g * 255) <= 2 &&
           std::abs(p.b - c.b * 255) <= 2 && p.a == 255;
}

// How much pink lies over the warm white, read from the green channel.
double pinkAlpha(Pixel p) {
    return (0xED - p.g) / double(0xED - 0x6F);
}

// The glow's alpha at a design point: none inside 55 % of the ellipse, 0.85 at its rim.
double expectedPink(double x, double y) {
    double r = std::hypot((x - 110) / 84, (y - 45) / 46.2);
    return 0.85 * std::clamp((r - 0.55) / 0.45, 0.0, 1.0);
}

TEST(SetupArt, CorvexArtAtItsSize) {
    CorvexArtView view;
    EXPECT_EQ(view.intrinsicContentSize(), (Size{286, 156}));
    EXPECT_TRUE(view.isFlipped());
    for (Size size : {Size{286, 156}, Size{220, 120}, Size{440, 120}}) {
        Drawn d(size, CorvexArtView::edgeGlow());
        EXPECT_TRUE(is(d.at(47, 50), 0x16120F)) << size.width;
        EXPECT_TRUE(is(d.at(110, 45), 0xF3EDE4)) << size.width;
        // Next to the corners the pink is nearly full; at the edges' middles about a third.
        EXPECT_NEAR(pinkAlpha(d.at(51.2, 13.2)), expectedPink(51.2, 13.2), 0.03) << size.width;
        EXPECT_GT(pinkAlpha(d.at(51.2, 13.2)), 0.78) << size.width;
        EXPECT_NEAR(pinkAlpha(d.at(168.8, 76.8)), expectedPink(168.8, 76.8), 0.03) << size.width;
        EXPECT_NEAR(pinkAlpha(d.at(110, 12.4)), 0.31, 0.04) << size.width;
        EXPECT_NEAR(pinkAlpha(d.at(50.4, 45)), 0.31, 0.04) << size.width;
        EXPECT_TRUE(is(d.at(60, 85), 0xD8D1C6)) << size.width;
        EXPECT_TRUE(is(d.at(110, 100), 0xCFC8BD)) << size.width;
        EXPECT_TRUE(is(d.at(110, 112), 0xBDB5A9)) << size.width;
        EXPECT_EQ(d.at(10, 10).a, 0) << size.width; // outside the iMac nothing is drawn
    }
    // Without the glow the screen is plain warm white to its corners.
    Drawn plain({286, 156}, nullptr);
    EXPECT_TRUE(is(plain.at(51.2, 13.2), 0xF3EDE4));
}

TEST(SetupArt, EightThreadsMakeOneGlow) {
    std::vector<std::thread> threads;
    std::vector<cairo_pattern_t *> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[size_t(i)] = CorvexArtView::edgeGlow(); });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(std::set<cairo_pattern_t *>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(CorvexArtView::glowsMade(), 1u);
}

TEST(SetupArt, MenuBarArtFollowsTheAppearance) {
    mw::ui::OffscreenWindowServer server;
    mw::ui::Window window(mw::ui::Rect::make(0, 0, 161, 88), 0, &server);
    window.setBackgroundColour({0, 0, 0, 0});
    auto art = std::make_shared<MenuBarArtView>();
    window.setContentView(art);
    auto at = [&](double x, double y) { // design units, y down
        window.updateBacking();
        return window.backing()->pixelAt({x * 161 / 220, 88 - y * 88 / 120});
    };
    auto near = [](Pixel p, mw::ui::Colour c) {
        return std::abs(p.r - c.r * 255) <= 2 && std::abs(p.g - c.g * 255) <= 2 &&
               std::abs(p.b - c.b * 255) <= 2;
    };
    for (mw::ui::Appearance a : {mw::ui::Appearance::light, mw::ui::Appearance::dark}) {
        window.setAppearance(a);
        EXPECT_TRUE(near(at(40, 35), Theme::setupTile()->resolve(a))) << int(a);
        EXPECT_TRUE(near(at(145, 35), Theme::setupText()->resolve(a))) << int(a);
        EXPECT_TRUE(near(at(190, 100), Theme::setupWindow()->resolve(a))) << int(a);
        EXPECT_TRUE(near(at(130, 84), Theme::setupText3()->resolve(a))) << int(a);
    }
}

// An art view squeezed to nothing draws nothing, and what is drawn after it still shows: a
// scale by zero would leave the drawing context unusable for the rest of the window.
TEST(SetupArt, ASizeOfNothingLeavesTheCanvasUsable) {
    CorvexArtView corvex;
    MenuBarArtView menuBar;
    auto stillDraws = [](const std::function<void(mw::ui::Canvas &)> &art) {
        mw::ui::Surface surface = mw::ui::Surface::ofPoints({20, 20});
        mw::ui::Canvas canvas(surface);
        art(canvas);
        canvas.fillRect(mw::ui::Rect::make(0, 0, 20, 20), mw::ui::Colour::hex(0x2040A0));
        return is(surface.pixelAt({10, 10}), 0x2040A0);
    };
    for (mw::ui::View *view : std::initializer_list<mw::ui::View *>{&corvex, &menuBar})
        for (Size size : {Size{0, 156}, Size{286, 0}}) {
            view->setFrame(mw::ui::Rect{{0, 0}, size});
            EXPECT_TRUE(stillDraws([&](mw::ui::Canvas &c) { view->drawRect(c, view->bounds()); }))
                << view->name() << " " << size.width << " x " << size.height;
        }
    for (Size size : {Size{NAN, 156}, Size{0, 0}})
        EXPECT_TRUE(stillDraws([&](mw::ui::Canvas &c) {
            CorvexArtView::draw(c, size, CorvexArtView::edgeGlow());
        })) << size.width
            << " x " << size.height;
}

} // namespace
} // namespace corvex
