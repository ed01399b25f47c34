// The residual history grid with its check, reject lines and update, and the kept-screen
// record with the screen-entry check. Batches come from builder packets through the parser.
#include "receiver/intake/kept_screens.h"
#include "receiver/intake/residual_grid.h"
#include "receiver/intake/tile_proto.h"
#include "tests/support/tilestream/packet_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using tilestream::PacketBuilder;

namespace {

// Keeps the packet bytes next to the batch parsed from them, so both live equally long. A failed
// parse is reported with EXPECT because a constructor cannot use ASSERT; the reason is streamed on
// failure alone, when it is not null.
struct Batch {
    std::vector<uint8_t> bytes;
    mw_tile_batch b{};
    explicit Batch(const PacketBuilder &pb) : bytes(pb.build().bytes) {
        const char *why = mw_tile_parse(bytes.data(), bytes.size(), &b);
        EXPECT_EQ(why, nullptr) << why;
    }
    ~Batch() { mw_tile_batch_free(&b); }
};

// Turns a reason into a string so that contents are compared and not addresses, with null, the
// passing result, shown as "ok".
std::string text(const char *why) {
    return why ? why : "ok";
}

// 32 x 32 frame, 8-pixel tiles: a 4 x 4 grid.
PacketBuilder frame() {
    return PacketBuilder(32, 32, 8);
}
// One 8 x 8 tile at four bytes a pixel: 256 bytes.
std::vector<uint8_t> bgra() {
    return std::vector<uint8_t>(256, 1);
}
std::vector<uint32_t> deep() {
    return std::vector<uint32_t>(64, 1);
}

// Captures what a function writes to a FILE.
struct Capture {
    FILE *f = std::tmpfile();
    ~Capture() { std::fclose(f); }
    // Can be called repeatedly: it returns everything since the file was opened, and reading up to
    // the end leaves the position where the next write appends.
    std::string text() {
        std::fflush(f);
        std::rewind(f);
        std::string out;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        return out;
    }
};

} // namespace

TEST(ResidualGrid, HistoryFollowsTilesAndCopies) {
    mw_tile_grid g{};
    ASSERT_EQ(mw_tile_grid_init(&g, 32, 32, 8), 0);
    // Row 0: BGRA, BGRA, deep, NV12.
    Batch seed(frame()
                   .bgra(0, 0, bgra())
                   .bgra(1, 0, bgra())
                   .deep(2, 0, deep())
                   .nv12(3, 0, std::vector<uint8_t>(96)));
    ASSERT_EQ(mw_residual_history_update(&g, &seed.b), nullptr);
    // A cell records the format last written there: 1 for BGRA, 2 for NV12, 3 for deep. 0 means no
    // exact content.
    EXPECT_EQ(g.cells[0], 1);
    EXPECT_EQ(g.cells[2], 3);
    EXPECT_EQ(g.cells[3], 2);

    // A residual whose source lies wholly on 8-bit cells (straddling two of them) passes.
    Batch ok(frame().residual(0, 1, 1, 4, -8, std::vector<uint32_t>(64)));
    // Tile (0,1) starts at pixel (0,8), so an offset of (4,-8) reads x 4 to 11 in row 0: cells 0
    // and 1, both holding 1.
    EXPECT_EQ(mw_residual_check(&g, &ok.b), nullptr);

    struct Case {
        const char *name;
        PacketBuilder pb;
    };
    std::vector<Case> refused;
    // Offset 12 reads x 12 to 19, which touches cell 1 with value 1 and cell 2 with value 3.
    refused.push_back({"straddles 8-bit and 10-bit",
                       frame().residual(0, 1, 1, 12, -8, std::vector<uint32_t>(64))});
    refused.push_back(
        {"base differs", frame().residual(0, 1, 3, 0, -8, std::vector<uint32_t>(64))});
    refused.push_back(
        {"source was NV12", frame().residual(0, 1, 1, 24, -8, std::vector<uint32_t>(64))});
    // Tile (0,2) starts at y 16, so its source is row 1, which the seed left at 0.
    refused.push_back(
        {"source never written", frame().residual(0, 2, 1, 0, -8, std::vector<uint32_t>(64))});
    for (Case &c : refused) {
        SCOPED_TRACE(c.name);
        Batch b(c.pb);
        EXPECT_EQ(text(mw_residual_check(&g, &b.b)), "residual source not exact in base format");
    }

    // Copies read every source before any destination is written: swapping two cells.
    Batch swap(frame().copy(0, 0, 16, 0).copy(2, 0, -16, 0));
    // Cell 0 takes from cell 2 and the reverse. Done in place, the first copy would turn cell 0
    // into 3 and the second would read that 3 back, leaving both the same.
    ASSERT_EQ(mw_residual_history_update(&g, &swap.b), nullptr);
    EXPECT_EQ(g.cells[0], 3);
    EXPECT_EQ(g.cells[2], 1);
    // A copy from a source that straddles two values leaves an inexact cell.
    Batch mixed(frame().copy(1, 1, -4, -8));
    // Tile (1,1) reads from pixel (4,0), across cells 0 and 1. After the swap these hold 3 and 1,
    // so no single format describes the result.
    ASSERT_EQ(mw_residual_history_update(&g, &mixed.b), nullptr);
    EXPECT_EQ(g.cells[4 + 1], 0);

    // Another geometry cannot be checked.
    Batch other(PacketBuilder(32, 32, 16).bgra(0, 0, std::vector<uint8_t>(1024)));
    EXPECT_EQ(text(mw_residual_history_update(&g, &other.b)), "residual history geometry");
    mw_tile_grid_free(&g);
    // Freeing the grid also ends its match with the batch: the residual that passed above is now
    // refused for its geometry.
    EXPECT_EQ(text(mw_residual_check(&g, &ok.b)), "residual history geometry");
    EXPECT_EQ(mw_tile_grid_init(&g, 32, 32, 0), -1);
    mw_tile_grid_free(&g);
}

TEST(ResidualGrid, AtMostFiveRejectLines) {
    mw_tile_grid g{};
    ASSERT_EQ(mw_tile_grid_init(&g, 32, 32, 8), 0);
    Batch seed(frame().bgra(0, 0, bgra()).deep(1, 0, deep()));
    ASSERT_EQ(mw_residual_history_update(&g, &seed.b), nullptr);
    Batch bad(frame().residual(0, 1, 1, 4, -8, std::vector<uint32_t>(64)));
    // Despite the variable's name this source is inside the frame: with no offset, tile (3,3)
    // reads its own cell. The seed never wrote that cell, hence the refusal.
    Batch outside(frame().residual(3, 3, 1, 0, 0, std::vector<uint32_t>(64)));
    ASSERT_EQ(mw_residual_check(&g, &outside.b),
              std::string("residual source not exact in base format"));

    Capture out;
    uint32_t counter = 0;
    mw_residual_reject_log(&g, &bad.b, &counter, out.f);
    EXPECT_EQ(
        out.text(),
        "[tile] residual reject 1: tile x=0 y=8 dx=4 dy=-8 base=1; sources (0,0)=1 (1,0)=3\n");
    // Seven calls in all with the one above. The counter belongs to the caller and stops at 5
    // together with the lines.
    for (int i = 0; i < 6; ++i)
        mw_residual_reject_log(&g, &bad.b, &counter, out.f);
    EXPECT_EQ(counter, 5u);
    const std::string all = out.text();
    size_t lines = 0;
    for (char c : all)
        lines += c == '\n';
    EXPECT_EQ(lines, 5u);
    // The batch is still refused after the lines stop.
    EXPECT_NE(mw_residual_check(&g, &bad.b), nullptr);

    // The parser never lets a source leave the frame; the grid still says so if one does.
    Capture outside_line;
    // A new counter is needed, since the first one has used up its five lines.
    uint32_t fresh = 0;
    mw_tile_batch b = bad.b;
    // Base 1 with offset (0,30): the tile at y 8 would read from y 38, below the 32-pixel frame.
    // The struct copy b takes this residual, so bad keeps its own array for the parser's free
    // function.
    mw_tile_residual r = {1, 0, 30};
    mw_tile_residual *saved = b.residuals;
    b.residuals = &r;
    mw_residual_reject_log(&g, &b, &fresh, outside_line.f);
    b.residuals = saved;
    EXPECT_EQ(outside_line.text(),
              "[tile] residual reject 1: tile x=0 y=8 dx=0 dy=30 base=1; sources outside frame\n");
    mw_tile_grid_free(&g);
}

TEST(KeptScreens, EntryCheck) {
    mw_kept_screens k{};
    const uint32_t W = 1920, H = 1080, F = 80;
    // 255 means no slot in both slot arguments. The checks run against an empty record first, so
    // these refusals come from the sizes, the missing picture from before the motion and the
    // missing kept screen.
    EXPECT_EQ(text(mw_screen_entry_check(&k, 255, 0, 0, H, F)),
              "screen entry without the exact picture");
    EXPECT_EQ(text(mw_screen_entry_check(&k, 0, 255, W, H, F)),
              "screen entry, but the exact picture isn't the one from before the motion");
    EXPECT_EQ(text(mw_screen_entry_check(&k, 255, 255, W, H, F)),
              "screen entry, but the exact picture isn't the one from before the motion");
    EXPECT_EQ(text(mw_screen_entry_check(&k, 255, 1, W, H, F)),
              "screen entry names a screen this receiver didn't keep");

    k.before_motion = 1;
    EXPECT_EQ(text(mw_screen_entry_check(&k, 0, 255, W, H, F)), "ok");
    // Slot 2 is accepted further down, while 3 and 7 are out of range. Naming the same slot in
    // both places is refused as well.
    EXPECT_EQ(text(mw_screen_entry_check(&k, 7, 255, W, H, F)), "bad screen slot");
    EXPECT_EQ(text(mw_screen_entry_check(&k, 1, 1, W, H, F)), "bad screen slot");
    EXPECT_EQ(text(mw_screen_entry_check(&k, 255, 3, W, H, F)), "bad screen slot");

    mw_screen_slot_keep(&k, 2, 1280, 720, F);
    EXPECT_EQ(k.before_motion, 0);
    EXPECT_EQ(text(mw_screen_entry_check(&k, 255, 2, W, H, F)), "kept screen of another size");
    // Width and height match here; 94 against the kept 80 is enough to refuse, so all three values
    // must agree.
    EXPECT_EQ(text(mw_screen_entry_check(&k, 255, 2, 1280, 720, 94)),
              "kept screen of another size");
    // Passes although before_motion was just cleared: an entry that names a kept screen does not
    // depend on that flag when the first slot is 255.
    EXPECT_EQ(text(mw_screen_entry_check(&k, 255, 2, 1280, 720, F)), "ok");
    k.before_motion = 1;
    EXPECT_EQ(text(mw_screen_entry_check(&k, 0, 2, 1280, 720, F)), "ok");

    mw_screen_slot_keep(&k, 255, 1, 1, 1); // no slot: only clears before_motion
    EXPECT_EQ(k.before_motion, 0);
    // A slot number out of range is ignored, and the kept slot 2 survives it.
    mw_screen_slot_drop(&k, 9);
    EXPECT_EQ(k.valid[2], 1);
    mw_screen_slot_drop(&k, 2);
    EXPECT_EQ(text(mw_screen_entry_check(&k, 255, 2, 1280, 720, F)),
              "screen entry names a screen this receiver didn't keep");
    // Sets a slot and the flag again so that the reset has both to clear.
    mw_screen_slot_keep(&k, 0, 1, 2, 3);
    k.before_motion = 1;
    mw_kept_screens_reset(&k);
    EXPECT_EQ(k.before_motion, 0);
    EXPECT_EQ(k.valid[0], 0);
}
