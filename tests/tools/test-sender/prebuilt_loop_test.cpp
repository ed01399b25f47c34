// The test sender's prebuilt loop, read back through the receiver's own tile parser: a whole
// frame first, then the stitched packets around the loop's end more than once; after each one
// the picture the tiles build must be that frame of the moving desktop with the stamp it was
// sent with.
#include "receiver/intake/tile_proto.h"
#include "tools/test-sender/prebuilt_loop.h"

#include <gtest/gtest.h>

#include <lz4.h>

#include <cstring>

namespace {

struct LoopCase {
    const char *name;
    uint32_t width, height, frames;
    bool every_tile;
};

class PrebuiltLoopTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(PrebuiltLoopTest, EachPacketBuildsItsFrameWithItsStamp) {
    const LoopCase c = GetParam();
    constexpr uint32_t kFps = 30;
    sender_loop::PrebuiltLoop loop({c.width, c.height, 64, c.frames, kFps, c.every_tile});
    // Flipped frames alternate across the loop's end only with an even count.
    EXPECT_EQ(loop.frames(), c.every_tile ? (c.frames + 1) / 2 * 2 : c.frames);
    const tilestream::Picture base = tilestream::desktop_picture(c.width, c.height, 7);
    const uint32_t all = mw_tile_columns(c.width, 64) * mw_tile_rows(c.height, 64);
    tilestream::Picture shown(c.width, c.height), want;
    for (uint32_t n = 0; n < 2 * loop.frames() + 3; n++) {
        const uint64_t stamp = 1700000000000ull + n * 33;
        const bool whole = n == 0 || n == loop.frames() + 1; // as after a refresh request
        const std::vector<uint8_t> bytes = loop.packet(n, n + 1, stamp, whole);
        mw_tile_batch batch{};
        ASSERT_EQ(mw_tile_parse(bytes.data(), bytes.size(), &batch), nullptr) << "packet " << n;
        EXPECT_EQ(batch.sequence, n + 1);
        EXPECT_EQ(batch.capture_ns, stamp * 1000000ull);
        EXPECT_EQ(batch.flags & MW_TILE_FLAG_FULL, whole ? MW_TILE_FLAG_FULL : 0);
        if (whole || c.every_tile) {
            EXPECT_EQ(batch.count, all) << "packet " << n;
        } else if (c.width >= 1280) {
            // The moving window and the stamp cells that changed: about a tenth of the tiles
            // (on a small picture the window alone is a larger share).
            EXPECT_LT(batch.count * 6, all) << "packet " << n;
        } else {
            EXPECT_LT(batch.count, all) << "packet " << n;
        }
        for (uint32_t k = 0; k < batch.count; k++) {
            const mw_tile_desc &d = batch.descs[k];
            ASSERT_EQ(d.format, 1u);
            std::vector<uint8_t> px(size_t(d.w) * d.h * 4);
            if (batch.codec[k] == MW_TILE_CODEC_LZ4) {
                ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char *>(batch.src[k]),
                                              reinterpret_cast<char *>(px.data()),
                                              int(batch.src_len[k]), int(px.size())),
                          int(px.size()));
            } else {
                memcpy(px.data(), batch.src[k], px.size());
            }
            for (uint32_t y = 0; y < d.h; y++)
                memcpy(&shown.words[size_t(d.y + y) * c.width + d.x], &px[size_t(y) * d.w * 4],
                       size_t(d.w) * 4);
        }
        mw_tile_batch_free(&batch);
        const uint32_t i = n % loop.frames();
        sender_loop::draw_frame(want, base, uint64_t(i) * 1000 / kFps, i, c.every_tile);
        tilestream::paint_stamp_bgra(want, stamp, true);
        ASSERT_EQ(shown.words, want.words) << "packet " << n << " (frame " << i << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, PrebuiltLoopTest,
    ::testing::Values(LoopCase{"MovingWindow", 1280, 720, 5, false},
                      LoopCase{"EveryTileOddCount", 320, 200, 3, true},
                      // Sides that are no multiple of the tile, the stamp bars in cut tiles.
                      LoopCase{"CutTiles", 330, 250, 4, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
