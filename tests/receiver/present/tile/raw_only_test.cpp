// Raw-only writes of the colour profile on the display simulator: with two queues, batches whose
// tiles keep the raw picture exact are written to the raw picture only, and presentation shows
// the raw picture with the frame's colour. The flips must equal the reference model's corrected
// picture all the same, and when raw-only ends the corrected frame must be rebuilt before it is
// shown again: the copies the raw-only batches skipped must never reach the glass.
#include "tests/receiver/present/tile/presenter_rig.h"
#include "tests/receiver/present/tile/tile_packets.h"

#include "receiver/present/raw_present.h"
#include "receiver/present/snapshot_slots.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using presenttest::Env;
using presenttest::Rig;
using tilestream::Geometry;
using tilestream::Packet;
using tilestream::PacketBuilder;
using tilestream::Picture;
using tilestream::PictureModel;

namespace {

constexpr uint32_t kW = 96, kH = 64, kTile = 16;

using presenttest::scroll_up;
using presenttest::some;
using presenttest::whole;

// A 1 x 1 pink-edge gain in force from the next whole frame on, and the model's view of it.
tilestream::OutputColour use_gain(mw_tile_presenter *p) {
    static const uint16_t codes[4] = {39321, 52428, 65535, 65535};
    mw_gpu_texture *gain =
        mw_gpu_texture_new(p->device, MW_GPU_RGBA16_UNORM, 1, 1, MW_GPU_STORAGE_PRIVATE);
    EXPECT_NE(gain, nullptr);
    EXPECT_EQ(mw_gpu_texture_write(gain, 0, 0, 1, 1, codes, 8), 0);
    mw_gpu_texture_release(p->intake->gain_texture);
    p->intake->gain_texture = gain;
    tilestream::OutputColour out;
    out.gain = [](uint32_t, uint32_t) {
        return tilestream::Rgb{codes[0] / 65535.0, codes[1] / 65535.0, 1.0};
    };
    return out;
}

struct Counts {
    uint64_t raw_only, materializes;
};

Counts counts(mw_tile_presenter *p) {
    std::lock_guard<std::mutex> lock(p->intake->stats_lock);
    return {p->intake->stats.raw_only_batches, p->intake->stats.materializes};
}

// The colour the newest snapshot is shown with: non-null while it holds the raw picture.
bool latest_snapshot_is_raw(mw_tile_presenter *p) {
    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
    return mw_tile_snapshot_colour(p, p->latest_slot) != nullptr;
}

Env colour_two_queues() {
    return Env{{"MW_RECEIVER_FRAMESTORE", "colour"}, {"MW_RECEIVER_TILE_QUEUES", "2"}};
}

} // namespace

// Raw-only batches (partial frames and scroll copies after a whole frame) flip as the model's
// corrected picture: with a white gain exactly, with a pink-edge gain or a warmth tint within
// the one code by which the writers and the output pass may round apart; 10-bit frames too; and
// in pool-check, the other colour profile.
TEST(RawOnly, ShowsTheCorrectedPicture) {
    struct Case {
        const char *name;
        const char *kind;
        bool gain;
        bool warm;
        uint8_t format; // 1 BGRA, 3 deep
        uint32_t tolerance;
    };
    for (const Case &c :
         {Case{"plain", "colour", false, false, 1, 0}, Case{"gain", "colour", true, false, 1, 1},
          Case{"warmth", "colour", false, true, 1, 1}, Case{"deep", "colour", true, false, 3, 1},
          Case{"pool-check", "pool-check", true, false, 1, 1}}) {
        SCOPED_TRACE(c.name);
        Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", c.kind}, {"MW_RECEIVER_TILE_QUEUES", "2"}});
        mw_tile_presenter *p = rig.presenter;
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->fs_colour) << rig.log_text();
        ASSERT_TRUE(mw_tile_snapshots_on(p)) << rig.log_text();
        ASSERT_EQ(mw_tile_scroll_copy_pipeline(p->intake, 1), 1);
        mw_tile_set_showing(p, true);
        const uint32_t bits = c.format == 3 ? 10 : 8;
        PictureModel model;
        // The first frame makes the textures (and a gain for them); the colour comes after.
        const Packet first = whole(tilestream::noise_picture(kW, kH, 40, bits), 1, c.format);
        ASSERT_EQ(rig.take(first), 0) << rig.log_text();
        model.apply(first);
        rig.run_ms(40);
        tilestream::OutputColour out;
        if (c.gain) out = use_gain(p);
        if (c.warm) {
            ASSERT_GE(mw_tile_writer_pipelines(p->intake), 0) << rig.log_text();
            mw_tile_set_warmth_gains(p->intake, 1.0f, 0.8f, 0.55f);
            ASSERT_TRUE(p->intake->warmth_on);
            out.warmth = {1.0, 0.8, 0.55};
        }
        std::vector<Packet> steps{whole(tilestream::noise_picture(kW, kH, 41, bits), 2, c.format)};
        for (uint32_t i = 0; i < 4; ++i)
            steps.push_back(
                some(tilestream::noise_picture(kW, kH, 42 + i, bits), 2 + i % 3, 3 + i, c.format));
        steps.push_back(scroll_up(tilestream::noise_picture(kW, kH, 47, bits), 10, c.format));
        steps.push_back(scroll_up(tilestream::noise_picture(kW, kH, 48, bits), 11, c.format));
        for (const Packet &packet : steps) {
            SCOPED_TRACE(packet.sequence);
            ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
            model.apply(packet);
            rig.run_ms(40);
            std::string where;
            ASSERT_LE(rig.compare_flipped(model, &where, out), c.tolerance) << where << "\n"
                                                                            << rig.log_text();
            EXPECT_TRUE(latest_snapshot_is_raw(p));
        }
        // Every batch after the first whole frame (which fills the map) went to the raw
        // picture only, and nothing was rebuilt.
        const Counts n = counts(p);
        EXPECT_EQ(n.raw_only, steps.size());
        EXPECT_EQ(n.materializes, 0u);
        EXPECT_EQ(mw_tile_quiesce(p), 0) << rig.log_text();
        mw_tile_quiesce_done(p);
    }
}

// Raw-only begins again without a whole frame: an NV12 tile empties one cell of the map, a
// native tile in that cell fills it again, and the batches after it go to the raw picture only.
// Snapshot slots that still hold the corrected frame take the raw picture whole, never only the
// rows that changed: a slot mixing the two would show the gain twice where nothing changed.
TEST(RawOnly, EnteringItWithoutAWholeFrameRefillsEverySlotWhole) {
    Rig rig(colour_two_queues());
    mw_tile_presenter *p = rig.presenter;
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(mw_tile_scroll_copy_pipeline(p->intake, 1), 1);
    mw_tile_set_showing(p, true);
    PictureModel model;
    const Packet first = whole(tilestream::noise_picture(kW, kH, 71, 8), 1, 1);
    ASSERT_EQ(rig.take(first), 0) << rig.log_text();
    model.apply(first);
    rig.run_ms(40);
    const tilestream::OutputColour out = use_gain(p);
    std::vector<Packet> steps{whole(tilestream::noise_picture(kW, kH, 72, 8), 2, 1)};
    const Picture video = tilestream::desktop_picture(kW, kH, 73);
    steps.push_back(PacketBuilder(kW, kH, kTile).sequence(3).tile_from(video, 2, 1, 2).build());
    steps.push_back(PacketBuilder(kW, kH, kTile).sequence(4).tile_from(video, 2, 1, 1).build());
    // More small frames than slots: each slot is written again while raw-only holds.
    for (uint32_t i = 0; i < 8; ++i)
        steps.push_back(PacketBuilder(kW, kH, kTile)
                            .sequence(5 + i)
                            .tile_from(tilestream::noise_picture(kW, kH, 74 + i, 8), i % 6, 3, 1)
                            .build());
    for (const Packet &packet : steps) {
        SCOPED_TRACE(packet.sequence);
        ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
        model.apply(packet);
        rig.run_ms(40);
        if (packet.sequence == 3) continue; // the NV12 tile's conversion may round apart too
        std::string where;
        ASSERT_LE(rig.compare_flipped(model, &where, out), 1u) << where << "\n" << rig.log_text();
    }
    // The whole frame and the eight small ones; not the NV12 batch nor the one that refilled
    // the map, which rebuilt the corrected frame.
    const Counts n = counts(p);
    EXPECT_EQ(n.raw_only, 9u);
    EXPECT_EQ(n.materializes, 1u);
}

// Raw-only ends mid-stream, after scroll copies the corrected frame never received: an NV12
// tile (the raw picture is no longer all native), scroll copy switched to its verify mode (the
// frame is rebuilt at the switch), drawable copy verify switched on. The next flips show the
// model, so the corrected frame was rebuilt before it was shown, and snapshots hold it again.
TEST(RawOnly, LeavingItRebuildsTheCorrectedFrameFirst) {
    struct Case {
        const char *name;
        std::function<void(mw_tile_presenter *)> leave;
        uint8_t format; // of the next batch's tile
        uint32_t tolerance;
        bool two_bands = false; // the next frame: a native band, then one with the tile
    };
    const Case cases[] = {
        {"an NV12 tile", [](mw_tile_presenter *) {}, 2, 1},
        {"an NV12 tile in the second band", [](mw_tile_presenter *) {}, 2, 1, true},
        {"scroll copy verify",
         [](mw_tile_presenter *p) { ASSERT_EQ(mw_tile_scroll_copy_pipeline(p->intake, 2), 2); }, 1,
         0},
        {"drawable copy verify",
         [](mw_tile_presenter *p) {
             std::lock_guard<std::mutex> lock(p->ahead_lock);
             p->output_switches.copy_verify = true;
         },
         1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(colour_two_queues());
        mw_tile_presenter *p = rig.presenter;
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(mw_tile_scroll_copy_pipeline(p->intake, 1), 1);
        mw_tile_set_showing(p, true);
        PictureModel model;
        const Packet before[] = {
            whole(tilestream::noise_picture(kW, kH, 51, 8), 1, 1),
            scroll_up(tilestream::noise_picture(kW, kH, 52, 8), 2, 1),
            scroll_up(tilestream::noise_picture(kW, kH, 53, 8), 3, 1),
        };
        for (const Packet &packet : before) {
            ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
            model.apply(packet);
            rig.run_ms(40);
        }
        ASSERT_EQ(counts(p).raw_only, 2u) << rig.log_text();
        ASSERT_TRUE(latest_snapshot_is_raw(p));
        c.leave(p);
        // One tile in the corner (after a native one in the first band of two, which still goes
        // to the raw picture only): the rows the scrolls moved come from the frame as it stands.
        const Picture desk = tilestream::desktop_picture(kW, kH, 54);
        std::vector<std::vector<Packet>> frames;
        if (c.two_bands)
            frames.push_back(PacketBuilder(kW, kH, kTile)
                                 .sequence(4)
                                 .tile_from(desk, 1, 0, 1)
                                 .tile_from(desk, 4, 3, c.format)
                                 .build_bands(2));
        else
            frames.push_back(
                {PacketBuilder(kW, kH, kTile).sequence(4).tile_from(desk, 0, 0, c.format).build()});
        frames.push_back({some(tilestream::desktop_picture(kW, kH, 55), 7, 5, 1)});
        for (const auto &packets : frames) {
            SCOPED_TRACE(packets[0].sequence);
            for (const Packet &packet : packets) {
                ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
                model.apply(packet);
            }
            rig.run_ms(40);
            std::string where;
            ASSERT_LE(rig.compare_flipped(model, &where), c.tolerance) << where << "\n"
                                                                       << rig.log_text();
            EXPECT_FALSE(latest_snapshot_is_raw(p));
        }
        const Counts n = counts(p);
        EXPECT_EQ(n.raw_only, c.two_bands ? 3u : 2u);
        EXPECT_EQ(n.materializes, 1u);
        EXPECT_FALSE(p->intake->raw_pending);
        EXPECT_EQ(mw_tile_quiesce(p), 0) << rig.log_text();
        mw_tile_quiesce_done(p);
    }
}

// The rebuild at a scroll copy change cannot be made (no command buffer): the frame misses the
// raw-only scrolls, so it says so and takes nothing but a whole frame, which then shows.
TEST(RawOnly, AFailedRebuildAtAScrollCopyChangeWaitsForAWholeFrame) {
    Rig rig(colour_two_queues());
    mw_tile_presenter *p = rig.presenter;
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(mw_tile_scroll_copy_pipeline(p->intake, 1), 1);
    mw_tile_set_showing(p, true);
    const Packet before[] = {
        whole(tilestream::noise_picture(kW, kH, 61, 8), 1, 1),
        scroll_up(tilestream::noise_picture(kW, kH, 62, 8), 2, 1),
    };
    for (const Packet &packet : before) {
        ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
        rig.run_ms(40);
    }
    ASSERT_EQ(counts(p).raw_only, 1u) << rig.log_text();
    mw_gpu_queue_fail_next_command_buffer(p->queue);
    ASSERT_EQ(mw_tile_scroll_copy_pipeline(p->intake, 2), 2);
    EXPECT_NE(rig.log_text().find(
                  "[tile] frame rebuild at the scroll copy change failed: whole frame needed\n"),
              std::string::npos)
        << rig.log_text();
    const Picture desk = tilestream::desktop_picture(kW, kH, 63);
    EXPECT_NE(rig.take(some(desk, 5, 3, 1)), 0) << "a partial frame over the unbuilt frame";
    PictureModel model;
    const Packet fresh = whole(desk, 4, 1);
    ASSERT_EQ(rig.take(fresh), 0) << rig.log_text();
    model.apply(fresh);
    const Packet next = some(tilestream::desktop_picture(kW, kH, 64), 7, 5, 1);
    ASSERT_EQ(rig.take(next), 0) << rig.log_text();
    model.apply(next);
    rig.run_ms(40);
    std::string where;
    EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
}

// Outside the colour profile, or with one queue, nothing is written to the raw picture only:
// the corrected frame is shown as it is.
TEST(RawOnly, OnlyTheColourProfileWithTwoQueuesWritesIt) {
    const Env envs[] = {
        {{"MW_RECEIVER_FRAMESTORE", "colour-check"}, {"MW_RECEIVER_TILE_QUEUES", "2"}},
        {{"MW_RECEIVER_FRAMESTORE", "legacy"}, {"MW_RECEIVER_TILE_QUEUES", "2"}},
        {{"MW_RECEIVER_FRAMESTORE", "colour"}, {"MW_RECEIVER_TILE_QUEUES", "1"}},
        {{"MW_RECEIVER_FRAMESTORE", "colour"},
         {"MW_RECEIVER_TILE_QUEUES", "2"},
         {"MW_RECEIVER_SNAP_VERIFY", "1"}},
    };
    for (const Env &env : envs) {
        SCOPED_TRACE(env.at("MW_RECEIVER_FRAMESTORE") + " " + env.at("MW_RECEIVER_TILE_QUEUES"));
        Rig rig(env);
        mw_tile_presenter *p = rig.presenter;
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(mw_tile_scroll_copy_pipeline(p->intake, 1), 1);
        mw_tile_set_showing(p, true);
        PictureModel model;
        for (const Packet &packet : {whole(tilestream::noise_picture(kW, kH, 61, 8), 1, 1),
                                     scroll_up(tilestream::noise_picture(kW, kH, 62, 8), 2, 1)}) {
            ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
            model.apply(packet);
            rig.run_ms(40);
            std::string where;
            ASSERT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
        }
        EXPECT_EQ(counts(p).raw_only, 0u);
        // Whether the raw picture could stand for the frame: a kept, full map and no verify.
        EXPECT_EQ(mw_raw_output_colour(p) != nullptr, p->fs_colour_check && !p->sw.snapshot_verify);
    }
}
