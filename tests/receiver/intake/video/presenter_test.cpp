// The video presenter over a picture layer, without a window: the ring of kept pictures,
// hiding, the cursor, the hand-over, the coalesced wake-up, and the arrow image.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/display/picture_layer.h"
#include "platform/video/video_frame.h"
#include "receiver/intake/cursor_arrow.h"
#include "receiver/intake/video_presenter.h"

namespace {

struct Presenter : ::testing::Test {
    Presenter() {
        layer = mw_picture_layer_create(&Presenter::wake, this);
        vtp = mw_vtp_create(layer, 2.0);
        live = mw_vframe_live_count();
    }
    ~Presenter() override {
        mw_picture_layer_content_clear(&content);
        mw_vtp_free(vtp);
        mw_picture_layer_destroy(layer);
        EXPECT_EQ(mw_vframe_live_count(), live);
    }
    static void wake(void *self) { ++static_cast<Presenter *>(self)->wakes; }
    void take() { mw_picture_layer_take(layer, &content); }
    mw_picture_layer *layer = nullptr;
    mw_vtp *vtp = nullptr;
    mw_picture_layer_content content;
    int wakes = 0;
    int64_t live = 0;
};

TEST_F(Presenter, TheFourthPictureReleasesTheFirst) {
    mw_vframe *p[4];
    for (auto &f : p) f = mw_vframe_new(64, 36);
    const int64_t made = mw_vframe_live_count();
    for (auto *f : p) mw_vtp_show(vtp, f);
    // Three kept by the ring, the newest also held by the layer: the first is gone.
    EXPECT_EQ(mw_vframe_live_count(), made - 1);
    take();
    EXPECT_EQ(content.picture, p[3]);
    EXPECT_TRUE(content.picture_changed);
    mw_vtp_stats st{};
    mw_vtp_take_stats(vtp, &st);
    EXPECT_EQ(st.shown, 4u);
    EXPECT_EQ(st.show_samples, 4u);
    mw_vtp_take_stats(vtp, &st);
    EXPECT_EQ(st.shown, 0u);
}

TEST_F(Presenter, ShowingWakesTheMainThreadOnceUntilItTakes) {
    take();
    wakes = 0;
    for (int i = 0; i < 5; ++i) mw_vtp_show(vtp, mw_vframe_new(32, 32));
    EXPECT_EQ(wakes, 1);
    take();
    mw_vtp_show(vtp, mw_vframe_new(32, 32));
    EXPECT_EQ(wakes, 2);
    take();
    EXPECT_TRUE(content.picture_changed);
    take();
    EXPECT_FALSE(content.picture_changed); // nothing new since the last take
    mw_vtp_show(vtp, nullptr);           // nothing to show: no wake
    EXPECT_EQ(wakes, 2);
}

TEST_F(Presenter, HidingReleasesEverythingAndShowsNothingUntilTheNextPicture) {
    mw_vtp_set_visible(vtp, 1);
    for (int i = 0; i < 3; ++i) mw_vtp_show(vtp, mw_vframe_new(32, 32));
    mw_vtp_set_cursor(vtp, 10, 10, 100, 100, 1);
    mw_vtp_set_visible(vtp, 0);
    EXPECT_EQ(mw_vframe_live_count(), live);
    take();
    EXPECT_TRUE(content.hidden);
    EXPECT_EQ(content.picture, nullptr);
    EXPECT_FALSE(content.cursor.visible);
    mw_vtp_set_visible(vtp, 1);
    take();
    EXPECT_FALSE(content.hidden);
    EXPECT_EQ(content.picture, nullptr);
}

TEST_F(Presenter, CursorPlacement) {
    mw_vtp_set_cursor(vtp, 960, 540, 1920, 1080, 1);
    take();
    EXPECT_TRUE(content.cursor.visible);
    EXPECT_DOUBLE_EQ(content.cursor.x, 0.5);
    EXPECT_DOUBLE_EQ(content.cursor.y, 0.5);
    // A width of 0 leaves the cursor where it was.
    mw_vtp_set_cursor(vtp, 10, 10, 0, 1080, 0);
    take();
    EXPECT_TRUE(content.cursor.visible);
    EXPECT_DOUBLE_EQ(content.cursor.x, 0.5);
    // The arrow for 16 points at backing scale 2: 28 x 42 pixels, 14 x 21 points.
    EXPECT_EQ(content.cursor.width, 28u);
    EXPECT_EQ(content.cursor.height, 42u);
    EXPECT_DOUBLE_EQ(content.cursor.scale, 2.0);
}

struct Calls {
    int count = 0;
    uint64_t identity = 0;
};

void on_first(void *user, uint64_t identity) {
    auto *c = static_cast<Calls *>(user);
    ++c->count;
    c->identity = identity;
}

TEST_F(Presenter, HandOverShowsOnlyTheAwaitedIdentityAndCallsBackOnce) {
    Calls calls;
    mw_vtp_handover_reset(vtp);
    mw_vtp_handover_expect(vtp, 77);
    EXPECT_EQ(mw_vtp_on_first_frame(vtp, 76, on_first, &calls), -1);
    EXPECT_EQ(mw_vtp_on_first_frame(vtp, 0, on_first, &calls), -1);
    ASSERT_EQ(mw_vtp_on_first_frame(vtp, 77, on_first, &calls), 0);
    mw_vtp_show_identified(vtp, mw_vframe_new(16, 16), 0);
    mw_vtp_show_identified(vtp, mw_vframe_new(16, 16), 5);
    mw_vtp_poll_first_frame(vtp);
    EXPECT_EQ(calls.count, 0);
    take();
    EXPECT_EQ(content.picture, nullptr); // nothing of another identity was shown
    EXPECT_TRUE(content.hidden);
    mw_vtp_show_identified(vtp, mw_vframe_new(16, 16), 77);
    mw_vtp_poll_first_frame(vtp);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.identity, 77u);
    EXPECT_EQ(vtp->visible, 1);
    mw_vtp_poll_first_frame(vtp);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(mw_vtp_on_first_frame(vtp, 77, on_first, &calls), -1);
}

// The arrow: size, the tip, the white outline, the black inside and the shadow's alpha.
TEST(CursorArrow, ImagesAtThreeSizes) {
    for (double s : {16.0, 32.0, 48.0}) {
        mw_cursor_image img;
        ASSERT_TRUE(mw_cursor_arrow_image(s, &img));
        const double k = s / 32;
        EXPECT_EQ(img.width, uint32_t(std::ceil(28 * k)));
        EXPECT_EQ(img.height, uint32_t(std::ceil(42 * k)));
        auto px = [&](double ux, double uy) {
            const uint32_t x = uint32_t(ux * k), y = uint32_t(uy * k);
            return &img.rgba[(size_t(y) * img.width + x) * 4];
        };
        // The tip's pixel is covered (white outline at the corner).
        EXPECT_GT(px(0.2, 0.2)[3], 100) << s;
        // Inside: black and opaque; on the outline band: white.
        const uint8_t *in = px(6, 16);
        EXPECT_EQ(in[3], 255);
        EXPECT_LT(in[0], 40);
        const uint8_t *band = px(1.2, 16);
        EXPECT_EQ(band[3], 255);
        EXPECT_GT(band[0], 200);
        // The shadow alone (right of the outline's lower right, inside the moved outline).
        const uint8_t *shadow = px(20.5, 23.2);
        EXPECT_NEAR(shadow[3], 70, 2) << s;
        EXPECT_EQ(shadow[0], 0);
        // Outside everything: transparent.
        EXPECT_EQ(px(26, 2)[3], 0);
        // The drawn area (pixels at least half covered) is the outline's 432.5 square units.
        size_t covered = 0;
        for (size_t i = 3; i < img.rgba.size(); i += 4) covered += img.rgba[i] >= 128;
        EXPECT_NEAR(double(covered) / (k * k), 432.5, 432.5 * 0.1) << s;
    }
    mw_cursor_image img;
    EXPECT_FALSE(mw_cursor_arrow_image(0, &img));
    EXPECT_FALSE(mw_cursor_arrow_image(NAN, &img));
}

} // namespace
