/*
 * Checks the tile packet parser, which turns one payload of a header and entries into a batch or
 * names the reason for refusing it. PacketBuilder makes well-formed packets, and raw_entry,
 * entry_count and trailing bend them where a test needs a broken one. Parsed runs the parser,
 * keeps the payload next to the batch and frees the batch at the end. The first tests go through
 * the refusals one at a time; the later ones check limits, which entry wins when several name one
 * cell, and the counts and offsets of accepted batches.
 */
#include "receiver/intake/tile_lz4.h"
#include "receiver/intake/tile_proto.h"
#include "tests/support/tilestream/packet_builder.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <string>
#include <vector>

using tilestream::Packet;
using tilestream::PacketBuilder;

namespace {

// A parsed batch that is released when the test ends.
struct Parsed {
    // Do not copy a Parsed: both destructors would free the same arrays.
    mw_tile_batch batch{};
    const char *why = nullptr;
    std::vector<uint8_t> bytes; // the payload outlives the batch
    explicit Parsed(std::vector<uint8_t> b) : bytes(std::move(b)) {
        // A null result means the packet was accepted; reason() turns that into "ok" so that tests
        // compare strings either way.
        why = mw_tile_parse(bytes.data(), bytes.size(), &batch);
    }
    ~Parsed() { mw_tile_batch_free(&batch); }
    std::string reason() const { return why ? why : "ok"; }
};

// Counts, indices and moves travel with the high byte first, while the pixel words made by le32
// have the low byte first.
std::vector<uint8_t> be16(uint32_t v) {
    return {uint8_t(v >> 8), uint8_t(v)};
}
std::vector<uint8_t> le32(uint32_t w) {
    return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
}
std::vector<uint8_t> zeros(size_t n) {
    return std::vector<uint8_t>(n, 0);
}

// 16 x 16 frame of 8-pixel tiles: 2 x 2 cells of 64 pixels.
PacketBuilder small() {
    // These four cells set the header's limit on entries to 2 x 4 + 1 = 9, and a tile of 4-byte
    // pixels to 8 x 8 x 4 = 256 bytes. Many cases below sit just beside these two numbers.
    return PacketBuilder(16, 16, 8);
}

// Layout: base format, a reserved byte, a 16-bit pixel count, then all indices, then all words.
// The count n is given apart from idx and words, so a test can announce a number that does not
// match them. Two pixels take 4 + 2 x 2 + 2 x 4 = 16 bytes.
std::vector<uint8_t> patch_bytes(uint8_t base, uint8_t reserved, uint16_t n,
                                 std::vector<uint16_t> idx, std::vector<uint32_t> words) {
    std::vector<uint8_t> out = {base, reserved};
    auto nn = be16(n);
    out.insert(out.end(), nn.begin(), nn.end());
    for (auto i : idx) {
        auto b = be16(i);
        out.insert(out.end(), b.begin(), b.end());
    }
    for (auto w : words) {
        auto b = le32(w);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Layout: base format, three reserved bytes, the move as two 16-bit numbers, then one word per
// pixel. The reserved bytes are a parameter so that a case can set one of them. A negative move
// goes out in two's complement, -1 as FF FF. A full 8 x 8 tile takes 8 + 64 x 4 = 264 bytes.
std::vector<uint8_t> residual_bytes(uint8_t base, std::vector<uint8_t> reserved, int16_t dx,
                                    int16_t dy, size_t words, uint32_t word = 0) {
    std::vector<uint8_t> out = {base};
    out.insert(out.end(), reserved.begin(), reserved.end());
    auto a = be16(uint16_t(dx)), b = be16(uint16_t(dy));
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    for (size_t i = 0; i < words; ++i) {
        auto w = le32(word);
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

struct ReasonCase {
    const char *name;
    std::vector<uint8_t> payload;
    const char *reason;
};

// To add a case, keep everything else in the packet valid. The parser reports the first fault it
// meets, so a second one could hide the reason the case is meant to reach.
std::vector<ReasonCase> reason_cases() {
    std::vector<ReasonCase> c;
    auto add = [&](const char *name, std::vector<uint8_t> bytes, const char *why) {
        c.push_back({name, std::move(bytes), why});
    };
    const std::vector<uint8_t> header = small().build().bytes;
    add("empty", {}, "short header");
    // The bare header is 28 bytes; one byte less is already refused.
    add("27 bytes", std::vector<uint8_t>(header.begin(), header.end() - 1), "short header");
    add("version 2", small().version(2).build().bytes, "unsupported version");
    add("tile 6", PacketBuilder(16, 16, 6).build().bytes, "bad geometry");
    // entry_count changes only the number in the header. 10 is over the limit of 9 and is refused
    // as such, while the 1 in the next case is within it and fails for want of bytes.
    add("count over 2 x cells + 1", small().entry_count(10).build().bytes, "too many tiles");
    add("count 1, no entry", small().entry_count(1).build().bytes, "truncated entries");
    // The first entry is a complete, valid copy. The 6 zero bytes after it are too few for the
    // second entry's head.
    add("second head cut short",
        small().entry_count(2).copy(1, 0, -8, 0).trailing(zeros(6)).build().bytes,
        "truncated entry");
    // The arguments of raw_entry are column, row, format, codec, announced length and payload.
    // Length and payload are separate so that they can disagree. Columns here are 0 and 1, so 2 is
    // the first one outside.
    add("column past the grid", small().raw_entry(2, 0, 1, 0, 0, {}).build().bytes,
        "tile outside frame");
    add("format 9", small().raw_entry(0, 0, 9, 0, 0, {}).build().bytes, "bad format");
    add("copy with LZ4", small().raw_entry(0, 0, 5, 1, 4, zeros(4)).build().bytes,
        "bad copy entry");
    // Four bytes are announced, which is right for a copy, but none follow.
    add("copy cut off", small().raw_entry(0, 0, 5, 0, 4, {}).build().bytes, "entry past end");
    add("copy by (0, 0)", small().raw_entry(0, 0, 5, 0, 4, zeros(4)).build().bytes,
        "copy without a move");
    // The source is the tile's own position plus the move: column 1 starts at x = 8, so the source
    // would cover 9 to 16, and the last column of the frame is 15.
    add("copy one pixel past the right edge", small().copy(1, 0, 1, 0).build().bytes,
        "copy source outside frame");
    add("screen entry at column 1",
        small().raw_entry(1, 0, 7, 0, 4, {255, 255, 0, 0}).build().bytes, "bad screen entry");
    add("screen slot 3", small().screen(3, 255).build().bytes, "bad screen slots");
    add("screen in a full frame", small().full_frame().screen(0, 255).build().bytes,
        "screen with a full frame");
    // 0 is stored data and 1 is LZ4; 2 is the first codec without a meaning.
    add("codec 2", small().raw_entry(0, 0, 1, 2, 0, {}).build().bytes, "bad codec");
    add("patch in a full frame", small().full_frame().raw_entry(0, 0, 8, 0, 0, {}).build().bytes,
        "patch in a full frame");
    // The token 0xF0 says the literal length goes on in the next byte, and the block ends there.
    add("patch LZ4 cut inside a length", small().raw_entry(0, 0, 8, 1, 1, {0xF0}).build().bytes,
        "bad patch LZ4");
    add("patch of one pixel, one byte short",
        small().raw_entry(0, 0, 8, 0, 5, {1, 0, 0, 1, 0}).build().bytes, "patch size mismatch");
    add("residual LZ4 of nothing", small().raw_entry(0, 0, 6, 1, 1, {0xF0}).build().bytes,
        "bad residual LZ4");
    add("residual without words", small().raw_entry(0, 0, 6, 0, 0, {}).build().bytes,
        "residual size mismatch");
    {
        // The move of 8 puts the reference on the tile to the right, inside the frame, and 64
        // words fill the tile. That way only the base format is wrong. The next cases reuse r and
        // change one thing each.
        auto r = residual_bytes(2, {0, 0, 0}, 8, 0, 64);
        add("residual base 2", small().raw_entry(0, 0, 6, 0, uint32_t(r.size()), r).build().bytes,
            "bad residual base format");
        r = residual_bytes(1, {0, 1, 0}, 8, 0, 64);
        add("residual reserved byte set",
            small().raw_entry(0, 0, 6, 0, uint32_t(r.size()), r).build().bytes,
            "residual reserved bytes");
        // The tile lies at x = 0, so a move of -1 puts the reference one pixel outside.
        r = residual_bytes(1, {0, 0, 0}, -1, 0, 64);
        add("residual reference left of the frame",
            small().raw_entry(0, 0, 6, 0, uint32_t(r.size()), r).build().bytes,
            "residual source outside frame");
        r = residual_bytes(3, {0, 0, 0}, 8, 0, 64, 0x80000000u);
        add("residual base 3 with bit 31",
            small().raw_entry(0, 0, 6, 0, uint32_t(r.size()), r).build().bytes,
            "residual pad bits");
    }
    // A stored 8 x 8 tile needs exactly 256 bytes.
    add("stored BGRA one byte short", small().raw_entry(0, 0, 1, 0, 255, zeros(255)).build().bytes,
        "raw size mismatch");
    add("LZ4 tile of length 0", small().raw_entry(0, 0, 1, 1, 0, {}).build().bytes, "empty entry");
    add("29 bytes, no entries", small().trailing({0}).build().bytes, "trailing bytes");
    {
        // Nine entries are just within the header's limit, so this packet is read through and
        // refused only at the end, unlike the case above that announced 10.
        PacketBuilder b = small();
        for (int i = 0; i < 9; ++i)
            b.copy(1, 0, -8, 0);
        add("2 x cells + 1 copies", b.build().bytes, "too many tiles");
    }
    add("patch over a pixel tile",
        small().bgra(0, 0, zeros(256)).patch(0, 0, 1, {0}, {0}).build().bytes,
        "patch over a pixel tile");
    // The patches change different pixels, 0 and 1. A tile may still have only one patch.
    add("two patches on one tile",
        small().patch(0, 0, 1, {0}, {0}).patch(0, 0, 1, {1}, {0}).build().bytes, "duplicate patch");
    // One cell cannot get both full pixels and a residual in the same packet, although two pixel
    // tiles on one cell are accepted.
    add("pixel tile and residual on one cell",
        small()
            .bgra(0, 0, zeros(256))
            .residual(0, 0, 1, 8, 0, std::vector<uint32_t>(64))
            .build()
            .bytes,
        "duplicate residual destination");
    // The fixed part of a patch is 4 bytes, so 3 cannot even hold the pixel count.
    add("patch of 3 bytes", small().raw_entry(0, 0, 8, 0, 3, {1, 0, 0}).build().bytes,
        "short patch");
    add("patch base 2", small().raw_entry(0, 0, 8, 0, 4, {2, 0, 0, 1}).build().bytes,
        "bad patch base format");
    add("patch reserved byte", small().raw_entry(0, 0, 8, 0, 4, {1, 1, 0, 1}).build().bytes,
        "patch reserved byte");
    // 258 x 258 is 66564 pixels, more than the 65536 that a 16-bit index can name. The tile size
    // itself is legal, so the geometry check lets it through.
    add("patch on a 258 x 258 tile",
        PacketBuilder(258, 258, 258).raw_entry(0, 0, 8, 0, 4, {1, 0, 0, 1}).build().bytes,
        "patch on a tile too large");
    add("patch of no pixels", small().raw_entry(0, 0, 8, 0, 4, {1, 0, 0, 0}).build().bytes,
        "bad patch size");
    {
        // Both indices lie inside the tile, so it is the repeat that is refused.
        auto p = patch_bytes(1, 0, 2, {5, 5}, {0, 0});
        add("patch indices 5, 5",
            small().raw_entry(0, 0, 8, 0, uint32_t(p.size()), p).build().bytes, "bad patch index");
        p = patch_bytes(3, 0, 1, {0}, {0x40000000u});
        add("patch base 3 with bit 30",
            small().raw_entry(0, 0, 8, 0, uint32_t(p.size()), p).build().bytes, "patch pad bits");
    }
    return c;
}

} // namespace

// Every reason text of the parser, each from a small packet that provokes it and nothing
// earlier. "allocation" is left out: no packet of a legal size can exhaust memory.
TEST(TileParse, EveryReasonFromItsSmallestPacket) {
    for (const ReasonCase &rc : reason_cases()) {
        SCOPED_TRACE(rc.name);
        Parsed p(rc.payload);
        EXPECT_EQ(p.reason(), rc.reason);
        // A refused packet leaves the batch cleared.
        mw_tile_batch zero{};
        // Comparing the bytes of the whole struct covers the pointers and counts together. The
        // destructor of Parsed then frees a batch that holds nothing.
        EXPECT_EQ(std::memcmp(&p.batch, &zero, sizeof zero), 0);
    }
}

TEST(TileParse, HeaderOnlyPayloadIsAnEmptyBatch) {
    // Every byte of the capture time is different, so a swapped or dropped byte would show in the
    // comparison below.
    Packet pk = PacketBuilder(1920, 1080, 64)
                    .sequence(77)
                    .capture_ns(0x0102030405060708ull)
                    .flags(0x03)
                    .build();
    Parsed p(pk.bytes);
    ASSERT_EQ(p.reason(), "ok");
    EXPECT_EQ(p.batch.count, 0u);
    EXPECT_EQ(p.batch.sequence, 77u);
    EXPECT_EQ(p.batch.capture_ns, 0x0102030405060708ull);
    EXPECT_EQ(p.batch.flags, 0x03);
    EXPECT_EQ(p.batch.width, 1920u);
    EXPECT_EQ(p.batch.height, 1080u);
    EXPECT_EQ(p.batch.tile, 64u);
}

TEST(TileParse, GeometryLimits) {
    // Each limit is tried on both sides: tile sizes 8 and 512 pass while 6 and 514 do not, and a
    // frame side of 8192 passes while 8194 does not. Tile 9 and width 15 are refused for being
    // odd, although 9 lies between the limits. A frame may be smaller than its tile, as 8192 x 2
    // with tile 8 shows.
    struct G {
        uint32_t w, h, tile;
        bool ok;
    } cases[] = {{16, 16, 8, true},        {1024, 1024, 512, true}, {16, 16, 6, false},
                 {1024, 1024, 514, false}, {18, 18, 9, false},      {8192, 2, 8, true},
                 {8194, 2, 8, false},      {2, 8192, 8, true},      {0, 16, 8, false},
                 {15, 16, 8, false},       {16, 16, 0, false}};
    for (const G &g : cases) {
        SCOPED_TRACE(std::to_string(g.w) + "x" + std::to_string(g.h) + "/" +
                     std::to_string(g.tile));
        Parsed p(PacketBuilder(g.w, g.h, g.tile).build().bytes);
        EXPECT_EQ(p.reason(), g.ok ? "ok" : "bad geometry");
    }
}

TEST(TileParse, EdgeTilesAreClipped) {
    // 1920 x 1080 with 64-pixel tiles: 30 x 17 cells, the last row 56 pixels high.
    std::vector<uint8_t> px(64 * 56 * 4, 7);
    Parsed p(PacketBuilder(1920, 1080, 64).bgra(29, 16, px).build().bytes);
    ASSERT_EQ(p.reason(), "ok");
    ASSERT_EQ(p.batch.count, 1u);
    const mw_tile_desc &d = p.batch.descs[0];
    // Column 29 starts at 29 x 64 = 1856 and ends exactly at 1920, so its width stays 64. Row 16
    // starts at 1024, which leaves 1080 - 1024 = 56 lines. The payload must be sized for the
    // clipped tile, as px is.
    EXPECT_EQ(d.x, 1856u);
    EXPECT_EQ(d.y, 1024u);
    EXPECT_EQ(d.w, 64u);
    EXPECT_EQ(d.h, 56u);
    // A tile in row 17 does not exist.
    Parsed q(PacketBuilder(1920, 1080, 64).raw_entry(0, 17, 1, 0, 0, {}).build().bytes);
    EXPECT_EQ(q.reason(), "tile outside frame");
}

TEST(TileParse, EntryCountAtTheHeaderLimitMeetsTheFinalCheck) {
    // 2 x cells + 1 entries pass the header check; a screen entry plus 2 x cells copies is
    // accepted (the screen entry is no desc, copy or patch), one more copy is not.
    PacketBuilder ok = small();
    // The screen entry goes in first, because the parser refuses one that follows another entry.
    ok.screen(255, 255);
    for (int i = 0; i < 8; ++i)
        ok.copy(1, 0, -8, 0);
    Parsed p(ok.build().bytes);
    EXPECT_EQ(p.reason(), "ok");
    // All eight copies name the same cell and the same source. Copies are counted as they come and
    // not reduced to one per cell, as pixel tiles are.
    EXPECT_EQ(p.batch.copy_count, 8u);
    EXPECT_EQ(p.batch.has_screen, 1);
}

TEST(TileParse, ScreenEntries) {
    // The values 0, 2 and 255 pass and 254 does not. Save and restore may not name the same slot,
    // so 1 and 1 is refused, yet 255 and 255 is accepted.
    struct S {
        uint8_t save, restore;
        const char *reason;
    } cases[] = {{255, 255, "ok"},           {0, 255, "ok"}, {255, 2, "ok"},
                 {1, 1, "bad screen slots"}, {2, 0, "ok"},   {254, 255, "bad screen slots"}};
    for (const S &s : cases) {
        SCOPED_TRACE(std::to_string(s.save) + "/" + std::to_string(s.restore));
        Parsed p(small().screen(s.save, s.restore).build().bytes);
        EXPECT_EQ(p.reason(), s.reason);
        // After a refusal the batch is cleared, so its fields have nothing to compare.
        if (p.why) continue;
        EXPECT_EQ(p.batch.has_screen, 1);
        EXPECT_EQ(p.batch.screen_save, s.save);
        EXPECT_EQ(p.batch.screen_restore, s.restore);
    }
    // The same screen entry is accepted on its own; here the copy before it is the reason for the
    // refusal.
    Parsed second(small().copy(1, 0, -8, 0).screen(0, 255).build().bytes);
    EXPECT_EQ(second.reason(), "bad screen entry");
    // Both slots are valid, but the last of the four bytes must be zero.
    Parsed trailing(small().raw_entry(0, 0, 7, 0, 4, {255, 255, 0, 1}).build().bytes);
    EXPECT_EQ(trailing.reason(), "bad screen slots");
}

TEST(TileParse, LaterPixelTileOfACellWins) {
    std::vector<uint8_t> first(256, 1), third(256, 3);
    std::vector<uint8_t> second(64 + 32, 2); // an NV12 tile of 8 x 8
    // The third tile replaces the first on cell (0, 0) and is the only one sent as LZ4, which the
    // last argument of 1 selects. The codec, source and size of the surviving entry therefore show
    // which of the two was kept.
    Parsed p(small().bgra(0, 0, first).nv12(1, 0, second).bgra(0, 0, third, 1).build().bytes);
    ASSERT_EQ(p.reason(), "ok");
    ASSERT_EQ(p.batch.count, 2u);
    // The survivors keep entry order; staging offsets and counts follow them.
    EXPECT_EQ(p.batch.descs[0].format, 2u);
    EXPECT_EQ(p.batch.descs[0].offset, 0u);
    EXPECT_EQ(p.batch.descs[1].x, 0u);
    // The NV12 tile takes 64 + 32 = 96 bytes and comes first, so the BGRA tile starts at 96. The
    // replaced tile leaves no gap, and its 256 bytes are not in decoded_bytes.
    EXPECT_EQ(p.batch.descs[1].offset, 96u);
    EXPECT_EQ(p.batch.codec[1], 1);
    EXPECT_EQ(p.batch.decoded_bytes, 96u + 256u);
    EXPECT_EQ(p.batch.bgra, 1u);
    EXPECT_EQ(p.batch.nv12, 1u);
    std::vector<uint8_t> out(256);
    // The batch still holds the compressed block, so the test unpacks it to see that src points at
    // the third tile's data and not the first's.
    ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char *>(p.batch.src[1]),
                                  reinterpret_cast<char *>(out.data()), int(p.batch.src_len[1]),
                                  int(out.size())),
              256);
    EXPECT_EQ(out, third);
}

TEST(TileParse, LaterPixelTileWinsWithManyCellsOutOfOrder) {
    // 1920 x 1080: every cell written twice, in reverse order the second time.
    PacketBuilder b(1920, 1080, 64);
    // The grid has 30 x 17 = 510 cells. Two tiles for each make 1020 entries, one below the
    // header's limit of 1021.
    const tilestream::Geometry g = b.geometry();
    for (uint32_t r = 0; r < g.rows(); ++r)
        for (uint32_t c = 0; c < g.columns(); ++c)
            b.bgra(c, r,
                   std::vector<uint8_t>(size_t(g.tile_rect(c, r).w) * g.tile_rect(c, r).h * 4, 1));
    for (uint32_t r = g.rows(); r-- > 0;)
        for (uint32_t c = g.columns(); c-- > 0;)
            b.deep(c, r,
                   std::vector<uint32_t>(size_t(g.tile_rect(c, r).w) * g.tile_rect(c, r).h, 5));
    Parsed p(b.build().bytes);
    ASSERT_EQ(p.reason(), "ok");
    ASSERT_EQ(p.batch.count, g.columns() * g.rows());
    EXPECT_EQ(p.batch.bgra, 0u);
    EXPECT_EQ(p.batch.deep, p.batch.count);
    // With each cell kept once and 4 bytes per pixel, the total meets the largest size allowed for
    // this frame exactly. Counting any replaced tile would go over it.
    EXPECT_EQ(p.batch.decoded_bytes, mw_tile_max_decoded_bytes(1920, 1080));
    for (uint32_t i = 0; i < p.batch.count; ++i)
        ASSERT_EQ(p.batch.descs[i].format, 3u);
}

// A batch freed after its header was read, before its arrays existed, must not walk the
// peer's entry count over null arrays.
TEST(TileParse, FreeingAHeaderOnlyBatchWalksNoNullArray) {
    // Built by hand to look like a batch whose header was read: a count of 1000 with all array
    // pointers still null.
    mw_tile_batch b{};
    b.count = 1000;
    b.width = 16;
    mw_tile_batch_free(&b);
    mw_tile_batch zero{};
    EXPECT_EQ(std::memcmp(&b, &zero, sizeof zero), 0);
    mw_tile_batch_free(nullptr);

    // The parser's own failure path after reading a huge entry count.
    Parsed p(PacketBuilder(16, 16, 6).entry_count(0xFFFFFFFFu).build().bytes);
    // The tile size is checked before the entry count, so the huge count is already in the batch
    // when the parser gives up and cleans up.
    EXPECT_EQ(p.reason(), "bad geometry");
}

TEST(TileParse, LengthsNearTheTopOfTheRangeDoNotWrap) {
    // Lengths that would wrap a 32-bit sum of position and length.
    for (uint32_t length : {0xFFFFFFFFu, 0xFFFFFFF6u, 0xFFFFFFE4u}) {
        Parsed p(small().raw_entry(0, 0, 1, 1, length, zeros(16)).build().bytes);
        EXPECT_EQ(p.reason(), "entry past end");
        Parsed r(small().raw_entry(0, 0, 6, 0, length, zeros(16)).build().bytes);
        EXPECT_EQ(r.reason(), "entry past end");
        Parsed q(small().raw_entry(0, 0, 8, 1, length, zeros(16)).build().bytes);
        EXPECT_EQ(q.reason(), "entry past end");
    }
    // Offsets at the ends of the 16-bit range, from both edges of a large frame.
    Parsed far_left(PacketBuilder(8192, 64, 64).copy(0, 0, -32768, 0).build().bytes);
    EXPECT_EQ(far_left.reason(), "copy source outside frame");
    // Column 127 starts at x = 8128. The source would be at 40895, which is outside the frame but
    // would turn negative in a signed 16-bit sum.
    Parsed far_right(PacketBuilder(8192, 64, 64).copy(127, 0, 32767, 0).build().bytes);
    EXPECT_EQ(far_right.reason(), "copy source outside frame");
    Parsed far_up(PacketBuilder(64, 8192, 64).copy(0, 127, 0, -32768).build().bytes);
    EXPECT_EQ(far_up.reason(), "copy source outside frame");
    // The longest move that still fits: from x = 8128 back to 0.
    Parsed ok(PacketBuilder(8192, 64, 64).copy(127, 0, -8128, 0).build().bytes);
    EXPECT_EQ(ok.reason(), "ok");
}

// Residuals that cannot all have a cell of their own are refused before the parser holds
// more decoded data than a legal packet can need.
TEST(TileParse, ResidualDataIsCappedByTheFrame) {
    PacketBuilder b(16, 16, 8);
    // Five residuals of 256 bytes are 1280, more than the 1024 that the frame's 256 pixels can
    // need. All of them name cell (0, 0), and the reason given is the duplicate, not the size.
    for (int i = 0; i < 5; ++i)
        b.residual(0, 0, 1, 8, 0, std::vector<uint32_t>(64, 1), 1);
    Parsed p(b.build().bytes);
    EXPECT_EQ(p.reason(), "duplicate residual destination");

    // Four residuals, one per cell, fill the frame exactly and pass.
    PacketBuilder ok(16, 16, 8);
    // Each move points at another cell inside the frame, and LZ4 alternates with stored data, so
    // both ways of reading the words count towards the same total.
    ok.residual(0, 0, 1, 8, 0, std::vector<uint32_t>(64, 1), 1)
        .residual(1, 0, 1, -8, 0, std::vector<uint32_t>(64, 2))
        .residual(0, 1, 1, 0, -8, std::vector<uint32_t>(64, 3), 1)
        .residual(1, 1, 1, -8, -8, std::vector<uint32_t>(64, 4));
    Parsed q(ok.build().bytes);
    ASSERT_EQ(q.reason(), "ok");
    EXPECT_EQ(q.batch.residual_count, 4u);
}

TEST(TileParse, PatchPixelsAreCappedByTheFrame) {
    // Every patch names the same tile; the pixel arrays stop growing at a quarter frame.
    PacketBuilder b(16, 16, 8);
    std::vector<uint16_t> idx(16);
    for (uint16_t i = 0; i < 16; ++i)
        idx[i] = i;
    // Four patches of 16 pixels reach 64, a quarter of the frame's 256 pixels, and the fifth would
    // go beyond it. As with the residuals, the packet is refused for the duplicate.
    for (int i = 0; i < 5; ++i)
        b.patch(0, 0, 1, idx, std::vector<uint32_t>(16, 9), 1);
    Parsed p(b.build().bytes);
    EXPECT_EQ(p.reason(), "duplicate patch");
}

TEST(TileParse, ParsePatchDirectly) {
    mw_tile_batch b{};
    // The patch parser relies on the frame size and entry count that the header would have set, so
    // the test fills them in before the first call.
    b.width = b.height = 64;
    b.count = 4;
    // Room for as many patches as the batch announced entries, and no more.
    auto patch = patch_bytes(1, 0, 2, {3, 9}, {0x11223344u, 0x55667788u});
    ASSERT_EQ(mw_tile_parse_patch(&b, 8, 16, 8, 8, patch.data(), patch.size()), nullptr);
    ASSERT_EQ(b.patch_count, 1u);
    EXPECT_EQ(b.patch_pixels, 2u);
    // A patch pixel is stored as frame coordinates, y in the high half and x in the low half. The
    // tile is at (8, 16) and 8 wide: index 3 is column 3 of row 0, giving (11, 16), and index 9 is
    // column 1 of row 1, giving (9, 17).
    EXPECT_EQ(b.patch_px[0], (16u << 16) | 11u);
    EXPECT_EQ(b.patch_px[1], (17u << 16) | 9u);
    EXPECT_EQ(b.patch_words[1], 0x55667788u);
    const mw_tile_patch &pt = b.patches[0];
    EXPECT_EQ(pt.x, 8u);
    EXPECT_EQ(pt.count, 2u);
    EXPECT_EQ(pt.first, 0u);
    EXPECT_EQ(pt.format, 1u);
    // Three more patches on one and the same tile are accepted here, so duplicates are not caught
    // by this function but later in the full parse.
    for (int i = 1; i < 4; ++i)
        ASSERT_EQ(mw_tile_parse_patch(&b, 0, 0, 8, 8, patch.data(), patch.size()), nullptr);
    // The batch announced 4 entries and holds 4 patches, so the fifth finds no room.
    EXPECT_EQ(std::string(mw_tile_parse_patch(&b, 0, 0, 8, 8, patch.data(), patch.size())),
              "allocation");
    // first is the patch's start in the shared pixel arrays: three earlier patches of 2 pixels
    // each put the fourth at 6.
    EXPECT_EQ(b.patches[3].first, 6u);
    // This batch is not inside a Parsed, so it has to be freed by hand.
    mw_tile_batch_free(&b);
}

TEST(TileParse, LZ4PixelTilesStayCompressed) {
    // The parser does not decode pixel tiles: one whose block is corrupt passes.
    std::vector<uint8_t> junk = {0x1F, 0xAA};
    Parsed p(small().raw_entry(0, 0, 1, 1, 2, junk).build().bytes);
    ASSERT_EQ(p.reason(), "ok");
    EXPECT_EQ(p.batch.src_len[0], 2u);
    EXPECT_EQ(p.batch.codec[0], 1);
    // The size comes from the tile's 8 x 8 pixels and not from the block, which is why it is known
    // without decoding. Whoever decodes the tile later has to handle a block that fails.
    EXPECT_EQ(p.batch.decoded_bytes, 256u);
}

TEST(TileParse, ResidualBase1AcceptsAnyTopByte) {
    // Base 1 lets the top byte be anything, here FF in every word. Base 4 refuses a word with bit
    // 30 set, with the same reason that base 3 gives for bit 31.
    Parsed p(small().residual(0, 0, 1, 8, 0, std::vector<uint32_t>(64, 0xFF000000u)).build().bytes);
    EXPECT_EQ(p.reason(), "ok");
    Parsed q(small().residual(0, 0, 4, 8, 0, std::vector<uint32_t>(64, 0x40000000u)).build().bytes);
    EXPECT_EQ(q.reason(), "residual pad bits");
}

TEST(TileParse, TwoPixelTilesOnACellWithoutResidualsAreAccepted) {
    Parsed p(small().bgra(0, 0, zeros(256)).bgra(0, 0, zeros(256)).build().bytes);
    EXPECT_EQ(p.reason(), "ok");
    // The second tile replaced the first, so one is left. A residual on the same cell would have
    // made this a refusal.
    EXPECT_EQ(p.batch.count, 1u);
}
