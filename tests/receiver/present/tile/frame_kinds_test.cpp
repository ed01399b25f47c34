// The colour and pool frame-store kinds end to end on the display simulator: packets through
// the intake become flipped drawables equal to the reference model, whether the frame texture
// holds corrected codes (colour kinds, the pool's compatibility writer) or a pool plane holds
// the exact picture and the output pass applies the colour.
#include "tests/receiver/present/tile/presenter_rig.h"
#include "tests/receiver/present/tile/tile_packets.h"

#include "receiver/intake/fs_switches.h"
#include "receiver/intake/tile_apply.h"
#include "receiver/present/frame_claims.h"
#include "receiver/present/present_plan.h"
#include "receiver/present/present_queued.h"
#include "receiver/present/present_threads.h"
#include "receiver/present/snapshot_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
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

// Holds a GPU queue behind an event until `done` answers true (polled every millisecond from a
// thread of its own) or `limit_ms` of real time passed: work committed meanwhile waits, as on
// a GPU busy with an earlier frame. The destructor releases it if nothing did.
class QueueHold {
  public:
    QueueHold(mw_gpu_device *device, mw_gpu_queue *queue) : gate_(mw_gpu_event_new(device)) {
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        mw_gpu_encode_wait_event(cb, gate_, 1);
        mw_gpu_commit(cb);
        mw_gpu_command_buffer_release(cb);
    }
    ~QueueHold() {
        if (thread_.joinable()) thread_.join();
        mw_gpu_event_signal(gate_, 1);
        mw_gpu_event_release(gate_);
    }
    QueueHold(const QueueHold &) = delete;
    QueueHold &operator=(const QueueHold &) = delete;
    template <class Done> void release_when(Done done, int limit_ms) {
        thread_ = std::thread([this, done, limit_ms] {
            for (int ms = 0; ms < limit_ms && !done(); ++ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            mw_gpu_event_signal(gate_, 1);
        });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    mw_gpu_event *gate_;
    std::thread thread_;
};

struct Kind {
    const char *name;
    int kind;
    const char *reason;
    bool pool;
};

const Kind kKinds[] = {
    {"legacy", MW_FS_LEGACY, "environment-disabled", false},
    // The rig has no self-check hook: the kinds run unchecked and say so.
    {"colour_check", MW_FS_COLOUR_CHECK, "self-check-unavailable", false},
    {"colour", MW_FS_COLOUR, "self-check-unavailable", false},
    {"pool_check", MW_FS_POOL_CHECK, "self-check-unavailable", false},
    {"pool", MW_FS_POOL, "self-check-unavailable", true},
    {"pool_motion", MW_FS_POOL_MOTION, "self-check-unavailable", true},
};

const char *env_name(int kind) {
    static const char *const names[] = {"legacy",     "profile-legacy", "colour-check", "colour",
                                        "pool-check", "pool",           "pool-motion"};
    return names[kind];
}

// Every kind with one GPU queue and with two (the present queue reading a snapshot, or in the
// pool kinds the plane itself once its writes signalled snapshot_event).
class FrameKinds : public ::testing::TestWithParam<std::tuple<Kind, int>> {};

// Whole frames, partial frames, scroll copies, a frame in two bands and more frames than the
// pool has planes: every flip equals the model, and the pool kinds leave no claim behind.
TEST_P(FrameKinds, FlippedPicturesEqualTheModel) {
    const Kind &k = std::get<0>(GetParam());
    const int queues = std::get<1>(GetParam());
    Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", env_name(k.kind)},
                {"MW_RECEIVER_TILE_QUEUES", std::to_string(queues)}});
    ASSERT_NE(rig.presenter, nullptr) << rig.log_text();
    mw_tile_presenter *p = rig.presenter;
    ASSERT_EQ(p->sw.two_queues, queues == 2) << rig.log_text();
    ASSERT_EQ(p->present_queue != p->queue, queues == 2);
    if (queues == 2) {
        const std::string line = "[tile] two GPU queues: tiles + snapshot, then present (" +
                                 std::to_string(k.pool ? 7 : 5) + " snapshots)\n";
        EXPECT_NE(rig.log_text().find(line), std::string::npos) << rig.log_text();
    }
    EXPECT_EQ(p->fs_kind, k.kind);
    EXPECT_STREQ(p->fs_reason, k.reason);
    EXPECT_EQ(p->fs_pool, k.pool);
    EXPECT_EQ(p->intake->pool.fs_pool, k.pool);
    ASSERT_EQ(mw_tile_scroll_copy_pipeline(p->intake, 1), 1); // as a session's start does
    mw_tile_set_showing(p, true);

    PictureModel model;
    const Picture desk = tilestream::desktop_picture(kW, kH, 1);
    const Picture desk2 = tilestream::desktop_picture(kW, kH, 2);
    const Picture noise = tilestream::noise_picture(kW, kH, 3, 8);
    std::vector<std::vector<Packet>> steps;
    steps.push_back({whole(desk, 1)});
    for (uint32_t i = 0; i < 9; ++i) // more frames than planes: planes are reused
        steps.push_back({some(i % 2 ? noise : desk2, 2 + i % 3, 2 + i)});
    steps.push_back({scroll_up(noise, 20)});
    steps.push_back(PacketBuilder(kW, kH, kTile)
                        .sequence(21)
                        .tile_from(desk, 0, 0, 1)
                        .tile_from(desk, 5, 3, 1)
                        .build_bands(2));
    uint32_t n = 0;
    for (const auto &packets : steps) {
        for (const Packet &packet : packets) {
            ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
            model.apply(packet);
        }
        rig.run_ms(40);
        std::string where;
        ASSERT_EQ(rig.compare_flipped(model, &where), 0u) << "step " << n << ": " << where << "\n"
                                                          << rig.log_text();
        ++n;
    }
    EXPECT_GE(rig.flips(), steps.size());
    // One geometry, one allocation line, after its first frame.
    const std::string log = rig.log_text();
    const size_t line = log.find("[tile] allocation: warmth=0 96x64 textures=");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_EQ(log.find("[tile] allocation:", line + 1), std::string::npos) << log;
    const double textures = std::atof(log.c_str() + line + 43);
    EXPECT_GE(textures + 0.0005, (k.pool ? 7 : 1) * kW * kH * 4 / 1048576.0)
        << log.substr(line, 120);
    const mw_output_stats out = mw_output_pass_stats(p->output.get());
    if (k.pool) {
        // A plane's frame always carries its colour: the output renders the whole frame.
        EXPECT_EQ(out.partial_outputs, 0u);
        EXPECT_GE(out.whole_outputs, steps.size());
        EXPECT_TRUE(p->intake->pool.pool_live);
        EXPECT_GE(p->claim_counter.load(), steps.size());
        EXPECT_GE(p->output_epoch_counter, steps.size());
    }
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        EXPECT_TRUE(p->claims.empty());
    }
    EXPECT_EQ(mw_tile_in_flight_count(p), 0);
    EXPECT_EQ(mw_gpu_event_wait_timeouts(p->device), 0u) << "a present waited in vain";
    EXPECT_EQ(mw_tile_quiesce(p), 0) << rig.log_text();
    mw_tile_quiesce_done(p);
}

INSTANTIATE_TEST_SUITE_P(Tile, FrameKinds,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::Values(1, 2)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 2 ? "_two_queues" : "_one_queue");
                         });

// Two queues: every frame is copied into a snapshot slot on the tile queue and presented from
// it on the present queue, the copy waiting for the slot's last reader and the present for the
// copy. More frames than slots, partial frames, scroll copies and a frame in two bands all flip
// as the model, from the present queue, and nothing is left claimed or in flight.
TEST(FrameKindsTwoQueues, SnapshotsFlipAsTheModel) {
    for (const char *kind : {"legacy", "colour"}) {
        SCOPED_TRACE(kind);
        Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", kind}, {"MW_RECEIVER_TILE_QUEUES", "2"}});
        mw_tile_presenter *p = rig.presenter;
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->sw.two_queues) << rig.log_text();
        ASSERT_NE(p->present_queue, p->queue);
        EXPECT_NE(rig.log_text().find(
                      "[tile] two GPU queues: tiles + snapshot, then present (5 snapshots)\n"),
                  std::string::npos);
        ASSERT_EQ(mw_tile_scroll_copy_pipeline(p->intake, 1), 1);
        mw_tile_set_showing(p, true);
        PictureModel model;
        const Picture desk = tilestream::desktop_picture(kW, kH, 13);
        const Picture noise = tilestream::noise_picture(kW, kH, 14, 8);
        std::vector<Packet> steps{whole(desk, 1)};
        for (uint32_t i = 0; i < 8; ++i)
            steps.push_back(some(i % 2 ? noise : tilestream::desktop_picture(kW, kH, 15 + i),
                                 2 + i % 3, 2 + i));
        steps.push_back(scroll_up(noise, 20));
        for (const Packet &packet : steps) {
            SCOPED_TRACE(packet.sequence);
            ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
            model.apply(packet);
            rig.run_ms(40);
            std::string where;
            ASSERT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
        }
        // Two frames before the panel flips: the newer one shows, from its own snapshot.
        const Packet a = some(desk, 2, 30), b = some(noise, 3, 31);
        ASSERT_EQ(rig.take(a), 0);
        ASSERT_EQ(rig.take(b), 0);
        model.apply(a);
        model.apply(b);
        rig.run_ms(40);
        std::string where;
        EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where;
        {
            std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
            EXPECT_EQ(p->snapshots.count, 5);
            EXPECT_EQ(p->snapshots.copies, steps.size() + 2);
        }
        EXPECT_GE(rig.flips(), steps.size());
        EXPECT_EQ(mw_tile_in_flight_count(p), 0);
        EXPECT_GE(mw_gpu_event_value(p->snapshot_event), steps.size() + 2);
        EXPECT_EQ(mw_tile_quiesce(p), 0) << rig.log_text();
        mw_tile_quiesce_done(p);
    }
}

// Two queues: a motion picture written into the frame is copied into a snapshot slot like any
// tile frame, so every present of the newest frame (keep-warm's too) shows it, never the slot of
// the tile frame before it.
TEST(FrameKindsTwoQueues, AMotionPictureIsShownFromItsOwnSnapshot) {
    Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "legacy"}, {"MW_RECEIVER_TILE_QUEUES", "2"}});
    mw_tile_presenter *p = rig.presenter;
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->sw.two_queues) << rig.log_text();
    mw_tile_set_showing(p, true);
    PictureModel model;
    const Packet first = whole(tilestream::desktop_picture(kW, kH, 13), 1);
    ASSERT_EQ(rig.take(first), 0) << rig.log_text();
    model.apply(first);
    rig.run_ms(40);
    std::string where;
    ASSERT_EQ(rig.compare_flipped(model, &where), 0u) << where;

    // A flat BT.709 video-range picture as the motion decoder lends it: luma and chroma planes.
    const uint8_t y = 81, cb = 90, cr = 240;
    mw_gpu_device *device = p->intake->config.device;
    std::vector<uint8_t> luma(size_t(kW) * kH, y), chroma(size_t(kW) * kH / 2);
    for (size_t i = 0; i < chroma.size(); i += 2) {
        chroma[i] = cb;
        chroma[i + 1] = cr;
    }
    mw_video_picture picture{
        MW_VIDEO_420V,
        2,
        kW,
        kH,
        mw_gpu_texture_new(device, MW_GPU_R8_UNORM, kW, kH, MW_GPU_STORAGE_SHARED),
        mw_gpu_texture_new(device, MW_GPU_RG8_UNORM, kW / 2, kH / 2, MW_GPU_STORAGE_SHARED)};
    ASSERT_NE(picture.luma, nullptr);
    ASSERT_NE(picture.chroma, nullptr);
    ASSERT_EQ(mw_gpu_texture_write(picture.luma, 0, 0, kW, kH, luma.data(), kW), 0);
    ASSERT_EQ(mw_gpu_texture_write(picture.chroma, 0, 0, kW / 2, kH / 2, chroma.data(), kW), 0);
    ASSERT_EQ(mw_tile_take_motion_frame(p->intake, &picture, 2, 0, 0, 1000,
                                        mw_clock_monotonic_ns() / MW_NS_PER_US),
              0)
        << rig.log_text();
    mw_gpu_texture_release(picture.luma);
    mw_gpu_texture_release(picture.chroma);
    // The model's picture: the flat colour as whole tiles.
    const tilestream::Rgb c = tilestream::yuv_to_rgb(y, cb, cr);
    Picture flat(kW, kH);
    for (uint32_t &w : flat.words)
        w = tilestream::bgra_word(uint8_t(std::lround(c.r * 255)), uint8_t(std::lround(c.g * 255)),
                                  uint8_t(std::lround(c.b * 255)));
    model.apply(whole(flat, 3));
    rig.run_ms(40);
    EXPECT_LE(rig.compare_flipped(model, &where), 1u) << where << "\n" << rig.log_text();
    // Shown again while it rests, it is still the motion picture.
    mw_tile_present_latest_again(p, true);
    rig.run_ms(40);
    EXPECT_LE(rig.compare_flipped(model, &where), 1u) << where << "\n" << rig.log_text();
    EXPECT_EQ(mw_tile_quiesce(p), 0) << rig.log_text();
    mw_tile_quiesce_done(p);
}

// Two queues: a snapshot slot takes only the rows changed since the picture it holds (the
// frame's dirty bands are committed under each ready ticket), checked on the GPU by the
// snapshot verify; with partial drawable copies (pdirty) a drawable too takes only what changed
// since its frame. With snapshot_dirty off every copy is whole. Every flip equals the model.
TEST(FrameKindsTwoQueues, SnapshotsTakeOnlyTheRowsThatChanged) {
    struct Case {
        const char *name;
        const char *dirty;
        bool pdirty;
    };
    for (const Case &c : {Case{"dirty copies", "1", false}, Case{"dirty and pdirty", "1", true},
                          Case{"whole copies", "0", false}}) {
        SCOPED_TRACE(c.name);
        Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "legacy"},
                    {"MW_RECEIVER_TILE_QUEUES", "2"},
                    {"MW_RECEIVER_SNAP_DIRTY", c.dirty},
                    {"MW_RECEIVER_SNAP_VERIFY", "1"}});
        mw_tile_presenter *p = rig.presenter;
        ASSERT_TRUE(p->sw.two_queues) << rig.log_text();
        EXPECT_NE(rig.log_text().find("[tile] snapshot verify requested\n"), std::string::npos);
        ASSERT_EQ(mw_tile_scroll_copy_pipeline(p->intake, 1), 1);
        if (c.pdirty) {
            std::lock_guard<std::mutex> lock(p->ahead_lock);
            p->output_switches.full_copies = false;
        }
        mw_tile_set_showing(p, true);
        PictureModel model;
        const Picture desk = tilestream::desktop_picture(kW, kH, 21);
        const Picture noise = tilestream::noise_picture(kW, kH, 22, 8);
        std::vector<std::vector<Packet>> steps{{whole(desk, 1)}};
        // More frames than slots (each slot is written again), each changing a corner of the
        // picture, as a clock or a cursor trail would.
        for (uint32_t i = 0; i < 12; ++i) {
            const Picture fresh = i % 2 ? noise : tilestream::desktop_picture(kW, kH, 23 + i);
            steps.push_back({PacketBuilder(kW, kH, kTile)
                                 .sequence(2 + i)
                                 .tile_from(fresh, i % 3, 0, 1)
                                 .tile_from(fresh, 5, 1 + i % 2, 1)
                                 .build()});
        }
        steps.push_back({scroll_up(noise, 30)});
        steps.push_back(PacketBuilder(kW, kH, kTile)
                            .sequence(31)
                            .tile_from(desk, 0, 0, 1)
                            .tile_from(desk, 5, 3, 1)
                            .build_bands(2));
        for (const auto &packets : steps) {
            SCOPED_TRACE(packets[0].sequence);
            for (const Packet &packet : packets) {
                ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
                model.apply(packet);
            }
            rig.run_ms(40);
            std::string where;
            ASSERT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
        }
        const std::string log = rig.log_text();
        EXPECT_EQ(log.find("snapshot verify:"), std::string::npos) << log;
        {
            std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
            const mw_tile_snapshots &s = p->snapshots;
            EXPECT_EQ(s.copies, steps.size());
            EXPECT_EQ(s.verify_failures, 0u);
            if (*c.dirty == '1') {
                EXPECT_GE(s.partial_copies, steps.size() - 2 * uint64_t(s.count));
                EXPECT_LT(s.copied_pixels, steps.size() * uint64_t(kW) * kH);
            } else {
                EXPECT_EQ(s.partial_copies, 0u);
                EXPECT_EQ(s.copied_pixels, steps.size() * uint64_t(kW) * kH);
            }
        }
        const mw_output_stats out = mw_output_pass_stats(p->output.get());
        if (c.pdirty)
            EXPECT_GT(out.partial_outputs, 0u);
        else
            EXPECT_EQ(out.partial_outputs, 0u);
        EXPECT_EQ(out.verify_failures, 0u);
        EXPECT_EQ(mw_tile_quiesce(p), 0) << log;
        mw_tile_quiesce_done(p);
    }
}

// An ahead copy whose wait cannot be encoded does not copy: it would read the frame before the
// tiles queue wrote it, and the drawable would then hold older rows under this frame's name.
TEST(FrameKindsTwoQueues, AnAheadCopyThatCannotWaitCopiesNothing) {
    Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "legacy"}, {"MW_RECEIVER_TILE_QUEUES", "2"}});
    mw_tile_presenter *p = rig.presenter;
    ASSERT_TRUE(p->sw.two_queues) << rig.log_text();
    mw_tile_set_showing(p, true);
    ASSERT_EQ(rig.take(whole(tilestream::desktop_picture(kW, kH, 5), 1)), 0) << rig.log_text();
    rig.run_ms(40);
    ASSERT_GE(rig.flips(), 1u);
    mw_tile_set_showing(p, false);
    rig.run_ms(20);
    // The one wait the simulated GPU refuses to encode: on no event.
    mw_gpu_event *ahead = p->ahead_event;
    p->ahead_event = nullptr;
    mw_tile_ahead_copy(p, p->present_queue, mw_tile_intake_picture(p->intake), kW, kH, 0, 0, 1,
                       2);
    p->ahead_event = ahead;
    rig.run_ms(20);
    std::lock_guard<std::mutex> lock(p->ahead_lock);
    EXPECT_EQ(p->ahead.stats.copies, 0u);
    EXPECT_EQ(p->ahead.stats.unusable, 1u);
    EXPECT_EQ(p->ahead.slot.on, 0);
}

// Copy-ahead (two queues, one present in flight, phase lock, three drawables): after each
// present the frame is copied into the next drawable, and the next present copies into it only
// the rows changed since (checked: compared on the GPU, then copied whole). A percentage the
// changes exceed keeps it off. A present whose buffer fails leaves nothing waiting and its
// ahead copy still holds its frame. Every flip but the failed one equals the model.
TEST(FrameKindsTwoQueues, CopyAheadFillsTheNextDrawable) {
    struct Case {
        const char *name;
        int mode;
        double pct; // < 0: none given
        bool armed;
    };
    for (const Case &c : {Case{"ahead", 1, -1, true}, Case{"aheadcheck", 2, -1, true},
                          Case{"ahead:50", 1, 50, true}, Case{"ahead:1", 1, 1, false}}) {
        SCOPED_TRACE(c.name);
        Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "legacy"},
                    {"MW_RECEIVER_TILE_QUEUES", "2"},
                    {"MW_RECEIVER_TILE_PENDING", "1"},
                    {"MW_RECEIVER_TILE_DRAWABLES", "3"}});
        mw_tile_presenter *p = rig.presenter;
        ASSERT_TRUE(p->sw.two_queues) << rig.log_text();
        ASSERT_EQ(p->drawable_count, 3u);
        p->modes.ahead_pct_given.store(c.pct >= 0 ? 1 : 0);
        p->modes.ahead_pct.store(c.pct >= 0 ? c.pct : 100);
        p->modes.ahead_mode.store(c.mode);
        // The planner aims presents at a time; only the phase lock lets such presents copy
        // ahead ("fast:1+lock ahead").
        p->modes.lock_on.store(1);
        {
            std::lock_guard<std::mutex> lock(p->ahead_lock);
            p->output_switches.copy_ahead = true;
        }
        mw_tile_set_showing(p, true);
        PictureModel model;
        const Picture desk = tilestream::desktop_picture(kW, kH, 41);
        const Picture noise = tilestream::noise_picture(kW, kH, 42, 8);
        std::vector<Packet> steps{whole(desk, 1)};
        for (uint32_t i = 0; i < 10; ++i) {
            const Picture fresh = i % 2 ? noise : tilestream::desktop_picture(kW, kH, 43 + i);
            steps.push_back(PacketBuilder(kW, kH, kTile)
                                .sequence(2 + i)
                                .tile_from(fresh, i % 3, 0, 1)
                                .tile_from(fresh, 5, 1 + i % 2, 1)
                                .build());
        }
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(steps[i].sequence);
            // The present of this frame fails at once, before the tiles queue has written the
            // frame's snapshot (the queue is held until the ahead copy completed, or a while),
            // so its frame does not show; its ahead copy still fills the next drawable, which
            // must hold this frame and not the slot's older picture, since the next present
            // copies into it only what changed since.
            std::unique_ptr<QueueHold> hold;
            if (i == 6) {
                hold = std::make_unique<QueueHold>(p->device, p->queue);
                mw_gpu_queue_fail_next(p->present_queue, "injected");
                uint64_t copies;
                {
                    std::lock_guard<std::mutex> lock(p->ahead_lock);
                    copies = p->ahead.stats.copies;
                }
                hold->release_when(
                    [p, copies] {
                        std::lock_guard<std::mutex> lock(p->ahead_lock);
                        const mw_tile_ahead &a = p->ahead;
                        return a.stats.copies > copies && a.claim && a.done_claim == a.claim;
                    },
                    300);
            }
            const int took = rig.take(steps[i]);
            model.apply(steps[i]);
            rig.run_ms(40);
            hold.reset();
            ASSERT_EQ(took, 0) << rig.log_text();
            if (i == 6) continue;
            std::string where;
            ASSERT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
        }
        mw_tile_ahead_stats s;
        {
            std::lock_guard<std::mutex> lock(p->ahead_lock);
            s = p->ahead.stats;
        }
        if (c.armed) {
            EXPECT_GE(s.armed, steps.size() - 3);
            EXPECT_GE(s.copies, steps.size() - 3);
            EXPECT_GE(s.uses, steps.size() - 4);
            EXPECT_GE(s.partial, steps.size() - 5);
            // With a percentage the first frame has nothing to measure against.
            EXPECT_EQ(s.skips_dirty, 0u);
            EXPECT_EQ(s.skips_unknown, c.pct >= 0 ? 1u : 0u);
            if (c.mode == 1) {
                EXPECT_LT(s.used_pixels, s.uses * uint64_t(kW) * kH);
            }
        } else {
            EXPECT_EQ(s.armed, 0u);
            EXPECT_EQ(s.uses, 0u);
            EXPECT_GE(s.skips_dirty, steps.size() - 3);
        }
        // Checked copies see the drawable of a failed ahead copy, if the failure hit one.
        EXPECT_LE(mw_output_pass_stats(p->output.get()).verify_failures, c.mode == 2 ? 1u : 0u)
            << rig.log_text();
        EXPECT_EQ(mw_tile_quiesce(p), 0) << rig.log_text();
        mw_tile_quiesce_done(p);
        {
            std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
            EXPECT_TRUE(p->snapshots.reading.empty());
        }
    }
}

// Presents whose flips never come back are written off by the planner's watchdog, and the
// drawable copied ahead after the last of them goes with them: the next present draws its
// frame whole instead of into that drawable.
TEST(FrameKindsTwoQueues, TheWatchdogDropsTheDrawableCopiedAhead) {
    Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "legacy"},
                {"MW_RECEIVER_TILE_QUEUES", "2"},
                {"MW_RECEIVER_TILE_PENDING", "1"},
                {"MW_RECEIVER_TILE_DRAWABLES", "3"}});
    mw_tile_presenter *p = rig.presenter;
    ASSERT_TRUE(p->sw.two_queues) << rig.log_text();
    p->modes.ahead_mode.store(1);
    p->modes.lock_on.store(1);
    {
        std::lock_guard<std::mutex> lock(p->ahead_lock);
        p->output_switches.copy_ahead = true;
    }
    mw_tile_set_showing(p, true);
    auto ahead = [p] {
        std::lock_guard<std::mutex> lock(p->ahead_lock);
        return std::make_pair(p->ahead.stats, p->ahead.slot.on != 0);
    };
    uint32_t seq = 1;
    auto frame = [&] {
        const Packet packet = whole(tilestream::desktop_picture(kW, kH, 60 + seq), seq);
        seq++;
        ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
        rig.run_ms(40);
    };
    for (int i = 0; i < 3; i++)
        frame();
    ASSERT_GE(ahead().first.uses, 1u) << "copy-ahead runs before the flips are lost";
    // From here no present reports its flip: the one in flight keeps the gate full.
    mw_display_sim_suppress_presented(rig.sim, true);
    frame();
    ASSERT_TRUE(ahead().second) << "a drawable waits, copied ahead";
    const uint64_t uses = ahead().first.uses;
    const int32_t fires = p->plan_state.watchdog_fires.load();
    frame();
    rig.run_ms(100);
    ASSERT_GT(p->plan_state.watchdog_fires.load(), fires) << rig.log_text();
    EXPECT_EQ(ahead().first.uses, uses) << "a present used the drawable of a lost flip";
}

// Two queues: a present that claimed a snapshot but has not read it yet (the queued path
// waiting for a drawable) keeps its slot from being written, even when later presents on
// other routes signal present_event past its claim; once it is done the slot is used again.
TEST(FrameKindsTwoQueues, ASnapshotStillToBeReadIsNotWritten) {
    Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "legacy"}, {"MW_RECEIVER_TILE_QUEUES", "2"}});
    mw_tile_presenter *p = rig.presenter;
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->sw.two_queues) << rig.log_text();
    mw_tile_set_showing(p, true);
    PictureModel model;
    uint32_t seq = 1;
    auto frames = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i, ++seq) {
            const Packet packet = whole(tilestream::noise_picture(kW, kH, seq, 8), seq);
            ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
            model.apply(packet);
            rig.run_ms(40);
        }
    };
    frames(1);
    int32_t slot;
    uint64_t claim, written;
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        slot = p->latest_slot;
        ASSERT_GE(slot, 0);
        claim = mw_tile_claim_frame_view(p, slot);
        written = p->snapshots.written[slot];
    }
    frames(2 * MW_TILE_SNAPSHOTS_MAX);
    ASSERT_GT(mw_gpu_event_value(p->present_event), claim);
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        EXPECT_EQ(p->snapshots.written[slot], written) << "written while a present reads it";
    }
    std::string where;
    EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where;
    mw_tile_raise_finished_claim(p, claim);
    frames(MW_TILE_SNAPSHOTS_MAX);
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        EXPECT_NE(p->snapshots.written[slot], written);
        EXPECT_TRUE(p->snapshots.reading.empty());
    }
    EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where;
    EXPECT_EQ(mw_tile_quiesce(p), 0) << rig.log_text();
    mw_tile_quiesce_done(p);
}

// Two queues: a snapshot write that fails once its ticket is taken (here: the buffer can take
// no more commands) leaves the slot it chose holding no known frame, so no present shows the
// old frame from it as current; the next frame is copied whole and flips as the model.
TEST(FrameKindsTwoQueues, AFailedSnapshotWriteLeavesItsSlotUnadvertised) {
    Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "legacy"}, {"MW_RECEIVER_TILE_QUEUES", "2"}});
    mw_tile_presenter *p = rig.presenter;
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->sw.two_queues) << rig.log_text();
    mw_tile_set_showing(p, true);
    PictureModel model;
    uint32_t seq = 1;
    auto frame = [&](const Packet &packet) {
        ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
        model.apply(packet);
        rig.run_ms(40);
    };
    frame(whole(tilestream::desktop_picture(kW, kH, 51), seq++));
    // Every slot holds a frame, so the failed write picks one that is advertised.
    for (int i = 0; i < 2 * MW_TILE_SNAPSHOTS_MAX; ++i, ++seq)
        frame(some(tilestream::noise_picture(kW, kH, seq, 8), 2 + i % 3, seq));
    uint64_t before[MW_TILE_SNAPSHOTS_MAX] = {};
    int32_t count;
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        count = p->snapshots.count;
        for (int32_t i = 0; i < count; ++i) {
            before[i] = p->snapshots.written[i];
            ASSERT_NE(before[i], 0u) << "slot " << i;
            ASSERT_NE(p->slots[i].ready_ticket, 0u) << "slot " << i;
        }
    }
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(p->queue);
    ASSERT_NE(cb, nullptr);
    ASSERT_EQ(mw_gpu_commit(cb), 0);
    int32_t slot = -1;
    uint64_t ticket = 0;
    EXPECT_EQ(mw_tile_snapshot_write(p, cb, mw_tile_intake_picture(p->intake), &slot, &ticket), -1);
    mw_gpu_command_buffer_release(cb);
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        int forgotten = 0;
        for (int32_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            if (p->snapshots.written[i] == before[i]) continue;
            ++forgotten;
            EXPECT_EQ(p->snapshots.written[i], 0u);
            EXPECT_EQ(p->snapshots.content[i], 0u);
            EXPECT_EQ(p->slots[i].ready_ticket, 0u);
            EXPECT_EQ(p->slots[i].frame_complete, 0);
        }
        EXPECT_EQ(forgotten, 1);
    }
    frame(some(tilestream::desktop_picture(kW, kH, 52), 2, seq++));
    std::string where;
    EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
    EXPECT_EQ(mw_tile_quiesce(p), 0) << rig.log_text();
    mw_tile_quiesce_done(p);
}

// Two queues: a present reads its snapshot (in the pool kinds: its plane) on the present queue
// only once the frame's last buffer on the tiles queue signalled snapshot_event with the frame's
// ready ticket. Here the tiles queue is held while a partial frame over a base arrives and its
// present is issued: the flip still shows the whole new frame, never the slot before its
// writes. A frame whose last buffer fails never signals; the failure raises the event, so
// nothing waits for it, a quiesce succeeds at once and the next whole frame shows.
TEST(FrameKindsTwoQueues, PresentsWaitForTheirFramesWrites) {
    for (const char *kind : {"legacy", "pool", "pool-motion"}) {
        SCOPED_TRACE(kind);
        Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", kind}, {"MW_RECEIVER_TILE_QUEUES", "2"}});
        mw_tile_presenter *p = rig.presenter;
        ASSERT_TRUE(p->sw.two_queues) << rig.log_text();
        mw_tile_set_showing(p, true);
        PictureModel model;
        const Picture desk = tilestream::desktop_picture(kW, kH, 51);
        const Picture noise = tilestream::noise_picture(kW, kH, 52, 8);
        auto step = [&](const Packet &packet) {
            ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
            model.apply(packet);
            rig.run_ms(40);
        };
        step(whole(desk, 1));
        step(some(noise, 3, 2));
        std::string where;
        ASSERT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();

        for (uint32_t seq = 3; seq < 6; ++seq) {
            SCOPED_TRACE(seq);
            uint64_t issued;
            {
                std::lock_guard<std::mutex> lock(p->stats_lock);
                issued = p->stats.presents_issued;
            }
            QueueHold hold(p->device, p->queue);
            hold.release_when(
                [p, issued] {
                    std::lock_guard<std::mutex> lock(p->stats_lock);
                    return p->stats.presents_issued > issued;
                },
                300);
            step(some(seq % 2 ? desk : noise, 2, seq));
            hold.join();
            rig.run_ms(40);
            EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
        }

        mw_gpu_queue_fail_next(p->queue, "injected");
        step(some(desk, 2, 10));
        EXPECT_EQ(mw_gpu_event_wait_timeouts(p->device), 0u) << "a present waited in vain";
        EXPECT_EQ(mw_tile_quiesce(p), 0) << rig.log_text();
        mw_tile_quiesce_done(p);
        step(whole(noise, 11));
        EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
        {
            std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
            EXPECT_TRUE(p->claims.empty());
        }
        EXPECT_GE(mw_gpu_event_value(p->snapshot_event),
                  p->fs_pool ? p->intake->pool.latest_ticket : p->snapshots.ticket_counter);
        EXPECT_EQ(mw_gpu_event_wait_timeouts(p->device), 0u);
        EXPECT_EQ(mw_tile_quiesce(p), 0) << rig.log_text();
        mw_tile_quiesce_done(p);
    }
}

// A display that holds every drawable: the present issue waits for one up to the layer's
// bound (on the simulator's clock, not in real time), ends the attempt without a drawable and
// gives back what it took (a pool claim; with two queues the claim is signalled on
// present_event, so no GPU work waits for it). Once drawables come back the next frame shows.
TEST(FrameKindsNoDrawable, TheIssueGivesBackItsClaimAndTheNextFrameShows) {
    const Env cases[] = {
        {{"MW_RECEIVER_FRAMESTORE", "legacy"}, {"MW_RECEIVER_TILE_QUEUES", "1"}},
        {{"MW_RECEIVER_FRAMESTORE", "legacy"}, {"MW_RECEIVER_TILE_QUEUES", "2"}},
        {{"MW_RECEIVER_FRAMESTORE", "pool"}, {"MW_RECEIVER_TILE_QUEUES", "1"}},
        {{"MW_RECEIVER_FRAMESTORE", "pool"}, {"MW_RECEIVER_TILE_QUEUES", "2"}},
    };
    for (const Env &env : cases) {
        SCOPED_TRACE(env.at("MW_RECEIVER_FRAMESTORE") + " " + env.at("MW_RECEIVER_TILE_QUEUES"));
        Rig rig(env);
        mw_tile_presenter *p = rig.presenter;
        mw_display_layer *layer = mw_tile_presenter_layer(p);
        mw_display_layer_set_next_drawable_timeout(layer, 0);
        std::vector<mw_drawable *> held;
        while (mw_drawable *d = mw_display_next_drawable(layer))
            held.push_back(d);
        ASSERT_FALSE(held.empty());
        mw_display_layer_set_next_drawable_timeout(layer, 0.5);
        mw_tile_set_showing(p, true);
        PictureModel model;
        const Packet first = whole(tilestream::noise_picture(kW, kH, 41, 8), 1);
        ASSERT_EQ(rig.take(first), 0) << rig.log_text();
        model.apply(first);
        rig.run_ms(700); // past the drawable wait's bound
        EXPECT_EQ(rig.flips(), 0u);
        {
            std::lock_guard<std::mutex> lock(p->stats_lock);
            EXPECT_GE(p->stats.no_drawable, 1u);
        }
        for (mw_drawable *d : held)
            mw_drawable_release(d);
        const Packet second = some(tilestream::desktop_picture(kW, kH, 42), 2, 2);
        ASSERT_EQ(rig.take(second), 0) << rig.log_text();
        model.apply(second);
        rig.run_ms(40);
        std::string where;
        EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
        if (p->sw.two_queues && !p->fs_pool) { // every claim given out reached present_event
            EXPECT_GE(mw_gpu_event_value(p->present_event), p->claim_counter.load());
        }
        {
            std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
            EXPECT_TRUE(p->claims.empty());
        }
        EXPECT_EQ(mw_tile_in_flight_count(p), 0);
        EXPECT_EQ(mw_tile_quiesce(p), 0) << rig.log_text();
        mw_tile_quiesce_done(p);
    }
}

// Deep frames in a pool plane keep their ten bits through the output pass.
TEST(FrameKindsPool, DeepFramesFlipAtTenBits) {
    Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "pool"}});
    mw_tile_set_showing(rig.presenter, true);
    const Picture deep = tilestream::noise_picture(64, 32, 7, 10);
    const Picture deep2 = tilestream::noise_picture(64, 32, 8, 10);
    PictureModel model;
    for (const Packet &packet :
         {PacketBuilder(64, 32, 16).sequence(1).all_tiles_from(deep, 3).build(),
          PacketBuilder(64, 32, 16).sequence(2).tile_from(deep2, 1, 1, 3).build()}) {
        ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
        model.apply(packet);
        rig.run_ms(40);
        std::string where;
        EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
    }
    EXPECT_EQ(mw_display_layer_pixel_format(mw_tile_presenter_layer(rig.presenter)),
              MW_GPU_BGR10A2_UNORM);
    EXPECT_TRUE(rig.presenter->intake->pool.deep);
}

// A band the planes cannot take moves the pool to its compatibility writer, whose frame
// texture is shown as it is; a whole frame brings the planes back. The picture stays right
// through both moves.
TEST(FrameKindsPool, CompatibilityWriterAndBackKeepThePicture) {
    Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "pool"}});
    mw_tile_presenter *p = rig.presenter;
    p->intake->pool.pool_reentry_s = 0;
    mw_tile_set_showing(p, true);
    const Picture desk = tilestream::desktop_picture(kW, kH, 4);
    const Picture desk2 = tilestream::desktop_picture(kW, kH, 5);
    PictureModel model;
    auto step = [&](const Packet &packet, uint32_t tolerance) {
        ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
        model.apply(packet);
        rig.run_ms(40);
        std::string where;
        EXPECT_LE(rig.compare_flipped(model, &where), tolerance)
            << "sequence " << packet.sequence << ": " << where << "\n"
            << rig.log_text();
    };
    step(whole(desk, 1), 0);
    ASSERT_TRUE(p->intake->pool.pool_live);
    step(some(desk2, 3, 2, 2), 1); // NV12 tiles: the compatibility writer
    EXPECT_TRUE(p->intake->pool.pool_bounded) << rig.log_text();
    step(some(desk, 4, 3), 1);
    step(whole(desk2, 4), 0);
    step(whole(desk, 5), 0);
    EXPECT_TRUE(p->intake->pool.pool_live) << rig.log_text();
    EXPECT_NE(rig.log_text().find("[tile] pool <- native again"), std::string::npos);
    step(some(desk2, 2, 6), 0);
}

// A batch whose command buffer fails leaves its plane unknown: its completion marks the pool
// failed, forgets every ready frame and drops the pacer's queued present, so nothing presents
// a plane of the pool as it was; the next whole frame brings the picture back.
TEST(FrameKindsPool, AFailedBatchBufferForgetsTheReadyFrames) {
    Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "pool"}});
    mw_tile_presenter *p = rig.presenter;
    mw_tile_set_showing(p, true);
    PictureModel model;
    const Packet first = whole(tilestream::desktop_picture(kW, kH, 4), 1);
    ASSERT_EQ(rig.take(first), 0) << rig.log_text();
    model.apply(first);
    rig.run_ms(40);
    uint64_t queue_generation;
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        queue_generation = p->threads.handoff.generation;
    }
    mw_gpu_queue_fail_next(p->queue, "injected");
    ASSERT_EQ(rig.take(some(tilestream::desktop_picture(kW, kH, 5), 3, 2)), 0) << rig.log_text();
    rig.run_ms(40);
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        EXPECT_GT(p->threads.handoff.generation, queue_generation) << "the queued present goes";
        EXPECT_EQ(p->threads.handoff.drawable, nullptr);
        EXPECT_EQ(p->intake->pool.pool_gpu_error.load(), 1u);
        EXPECT_EQ(p->latest_slot, -1);
        for (const mw_tile_slot_data &s : p->slots) {
            EXPECT_EQ(s.ready_ticket, 0u);
            EXPECT_EQ(s.frame_complete, 0);
        }
        EXPECT_TRUE(p->claims.empty());
    }
    const Packet third = whole(tilestream::noise_picture(kW, kH, 6, 8), 3);
    ASSERT_EQ(rig.take(third), 0) << rig.log_text();
    model.apply(third);
    rig.run_ms(40);
    std::string where;
    EXPECT_EQ(rig.compare_flipped(model, &where), 0u) << where << "\n" << rig.log_text();
}

// A pool write that waits for a claim in flight is timed: the first present whose claim is at
// or above the newest claim at the wait counts the wait once, and the watch ends.
TEST(FrameKindsPool, AWatchedClaimIsTimedOnce) {
    Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "pool"}});
    mw_tile_presenter *p = rig.presenter;
    mw_tile_set_showing(p, true);
    auto watched = [p] {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        return p->stats.watched_claim;
    };
    mw_tile_watch_claim(p);
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        EXPECT_EQ(p->watch_claim, 0u) << "no claim given out yet: nothing to wait for";
    }
    ASSERT_EQ(rig.take(whole(tilestream::desktop_picture(kW, kH, 1), 1)), 0) << rig.log_text();
    rig.run_ms(40);
    ASSERT_GT(p->claim_counter.load(), 0u);
    mw_tile_watch_claim(p);
    EXPECT_EQ(watched().count, 0);
    for (uint32_t seq = 2; seq <= 3; ++seq) {
        ASSERT_EQ(rig.take(some(tilestream::desktop_picture(kW, kH, seq), 2, seq)), 0);
        rig.run_ms(40);
    }
    const mw_tile_latency w = watched();
    EXPECT_EQ(w.count, 1);
    std::lock_guard<std::mutex> lock(p->stats_lock);
    EXPECT_EQ(p->watch_claim, 0u);
}

// The pool's planes hold the exact picture and the output pass adds the warmth tint; the
// legacy writers add it while writing. Both show the same picture, to within one code.
TEST(FrameKindsPool, WarmthInTheOutputPassMatchesWarmthInTheWriters) {
    auto flipped = [](Rig &rig) {
        mw_display_layer *layer = mw_tile_presenter_layer(rig.presenter);
        uint32_t w = 0, h = 0;
        mw_gpu_format format{};
        std::vector<uint32_t> px(kW * kH);
        mw_display_layer_read_last(layer, px.data(), px.size() * 4, &w, &h, &format, nullptr);
        return px;
    };
    std::vector<uint32_t> pictures[2];
    const char *kinds[2] = {"legacy", "pool"};
    for (int i = 0; i < 2; ++i) {
        Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", kinds[i]}});
        mw_tile_presenter *p = rig.presenter;
        ASSERT_GE(mw_tile_writer_pipelines(p->intake), 0) << rig.log_text();
        mw_tile_set_warmth_gains(p->intake, 1.0f, 0.8f, 0.55f);
        ASSERT_TRUE(p->intake->warmth_on);
        mw_tile_set_showing(p, true);
        const Picture noise = tilestream::noise_picture(kW, kH, 11, 8);
        ASSERT_EQ(rig.take(whole(noise, 1)), 0) << rig.log_text();
        rig.run_ms(40);
        ASSERT_EQ(rig.take(some(tilestream::desktop_picture(kW, kH, 6), 3, 2)), 0);
        rig.run_ms(40);
        ASSERT_EQ(rig.flips(), 2u) << kinds[i] << rig.log_text();
        ASSERT_TRUE(p->intake->warmth_on) << kinds[i] << rig.log_text();
        pictures[i] = flipped(rig);
    }
    uint32_t worst = 0, tinted = 0;
    for (size_t i = 0; i < pictures[0].size(); ++i)
        for (int shift : {0, 8, 16}) {
            const int a = int((pictures[0][i] >> shift) & 255),
                      b = int((pictures[1][i] >> shift) & 255);
            worst = std::max(worst, uint32_t(std::abs(a - b)));
        }
    for (uint32_t v : pictures[1])
        if ((v & 255) < ((v >> 16) & 255)) ++tinted;
    EXPECT_LE(worst, 1u) << "legacy against pool";
    EXPECT_GT(tinted, pictures[1].size() / 2) << "blue is held back by the tint";
}

// Moving to the compatibility writer keeps every code of the tinted picture shown: the planes'
// exact picture is coloured into the frame texture with the colour the output pass used.
TEST(FrameKindsPool, TheMoveToCompatibilityKeepsTheTintedPictureExactly) {
    Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "pool"}});
    mw_tile_presenter *p = rig.presenter;
    ASSERT_GE(mw_tile_writer_pipelines(p->intake), 0) << rig.log_text();
    mw_tile_set_warmth_gains(p->intake, 1.0f, 0.8f, 0.55f);
    mw_tile_set_showing(p, true);
    auto flipped = [&] {
        std::vector<uint32_t> px(kW * kH);
        uint32_t w = 0, h = 0;
        mw_gpu_format format{};
        mw_display_layer_read_last(mw_tile_presenter_layer(p), px.data(), px.size() * 4, &w, &h,
                                   &format, nullptr);
        return px;
    };
    ASSERT_EQ(rig.take(whole(tilestream::noise_picture(kW, kH, 21, 8), 1)), 0);
    rig.run_ms(40);
    const std::vector<uint32_t> before = flipped();
    // One NV12 tile in the top left corner moves the pool.
    const auto nv12 = PacketBuilder(kW, kH, kTile)
                          .sequence(2)
                          .tile_from(tilestream::desktop_picture(kW, kH, 7), 0, 0, 2)
                          .build();
    ASSERT_EQ(rig.take(nv12), 0) << rig.log_text();
    ASSERT_TRUE(p->intake->pool.pool_bounded) << rig.log_text();
    rig.run_ms(40);
    const std::vector<uint32_t> after = flipped();
    uint32_t differ = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            if ((x >= kTile || y >= kTile) && before[y * kW + x] != after[y * kW + x]) ++differ;
    EXPECT_EQ(differ, 0u);
}

// With a pink-edge gain that is not white, a pool plane still holds the exact picture and the
// output pass multiplies the gain in once: whole frames, a partial frame over a base and a
// scroll copy all flip as the model with that gain.
TEST(FrameKindsPool, AGainIsAppliedOnceAtOutputAndPlanesStayExact) {
    for (const char *kind : {"pool", "pool-motion"}) {
        SCOPED_TRACE(kind);
        Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", kind}});
        mw_tile_presenter *p = rig.presenter;
        mw_tile_intake *in = p->intake;
        ASSERT_EQ(mw_tile_scroll_copy_pipeline(in, 1), 1);
        mw_tile_set_showing(p, true);
        PictureModel model;
        const Packet first = whole(tilestream::noise_picture(kW, kH, 31, 8), 1);
        ASSERT_EQ(rig.take(first), 0) << rig.log_text();
        model.apply(first);
        rig.run_ms(40);
        // The gain the pink edge would build, in force from the next whole frame on.
        const uint16_t codes[4] = {39321, 52428, 65535, 65535};
        mw_gpu_texture *gain =
            mw_gpu_texture_new(p->device, MW_GPU_RGBA16_UNORM, 1, 1, MW_GPU_STORAGE_PRIVATE);
        ASSERT_NE(gain, nullptr);
        ASSERT_EQ(mw_gpu_texture_write(gain, 0, 0, 1, 1, codes, 8), 0);
        mw_gpu_texture_release(in->gain_texture);
        in->gain_texture = gain;
        tilestream::OutputColour out;
        out.gain = [&](uint32_t, uint32_t) {
            return tilestream::Rgb{codes[0] / 65535.0, codes[1] / 65535.0, 1.0};
        };
        const Packet steps[] = {
            whole(tilestream::desktop_picture(kW, kH, 8), 2),
            some(tilestream::noise_picture(kW, kH, 32, 8), 3, 3),
            scroll_up(tilestream::desktop_picture(kW, kH, 9), 4),
        };
        for (const Packet &packet : steps) {
            SCOPED_TRACE(packet.sequence);
            ASSERT_EQ(rig.take(packet), 0) << rig.log_text();
            model.apply(packet);
            rig.run_ms(40);
            std::string where;
            EXPECT_LE(rig.compare_flipped(model, &where, out), 1u) << where << "\n"
                                                                   << rig.log_text();
            std::vector<uint32_t> plane(kW * kH);
            {
                std::lock_guard<std::mutex> lock(in->pool.pending_lock);
                ASSERT_TRUE(in->pool.pool_live);
                ASSERT_GE(in->pool.latest_slot, 0);
                ASSERT_EQ(mw_gpu_texture_read(in->pool.planes[in->pool.latest_slot], 0, 0, kW, kH,
                                              plane.data(), kW * 4),
                          0);
            }
            uint32_t differ = 0;
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x) {
                    const auto want = model.frame_codes(x, y, 255);
                    const uint32_t v = plane[y * kW + x];
                    if (((v >> 16) & 255) != want[0] || ((v >> 8) & 255) != want[1] ||
                        (v & 255) != want[2])
                        ++differ;
                }
            EXPECT_EQ(differ, 0u) << "plane pixels that are not the exact picture";
        }
    }
}

// The pacer's queued present claims the newest frame, waits for a drawable and confirms the
// claim; when the slot was written again meanwhile the confirmation is refused, and the frame's
// pending record must stay accounted for: back in its slot, or settled, never dropped.
TEST(FrameKindsPool, ARefusedQueuedPresentKeepsThePendingRecord) {
    Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "pool"}});
    mw_tile_presenter *p = rig.presenter;
    mw_tile_intake *in = p->intake;
    // Not shown yet: the frame becomes ready without any present taking its record.
    ASSERT_EQ(rig.take(whole(tilestream::desktop_picture(kW, kH, 12), 1)), 0) << rig.log_text();
    rig.run_ms(5);
    int32_t slot = -1;
    {
        std::lock_guard<std::mutex> lock(in->pool.pending_lock);
        slot = in->pool.latest_slot;
        ASSERT_GE(slot, 0);
        ASSERT_TRUE(p->slots[slot].pending.valid);
        ASSERT_TRUE(p->slots[slot].frame_complete);
    }
    // Without the present threads only this call queues the frame.
    mw_tile_threads_stop(p);
    const uint64_t settled = p->settled.load();
    mw_display_layer *layer = mw_tile_presenter_layer(p);
    std::vector<mw_drawable *> held;
    mw_display_layer_set_next_drawable_timeout(layer, 0);
    while (mw_drawable *d = mw_display_next_drawable(layer))
        held.push_back(d);
    mw_display_layer_set_next_drawable_timeout(layer, 1);
    ASSERT_FALSE(held.empty());
    // While the queued present waits for a drawable the slot is written again, then one
    // drawable comes back.
    mw_display_sim_at(rig.sim, mw_display_sim_now_ns(rig.sim) + presenttest::kMs / 2, [&] {
        {
            std::lock_guard<std::mutex> lock(in->pool.pending_lock);
            in->pool.store.slots[slot].generation++;
        }
        mw_drawable_release(held.back());
        held.pop_back();
    });
    // Shown, without the planning pass that showing would queue.
    p->showing.store(1);
    p->pace_kind.store(1);
    mw_tile_queue_for_pacer(p);
    p->pace_kind.store(0);
    p->showing.store(0);
    for (mw_drawable *d : held)
        mw_drawable_release(d);
    std::lock_guard<std::mutex> lock(in->pool.pending_lock);
    EXPECT_TRUE(p->claims.empty());
    EXPECT_EQ(p->threads.handoff.drawable, nullptr);
    EXPECT_TRUE(p->slots[slot].pending.valid || p->settled.load() != settled)
        << "the frame's pending record was dropped";
}

// The pool's tuning values are read once at creation and logged.
TEST(FrameKindsPool, TuningValuesAreReadAndLogged) {
    struct Case {
        Env env;
        const char *line;
        int copies;
        int32_t intake_min;
    };
    const Case cases[] = {
        {{}, "[tile] pool copies: hybrid N=16\n", 2, 16},
        {{{"MW_RECEIVER_POOL_COPIES", "blit"}}, "[tile] pool copies: blit\n", 1, 16},
        {{{"MW_RECEIVER_POOL_COPIES", "compute"}}, "[tile] pool copies: compute\n", 0, 16},
        {{{"MW_RECEIVER_POOL_COPY_BLIT_MIN", "inf"}},
         "[tile] pool copies: hybrid N=\xE2\x88\x9E\n",
         2,
         -1},
        {{{"MW_RECEIVER_POOL_COPY_BLIT_MIN", "5"}}, "[tile] pool copies: hybrid N=5\n", 2, 5},
    };
    for (const Case &c : cases) {
        Env env = c.env;
        env["MW_RECEIVER_FRAMESTORE"] = "pool-motion";
        Rig rig(env);
        ASSERT_NE(rig.presenter, nullptr);
        const std::string log = rig.log_text();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_NE(log.find("[tile] frame store: pool-motion (full safe output)\n"),
                  std::string::npos);
        EXPECT_EQ(rig.presenter->intake->pool.pool_copies, c.copies) << c.line;
        EXPECT_EQ(rig.presenter->intake->pool.pool_copy_blit_min, c.intake_min) << c.line;
        EXPECT_TRUE(rig.presenter->intake->pool.pool_motion);
        EXPECT_NE(rig.presenter->pool_lifetime, nullptr);
        EXPECT_NE(rig.presenter->pool_group, nullptr);
    }
}

} // namespace
