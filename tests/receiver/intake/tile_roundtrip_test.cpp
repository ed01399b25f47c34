// Packets from the builder come out of the parser as what the builder meant, for every tile
// form and codec, on small, edge-clipped and large frames.
#include "receiver/intake/tile_lz4.h"
#include "receiver/intake/tile_proto.h"
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/tilestream/picture.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace tilestream;

namespace {

// One size the suite runs at, in pixels. The same tile length is used as a step both across and
// down, so tiles are square except where the frame edge clips them.
struct FrameSize {
    uint32_t width, height, tile;
};

// Gives names such as "1920x1080_tile64". gtest accepts only letters, digits and underscores in a
// parameter name.
std::string name_of(const FrameSize &f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) + "_tile" +
           std::to_string(f.tile);
}

// The bytes a desc's tile stages to: stored tiles as they are, LZ4 tiles decoded as the
// staging step decodes them (liblz4).
std::vector<uint8_t> staged(const mw_tile_batch &b, uint32_t i) {
    const uint64_t raw = mw_tile_raw_size(b.descs[i].format, b.descs[i].w, b.descs[i].h);
    std::vector<uint8_t> out(raw);
    // A stored tile must carry exactly its raw size, with no padding counted in src_len.
    if (b.codec[i] == 0) {
        EXPECT_EQ(b.src_len[i], raw);
        std::memcpy(out.data(), b.src[i], raw);
        return out;
    }
    // The output capacity is the raw size, and liblz4 returns the bytes written or a negative
    // number on malformed input. Equality with raw therefore rules out both a short and a broken
    // block.
    const int n =
        LZ4_decompress_safe(reinterpret_cast<const char *>(b.src[i]),
                            reinterpret_cast<char *>(out.data()), int(b.src_len[i]), int(raw));
    EXPECT_EQ(n, int(raw));
    return out;
}

// Checks a parsed batch against the entries the builder wrote (none duplicated per cell).
void expect_matches(const Packet &pk, const mw_tile_batch &b) {
    const Geometry &g = pk.geometry;
    EXPECT_EQ(b.width, g.width);
    EXPECT_EQ(b.height, g.height);
    EXPECT_EQ(b.tile, g.tile);
    EXPECT_EQ(b.flags, pk.flags);
    EXPECT_EQ(b.sequence, pk.sequence);
    EXPECT_EQ(b.capture_ns, pk.capture_ns);
    // The batch keeps copies, patches and pixel tiles in separate arrays, each in the order of the
    // entries. Each array gets its own cursor here, and the cursors must end on the batch's
    // counts, so a surplus element fails as surely as a lost one.
    uint32_t desc = 0, copy = 0, patch = 0, residuals = 0;
    uint64_t offset = 0;
    uint32_t bgra = 0, nv12 = 0, deep = 0;
    for (const Entry &e : pk.entries) {
        const Rect r = g.tile_rect(e.column, e.row);
        // A copy carries no pixels, so it takes no desc and leaves the staging offset where it
        // was.
        if (e.format == 5) {
            // A failed ASSERT leaves only this helper, before the index is used; roundtrip still
            // goes on to free the batch.
            ASSERT_LT(copy, b.copy_count);
            const mw_tile_copy &c = b.copies[copy++];
            EXPECT_EQ(c.x, r.x);
            EXPECT_EQ(c.y, r.y);
            EXPECT_EQ(c.w, r.w);
            EXPECT_EQ(c.h, r.h);
            EXPECT_EQ(c.dx, e.dx);
            EXPECT_EQ(c.dy, e.dy);
            continue;
        }
        if (e.format == 7) {
            EXPECT_EQ(b.has_screen, 1);
            EXPECT_EQ(b.screen_save, e.save);
            EXPECT_EQ(b.screen_restore, e.restore);
            continue;
        }
        if (e.format == 8) {
            ASSERT_LT(patch, b.patch_count);
            const mw_tile_patch &p = b.patches[patch++];
            EXPECT_EQ(p.x, r.x);
            EXPECT_EQ(p.y, r.y);
            EXPECT_EQ(p.format, e.base);
            ASSERT_EQ(p.count, e.indices.size());
            // Indices run row by row through the clipped tile, and a pixel's position is packed as
            // y in the high half and x in the low half. In an 8-wide tile at (8, 0), index 9 is
            // row 1, column 1, so the word is 1 << 16 | 9. All patches share the two pixel arrays,
            // each starting at its own first.
            for (uint32_t k = 0; k < p.count; ++k) {
                EXPECT_EQ(b.patch_px[p.first + k],
                          ((r.y + e.indices[k] / r.w) << 16) | (r.x + e.indices[k] % r.w));
                EXPECT_EQ(b.patch_words[p.first + k], e.words[k]);
            }
            continue;
        }
        ASSERT_LT(desc, b.count);
        const mw_tile_desc &d = b.descs[desc];
        EXPECT_EQ(d.x, r.x);
        EXPECT_EQ(d.y, r.y);
        EXPECT_EQ(d.w, r.w);
        EXPECT_EQ(d.h, r.h);
        EXPECT_EQ(d.offset, offset);
        EXPECT_EQ(d.offset % 4, 0u);
        // A residual tile is described by the format of the words it adds to, so it is sized and
        // staged like an ordinary tile of that format.
        const uint32_t format = e.format == 6 ? e.base : e.format;
        EXPECT_EQ(d.format, format);
        // Each tile starts on a 4-byte boundary, so its size is rounded up: 6 raw bytes take (6 +
        // 3) / 4 * 4 = 8. The sum has to equal decoded_bytes, which thus includes the padding.
        offset += (mw_tile_raw_size(format, r.w, r.h) + 3) / 4 * 4;
        (format == 1 ? bgra : format == 2 ? nv12 : deep)++;
        // Residuals reach the batch already decoded: the codec reads 0 even for an LZ4 entry, and
        // an owned buffer exists exactly when there was something to decompress.
        if (e.format == 6) {
            residuals++;
            EXPECT_EQ(b.residuals[desc].base, e.base);
            EXPECT_EQ(b.residuals[desc].dx, e.dx);
            EXPECT_EQ(b.residuals[desc].dy, e.dy);
            EXPECT_EQ(b.codec[desc], 0);
            EXPECT_EQ(staged(b, desc), words_le(e.words));
            EXPECT_EQ(b.owned[desc] != nullptr, e.codec == 1);
        } else {
            // The residuals array runs parallel to descs, and base 0 marks a tile that is not a
            // residual.
            EXPECT_EQ(b.residuals[desc].base, 0u);
            EXPECT_EQ(b.codec[desc], e.codec);
            EXPECT_EQ(staged(b, desc), e.body);
        }
        desc++;
    }
    EXPECT_EQ(desc, b.count);
    EXPECT_EQ(copy, b.copy_count);
    EXPECT_EQ(patch, b.patch_count);
    EXPECT_EQ(residuals, b.residual_count);
    EXPECT_EQ(offset, b.decoded_bytes);
    EXPECT_EQ(bgra, b.bgra);
    EXPECT_EQ(nv12, b.nv12);
    EXPECT_EQ(deep, b.deep);
}

void roundtrip(const Packet &pk) {
    mw_tile_batch b{};
    const char *why = mw_tile_parse(pk.bytes.data(), pk.bytes.size(), &b);
    // The parser returns null on success and a reason otherwise; mapping null to "ok" makes a
    // failure print that reason.
    ASSERT_EQ(why ? std::string(why) : "ok", "ok");
    expect_matches(pk, b);
    mw_tile_batch_free(&b);
}

class TileRoundTrip : public ::testing::TestWithParam<FrameSize> {};

} // namespace

// Whole frames in each pixel format, stored and LZ4 tiles alternating.
TEST_P(TileRoundTrip, FullFramesOfEveryPixelFormat) {
    const FrameSize f = GetParam();
    const Picture pic = desktop_picture(f.width, f.height, 7);
    const Picture deep_pic = noise_picture(f.width, f.height, 8, 10);
    for (uint8_t format = 1; format <= 4; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        PacketBuilder b(f.width, f.height, f.tile);
        // The sequence and time differ for each format, and the time needs more than 32 bits, so a
        // truncated field would show up in expect_matches.
        b.full_frame().sequence(format).capture_ns(1'700'000'000'000'000'000ull + format);
        const Geometry &g = b.geometry();
        for (uint32_t r = 0; r < g.rows(); ++r)
            for (uint32_t c = 0; c < g.columns(); ++c)
                b.tile_from(format >= 3 ? deep_pic : pic, c, r, format, uint8_t((r + c) & 1));
        roundtrip(std::move(b).build());
    }
}

// Copies, residuals, patches and a screen entry, in both codecs, in one band.
TEST_P(TileRoundTrip, EntriesAgainstThePicture) {
    const FrameSize f = GetParam();
    PacketBuilder b(f.width, f.height, f.tile);
    const Geometry &g = b.geometry();
    // The fixed seed gives the same words on every run.
    std::mt19937 rng(11);
    b.screen(1, 255);
    const uint32_t cols = g.columns(), rows = g.rows();
    // The last column and row hold the clipped tiles when the frame is not a multiple.
    const uint32_t lc = cols - 1, lr = rows - 1;
    b.copy(lc, lr, -int32_t(g.tile), 0);
    if (rows > 1) b.copy(0, 1, 0, -int32_t(g.tile));
    auto words = [&](uint32_t c, uint32_t r, uint32_t mask) {
        const Rect t = g.tile_rect(c, r);
        std::vector<uint32_t> w(size_t(t.w) * t.h);
        for (auto &x : w)
            x = rng() & mask;
        return w;
    };
    // Base 1 uses all 32 bits of a word. Base 3 has three 10-bit channels, so its mask keeps the
    // low 30 bits.
    b.residual(lc, 0, 1, -int32_t(g.tile), 0, words(lc, 0, 0xFFFFFFFFu), 1);
    if (rows > 2) b.residual(lc, 2, 3, 0, -int32_t(g.tile), words(lc, 2, 0x3FFFFFFFu), 0);
    auto patch = [&](uint32_t c, uint32_t r, uint8_t base, uint8_t codec) {
        const Rect t = g.tile_rect(c, r);
        std::vector<uint16_t> idx;
        std::vector<uint32_t> w;
        // Takes every third pixel up to a quarter of the tile: an 8 x 8 tile gives 16 indices, 0
        // to 45.
        for (uint32_t i = 0; i < t.w * t.h && idx.size() < t.w * t.h / 4; i += 3) {
            idx.push_back(uint16_t(i));
            w.push_back(rng() & (base == 1 ? 0xFFFFFFFFu : 0x3FFFFFFFu));
        }
        b.patch(c, r, base, idx, w, codec);
    };
    // Patch indices are 16 bits wide, and a 256 x 256 tile has a last index of 65535, the largest
    // that fits.
    if (f.tile <= 256) {
        patch(0, lr, 1, 1);
        if (cols > 2) patch(1, lr, 3, 0);
    }
    b.tile_from(desktop_picture(f.width, f.height, 3), 0, 0, 1, 1);
    roundtrip(b.build());
}

TEST_P(TileRoundTrip, BandsOfOneFrame) {
    const FrameSize f = GetParam();
    PacketBuilder b(f.width, f.height, f.tile);
    b.full_frame().sequence(42).all_tiles_from(desktop_picture(f.width, f.height, 5), 1, 1);
    const std::vector<Packet> bands = b.build_bands(3);
    ASSERT_FALSE(bands.empty());
    for (size_t i = 0; i < bands.size(); ++i) {
        SCOPED_TRACE("band " + std::to_string(i));
        // Only the last band may say that no more follow. Each band is then parsed as a packet of
        // its own, with its offsets counted from 0 again.
        EXPECT_EQ(bands[i].more_bands(), i + 1 < bands.size());
        EXPECT_TRUE(bands[i].full_frame());
        roundtrip(bands[i]);
    }
}

// 16 x 16 divides evenly into 2 x 2 tiles. 1080 / 64 leaves a 17th row 56 pixels high, and 2880 /
// 128 a 23rd row 64 high, which brings in the clipped tiles.
INSTANTIATE_TEST_SUITE_P(Sizes, TileRoundTrip,
                         ::testing::Values(FrameSize{16, 16, 8}, FrameSize{1920, 1080, 64},
                                           FrameSize{5120, 2880, 128}),
                         [](const auto &info) { return name_of(info.param); });
