// The step-aside card's kept parts look as the same card drawn afresh each frame: the picture
// drawn from its prepared levels against the picture filtered whole, and the shadow's kept bands
// against the layer's own blurred shadow, at the sizes the card passes through.
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/render.h"
#include "platform/ui/surface.h"
#include "receiver/windows/card_shadow.h"
#include "receiver/windows/picture_levels.h"
#include "receiver/windows/step_aside_scene.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace mw::ui;

constexpr int kW = 1280, kH = 720;

// Smooth ramps in red and green, a wave in blue; with `fine`, blue is a one-pixel checker.
Image picture(bool fine) {
    std::vector<uint8_t> bgra(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            uint8_t *p = &bgra[(size_t(y) * kW + size_t(x)) * 4];
            p[2] = uint8_t(x * 255 / (kW - 1));
            p[1] = uint8_t(y * 255 / (kH - 1));
            p[0] = fine ? uint8_t((x + y) % 2 ? 255 : 0)
                        : uint8_t(std::lround(127.5 + 127.5 * std::sin(x * 2 * M_PI / 96)));
        }
    return Image::fromSurface(
        std::make_shared<Surface>(Surface::fromBgra(bgra.data(), kW, kH, size_t(kW) * 4)));
}

// A layer of the picture's size holding it, scaled by `s` about the screen's bottom left.
LayerRef placed(const Image &image, double s, bool levels) {
    LayerRef l = Layer::make("picture");
    l->setActionsEnabled(false);
    l->setAnchorPoint({0, 0});
    l->setBounds(Rect::make(0, 0, kW, kH));
    l->setPosition({0, 0});
    l->setTransform(Affine::scale(s, s));
    l->setContents(image);
    if (levels) {
        EXPECT_TRUE(IMPictureLevels::takeOver(*l));
    }
    return l;
}

// The largest difference of a channel between two surfaces over a region, and where it is.
struct Difference {
    int most = 0;
    std::string where;
};
Difference largestDifference(const Surface &a, const Surface &b, int x0, int y0, int x1, int y1) {
    Difference d;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const Pixel p = a.pixel(x, y), q = b.pixel(x, y);
            // Premultiplied: a faint pixel's colour is not worth its rounding.
            auto pm = [](int c, int a) { return c * a / 255; };
            const int most = std::max({std::abs(pm(p.r, p.a) - pm(q.r, q.a)),
                                       std::abs(pm(p.g, p.a) - pm(q.g, q.a)),
                                       std::abs(pm(p.b, p.a) - pm(q.b, q.a)), std::abs(p.a - q.a)});
            if (most <= d.most) continue;
            d.most = most;
            d.where = "at (" + std::to_string(x) + "," + std::to_string(y) + "): alpha " +
                      std::to_string(p.a) + " and " + std::to_string(q.a);
        }
    return d;
}

TEST(CardLooks, ThePictureFromItsLevelsLooksAsThePictureFilteredWhole) {
    const Image smooth = picture(false);
    for (double s : {1.0, 0.8, 0.6, 0.45, 0.3, 0.24}) {
        SCOPED_TRACE("scale " + std::to_string(s));
        Surface fresh(kW, kH), kept(kW, kH);
        renderLayerTree(*placed(smooth, s, false), fresh, 0);
        renderLayerTree(*placed(smooth, s, true), kept, 0);
        // Inside the drawn picture, clear of its edge pixels.
        const int w = int(kW * s), h = int(kH * s);
        const Difference d = largestDifference(fresh, kept, 2, kH - h + 2, w - 2, kH - 2);
        EXPECT_LE(d.most, 6) << d.where;
    }
    // A one-pixel checker at the card's resting size averages to grey, as a box filter makes it.
    IMPictureLevels levels(picture(true));
    EXPECT_EQ(levels.levelFor(kW * 0.24, kH * 0.24), 2);
    EXPECT_EQ(levels.levelFor(kW, kH), 0);
    EXPECT_EQ(levels.levelFor(kW * 0.51, kH * 0.51), 0);
    EXPECT_EQ(levels.levelFor(kW * 0.5, kH * 0.5), 1);
    Surface kept(kW, kH);
    renderLayerTree(*placed(picture(true), 0.24, true), kept, 0);
    for (int x = 10; x < int(kW * 0.24) - 10; x += 17) {
        const Pixel p = kept.pixel(x, kH - 50);
        EXPECT_NEAR(p.b, 128, 4) << x;
    }
}

// An opaque card with rounded corners over its shadow, the shadow the layer's own or the kept
// bands, at the scale `s`.
LayerRef card(double s, bool bands) {
    const Rect whole = Rect::make(0, 0, kW, kH);
    const Path shape = Path::roundedRect(whole.insetBy(40, 40), 50);
    LayerRef c = Layer::make("card");
    c->setActionsEnabled(false);
    c->setAnchorPoint({1, 1});
    c->setBounds(whole);
    c->setPosition({kW - 20, kH - 20});
    c->setTransform(Affine::scale(s, s));
    if (bands) {
        for (const LayerRef &b : mw_card_shadow_bands(shape, 60, {0, -60}, whole.insetBy(50, 50))) {
            b->setOpacity(0.6);
            c->addSublayer(b);
        }
    } else {
        c->setShadowPath(shape);
        c->setShadowColor({0, 0, 0, 1});
        c->setShadowOpacity(0.6);
        c->setShadowRadius(60);
        c->setShadowOffset({0, -60});
    }
    LayerRef paper = Layer::make("paper");
    paper->setActionsEnabled(false);
    paper->setFrame(whole);
    paper->setBackgroundColor({0.9, 0.8, 0.7, 1});
    paper->setCornerRadius(50);
    paper->setMasksToBounds(true);
    c->addSublayer(paper);
    return c;
}

TEST(CardLooks, TheKeptShadowBandsLookAsTheShadowBlurredAfresh) {
    for (double s : {0.9, 0.6, 0.4, 0.24}) {
        SCOPED_TRACE("scale " + std::to_string(s));
        Surface fresh(kW, kH), kept(kW, kH);
        renderLayerTree(*card(s, false), fresh, 0);
        renderLayerTree(*card(s, true), kept, 0);
        const Difference d = largestDifference(fresh, kept, 0, 0, kW, kH);
        EXPECT_LE(d.most, 8) << d.where; // of 255, in alpha: both are approximations of a blur
        // The shadow is there at all: below the card, dark enough to see.
        const Pixel below = kept.pixel(kW - 20 - int(kW * s / 2), 20 + int(kH * s) + 4);
        EXPECT_GT(below.a, 20);
    }
}

// The whole scene through its play-in: the picture from its levels with only its corners
// clipped, against the same picture filtered whole under the rounded clip (a picture the levels
// leave alone: the same pixels, placed by aspect, which here is the same place).
TEST(CardLooks, TheSceneWithItsKeptPartsLooksAsDrawnAfresh) {
    mwtest::useAppFonts();
    auto scene = [](ContentsGravity gravity) {
        LayerRef content = Layer::make("content");
        content->setContents(picture(false));
        content->setContentsGravity(gravity);
        auto s = std::make_unique<IMStepAsideScene>(Size{kW, kH}, 1, content, "Paused", "Title",
                                                    "Detail");
        s->playInAt(100, false);
        return s;
    };
    auto kept = scene(ContentsGravity::resize), fresh = scene(ContentsGravity::resizeAspect);
    for (double at : {0.05, 0.15, 0.25, 0.4, 0.9}) {
        SCOPED_TRACE("at " + std::to_string(at));
        Surface a(kW, kH), b(kW, kH);
        renderLayerTree(*fresh->root(), a, 100 + at);
        renderLayerTree(*kept->root(), b, 100 + at);
        const Difference d = largestDifference(a, b, 0, 0, kW, kH);
        EXPECT_LE(d.most, 8) << d.where;
    }
}

} // namespace
