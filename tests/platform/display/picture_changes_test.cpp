// What changed between two pictures of one run set in the layer: the rectangles of every
// picture set since the earlier one, or "cannot tell" wherever the run was broken.
#include "platform/display/picture_layer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kW = 100, kH = 50;

std::shared_ptr<mw_picture_bgra> picture(uint64_t frame, uint64_t after,
                                         std::vector<mw_pixel_rect> changed) {
    auto p = std::make_shared<mw_picture_bgra>();
    p->width = kW;
    p->height = kH;
    p->pixels.assign(size_t(kW) * kH * 4, 0);
    p->frame = frame;
    p->after = after;
    p->changed = std::move(changed);
    return p;
}

// The run the layer keeps frame `frame` in (its newest picture of that name), 0 for none.
uint64_t run_of(mw_picture_layer *layer, uint64_t frame) {
    mw_picture_bgra named;
    named.frame = frame;
    std::vector<mw_pixel_rect> unused;
    uint64_t run = 0;
    mw_picture_layer_changed_rects(layer, 0, 0, named, 0, &unused, &run);
    return run;
}

std::string told(const std::vector<mw_pixel_rect> &rects) {
    std::string s;
    for (const mw_pixel_rect &r : rects)
        s += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) +
             "x" + std::to_string(r.h) + ")";
    return s;
}

// Each case sets pictures 1..5 (frame n after n - 1, changing a 1 x 1 rectangle at (n, n)),
// with one thing done after picture 3, then asks what changed from `from` to picture 5.
TEST(PictureChanges, GathersARunAndCannotTellAcrossABreak) {
    enum Break { kNone, kNoFrame, kVideo, kWrongAfter, kOutside, kRunStart };
    const struct {
        const char *name;
        Break what;
        uint64_t from;
        bool tells;
        std::string rects;
    } cases[] = {
        {"an unbroken run", kNone, 2, true, "(5,5 1x1)(4,4 1x1)(3,3 1x1)"},
        {"the picture itself", kNone, 5, true, ""},
        {"the first of the run", kNone, 1, true, "(5,5 1x1)(4,4 1x1)(3,3 1x1)(2,2 1x1)"},
        {"a frame never set", kNone, 9, false, ""},
        {"across a picture without a frame", kNoFrame, 2, false, ""},
        {"after a picture without a frame", kNoFrame, 3, false, ""},
        {"across a video picture", kVideo, 2, false, ""},
        {"across a picture naming another frame before it", kWrongAfter, 2, false, ""},
        {"across a rectangle outside the picture", kOutside, 2, false, ""},
        {"within the run a picture started", kRunStart, 40, true, "(5,5 1x1)(4,4 1x1)"},
        {"across the picture that started a run", kRunStart, 2, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mw_picture_layer *layer = mw_picture_layer_create(nullptr, nullptr);
        std::shared_ptr<mw_picture_bgra> last;
        // The run of `from` as the window would have noted it when it put that frame.
        uint64_t from_run = 0;
        auto note = [&] {
            if (!from_run) from_run = run_of(layer, c.from);
        };
        for (uint64_t n = 1; n <= 5; ++n) {
            uint64_t frame = n;
            if (n == 4 && c.what == kRunStart) frame = 41; // a run of its own from here
            last = picture(frame, n - 1, {{uint32_t(n), uint32_t(n), 1, 1}});
            if (n == 5 && c.what == kRunStart) last->after = 41;
            if (n == 4 && c.what == kWrongAfter) last->after = 2;
            if (n == 4 && c.what == kOutside) last->changed = {{kW - 1, 0, 2, 1}};
            if (n == 4 && c.what == kRunStart) {
                mw_picture_layer_set_bgra(layer, picture(40, 0, {}));
                last->after = 40;
            }
            note();
            mw_picture_layer_set_bgra(layer, last);
            note();
            if (n == 3 && c.what == kNoFrame) mw_picture_layer_set_bgra(layer, picture(0, 0, {}));
            if (n == 3 && c.what == kVideo) mw_picture_layer_set_picture(layer, nullptr);
        }
        std::vector<mw_pixel_rect> got{{7, 7, 7, 7}};
        uint64_t run = 0;
        EXPECT_EQ(mw_picture_layer_changed_rects(layer, from_run, c.from, *last, 16, &got, &run),
                  c.tells);
        EXPECT_NE(run, 0u);
        EXPECT_EQ(told(got), c.rects);
        mw_picture_layer_destroy(layer);
    }
}

// Pictures set after the one asked about are passed over; a run longer than the layer keeps
// cannot reach back to its start; more rectangles than asked for become the one around them.
TEST(PictureChanges, AnswersForAnOlderPictureAndWithinWhatIsKept) {
    mw_picture_layer *layer = mw_picture_layer_create(nullptr, nullptr);
    std::vector<std::shared_ptr<mw_picture_bgra>> set;
    for (uint64_t n = 1; n <= 40; ++n) {
        set.push_back(picture(n, n - 1, {{uint32_t(n % 20), uint32_t(n % 20), 1, 1}}));
        mw_picture_layer_set_bgra(layer, set.back());
    }
    const uint64_t run = run_of(layer, 40);
    ASSERT_NE(run, 0u);
    std::vector<mw_pixel_rect> got;
    ASSERT_TRUE(mw_picture_layer_changed_rects(layer, run, 30, *set[34], 16, &got));
    EXPECT_EQ(told(got), "(15,15 1x1)(14,14 1x1)(13,13 1x1)(12,12 1x1)(11,11 1x1)");
    EXPECT_FALSE(mw_picture_layer_changed_rects(layer, run, 1, *set[39], 64, &got));
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(mw_picture_layer_changed_rects(layer, run, 20, *set[39], 4, &got));
    EXPECT_EQ(told(got), "(0,0 20x20)");
    // Frame 0 names no picture.
    EXPECT_FALSE(mw_picture_layer_changed_rects(layer, run, 0, *set[39], 4, &got));
    mw_picture_layer_destroy(layer);
}

// A new producer names its frames afresh: a frame of the new run with the name of the one a
// window shows from the old run is not taken for it, however the names line up.
TEST(PictureChanges, AFrameOfAnotherRunIsNotTheSameFrame) {
    mw_picture_layer *layer = mw_picture_layer_create(nullptr, nullptr);
    for (uint64_t n = 1; n <= 3; ++n)
        mw_picture_layer_set_bgra(layer, picture(n, n - 1, {{uint32_t(n), 0, 1, 1}}));
    const uint64_t shown_run = run_of(layer, 3);
    ASSERT_NE(shown_run, 0u);
    // The producer goes; another starts its own run and reaches frame 3 again.
    std::shared_ptr<mw_picture_bgra> last;
    for (uint64_t n = 1; n <= 3; ++n) {
        last = picture(n, n - 1, {{uint32_t(n), 1, 1, 1}});
        mw_picture_layer_set_bgra(layer, last);
    }
    std::vector<mw_pixel_rect> got;
    uint64_t run = 0;
    EXPECT_FALSE(mw_picture_layer_changed_rects(layer, shown_run, 3, *last, 16, &got, &run));
    EXPECT_NE(run, shown_run);
    EXPECT_FALSE(mw_picture_layer_changed_rects(layer, shown_run, 1, *last, 16, &got));
    EXPECT_TRUE(mw_picture_layer_changed_rects(layer, run, 1, *last, 16, &got));
    EXPECT_EQ(told(got), "(3,1 1x1)(2,1 1x1)");
    mw_picture_layer_destroy(layer);
}

} // namespace
