/*
 * Checks how a millisecond time is carried inside a picture as a row of 64 black or white cells
 * and read back. The first tests work on the bare bits, the wrap-around arithmetic and the cell
 * positions. The later ones paint a stamp into a luma plane and read it directly, after an encode
 * and decode, or out of a batch of tiles. Readers return 0 with the value written, or -1 when no
 * valid stamp is found.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/video/video_frame.h"
#include "receiver/intake/latency_stamp.h"
#include "receiver/intake/tile_proto.h"
#include "tests/receiver/intake/video/decoder_harness.h"
#include "tests/support/videostream/videostream.h"

namespace {

// Stamps count modulo this period, so a raw stamp needs a nearby reference time to become an
// absolute one.
constexpr uint64_t H = MW_LATENCY_STAMP_PERIOD;

// Lays out 4 start cells, 44 value bits and 16 check bits, 64 in all, highest bit first. The check
// is passed in rather than computed, so that a test can supply a wrong one.
void cells_of(uint64_t v, uint32_t check, uint8_t cells[64]) {
    const uint8_t start[4] = {1, 0, 1, 0};
    for (int i = 0; i < 4; ++i)
        cells[i] = start[i];
    for (int i = 0; i < 44; ++i)
        cells[4 + i] = uint8_t((v >> (43 - i)) & 1);
    for (int i = 0; i < 16; ++i)
        cells[48 + i] = uint8_t((check >> (15 - i)) & 1);
}

TEST(LatencyStamp, DecodeBits) {
    uint8_t cells[64];
    // Starts non-zero, so the expected 0 has to be written by the decoder.
    uint64_t out = 1;
    cells_of(0, 0xA5A5, cells);
    EXPECT_EQ(mw_latency_decode_bits(cells, &out), 0);
    EXPECT_EQ(out, 0u);
    // A check that is off by a single bit, 0xA5A4 for 0xA5A5, is enough to refuse the cells.
    for (uint32_t c : {0xA5A4u, 0x0000u, 0xFFFFu}) {
        cells_of(0, c, cells);
        EXPECT_EQ(mw_latency_decode_bits(cells, &out), -1) << c;
    }
    const uint64_t v = 0xABCDE123456ull;
    // The check is 0xA5A5 XORed with the value's low 16, middle 16 and top 12 bits. Here that is
    // 0xA5A5 ^ 0x3456 ^ 0xDE12 ^ 0x0ABC = 0x455D.
    const uint32_t check =
        0xA5A5u ^ uint32_t(v & 0xffff) ^ uint32_t((v >> 16) & 0xffff) ^ uint32_t((v >> 32) & 0xfff);
    cells_of(v, check, cells);
    EXPECT_EQ(mw_latency_decode_bits(cells, &out), 0);
    EXPECT_EQ(out, v);
    // Value and check still agree, so the start pattern alone causes the refusal.
    cells[3] = 1; // start pattern 1, 0, 1, 1
    EXPECT_EQ(mw_latency_decode_bits(cells, &out), -1);
}

TEST(LatencyStamp, Unwrap) {
    // The result is the time congruent to the stamp that lies nearest the reference. H - 3 stays
    // in the first period although the reference has passed H, and below, stamp 2 seen from H - 3
    // becomes H + 2.
    EXPECT_EQ(mw_latency_unwrap_ms(H - 3, int64_t(H + 5)), int64_t(H - 3));
    EXPECT_EQ(mw_latency_unwrap_ms(2, int64_t(H - 3)), int64_t(H + 2));
    EXPECT_EQ(mw_latency_unwrap_ms(1000, 5000), 1000);
    EXPECT_EQ(mw_latency_unwrap_ms(1000, int64_t(3 * H + 990)), int64_t(3 * H + 1000));
}

TEST(LatencyStamp, StampsDifferAndPixelBytes) {
    EXPECT_EQ(mw_latency_stamps_differ(5, 6), 1);
    EXPECT_EQ(mw_latency_stamps_differ(5, 5), 0);
    // A stamp of 0 on either side gives -1, neither equal nor different.
    EXPECT_EQ(mw_latency_stamps_differ(0, 5), -1);
    EXPECT_EQ(mw_latency_stamps_differ(5, 0), -1);
    // Format 2 takes 12 bits a pixel, 64 * 64 * 3 / 2 = 6144; format 1 takes four bytes, 64 * 64 *
    // 4 = 16384.
    EXPECT_EQ(mw_tile_pixel_bytes(2, 64, 64), 6144u);
    EXPECT_EQ(mw_tile_pixel_bytes(1, 64, 64), 16384u);
}

TEST(LatencyStamp, Geometry) {
    // A cell is width / 128 wide, 15 pixels here, so the centres are 7, 22, 37 and so on. The
    // bottom row mirrors the top one: 1080 - 1 - 7 = 1072.
    EXPECT_EQ(mw_latency_cell_x(1920, 0), 7u);
    EXPECT_EQ(mw_latency_cell_x(1920, 1), 22u);
    EXPECT_EQ(mw_latency_cell_x(1920, 2), 37u);
    EXPECT_EQ(mw_latency_top_y(1920), 7u);
    EXPECT_EQ(mw_latency_bottom_y(1920, 1080), 1072);
    EXPECT_EQ(mw_latency_bottom_y(1920, 59), -1);
}

TEST(LatencyStamp, RefusesSmallPlanes) {
    std::vector<uint8_t> plane(200 * 20, 255);
    uint64_t out;
    // In turn: too narrow, too few rows, a stride smaller than the width, and no plane.
    EXPECT_EQ(mw_latency_read_stamp(plane.data(), 127, 127, 20, &out), -1);
    EXPECT_EQ(mw_latency_read_stamp(plane.data(), 200, 200, 7, &out), -1);
    EXPECT_EQ(mw_latency_read_stamp(plane.data(), 199, 200, 20, &out), -1);
    EXPECT_EQ(mw_latency_read_stamp(nullptr, 200, 200, 20, &out), -1);
}

// The box average: a single wrong pixel at the edge of each cell's box does not flip it, a
// wrong pixel just outside the box is not seen.
TEST(LatencyStamp, BoxSizesFollowTheWidth) {
    // r is the half size of the averaged box, giving boxes of 3, 7 and 15 pixels a side.
    for (auto [width, r] : {std::pair<uint32_t, int>{1000, 1}, {1920, 3}, {3840, 7}}) {
        const uint32_t height = 64;
        std::vector<uint8_t> plane(size_t(width) * height, 16);
        const uint64_t v = 0x123456789ABull;
        mwtest::paint_stamp(plane.data(), width, width, height, v);
        uint64_t out = 0;
        ASSERT_EQ(mw_latency_read_stamp(plane.data(), width, width, height, &out), 0) << width;
        EXPECT_EQ(out, v);
        // Darken everything outside each cell's box: the reading does not change.
        const int64_t cy = width / 256;
        // Only pixels within r of a cell's centre are copied over the black plane. A reader
        // averaging over a wider box would pull white cells towards black.
        std::vector<uint8_t> boxed(plane.size(), 0);
        for (int i = 0; i < 64; ++i) {
            const int64_t cx = mw_latency_cell_x(width, i);
            for (int64_t y = cy - r; y <= cy + r; ++y)
                for (int64_t x = cx - r; x <= cx + r; ++x)
                    boxed[size_t(y) * width + size_t(x)] = plane[size_t(y) * width + size_t(x)];
        }
        ASSERT_EQ(mw_latency_read_stamp(boxed.data(), width, width, height, &out), 0) << width;
        EXPECT_EQ(out, v);
    }
}

// A painted code survives libx264 at qp 30 and the decoder.
TEST(LatencyStamp, ReadsAfterEncodeAndDecode) {
    for (uint32_t width : {1920u, 3840u}) {
        const uint32_t height = width == 1920 ? 1080 : 2160;
        auto pic = mwtest::flat_picture(width, height, 90, 128, 128);
        // Adding the width gives each round its own value.
        const uint64_t v = 0x0F0F0F0F0F0ull + width;
        mwtest::paint_stamp(pic.y.data(), width, width, height, v);
        mwtest::EncodeOptions o;
        o.qp = 30;
        const auto s = mwtest::encode({pic}, o);
        mwtest::CollectingDecoder dec;
        ASSERT_EQ(mw_vtd_session_create(dec.ctx, s.params.data(), s.params.size()), 0);
        ASSERT_EQ(mw_vtd_decode(dec.ctx, s.frames[0].data(), s.frames[0].size()), 0);
        // The pictures are read below without the harness's lock, so decoding has to be finished
        // first.
        ASSERT_EQ(mw_vtd_wait_frames(dec.ctx), 0);
        ASSERT_EQ(dec.count(), 1u);
        size_t stride = 0;
        const uint8_t *y = mw_vframe_plane(dec.pictures[0], 0, &stride);
        uint64_t out = 0;
        ASSERT_EQ(mw_latency_read_stamp(y, stride, width, height, &out), 0) << width;
        EXPECT_EQ(out, v);
    }
}

// The tile path reads one pixel a cell from the batch's decoded tiles, at the top and the
// bottom, whatever the tile format; a row the batch does not cover whole is not read.
TEST(LatencyStamp, TileRowsFromTheBatchTiles) {
    // At width 256 a cell is 2 pixels wide, so the 64 cells span 128 pixels, exactly the first two
    // of the four tiles.
    constexpr uint32_t W = 256, H = 64, T = 64;
    const uint64_t value = 0x123456789ABull;
    std::vector<uint8_t> luma(size_t(W) * H, 16);
    mwtest::paint_stamp(luma.data(), W, W, H, value, true);
    struct Case {
        const char *what;
        uint32_t format;
        uint32_t tiles; // the first tiles of the row, from the left
        size_t cut;     // bytes taken off the staging's end
        int top, bottom;
    };
    const Case cases[] = {
        {"BGRA", 1, 4, 0, 0, 0},
        {"NV12", 2, 4, 0, 0, 0},
        {"10-bit", 3, 4, 0, 0, 0},
        {"the cells' second tile missing", 1, 1, 0, -1, -1},
        {"the cells' tile cut short", 1, 2, 1, -1, -1},
    };
    for (const Case &c : cases) {
        std::vector<mw_tile_desc> descs;
        std::vector<uint8_t> staging;
        for (uint32_t t = 0; t < c.tiles; ++t) {
            mw_tile_desc d{t * T, 0, T, H, c.format, uint32_t(staging.size())};
            const uint64_t bytes = mw_tile_pixel_bytes(c.format, T, H);
            staging.resize(staging.size() + bytes, 128);
            // Taken after the resize, which may move the buffer. The fill value 128 is also
            // neutral chroma for the NV12 case.
            uint8_t *px = staging.data() + d.offset;
            for (uint32_t y = 0; y < H; ++y)
                for (uint32_t x = 0; x < T; ++x) {
                    const uint8_t l = luma[size_t(y) * W + t * T + x];
                    if (c.format == 2) {
                        px[y * T + x] = l;
                    } else if (c.format == 1) {
                        px[(y * T + x) * 4 + 0] = px[(y * T + x) * 4 + 1] = l;
                        px[(y * T + x) * 4 + 2] = l;
                        px[(y * T + x) * 4 + 3] = 255;
                    } else {
                        // Only this byte follows the luma, split at 128; the other three keep the
                        // fill value.
                        px[(y * T + x) * 4 + 2] = l > 128 ? 0x3F : 0x00;
                    }
                }
            descs.push_back(d);
        }
        // One missing byte at the end of the last tile refuses the top row too, although that
        // row's pixels are still present.
        staging.resize(staging.size() - c.cut);
        for (bool bottom : {false, true}) {
            uint64_t got = 0;
            const int rc =
                mw_latency_read_tile_row(descs.data(), uint32_t(descs.size()), staging.data(),
                                         staging.size(), W, H, bottom, &got);
            EXPECT_EQ(rc, bottom ? c.bottom : c.top) << c.what << (bottom ? " bottom" : " top");
            if (rc == 0) {
                EXPECT_EQ(got, value) << c.what;
            }
        }
    }
}

} // namespace
