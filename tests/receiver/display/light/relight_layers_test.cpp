/*
 * Builds the relight layer tree on in-memory scenes and checks it in two ways: by inspecting
 * layers, animations and model values, and by rendering to a surface and reading pixels. Many
 * expected numbers come from the relight model's own track, sky and palette functions, evaluated
 * for the same time and size as the layers, so a change to the model moves both sides together.
 * Scene supplies the host and picture, while walk, with find and count_named on top of it, reaches
 * layers by name. Animations start at kBegin, so a render at track time t asks for kBegin + t.
 */
#include "receiver/display/light/relight_layers.h"
#include "receiver/display/light/relight_model.h"

#include "platform/ui/render.h"
#include "platform/ui/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

using mw::ui::AnimValue;
using mw::ui::Colour;
using mw::ui::ColourList;
using mw::ui::Layer;
using mw::ui::LayerRef;
using mw::ui::NumberList;
using mw::ui::Point;
using mw::ui::Rect;

// Being nonzero, this makes the beginTime check fail if a builder dropped the start it was given
// and left 0.
constexpr double kBegin = 50;

// Every layer in the tree under `root`, masks included, depth first.
void walk(const LayerRef &root, const std::function<void(const LayerRef &)> &fn) {
    // A null root visits nothing, so find gives null and count_named gives 0 for a missing tree.
    if (!root) return;
    fn(root);
    // A mask is not among the sublayers, so without this step "tb.hole" could not be found
    // starting from the picture.
    if (root->mask()) walk(root->mask(), fn);
    for (const LayerRef &s : root->sublayers())
        walk(s, fn);
}

// Gives the first match in walk order, or null when no layer has the name.
LayerRef find(const LayerRef &root, const std::string &name) {
    LayerRef found;
    walk(root, [&](const LayerRef &l) {
        // The walk cannot be stopped early, so the check on `found` is what keeps a later layer of
        // the same name from replacing the first.
        if (!found && l->name() == name) found = l;
    });
    return found;
}

int count_named(const LayerRef &root, const std::string &name) {
    int n = 0;
    walk(root, [&](const LayerRef &l) { n += l->name() == name; });
    return n;
}

// A host with a picture stand-in in it, as the view's host holds one.
struct Scene {
    LayerRef host = Layer::make("host");
    LayerRef picture = Layer::make("picture");
    // With `hosted` false the picture exists at the same size but is not a sublayer of the host.
    explicit Scene(double w = 1280, double h = 720, bool hosted = true) {
        host->setActionsEnabled(false);
        picture->setActionsEnabled(false);
        host->setFrame(Rect::make(0, 0, w, h));
        picture->setFrame(Rect::make(0, 0, w, h));
        // As a hole the picture lets the surface show through instead of painting: the drawn test
        // expects an alpha of 255 * (1 - reveal_amount) where it is uncovered.
        picture->setHole(true);
        if (hosted) host->addSublayer(picture);
    }
};

mw_relight_track end_track(int sunset, double w, double h) {
    // Sampling at exactly the duration gives the values that the finished animation must leave
    // behind.
    double d = mw_relight_duration(sunset);
    return sunset ? mw_relight_sunset_at(d, w, h) : mw_relight_arrival_at(d, w, h);
}

TEST(RelightLayers, FullFormSamplesAndEndValues) {
    // The sample counts are 120 a second plus one for the closing end: 4.6 * 120 + 1 = 553 for an
    // arrival and 4.9 * 120 + 1 = 589 for a sunset.
    struct Case {
        int sunset, night;
        size_t samples;
    } cases[] = {{0, 0, 553}, {1, 0, 589}, {0, 1, 553}, {1, 1, 589}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sunset " << c.sunset << " night " << c.night);
        Scene scene;
        // The argument after the sunset flag is 0 for this full form and 1 for the quick fade; the
        // one after the night flag is the wisp's stage.
        std::vector<LayerRef> top =
            mw_relight_build_layers(scene.host, scene.picture, c.sunset, 0, c.night, 3, kBegin);
        ASSERT_EQ(top.size(), 2u);
        const std::string name = c.sunset ? "tb.sunset" : "tb.arrival";
        EXPECT_EQ(top[0]->name(), name + ".under");
        EXPECT_EQ(top[1]->name(), name + ".over");
        EXPECT_EQ(mw_relight_sample_count(c.sunset), int(c.samples));

        LayerRef sky = find(top[0], "tb.sky");
        ASSERT_TRUE(sky);
        const mw::ui::Animation *colours = sky->animation(name);
        ASSERT_TRUE(colours);
        EXPECT_EQ(colours->values.size(), c.samples);
        EXPECT_EQ(colours->keyTimes.back(), 1.0);
        // Keys are evenly spaced, and n samples leave n - 1 gaps, so the second key of an arrival
        // is at 1/552, not 1/553.
        EXPECT_DOUBLE_EQ(colours->keyTimes[1], 1.0 / double(c.samples - 1));
        EXPECT_EQ(colours->beginTime, kBegin);
        EXPECT_EQ(colours->duration, mw_relight_duration(c.sunset));
        EXPECT_EQ(colours->fillMode, mw::ui::FillMode::both);
        EXPECT_FALSE(colours->removedOnCompletion);

        // The end of the track is every animated layer's model value.
        mw_relight_track end = end_track(c.sunset, 1280, 720);
        mw_relight_sky s =
            mw_relight_sky_at(mw_relight_palette_for(c.night), end.light, end.settle);
        ASSERT_EQ(sky->model().colors.size(), 3u);
        // One channel from each stop is enough to notice stops that are swapped or built from the
        // wrong sky colour.
        EXPECT_DOUBLE_EQ(sky->model().colors[0].r, s.top.r);
        EXPECT_DOUBLE_EQ(sky->model().colors[1].g, s.middle.g);
        EXPECT_DOUBLE_EQ(sky->model().colors[2].b, s.bottom.b);
        EXPECT_DOUBLE_EQ(find(top[0], "tb.horizon")->opacity(), end.glow);
        EXPECT_EQ(find(top[0], "tb.body")->position(), (Point{640, end.body_y}));
        LayerRef hole = find(scene.picture, "tb.hole");
        ASSERT_TRUE(hole);
        // The hole layer reaches 12 % past the opening's radius on each side, so its bounds are
        // wider than the opening itself.
        EXPECT_DOUBLE_EQ(hole->bounds().width(), 2 * 1.12 * end.reveal_r);
        EXPECT_EQ(hole->position(), (Point{640, end.reveal_y}));
        // The hole and the rim each carry four separate animations under these keys instead of one
        // under the transition's name.
        for (const char *key : {"tb.b", "tb.p", "tb.l", "tb.c"}) {
            ASSERT_TRUE(hole->animation(key)) << key;
            EXPECT_EQ(hole->animation(key)->values.size(), c.samples) << key;
            ASSERT_TRUE(find(top[1], "tb.rim")->animation(key)) << key;
        }
        // Values in between follow the track at their times.
        double d = mw_relight_duration(c.sunset);
        // Integer division gives index 184 of 553 or 196 of 589, which is a third of the way:
        // about 1.533 s into an arrival and 1.633 s into a sunset.
        size_t i = c.samples / 3;
        double t = d * double(i) / double(c.samples - 1);
        mw_relight_track mid =
            c.sunset ? mw_relight_sunset_at(t, 1280, 720) : mw_relight_arrival_at(t, 1280, 720);
        // The comparison is exact, so the builder has to reach the same sample time to the last
        // bit; multiplying and dividing in another order could round differently and fail here.
        EXPECT_EQ(std::get<Point>(find(top[0], "tb.body")->animation(name)->values[i]).y,
                  mid.body_y);
        // The first colour of the hole's gradient carries the revealed amount as its alpha.
        EXPECT_EQ(std::get<ColourList>(hole->animation("tb.c")->values[i])[0].a, mid.reveal_amount);

        // Night: four craters in the disc and four body stops; day: none and five.
        int craters = 0;
        // Craters are recognised by shape, as they are not looked up by name: three colours, three
        // locations with the middle one above 0.89, and a parent that clips to its bounds.
        // Changing their gradient means changing this test as well.
        walk(top[0], [&](const LayerRef &l) {
            craters += l->model().colors.size() == 3 && l->model().locations.size() == 3 &&
                       l->model().locations[1] > 0.89 && l->superlayer() &&
                       l->superlayer()->model().masksToBounds;
        });
        EXPECT_EQ(craters, c.night ? 4 : 0);
        LayerRef body = find(top[0], "tb.body");
        // The second sublayer is the disc whose stops are counted next, so the order of these two
        // matters.
        ASSERT_EQ(body->sublayers().size(), 2u);
        EXPECT_EQ(body->sublayers()[1]->model().colors.size(), c.night ? 4u : 5u);

        // The arrival's cover, only on arrivals; the wisp for a stage of 0 or more.
        int covers = 0;
        // The cover has no name either; it is the unnamed child of the upper layer with an
        // animation keyed "tb.arrival".
        for (const LayerRef &l : top[1]->sublayers())
            covers += l->name().empty() && l->animation("tb.arrival") != nullptr;
        EXPECT_EQ(covers, c.sunset ? 0 : 1);
        LayerRef wisp = find(top[1], "tb.wisp");
        ASSERT_TRUE(wisp);
        EXPECT_EQ(wisp->sublayers().size(), 2u);
        EXPECT_EQ(wisp->animation(name)->values.size(), c.samples);
    }
}

TEST(RelightLayers, PlacedAroundAHostedPictureWhoseMaskIsTheOpening) {
    Scene scene;
    LayerRef before = Layer::make("before");
    // A sibling below the picture shows that the lower layer goes directly under the picture and
    // not to the bottom of the host.
    scene.host->insertSublayer(before, 0);
    std::vector<LayerRef> top =
        mw_relight_build_layers(scene.host, scene.picture, 0, 0, 0, -1, kBegin);
    ASSERT_EQ(top.size(), 2u);
    const auto &subs = scene.host->sublayers();
    ASSERT_EQ(subs.size(), 4u);
    EXPECT_EQ(subs[0], before);
    EXPECT_EQ(subs[1], top[0]);
    EXPECT_EQ(subs[2], scene.picture);
    EXPECT_EQ(subs[3], top[1]);
    // The z positions back up the sublayer order: -1 keeps one layer behind siblings at 0, and 5
    // keeps the other in front.
    EXPECT_EQ(top[0]->zPosition(), -1);
    EXPECT_EQ(top[1]->zPosition(), 5);
    EXPECT_TRUE(top[0]->geometryFlipped());
    EXPECT_TRUE(top[1]->geometryFlipped());
    ASSERT_TRUE(scene.picture->mask());
    EXPECT_EQ(scene.picture->mask()->name(), "tb.reveal");
    // The model's y grows downwards, so the mask needs the same flip as the two top layers or the
    // opening would not line up with them.
    EXPECT_TRUE(scene.picture->mask()->geometryFlipped());
    EXPECT_FALSE(find(top[1], "tb.wisp")); // a negative stage
    // Building leaves the mask on the picture; this call is what takes it off again.
    mw_relight_drop_reveal_mask(scene.picture);
    EXPECT_FALSE(scene.picture->mask());
}

TEST(RelightLayers, NoMaskWithoutAHostedPicture) {
    // In the second row the picture is handed over but is not in this host, which must count the
    // same as having none.
    struct Case {
        const char *what;
        bool picture, hosted;
    } cases[] = {{"no picture", false, false}, {"a picture elsewhere", true, false}};
    for (const Case &c : cases) {
        Scene scene(640, 360, c.hosted);
        std::vector<LayerRef> top = mw_relight_build_layers(
            scene.host, c.picture ? scene.picture : nullptr, 1, 0, 0, 2, kBegin);
        ASSERT_EQ(top.size(), 2u) << c.what;
        EXPECT_FALSE(scene.picture->mask()) << c.what;
        // Both layers are still built and attached, the lower one first; only the mask is left
        // out.
        ASSERT_EQ(scene.host->sublayers().size(), 2u) << c.what;
        EXPECT_EQ(scene.host->sublayers()[0], top[0]) << c.what;
        EXPECT_EQ(scene.host->sublayers()[1], top[1]) << c.what;
    }
}

TEST(RelightLayers, QuickFormIsOneFadingLayer) {
    // `opacity` is the value left at the end and `first` the value the fade starts from: a
    // sunset's veil goes from 0 to 1, an arrival's from 1 to 0. At night both use the same dark
    // colour.
    struct Case {
        int sunset, night;
        Colour colour;
        double opacity;
        double first;
    } cases[] = {
        {1, 0, {20 / 255.0, 16 / 255.0, 12 / 255.0, 1}, 1, 0},
        {1, 1, {14 / 255.0, 11 / 255.0, 8 / 255.0, 1}, 1, 0},
        {0, 0, {246 / 255.0, 240 / 255.0, 230 / 255.0, 1}, 0, 1},
        {0, 1, {14 / 255.0, 11 / 255.0, 8 / 255.0, 1}, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sunset " << c.sunset << " night " << c.night);
        Scene scene;
        std::vector<LayerRef> top =
            mw_relight_build_layers(scene.host, scene.picture, c.sunset, 1, c.night, 3, kBegin);
        ASSERT_EQ(top.size(), 1u);
        EXPECT_EQ(top[0]->zPosition(), 5);
        ASSERT_EQ(top[0]->sublayers().size(), 1u);
        LayerRef veil = top[0]->sublayers()[0];
        EXPECT_EQ(veil->backgroundColor(), c.colour);
        EXPECT_EQ(veil->opacity(), c.opacity);
        const mw::ui::Animation *a = veil->animation(c.sunset ? "tb.sunset" : "tb.arrival");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->duration, 0.2);
        EXPECT_EQ(std::get<double>(a->values[0]), c.first);
        // The search covers masks too, so a "tb.reveal" mask on the hosted picture would be
        // counted here.
        for (const char *gone : {"tb.sky", "tb.body", "tb.rim", "tb.reveal", "tb.wisp"})
            EXPECT_EQ(count_named(scene.host, gone), 0) << gone;
        EXPECT_FALSE(scene.picture->mask());
    }
}

TEST(RelightLayers, AHostWithoutAreaGetsNothing) {
    // NaN is listed beside the zero sizes because it fails every ordered comparison, so a plain
    // `width <= 0` test would let it through.
    for (Rect bounds :
         {Rect::make(0, 0, 0, 720), Rect::make(0, 0, 1280, 0), Rect::make(0, 0, NAN, 720)}) {
        LayerRef host = Layer::make();
        host->setActionsEnabled(false);
        host->setBounds(bounds);
        EXPECT_TRUE(mw_relight_build_layers(host, nullptr, 0, 0, 0, 3, kBegin).empty());
        EXPECT_TRUE(host->sublayers().empty());
    }
    // The quick flag is set here, so the null host is refused for the short form as well.
    EXPECT_TRUE(mw_relight_build_layers(nullptr, nullptr, 0, 1, 0, 3, kBegin).empty());
}

TEST(RelightLayers, WispOverlayStandsAboveTheGpuScene) {
    Scene scene(640, 360);
    LayerRef overlay = mw_relight_wisp_overlay(scene.host, 1, 1, 5, kBegin);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->name(), "tb.sunset.wisp");
    // One above the 5 used by the upper relight layer, so the wisp stays in front of it.
    EXPECT_EQ(overlay->zPosition(), 6);
    // The call has already attached the overlay to the host; the caller does not add it.
    EXPECT_EQ(overlay->superlayer(), scene.host.get());
    EXPECT_TRUE(find(overlay, "tb.wisp"));
    // A negative stage, a NaN stage and a null host each give no overlay.
    EXPECT_FALSE(mw_relight_wisp_overlay(scene.host, 0, 0, -1, kBegin));
    EXPECT_FALSE(mw_relight_wisp_overlay(scene.host, 0, 0, NAN, kBegin));
    EXPECT_FALSE(mw_relight_wisp_overlay(nullptr, 0, 0, 2, kBegin));
}

// The figure stands upright on the bottom edge of a y-down overlay: its crown, the widest part,
// above its trunk.
TEST(RelightLayers, WispFigureStandsUprightAtTheBottomCentre) {
    const double w = 640, h = 360;
    LayerRef over = Layer::make();
    over->setActionsEnabled(false);
    over->setFrame(Rect::make(0, 0, w, h));
    over->setGeometryFlipped(true);
    LayerRef wisp = mw_relight_wisp_layer(mw_relight_palette_for(0), 0, 7, kBegin,
                                          mw_relight_duration(0), 1, Rect::make(0, 0, w, h));
    ASSERT_TRUE(wisp);
    over->addSublayer(wisp);
    mw::ui::Surface s{int(w), int(h)};
    mw::ui::renderLayerTree(*over, s, kBegin + 2.5);
    // -1 stands for "not seen yet", while `left` starts past the last column so that the first ink
    // pixel replaces it through min.
    int top = -1, bottom = -1, widest = -1, most = 0, left = int(w), right = -1;
    for (int y = 0; y < int(h); ++y) {
        int ink = 0;
        for (int x = 0; x < int(w); ++x) {
            mw::ui::Pixel p = s.pixel(x, y);
            // Ink is nearly opaque and dark, which leaves out the translucent glow and soft edges
            // that would widen the measured outline.
            if (p.a > 200 && p.r < 80) {
                ++ink;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        if (!ink) continue;
        if (top < 0) top = y;
        bottom = y;
        // The strict comparison keeps the topmost row when several are equally wide.
        if (ink > most) most = ink, widest = y;
    }
    // With no ink at all the positions would still be -1 and the checks below would mean nothing,
    // so the test stops here.
    ASSERT_GE(top, 0);
    EXPECT_GE(bottom, int(h) - 3);                    // on the bottom edge
    EXPECT_LT(widest, (top + bottom) / 2);            // the crown above
    EXPECT_NEAR((left + right) / 2.0, w / 2, w / 20); // centred
}

// Drawn at 640 × 360 at chosen times: the host's overlay against what the model says.
TEST(RelightLayers, DrawnAtChosenTimes) {
    const double w = 640, h = 360;
    // Each call builds a fresh scene, so no layers or masks carry over between times. The returned
    // layers can be dropped because the host already holds them.
    auto draw = [&](int sunset, int night, double t) {
        Scene scene(w, h);
        mw_relight_build_layers(scene.host, scene.picture, sunset, 0, night, 4, kBegin);
        mw::ui::Surface s{int(w), int(h)};
        mw::ui::renderLayerTree(*scene.host, s, kBegin + t);
        return s;
    };
    // Compares red, green and blue as 8-bit codes within a tolerance; alpha is ignored.
    auto near = [](mw::ui::Pixel p, Colour c, int codes) {
        return std::abs(p.r - int(std::lround(c.r * 255))) <= codes &&
               std::abs(p.g - int(std::lround(c.g * 255))) <= codes &&
               std::abs(p.b - int(std::lround(c.b * 255))) <= codes;
    };
    struct Case {
        int sunset, night;
        double t;
    } cases[] = {{0, 0, 0.0}, {0, 0, 1.0}, {0, 1, 4.6}, {1, 0, 0.5}, {1, 1, 2.5}, {1, 0, 4.9}};
    // Counts the cases that really looked through an opening more than half revealed, so the
    // conditional checks below cannot all be skipped unnoticed.
    int opened = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "sunset " << c.sunset << " night " << c.night << " t " << c.t);
        mw::ui::Surface s = draw(c.sunset, c.night, c.t);
        mw_relight_track tr =
            c.sunset ? mw_relight_sunset_at(c.t, w, h) : mw_relight_arrival_at(c.t, w, h);
        const mw_relight_palette *pal = mw_relight_palette_for(c.night);
        mw_relight_sky sky = mw_relight_sky_at(pal, tr.light, tr.settle);
        mw::ui::Pixel corner = s.pixel(2, 1); // top left: sky, outside the opening
        if (!c.sunset && c.t < 0.35) {
            double cover = mw_relight_sheet_opacity(c.t);
            EXPECT_NEAR(cover, 1, 1e-9);
            EXPECT_TRUE(near(
                corner, {pal->sheet.r / 255.0, pal->sheet.g / 255.0, pal->sheet.b / 255.0, 1}, 1));
        } else if (tr.reveal_amount < 1 || tr.reveal_r < std::hypot(w / 2, h)) {
            // Checked only while the opening is not complete or does not reach the corner. At 640
            // × 360 that distance is about 481.7; the arrival at 4.6 s has a radius of about 626
            // and full reveal, so it is skipped.
            EXPECT_TRUE(near(corner, {sky.top.r, sky.top.g, sky.top.b, 1}, 3))
                << int(corner.r) << "," << int(corner.g) << "," << int(corner.b);
        }
        // Inside the opening (its centre lies below the bottom edge) the picture shows
        // through by the amount revealed.
        double depth = tr.reveal_y - (h - 5.5);
        // Row 354 has its centre at y = 354.5, the same h - 5.5 used for `depth`.
        mw::ui::Pixel inside = s.pixel(int(w / 2), int(h - 6));
        bool covered = c.sunset == 0 && c.t < 0.35; // the arrival's cover is up
        // The pixel must lie inside the soft edge with one point to spare. There is no branch for
        // the soft band itself, so a new case should use a time that keeps this pixel out of it.
        if (depth < tr.reveal_r - mw_relight_soft_edge(h) - 1 && !covered) {
            // At full reveal the expected alpha is 0, and at half reveal 128.
            EXPECT_NEAR(inside.a, std::lround(255 * (1 - tr.reveal_amount)), 3);
            opened += tr.reveal_amount > 0.5;
        } else if (!covered) {
            EXPECT_EQ(inside.a, 255);
        }
    }
    EXPECT_GE(opened, 2);
}

} // namespace
