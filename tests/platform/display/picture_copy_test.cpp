// The picture layer's copy for a lender: the newest picture as BGRA, left for the window to take.
#include "platform/display/picture_layer.h"
#include "platform/display/window_renderer.h"
#include "platform/video/video_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(PictureCopy, CopiesTheNewestPictureWithoutTakingIt) {
    mw_picture_layer *layer = mw_picture_layer_create(nullptr, nullptr);
    mw_picture_bgra out;
    EXPECT_FALSE(mw_picture_layer_copy_bgra(layer, &out));

    auto bgra = std::make_shared<mw_picture_bgra>();
    bgra->width = 2;
    bgra->height = 1;
    bgra->pixels = {1, 2, 3, 255, 4, 5, 6, 255};
    EXPECT_FALSE(mw_picture_layer_untaken(layer));
    mw_picture_layer_set_bgra(layer, bgra);
    ASSERT_TRUE(mw_picture_layer_copy_bgra(layer, &out));
    EXPECT_EQ(out.pixels, bgra->pixels);
    // The window still finds it new, and only its take makes it taken.
    EXPECT_TRUE(mw_picture_layer_untaken(layer));
    mw_picture_layer_content c;
    mw_picture_layer_take(layer, &c);
    EXPECT_TRUE(c.picture_changed);
    EXPECT_FALSE(mw_picture_layer_untaken(layer));
    mw_picture_layer_content_clear(&c);

    // A video picture is converted as the window converts it.
    mw_vframe *frame = mw_vframe_new(4, 2);
    ASSERT_NE(frame, nullptr);
    size_t y_pitch = 0, uv_pitch = 0;
    uint8_t *y = mw_vframe_plane(frame, 0, &y_pitch);
    uint8_t *uv = mw_vframe_plane(frame, 1, &uv_pitch);
    y[0] = 235;
    std::vector<uint8_t> want(4 * 2 * 4);
    mw_display_nv12_to_bgra(y, y_pitch, uv, uv_pitch, 4, 2, want.data());
    mw_picture_layer_set_picture(layer, frame);
    ASSERT_TRUE(mw_picture_layer_copy_bgra(layer, &out));
    EXPECT_EQ(out.width, 4u);
    EXPECT_EQ(out.height, 2u);
    EXPECT_EQ(out.pixels, want);
    mw_picture_layer_destroy(layer);
}

// A picture of lent rows (a pitch wider than the row): the copy and the layer's own copy for a
// leaving lender are packed, hold the same words, and let go of the lender's memory.
TEST(PictureCopy, LentRowsAreCopiedPackedAndLetGo) {
    mw_picture_layer *layer = mw_picture_layer_create(nullptr, nullptr);
    auto memory = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{
        1, 2, 3, 255, 4, 5, 6, 255, 99, 99, 99, 99, 7, 8, 9, 255, 10, 11, 12, 255, 99, 99, 99, 99});
    const std::vector<uint8_t> want = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
    auto lent = std::make_shared<mw_picture_bgra>();
    lent->width = 2;
    lent->height = 2;
    lent->lent = memory->data();
    lent->lent_pitch = 12;
    lent->keep = memory;
    EXPECT_TRUE(lent->whole());
    EXPECT_EQ(lent->pitch(), 12u);
    mw_picture_layer_set_bgra(layer, lent);
    lent.reset();
    mw_picture_bgra out;
    ASSERT_TRUE(mw_picture_layer_copy_bgra(layer, &out));
    EXPECT_EQ(out.lent, nullptr);
    EXPECT_EQ(out.keep, nullptr);
    EXPECT_EQ(out.pixels, want);

    ASSERT_TRUE(mw_picture_layer_own_lent(layer));
    EXPECT_EQ(memory.use_count(), 1); // the layer let go of the lender's memory
    EXPECT_FALSE(mw_picture_layer_own_lent(layer));
    mw_picture_layer_content c;
    mw_picture_layer_take(layer, &c);
    ASSERT_NE(c.bgra, nullptr);
    EXPECT_EQ(c.bgra->lent, nullptr);
    EXPECT_EQ(c.bgra->pixels, want);
    EXPECT_EQ(c.bgra->pitch(), 8u);
    mw_picture_layer_content_clear(&c);
    mw_picture_layer_destroy(layer);
}

} // namespace
