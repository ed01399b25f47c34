// The native-tile map of the raw picture and the raw-only decision.
#include "receiver/intake/raw_picture.h"

#include "tests/receiver/intake/apply/apply_harness.h"
#include "tests/support/tilestream/picture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tilestream;

namespace {

// Parses a packet the way intake does, for the bookkeeping that reads batches.
struct Parsed {
    mw_tile_batch batch{};
    explicit Parsed(const Packet &p) {
        // mw_tile_parse answers null for a good packet. The check is non-fatal because a fatal
        // gtest assertion does not compile in a constructor, so a failed parse is reported and the
        // test goes on.
        EXPECT_EQ(mw_tile_parse(p.bytes.data(), p.bytes.size(), &batch), nullptr);
    }
    ~Parsed() { mw_tile_batch_free(&batch); }
};

} // namespace

// Drives a map of its own by hand instead of the one the intake keeps, so that filling, clearing,
// emptying and rebuilding can each be looked at alone. At 64 x 48 with tiles of 16 the map has 4 x
// 3 cells, and tile (x, y) is cell y * 4 + x.
TEST(RawPicture, NativeTileMapAndRawOnlyWrites) {
    applytest::Apply a(2, 1, false);
    ASSERT_EQ(mw_tile_writer_pipelines(a.intake), 1);
    const Picture desk = desktop_picture(64, 48, 1);
    const Packet whole = PacketBuilder(64, 48, 16).sequence(1).all_tiles_from(desk, 1, 1).build();
    // Applied for its effect on the intake: the decision below also asks whether a whole frame was
    // seen and whether a raw texture exists.
    ASSERT_EQ(a.take(whole), 0);
    mw_raw_map map;
    mw_raw_only_flags flags{true, true, true, false, false, false, false, MW_GPU_BGRA8_UNORM};
    {
        Parsed p(whole);
        mw_raw_map_update(a.intake, &map, &p.batch);
    }
    EXPECT_TRUE(mw_raw_map_full(&map)) << "a whole frame of native tiles fills the map";
    const Packet native = PacketBuilder(64, 48, 16).sequence(2).tile_from(desk, 1, 1, 1).build();
    {
        Parsed p(native);
        EXPECT_EQ(mw_raw_only_decide(a.intake, &map, &p.batch, flags), 1);
        // Paced flips alone turn the answer, with map and batch unchanged; the flag goes back off
        // so that the NV12 step below gets its 0 for its own reason.
        flags.paced_flips = true;
        EXPECT_EQ(mw_raw_only_decide(a.intake, &map, &p.batch, flags), 0);
        flags.paced_flips = false;
    }
    // One NV12 tile clears its cell, and the raw picture is no longer whole.
    const Packet nv12 = PacketBuilder(64, 48, 16).sequence(3).tile_from(desk, 2, 1, 2).build();
    {
        Parsed p(nv12);
        // The map is still full here, so the 0 comes from the batch's own NV12 tile; the map
        // learns of that tile only in the update that follows.
        EXPECT_EQ(mw_raw_only_decide(a.intake, &map, &p.batch, flags), 0);
        mw_raw_map_update(a.intake, &map, &p.batch);
    }
    EXPECT_FALSE(mw_raw_map_full(&map));
    EXPECT_EQ(map.cells[1 * 4 + 2], 0);
    EXPECT_EQ(map.cells[1 * 4 + 1], 1);
    // A whole frame fills it again; warmth changes the key and empties it.
    {
        Parsed p(whole);
        mw_raw_map_update(a.intake, &map, &p.batch);
    }
    EXPECT_TRUE(mw_raw_map_full(&map));
    mw_tile_set_warmth_gains(a.intake, 1.0f, 0.9f, 0.8f);
    {
        // The update meets the new gains, empties the map and then marks the batch's single tile:
        // cell 1 * 4 + 1 = 5 is set while cell 0 stays clear.
        Parsed p(native);
        mw_raw_map_update(a.intake, &map, &p.batch);
    }
    EXPECT_FALSE(mw_raw_map_full(&map));
    EXPECT_EQ(map.cells[1 * 4 + 1], 1);
    EXPECT_EQ(map.cells[0], 0);
    // A GPU error marks the map for rebuilding.
    map.invalid = true;
    {
        // The rebuild starts from an empty map, which a whole frame fills again within the same
        // update; that update also takes the flag back.
        Parsed p(whole);
        mw_raw_map_update(a.intake, &map, &p.batch);
    }
    EXPECT_TRUE(mw_raw_map_full(&map));
    EXPECT_FALSE(map.invalid.load());
}

// In the colour-check profile the apply keeps the map: a whole frame fills it, an NV12 tile
// clears its cell, and a write that fails on the GPU has it rebuilt empty.
TEST(RawPicture, ColourCheckApplyKeepsTheMap) {
    applytest::Apply a(2, 1, false);
    a.intake->config.fs_colour_check = true;
    const Picture desk = desktop_picture(64, 48, 1);
    const Packet whole = PacketBuilder(64, 48, 16).sequence(1).all_tiles_from(desk, 1, 1).build();
    ASSERT_EQ(a.take(whole), 0);
    EXPECT_TRUE(mw_raw_map_full(&a.intake->raw_map));
    ASSERT_EQ(a.take(PacketBuilder(64, 48, 16).sequence(2).tile_from(desk, 2, 1, 2).build()), 0);
    // 64 / 16 = 4 columns times 48 / 16 = 3 rows; a fatal check, because the lines below index the
    // vector.
    ASSERT_EQ(a.intake->raw_map.cells.size(), 12u);
    EXPECT_EQ(a.intake->raw_map.cells[1 * 4 + 2], 0);
    EXPECT_EQ(a.intake->raw_map.cells[1 * 4 + 1], 1);
    ASSERT_EQ(a.take(whole), 0);
    EXPECT_TRUE(mw_raw_map_full(&a.intake->raw_map));
    // The failure shows only on the GPU: the take below still answers 0, and the error reaches the
    // map through its invalid flag.
    mw_gpu_queue_fail_next(a.queue, "GPU hang");
    const Packet one = PacketBuilder(64, 48, 16).sequence(3).tile_from(desk, 0, 0, 1).build();
    ASSERT_EQ(a.take(one), 0);
    EXPECT_TRUE(a.intake->raw_map.invalid.load());
    // The same packet again, now without a fault: the flagged map is emptied first and then marks
    // tile (0, 0), so cell 0 is set and its neighbour is not.
    ASSERT_EQ(a.take(one), 0);
    EXPECT_FALSE(mw_raw_map_full(&a.intake->raw_map));
    EXPECT_EQ(a.intake->raw_map.cells[0], 1);
    EXPECT_EQ(a.intake->raw_map.cells[1], 0);
}

// Every condition of the raw-only decision turns it off on its own; a whole frame stands in
// for one seen before.
TEST(RawPicture, EachConditionTurnsRawOnlyOff) {
    applytest::Apply a(2, 1, false);
    ASSERT_EQ(mw_tile_writer_pipelines(a.intake), 1);
    const Picture desk = desktop_picture(64, 48, 1);
    const Packet whole = PacketBuilder(64, 48, 16).sequence(1).all_tiles_from(desk, 1, 1).build();
    ASSERT_EQ(a.take(whole), 0);
    mw_raw_map map;
    {
        Parsed p(whole);
        mw_raw_map_update(a.intake, &map, &p.batch);
    }
    ASSERT_TRUE(mw_raw_map_full(&map));
    const mw_raw_only_flags on{true, true, true, false, false, false, false, MW_GPU_BGRA8_UNORM};
    const Packet native = PacketBuilder(64, 48, 16).sequence(2).tile_from(desk, 1, 1, 1).build();
    const Packet nv12 = PacketBuilder(64, 48, 16).sequence(2).tile_from(desk, 1, 1, 2).build();
    int video = 0;
    mw_tile_intake *in = a.intake;
    // One departure from the state that allows raw-only. change runs after the packet is parsed
    // and undo after the check; undo has work to do only where change touches the intake or the
    // map, since flags and batch are made afresh for each case.
    struct Case {
        const char *name;
        std::function<void(mw_raw_only_flags &, mw_tile_batch &)> change;
        std::function<void()> undo;
        const Packet *packet;
        int want;
    };
    const std::function<void()> none = [] {};
    mw_gpu_texture *raw = in->raw_texture;
    // The case of a map not full clears cell 5, which is tile (1, 1), the very tile the native
    // packet brings. The answer is still 0, so the decision goes by the map as it was before the
    // batch.
    const Case cases[] = {
        {"all hold", [](auto &, auto &) {}, none, &native, 1},
        {"not the colour profile", [](auto &f, auto &) { f.fs_colour = false; }, none, &native, 0},
        {"one queue", [](auto &f, auto &) { f.two_queues = false; }, none, &native, 0},
        {"every frame", [](auto &f, auto &) { f.latest_frame = false; }, none, &native, 0},
        {"paced flips", [](auto &f, auto &) { f.paced_flips = true; }, none, &native, 0},
        {"snapshot verify", [](auto &f, auto &) { f.snapshot_verify = true; }, none, &native, 0},
        {"drawable copy verify", [](auto &f, auto &) { f.present_verify = true; }, none, &native,
         0},
        {"copy-ahead", [](auto &f, auto &) { f.ahead_present = true; }, none, &native, 0},
        {"a 16-bit drawable", [](auto &f, auto &) { f.drawable_format = MW_GPU_RGBA16_UNORM; },
         none, &native, 0},
        {"a 10-bit drawable", [](auto &f, auto &) { f.drawable_format = MW_GPU_BGR10A2_UNORM; },
         none, &native, 1},
        {"an NV12 tile", [](auto &, auto &) {}, none, &nv12, 0},
        {"a motion frame", [&](auto &, auto &b) { b.video = &video; }, none, &native, 0},
        {"a screen entry", [](auto &, auto &b) { b.has_screen = 1; }, none, &native, 0},
        {"residual tiles", [&](auto &, auto &) { in->residual_on = true; },
         [&] { in->residual_on = false; }, &native, 0},
        {"scroll copy verify", [&](auto &, auto &) { in->scroll_copy = MW_SCROLL_COPY_VERIFY; },
         [&] { in->scroll_copy = MW_SCROLL_COPY_ON; }, &native, 0},
        {"no raw picture", [&](auto &, auto &) { in->raw_texture = nullptr; },
         [&] { in->raw_texture = raw; }, &native, 0},
        {"no whole frame yet", [&](auto &, auto &) { in->whole_frame_seen = false; },
         [&] { in->whole_frame_seen = true; }, &native, 0},
        {"no whole frame yet, but this one is",
         [&](auto &, auto &) { in->whole_frame_seen = false; },
         [&] { in->whole_frame_seen = true; }, &whole, 1},
        {"a map not full", [&](auto &, auto &) { map.cells[5] = 0; }, [&] { map.cells[5] = 1; },
         &native, 0},
        {"a map to rebuild (GPU error)", [&](auto &, auto &) { map.invalid = true; },
         [&] { map.invalid = false; }, &native, 0},
    };
    // If this did not hold, cases that want 0 could pass for the wrong reason.
    ASSERT_TRUE(in->whole_frame_seen);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p(*c.packet);
        mw_raw_only_flags f = on;
        c.change(f, p.batch);
        // Non-fatal, so a failed case still reaches its undo and does not spoil the next one.
        EXPECT_EQ(mw_raw_only_decide(in, &map, &p.batch, f), c.want);
        c.undo();
        // Taken out before the destructor of p passes the batch to mw_tile_batch_free, as it may
        // point at the local int above.
        p.batch.video = nullptr; // never owned by the batch
    }
}
