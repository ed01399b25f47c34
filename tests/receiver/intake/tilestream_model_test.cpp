// The reference model of the picture: colour conversions and the order of a packet's writes.
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/tilestream/picture.h"
#include "tests/support/tilestream/picture_model.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tilestream;

namespace {

std::vector<uint8_t> solid_bgra(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px;
    for (uint32_t i = 0; i < w * h; ++i)
        px.insert(px.end(), {b, g, r, 0xff});
    return px;
}

std::array<uint32_t, 3> codes(const PictureModel &m, uint32_t x, uint32_t y) {
    return m.frame_codes(x, y, 255);
}

} // namespace

TEST(TilestreamModel, ColourConversions) {
    // PQ: code 1023 (10,000 nits) clips to white, code 0 is black.
    EXPECT_DOUBLE_EQ(decode_pq_word(deep_word(1023, 1023, 1023)).r, 1.0);
    EXPECT_DOUBLE_EQ(decode_pq_word(0).g, 0.0);
    // 100 nits (SDR white) is PQ code ~520: close to 1.0 after the curve.
    EXPECT_NEAR(decode_pq_word(deep_word(520, 0, 0)).r, 1.0, 0.01);
    // Video-range black and white.
    EXPECT_NEAR(yuv_to_rgb(16, 128, 128).r, 0.0, 1e-9);
    EXPECT_NEAR(yuv_to_rgb(235, 128, 128).g, 1.0, 1e-9);
    // Warmth gains of exactly 1.0 keep a value bit for bit.
    EXPECT_EQ(warm_channel(0.123456789, 1.0), 0.123456789);
    EXPECT_LT(warm_channel(0.5, 0.8), 0.5);
    // Residual channels wrap: 200 + 100 gives 44; the fourth byte comes from the difference.
    EXPECT_EQ(residual_apply(bgra_word(0, 0, 200, 0x11), bgra_word(0, 0, 100, 0x22), 1),
              bgra_word(0, 0, 44, 0x22));
    EXPECT_EQ(residual_apply(deep_word(1000, 0, 5), deep_word(30, 1, 1023), 3), deep_word(6, 1, 4));
}

TEST(TilestreamModel, Nv12TileOfOneChroma) {
    // A 2 x 2 NV12 tile reads the same chroma pair for all nine neighbours.
    PacketBuilder b(8, 8, 8);
    std::vector<uint8_t> planes(8 * 8 * 3 / 2, 0);
    for (size_t i = 0; i < 64; ++i)
        planes[i] = 126;
    for (size_t i = 64; i < planes.size(); i += 2) {
        planes[i] = 90;
        planes[i + 1] = 170;
    }
    b.nv12(0, 0, planes);
    PictureModel m;
    m.apply(b.build());
    const Rgb expect = yuv_to_rgb(126, 90, 170);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            EXPECT_NEAR(m.colour(x, y).r, expect.r, 1e-12);
            EXPECT_NEAR(m.colour(x, y).b, expect.b, 1e-12);
            EXPECT_EQ(m.exact_format(x, y), 0u) << "NV12 holds no exact words";
        }
}

TEST(TilestreamModel, Nv12ChromaIsSitedAtTheBlockCentre) {
    // Two chroma columns: the pixels next to the boundary mix 3:1 toward their own column.
    PacketBuilder b(8, 8, 8);
    std::vector<uint8_t> planes(96, 128);
    for (size_t i = 0; i < 64; ++i)
        planes[i] = 128;
    for (uint32_t qy = 0; qy < 4; ++qy)
        for (uint32_t qx = 0; qx < 4; ++qx)
            planes[64 + qy * 8 + 2 * qx] = qx < 2 ? 100 : 200;
    b.nv12(0, 0, planes);
    PictureModel m;
    m.apply(b.build());
    const Rgb left = yuv_to_rgb(128, 100, 128);       // far from the boundary
    const Rgb near_left = yuv_to_rgb(128, 125, 128);  // pixel 3: 0.75 * 100 + 0.25 * 200
    const Rgb near_right = yuv_to_rgb(128, 175, 128); // pixel 4: 0.25 * 100 + 0.75 * 200
    EXPECT_NEAR(m.colour(0, 3).b, left.b, 1e-12);
    EXPECT_NEAR(m.colour(3, 3).b, near_left.b, 1e-12);
    EXPECT_NEAR(m.colour(4, 3).b, near_right.b, 1e-12);
}

TEST(TilestreamModel, CopiesReadThePictureFromBeforeThePacket) {
    PictureModel m;
    m.apply(PacketBuilder(16, 8, 8)
                .full_frame()
                .bgra(0, 0, solid_bgra(8, 8, 255, 0, 0))
                .bgra(1, 0, solid_bgra(8, 8, 0, 0, 255))
                .build());
    // Swap the two tiles with two copies; then a third copy of tile 0 is overridden by a later
    // one for the same tile.
    m.apply(PacketBuilder(16, 8, 8).copy(0, 0, 8, 0).copy(1, 0, -8, 0).build());
    EXPECT_EQ(codes(m, 0, 0), (std::array<uint32_t, 3>{0, 0, 255}));
    EXPECT_EQ(codes(m, 15, 7), (std::array<uint32_t, 3>{255, 0, 0}));
    m.apply(PacketBuilder(16, 8, 8).copy(1, 0, -8, 0).copy(1, 0, -4, 0).build());
    EXPECT_EQ(codes(m, 8, 0), (std::array<uint32_t, 3>{0, 0, 255})) << "source x 4..12 at row 0";
    EXPECT_EQ(codes(m, 12, 0), (std::array<uint32_t, 3>{255, 0, 0}));
}

TEST(TilestreamModel, LaterTileWinsAndPatchesComeLast) {
    PictureModel m;
    m.apply(PacketBuilder(8, 8, 8)
                .full_frame()
                .bgra(0, 0, solid_bgra(8, 8, 10, 10, 10))
                .bgra(0, 0, solid_bgra(8, 8, 20, 20, 20))
                .build());
    EXPECT_EQ(codes(m, 3, 3), (std::array<uint32_t, 3>{20, 20, 20}));
    m.apply(PacketBuilder(8, 8, 8)
                .patch(0, 0, 1, {0, 9}, {bgra_word(1, 2, 3), bgra_word(4, 5, 6)})
                .build());
    EXPECT_EQ(codes(m, 0, 0), (std::array<uint32_t, 3>{1, 2, 3}));
    EXPECT_EQ(codes(m, 1, 1), (std::array<uint32_t, 3>{4, 5, 6}));
    EXPECT_EQ(codes(m, 2, 1), (std::array<uint32_t, 3>{20, 20, 20}));
}

TEST(TilestreamModel, ResidualsAddToTheExactPictureBeforeThePacket) {
    PictureModel m;
    m.apply(PacketBuilder(16, 8, 8)
                .full_frame()
                .bgra(0, 0, solid_bgra(8, 8, 200, 10, 10))
                .bgra(1, 0, solid_bgra(8, 8, 0, 0, 0))
                .build());
    // Tile 1 = tile 0 + 100 in red, while tile 0 is overwritten in the same packet.
    m.apply(PacketBuilder(16, 8, 8)
                .bgra(0, 0, solid_bgra(8, 8, 1, 1, 1))
                .residual(1, 0, 1, -8, 0, std::vector<uint32_t>(64, bgra_word(100, 0, 0, 0xff)))
                .build());
    EXPECT_EQ(codes(m, 8, 0), (std::array<uint32_t, 3>{44, 10, 10}));
    EXPECT_EQ(m.exact_format(8, 0), 1u);
    EXPECT_EQ(codes(m, 0, 0), (std::array<uint32_t, 3>{1, 1, 1}));
}

TEST(TilestreamModel, KeptScreens) {
    PictureModel m;
    m.apply(PacketBuilder(8, 8, 8).full_frame().bgra(0, 0, solid_bgra(8, 8, 50, 60, 70)).build());
    m.apply(PacketBuilder(8, 8, 8).screen(1, 255).bgra(0, 0, solid_bgra(8, 8, 0, 0, 0)).build());
    EXPECT_TRUE(m.slot_kept(1));
    EXPECT_EQ(codes(m, 4, 4), (std::array<uint32_t, 3>{0, 0, 0}));
    // Back to slot 1, with a patch on top.
    m.apply(
        PacketBuilder(8, 8, 8).screen(255, 1).patch(0, 0, 1, {63}, {bgra_word(9, 9, 9)}).build());
    EXPECT_EQ(codes(m, 4, 4), (std::array<uint32_t, 3>{50, 60, 70}));
    EXPECT_EQ(codes(m, 7, 7), (std::array<uint32_t, 3>{9, 9, 9}));
    // A new frame size forgets the slots.
    m.apply(PacketBuilder(16, 8, 8).full_frame().build());
    EXPECT_FALSE(m.slot_kept(1));
}

TEST(TilestreamModel, BandsAddUpToTheWholeFrame) {
    const Picture pic = desktop_picture(128, 96, 3);
    PacketBuilder b(128, 96, 32);
    b.full_frame().sequence(5);
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t c = 0; c < 4; ++c)
            b.tile_from(pic, c, r, uint8_t(1 + (r + c) % 4), uint8_t(c & 1));
    PictureModel whole, banded;
    whole.apply(b.build());
    for (const Packet &p : b.build_bands(4))
        banded.apply(p);
    for (uint32_t y = 0; y < 96; ++y)
        for (uint32_t x = 0; x < 128; ++x) {
            ASSERT_EQ(whole.frame_codes(x, y, 1023), banded.frame_codes(x, y, 1023));
            ASSERT_EQ(whole.exact_word(x, y), banded.exact_word(x, y));
        }
    // A BGRA tile reproduces the picture exactly; its exact word keeps the fourth byte.
    EXPECT_EQ(whole.exact_word(0, 0), pic.at(0, 0));
}

TEST(TilestreamModel, OutputColourMultipliesTheGain) {
    PictureModel m;
    m.apply(
        PacketBuilder(8, 8, 8).full_frame().bgra(0, 0, solid_bgra(8, 8, 200, 100, 255)).build());
    OutputColour half;
    half.gain = [](uint32_t x, uint32_t) { return x < 4 ? Rgb{0.5, 1, 1} : Rgb{1, 1, 1}; };
    EXPECT_EQ(m.frame_codes(0, 0, 255, half), (std::array<uint32_t, 3>{100, 100, 255}));
    EXPECT_EQ(m.frame_codes(5, 0, 255, half), (std::array<uint32_t, 3>{200, 100, 255}));
    EXPECT_EQ(m.frame_codes(5, 0, 1023), (std::array<uint32_t, 3>{802, 401, 1023}));
}
