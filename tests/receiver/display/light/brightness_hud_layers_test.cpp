/*
 * Checks the brightness HUD as a tree of layers: a panel holding a sun glyph and a row of sixteen
 * segments, created hidden, shown by an update and hidden again. Each test builds its own tree,
 * then either reads the layers' properties or renders into a surface and samples pixels. Expected
 * segment positions come from mw_hud_segment_frame, which ties the layers to the model's geometry,
 * while opacities and colours are written out as numbers.
 */
#include "receiver/display/light/brightness_hud_layers.h"
#include "receiver/display/light/brightness_hud_model.h"

#include "platform/ui/animation.h"
#include "platform/ui/render.h"
#include "platform/ui/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using mw::ui::Layer;
using mw::ui::LayerRef;
using mw::ui::Pixel;
using mw::ui::Rect;

const Rect kHost = Rect::make(0, 0, 800, 600);

// Keeps the sublayer order, so index i of the result is the i-th segment of the row even though
// the glyph comes first among the sublayers.
std::vector<LayerRef> segments(const LayerRef &hud) {
    std::vector<LayerRef> out;
    for (const LayerRef &l : hud->sublayers())
        if (l->name() == "segment") out.push_back(l);
    return out;
}

void expect_frame(const Rect &got, const Rect &want) {
    EXPECT_NEAR(got.minX(), want.minX(), 1e-9);
    EXPECT_NEAR(got.minY(), want.minY(), 1e-9);
    EXPECT_NEAR(got.width(), want.width(), 1e-9);
    EXPECT_NEAR(got.height(), want.height(), 1e-9);
}

TEST(HudLayers, BuiltHiddenWithTheGlyphAndSixteenDimSegments) {
    LayerRef hud = mw_hud_create(kHost);
    EXPECT_EQ(hud->name(), "tb.brightness.hud");
    // The 200-point panel is centred across the 800-point host, (800 - 200) / 2 = 300, and starts
    // 144 points from the host's minimum y.
    EXPECT_EQ(hud->frame(), Rect::make(300, 144, 200, 200));
    EXPECT_EQ(hud->zPosition(), 8);
    EXPECT_EQ(hud->opacity(), 0);
    ASSERT_EQ(hud->sublayers().size(), 17u);
    const LayerRef &sun = hud->sublayers()[0];
    EXPECT_EQ(sun->name(), "sun");
    expect_frame(sun->frame(), Rect::make(63.2, 79.36, 73.6, 73.6));
    EXPECT_FALSE(sun->model().fillColor);
    EXPECT_DOUBLE_EQ(sun->model().lineWidth, 3.9866666666666664);
    EXPECT_EQ(sun->model().lineCap, mw::ui::LineCap::round);
    std::vector<LayerRef> segs = segments(hud);
    ASSERT_EQ(segs.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        expect_frame(segs[size_t(i)]->frame(), mw_hud_segment_frame(i));
        EXPECT_EQ(segs[size_t(i)]->opacity(), 0.18);
    }
}

TEST(HudLayers, UpdateLightsAsManySegmentsAsTheLevelFills) {
    struct Case {
        double level;
        int lit;
    } cases[] = {{0, 0},
                 {-0.2, 0},
                 {0.5, 8},
                 {0.53, 8},
                 {0.97, 16},
                 {1, 16},
                 {1.7, 16},
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), 0}};
    // One HUD serves all the cases, so an update also has to dim what the one before lit: going
    // from 1.7 to NaN takes the row from sixteen lit to none.
    LayerRef hud = mw_hud_create(kHost);
    for (const Case &c : cases) {
        mw_hud_update(hud, c.level, kHost);
        std::vector<LayerRef> segs = segments(hud);
        int lit = 0;
        for (size_t i = 0; i < segs.size(); ++i) {
            bool on = segs[i]->opacity() == 1.0;
            EXPECT_TRUE(on || segs[i]->opacity() == 0.18) << c.level;
            // The lit segments must be the lowest indices without holes; the total alone would
            // accept any eight for level 0.5.
            EXPECT_EQ(on, int(i) < c.lit) << c.level << " segment " << i;
            lit += on;
        }
        EXPECT_EQ(lit, c.lit) << c.level;
        // An update shows the panel even when no segment is lit, as for level 0 or NaN.
        EXPECT_EQ(hud->opacity(), 1);
    }
}

TEST(HudLayers, ChangesNeverAnimateAndFollowTheHost) {
    LayerRef hud = mw_hud_create(kHost);
    {
        // Even inside a caller's animated transaction.
        mw::ui::Transaction tx;
        // These settings let property changes animate for a second, so the HUD calls have to
        // suppress animation themselves.
        mw::ui::Transaction::setDisableActions(false);
        mw::ui::Transaction::setAnimationDuration(1);
        mw_hud_update(hud, 0.6, Rect::make(0, 0, 1000, 700));
        mw_hud_hide(hud);
    }
    EXPECT_TRUE(hud->animationKeys().empty());
    for (const LayerRef &l : hud->sublayers())
        EXPECT_TRUE(l->animationKeys().empty());
    // The update moved the panel from x 300 to (1000 - 200) / 2 = 400, while y stays 144 in the
    // taller host.
    EXPECT_EQ(hud->frame(), Rect::make(400, 144, 200, 200));
    EXPECT_EQ(hud->opacity(), 0);
    mw_hud_hide(nullptr);
    mw_hud_update(nullptr, 1, kHost);
}

// Drawn over a black host: the colours at segment centres are the segment colour for lit ones
// and 18 % of it over the panel for the others.
TEST(HudLayers, ColoursAtSegmentCentres) {
    LayerRef host = Layer::make();
    host->setActionsEnabled(false);
    host->setFrame(kHost);
    host->setBackgroundColor({0, 0, 0, 1});
    LayerRef hud = mw_hud_create(kHost);
    host->addSublayer(hud);
    mw_hud_update(hud, 0.25, kHost); // 4 lit
    mw::ui::Surface s{800, 600};
    mw::ui::renderLayerTree(*host, s, 0);

    // The panel at 92 % over black has a red of 31 * 0.92 = 28.52, so a dim segment's red is 0.18
    // * 246 + 0.82 * 28.52, about 67.7.
    const double panel[3] = {31 * 0.92, 25 * 0.92, 20 * 0.92};
    const double segment[3] = {246, 238, 226};
    for (int i = 0; i < 16; ++i) {
        Rect f = mw_hud_segment_frame(i);
        // Segment frames are relative to the panel, so its origin in the host is added before
        // sampling.
        Pixel p = s.pixelAt({300 + f.midX(), 144 + f.midY()});
        double share = i < 4 ? 1.0 : 0.18;
        const uint8_t got[3] = {p.r, p.g, p.b};
        for (int c = 0; c < 3; ++c) {
            // The shadow under the 92 % panel adds at most a code or so.
            double want = share * segment[c] + (1 - share) * panel[c];
            EXPECT_NEAR(got[c], want, 3) << "segment " << i << " channel " << c;
        }
    }
    // Between the row and the glyph: the panel itself.
    Pixel gap = s.pixelAt({300 + 40, 144 + 66});
    EXPECT_NEAR(gap.r, panel[0], 3);
}

TEST(HudLayers, SunGlyphIsARingWithEightRays) {
    LayerRef hud = mw_hud_create(kHost);
    LayerRef sun = hud->sublayers()[0];
    LayerRef probe = Layer::make();
    probe->setActionsEnabled(false);
    probe->setFrame(Rect::make(0, 0, 73.6, 73.6));
    probe->setPath(sun->model().path);
    probe->setFillColor(std::nullopt);
    probe->setStrokeColor(sun->model().strokeColor);
    probe->setLineWidth(sun->model().lineWidth);
    probe->setLineCap(mw::ui::LineCap::round);
    mw::ui::Surface s{74, 74};
    mw::ui::renderLayerTree(*probe, s, 0);

    // Points per unit of a 24-unit grid, and the centre of the 73.6-point glyph.
    const double k = 73.6 / 24, c = 36.8;
    // Alpha at r grid units from the centre; angle 0 points along +y and 90 degrees along +x.
    auto at = [&](double r, double degrees) {
        double a = degrees * M_PI / 180;
        return s.pixelAt({c + r * k * std::sin(a), c + r * k * std::cos(a)}).a;
    };
    EXPECT_EQ(s.pixelAt({c, c}).a, 0); // no fill
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(at(3.75, 22.5 + 45 * i), 255) << i; // the circle
        EXPECT_EQ(at(6.4, 45 * i), 255) << i;         // each ray, from the top
        EXPECT_EQ(at(6.4, 22.5 + 45 * i), 0) << i;    // nothing between rays
        // The ring's outer edge is at 3.75 + 0.65 = 4.4 units, less than a pixel from this sample,
        // so some edge coverage is allowed.
        EXPECT_LT(at(4.65, 45 * i), 100) << i;        // the gap before the ray
    }
    // Round caps reach half the line width past each ray's end, no further.
    EXPECT_GT(at(7.25 + 0.3, 0), 200);
    EXPECT_EQ(at(7.25 + 1.0, 0), 0);
}

} // namespace
