// Scripted packet sequences through the batch apply, compared pixel for pixel with the
// reference model of the picture after every packet.
#include "tests/receiver/intake/apply/apply_harness.h"

#include "platform/defaults/defaults_api.h"
#include "receiver/intake/pink_edge.h"
#include "receiver/intake/tile_writers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tilestream/picture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tilestream;
using applytest::Apply;

namespace {

struct Step {
    Packet packet;
    int expect = 0;         // 0 applied, -1 refused (the model is left as it was)
    uint32_t tolerance = 0; // codes
    const char *note = "";
};

Packet full_frame(const Picture &p, uint32_t tile, uint8_t format, uint8_t codec, uint32_t seq) {
    return PacketBuilder(p.width, p.height, tile)
        .sequence(seq)
        .all_tiles_from(p, format, codec)
        .build();
}

// Some tiles of `p` (every `stride`-th cell).
Packet partial(const Picture &p, uint32_t tile, uint32_t stride, uint8_t codec, uint32_t seq,
               uint8_t format = 1) {
    PacketBuilder b(p.width, p.height, tile);
    b.sequence(seq);
    const Geometry &g = b.geometry();
    for (uint32_t i = 0; i < g.columns() * g.rows(); i += stride)
        b.tile_from(p, i % g.columns(), i / g.columns(), format, codec);
    return b.build();
}

// Scrolls the picture up by `dy` pixels (copies from below), and sends the rows that came in
// from `fresh`.
Packet scroll_up(const Picture &fresh, uint32_t tile, int32_t dy, uint32_t seq) {
    PacketBuilder b(fresh.width, fresh.height, tile);
    b.sequence(seq);
    const Geometry &g = b.geometry();
    for (uint32_t r = 0; r < g.rows(); ++r)
        for (uint32_t c = 0; c < g.columns(); ++c) {
            const Rect t = g.tile_rect(c, r);
            if (t.y + t.h + uint32_t(dy) <= g.height)
                b.copy(c, r, 0, dy);
            else
                b.tile_from(fresh, c, r, 1, 1);
        }
    return b.build();
}

// Residual tiles that turn the model's exact picture into `target` at the given cells, each
// taken from its own place shifted by (dx, dy).
Packet residuals(const PictureModel &m, const Picture &target, uint32_t tile,
                 const std::vector<std::pair<uint32_t, uint32_t>> &cells, int32_t dx, int32_t dy,
                 uint8_t codec, uint32_t seq) {
    PacketBuilder b(target.width, target.height, tile);
    b.sequence(seq);
    for (auto [c, r] : cells) {
        const Rect t = b.geometry().tile_rect(c, r);
        std::vector<uint32_t> diff;
        for (uint32_t y = 0; y < t.h; ++y)
            for (uint32_t x = 0; x < t.w; ++x) {
                const uint32_t ref = m.exact_word(t.x + x + dx, t.y + y + dy);
                const uint32_t want = target.at(t.x + x, t.y + y);
                uint32_t d = want & 0xff000000u;
                for (uint32_t s : {0u, 8u, 16u})
                    d |= (((want >> s) - (ref >> s)) & 255u) << s;
                diff.push_back(d);
            }
        b.residual(c, r, 1, dx, dy, diff, codec);
    }
    return b.build();
}

// Takes one packet, keeps the model in step when it must have been applied, and compares.
void step(Apply &a, PictureModel &model, const Packet &p, int expect) {
    ASSERT_EQ(a.take(p), expect) << a.log_text();
    if (expect == 0) model.apply(p);
    if (model.width() == 0) return;
    std::string where;
    ASSERT_EQ(applytest::compare(a, model, 0, &where), 0u) << where;
}

struct Scenario {
    const char *name;
    int scroll_copy;
    bool residual;
    std::function<void(std::vector<Step> &, PictureModel &)> script;
};

// Runs the steps, keeping the model in step with what must have been applied.
void run(const Scenario &s) {
    SCOPED_TRACE(s.name);
    Apply a(2, s.scroll_copy, s.residual);
    ASSERT_NE(a.intake, nullptr);
    PictureModel model;
    std::vector<Step> steps;
    // Scripts that need the model's state build their steps lazily: `script` appends steps
    // and is called again after each step is applied, until it adds none.
    size_t done = 0;
    for (;;) {
        s.script(steps, model);
        if (done == steps.size()) break;
        for (; done < steps.size(); ++done) {
            const Step &st = steps[done];
            SCOPED_TRACE(testing::Message() << "step " << done << " " << st.note);
            ASSERT_EQ(a.take(st.packet), st.expect) << a.log_text();
            if (st.expect == 0) model.apply(st.packet);
            std::string where;
            const uint32_t worst = applytest::compare(a, model, st.tolerance, &where);
            ASSERT_LE(worst, st.tolerance) << where;
        }
    }
}

// A script made of fixed steps known in advance.
std::function<void(std::vector<Step> &, PictureModel &)> fixed(std::vector<Step> steps) {
    return [steps](std::vector<Step> &out, PictureModel &) {
        if (out.empty()) out = steps;
    };
}

const Picture kDesk = desktop_picture(128, 96, 1);
const Picture kDesk2 = desktop_picture(128, 96, 2);
const Picture kNoise = noise_picture(128, 96, 3);
const Picture kOdd = desktop_picture(100, 70, 4);

// Every new frame geometry takes the pink-edge gain texture from the correction settings in
// force; a rebuild without settings goes back to the white one.
TEST(ApplySequences, EachNewGeometryMakesTheGainTextureFromTheSettings) {
    mwtest::TempHome home;
    mwtest::ScopedEnv pink("MW_RECEIVER_PINK", std::nullopt);
    mw_pink_reset_state();
    const std::string json = "{\"enabled\":true,\"top\":0.06,\"bottom\":0.08,\"left\":0.3,"
                             "\"right\":0.3,\"lessRed\":0.1,\"lessBlue\":0,\"falloff\":1.5}";
    mw_defaults_write_data("app.corvex.CorVex", "settings", json.data(), json.size());
    mw_defaults_synchronize("app.corvex.CorVex");
    Apply a(2, 1, false);
    mwtest::StderrCapture err;
    EXPECT_EQ(mw_gpu_texture_width(a.intake->gain_texture), 1u) << "white before any frame";
    ASSERT_EQ(a.take(full_frame(kDesk, 16, 1, 0, 1)), 0);
    mw_gpu_texture *first = a.intake->gain_texture;
    EXPECT_EQ(mw_gpu_texture_width(first), 1280u);
    EXPECT_EQ(mw_gpu_texture_height(first), 720u);
    ASSERT_EQ(a.take(full_frame(kOdd, 32, 1, 1, 2)), 0);
    EXPECT_NE(a.intake->gain_texture, first) << "made again for the new size";
    EXPECT_EQ(mw_gpu_texture_width(a.intake->gain_texture), 1280u);
    mw_defaults_remove("app.corvex.CorVex", "settings");
    mw_defaults_synchronize("app.corvex.CorVex");
    mw_pink_reset_state();
    mw_tile_intake_gain_rebuild(a.intake, false);
    EXPECT_EQ(mw_gpu_texture_width(a.intake->gain_texture), 1u);
    const std::string text = err.finish();
    EXPECT_NE(text.find("[tile] pink correction on (CorVex)"), std::string::npos) << text;
    EXPECT_NE(text.find("[tile] pink correction off (no CorVex settings)"), std::string::npos);
}

} // namespace

TEST(ApplySequences, ScriptedAgainstTheModel) {
    const std::vector<Scenario> scenarios = {
        {"full frames, stored and LZ4, then partial updates", 0, false,
         fixed({{full_frame(kDesk, 32, 1, 0, 1)},
                {full_frame(kNoise, 16, 1, 1, 2)},
                {partial(kDesk2, 16, 3, 1, 3)},
                {partial(kDesk, 16, 7, 0, 4)}})},
        {"a frame size that is no multiple of the tile", 0, false,
         fixed({{full_frame(kOdd, 32, 1, 1, 1)},
                {partial(desktop_picture(100, 70, 9), 32, 2, 0, 2)}})},
        {"multi-band frames", 0, false,
         [](std::vector<Step> &out, PictureModel &) {
             if (!out.empty()) return;
             for (const Packet &p : PacketBuilder(128, 96, 16)
                                        .sequence(5)
                                        .all_tiles_from(kNoise, 1, 1)
                                        .build_bands(3))
                 out.push_back({p});
             for (const Packet &p : PacketBuilder(128, 96, 16)
                                        .sequence(6)
                                        .tile_from(kDesk, 1, 1, 1)
                                        .tile_from(kDesk, 7, 5, 1)
                                        .build_bands(2))
                 out.push_back({p});
         }},
        {"scroll copies by whole tiles and by pixels", 1, false,
         fixed({{full_frame(kDesk, 16, 1, 1, 1)},
                {scroll_up(kDesk2, 16, 16, 2)},
                {scroll_up(kNoise, 16, 5, 3)},
                {scroll_up(kDesk, 16, 37, 4)}})},
        {"scroll copies over NV12 tiles move their colour", 1, false,
         fixed({{full_frame(kDesk, 16, 2, 0, 1), 0, 1},
                {scroll_up(kDesk2, 16, 8, 2), 0, 1},
                {partial(kNoise, 16, 5, 0, 3, 2), 0, 1},
                {scroll_up(kDesk, 16, 16, 4), 0, 1}})},
        {"near-copy patches", 1, false,
         fixed({{full_frame(kDesk, 16, 1, 0, 1)},
                {PacketBuilder(128, 96, 16)
                     .sequence(2)
                     .patch(1, 1, 1, {0, 5, 255},
                            {bgra_word(255, 0, 0), bgra_word(0, 255, 0), bgra_word(1, 2, 3)})
                     .patch(7, 5, 1, {17}, {bgra_word(9, 9, 9)}, 1)
                     .build()}})},
        {"residual chains", 0, true,
         [](std::vector<Step> &out, PictureModel &m) {
             const uint32_t n = uint32_t(out.size());
             if (n == 0)
                 out.push_back({full_frame(kDesk, 16, 1, 1, 1)});
             else if (n == 1)
                 out.push_back(
                     {residuals(m, kDesk2, 16, {{0, 0}, {1, 0}, {2, 3}, {7, 5}}, 0, 0, 0, 2)});
             else if (n == 2)
                 out.push_back({residuals(m, kNoise, 16, {{3, 3}, {4, 3}}, -16, 16, 1, 3)});
             else if (n == 3)
                 out.push_back({residuals(m, kDesk, 16, {{3, 3}, {5, 1}}, 3, -7, 1, 4)});
         }},
        {"residual tiles with scroll copies of the exact picture", 1, true,
         [](std::vector<Step> &out, PictureModel &m) {
             const uint32_t n = uint32_t(out.size());
             if (n == 0)
                 out.push_back({full_frame(kDesk, 16, 1, 0, 1)});
             else if (n == 1)
                 out.push_back({scroll_up(kDesk2, 16, 16, 2)});
             else if (n == 2)
                 out.push_back({residuals(m, kNoise, 16, {{0, 0}, {6, 4}}, 0, 0, 1, 3)});
         }},
        {"deep tiles: 10-bit exact, PQ within a code", 0, false,
         fixed({{full_frame(noise_picture(64, 48, 5, 10), 16, 3, 1, 1)},
                {partial(noise_picture(64, 48, 6, 10), 16, 2, 0, 2, 4), 0, 1},
                {partial(desktop_picture(64, 48, 7), 16, 3, 1, 3), 0, 1}})},
    };
    for (const Scenario &s : scenarios)
        run(s);
}

TEST(ApplySequences, RejectedPacketsLeaveThePictureAsItWas) {
    Apply a(2, 1, false);
    PictureModel model;
    auto apply = [&](const Packet &p, int expect) { step(a, model, p, expect); };
    // Copies before any whole frame.
    apply(PacketBuilder(128, 96, 16).sequence(1).copy(0, 0, 0, 16).build(), -1);
    EXPECT_NE(a.log_text().find("[tile] rejected packet: scroll copies before a whole frame"),
              std::string::npos);
    apply(full_frame(kDesk, 16, 1, 1, 2), 0);
    // A corrupt LZ4 tile refuses the whole batch; its other tiles are not written.
    auto corrupt = [](PacketBuilder b, uint32_t c, uint32_t r) {
        return b.raw_entry(c, r, 1, 1, 6, {0xf0, 1, 2, 3, 4, 5}).build();
    };
    apply(corrupt(PacketBuilder(128, 96, 16).sequence(3).tile_from(kNoise, 0, 0, 1), 5, 5), -1);
    EXPECT_NE(a.log_text().find("[tile] rejected packet: decompress"), std::string::npos);
    // A new geometry whose packet fails to decode keeps the old picture and size.
    PacketBuilder big(160, 96, 16);
    big.sequence(4).full_frame();
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t c = 0; c < 10; ++c)
            if (c != 9 || r != 5) big.tile_from(noise_picture(160, 96, 8), c, r, 1);
    apply(corrupt(big, 9, 5), -1);
    EXPECT_EQ(a.intake->frame_width, 128u);
    // A parse failure in the middle of a multi-band frame clears the bands flag.
    auto bands = PacketBuilder(128, 96, 16).sequence(5).all_tiles_from(kDesk2, 1, 1).build_bands(3);
    apply(bands[0], 0);
    EXPECT_EQ(a.intake->bands_arriving.load(), 1);
    Packet broken = bands[1];
    broken.bytes[0] = 9; // version
    apply(broken, -1);
    EXPECT_EQ(a.intake->bands_arriving.load(), 0);
    // Entries the receiver is not set up for.
    Apply plain(2, 0, false);
    ASSERT_EQ(plain.take(full_frame(kDesk, 16, 1, 0, 1)), 0);
    EXPECT_EQ(plain.take(PacketBuilder(128, 96, 16).sequence(2).copy(0, 0, 0, 16).build()), -1);
    EXPECT_NE(plain.log_text().find("scroll copies, but scroll copy is off"), std::string::npos);
    std::vector<uint32_t> diff(256, 0);
    EXPECT_EQ(
        plain.take(PacketBuilder(128, 96, 16).sequence(3).residual(1, 1, 1, 0, 0, diff).build()),
        -1);
    EXPECT_NE(plain.log_text().find("residual tiles, but residual is off"), std::string::npos);
    EXPECT_EQ(a.intake->stats.rejected_packets, 4);
}

TEST(ApplySequences, GeometryDepthAndColourSpaceChanges) {
    Apply a(2, 1, false);
    PictureModel model;
    std::string where;
    ASSERT_EQ(a.take(full_frame(kDesk, 16, 1, 0, 1)), 0);
    model.apply(full_frame(kDesk, 16, 1, 0, 1));
    const Picture deep = noise_picture(96, 64, 3, 10);
    Packet d =
        PacketBuilder(96, 64, 16).sequence(2).display_p3().all_tiles_from(deep, 3, 1).build();
    ASSERT_EQ(a.take(d), 0);
    model.apply(d);
    EXPECT_EQ(applytest::compare(a, model, 0, &where), 0u) << where;
    EXPECT_EQ(mw_gpu_texture_format(a.intake->frame_texture), MW_GPU_BGR10A2_UNORM);
    // Once deep, the picture stays deep, also for 8-bit frames of another size.
    Packet back = full_frame(kOdd, 32, 1, 1, 3);
    ASSERT_EQ(a.take(back), 0);
    model.apply(back);
    EXPECT_EQ(applytest::compare(a, model, 0, &where), 0u) << where;
    EXPECT_TRUE(a.intake->frame_deep);
    const std::string log = a.log_text();
    EXPECT_NE(log.find("[tile] frame 96x64 10-bit (deep tiles)\n"), std::string::npos);
    EXPECT_NE(log.find("[tile] drawable format -> BGR10A2 (10-bit, deep frame)\n"),
              std::string::npos);
    EXPECT_NE(log.find("[tile] colour space Display P3\n"), std::string::npos);
    EXPECT_NE(log.find("[tile] colour space sRGB\n"), std::string::npos);
    EXPECT_EQ(a.recorder.drawables,
              (std::vector<std::string>{"128x96", "96x64 deep", "100x70 deep"}));
    EXPECT_EQ(a.recorder.colour_spaces, (std::vector<int>{1, 0}));
    EXPECT_EQ(a.recorder.planning_resets, 3);
}

TEST(ApplySequences, WarmthGainsFollowTheModelWithinACode) {
    Apply a(2, 1, false);
    ASSERT_EQ(mw_tile_writer_pipelines(a.intake), 1);
    mw_tile_set_warmth_gains(a.intake, 1.0f, 0.9f, 0.7f);
    PictureModel model;
    OutputColour out;
    out.warmth = {1.0, 0.9f, 0.7f};
    std::string where;
    for (const Packet &p : {full_frame(kDesk, 16, 1, 1, 1), scroll_up(kNoise, 16, 24, 2),
                            partial(kDesk2, 16, 3, 0, 3, 2)}) {
        ASSERT_EQ(a.take(p), 0) << a.log_text();
        model.apply(p);
        EXPECT_LE(applytest::compare(a, model, 1, &where, out), 1u) << where;
    }
}

// A motion frame leaves the exact picture from before it held (before_motion); a screen entry
// then keeps it in a slot, and a later one starts its frame from a kept slot.
TEST(ApplySequences, KeptScreensSaveAndRestoreTheRawPicture) {
    Apply a(2, 1, false);
    mw_gpu_set_recommended_working_set(a.device, 0); // an unknown working set refuses nothing
    PictureModel model;
    auto apply = [&](const Packet &p, int expect) { step(a, model, p, expect); };
    apply(full_frame(kDesk, 16, 1, 1, 1), 0);
    // Without a motion frame before it, a save is refused.
    apply(PacketBuilder(128, 96, 16).sequence(2).screen(0, 255).build(), -1);
    a.intake->kept.before_motion = 1;
    apply(PacketBuilder(128, 96, 16).sequence(3).screen(1, 255).tile_from(kNoise, 0, 0, 1).build(),
          0);
    EXPECT_NE(a.log_text().find(
                  "[tile] screen entry (frame 3): kept the picture before the motion in slot 1, "
                  "back to the picture before the motion, 1 tiles on top"),
              std::string::npos);
    EXPECT_EQ(a.intake->kept.before_motion, 0);
    apply(partial(kDesk2, 16, 2, 1, 4), 0);
    a.intake->kept.before_motion = 1;
    apply(
        PacketBuilder(128, 96, 16).sequence(5).screen(255, 1).tile_from(kNoise, 3, 2, 1, 1).build(),
        0);
    EXPECT_NE(a.log_text().find("[tile] screen entry (frame 5): , back to slot 1, 1 tiles on top"),
              std::string::npos);
    // After a restore, copies work against the restored picture.
    apply(scroll_up(kNoise, 16, 16, 6), 0);
    apply(PacketBuilder(128, 96, 16).sequence(7).screen(255, 2).build(), -1);
    EXPECT_NE(a.log_text().find("rejected packet: screen entry, but the exact picture isn't the "
                                "one from before the motion"),
              std::string::npos);
}

// The pool profile: every frame a new plane over its base, in each copy mode; batches the
// planes cannot take move the pool to the compatibility writer, a whole frame brings it back.
TEST(ApplySequences, PoolProfileAgainstTheModel) {
    for (int copies : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "pool copies " << copies);
        Apply a(2, 1, false, false, copies);
        PictureModel model;
        auto apply = [&](const Packet &p, int expect) {
            SCOPED_TRACE(testing::Message() << "sequence " << p.sequence);
            step(a, model, p, expect);
        };
        apply(partial(kDesk, 16, 3, 1, 1), -1); // no seed yet
        EXPECT_NE(a.log_text().find("pool geometry requires a full seed"), std::string::npos);
        apply(full_frame(kDesk, 16, 1, 1, 2), 0);
        EXPECT_NE(a.log_text().find("[tile] pool 128x96 planes=7 copies="), std::string::npos);
        for (uint32_t i = 0; i < 9; ++i) // more frames than planes: planes are reused
            apply(partial(i % 2 ? kNoise : kDesk2, 16, 5 + i, 1, 3 + i), 0);
        apply(scroll_up(kDesk, 16, 16, 20), 0);
        apply(scroll_up(kNoise, 16, 7, 21), 0);
        // Two copies to one tile: the later one wins.
        apply(PacketBuilder(128, 96, 16).sequence(22).copy(2, 2, 16, 0).copy(2, 2, 0, 16).build(),
              0);
        apply(PacketBuilder(128, 96, 16)
                  .sequence(23)
                  .patch(3, 3, 1, {0, 9}, {bgra_word(255, 0, 0), bgra_word(0, 0, 255)})
                  .build(),
              0);
        // A frame in two bands is shown once its last band is in.
        auto bands = PacketBuilder(128, 96, 16)
                         .sequence(24)
                         .tile_from(kDesk2, 0, 0, 1)
                         .tile_from(kDesk2, 7, 5, 1, 1)
                         .build_bands(2);
        ASSERT_EQ(a.take(bands[0]), 0) << a.log_text();
        model.apply(bands[0]);
        apply(bands[1], 0);
        EXPECT_TRUE(a.intake->pool.pool_live);
        // An NV12 tile: compatibility, with the picture carried over.
        Packet nv12 = partial(kDesk2, 16, 11, 0, 30, 2);
        ASSERT_EQ(a.take(nv12), 0) << a.log_text();
        model.apply(nv12);
        std::string where;
        EXPECT_LE(applytest::compare(a, model, 1, &where), 1u) << where;
        EXPECT_TRUE(a.intake->pool.pool_bounded);
        EXPECT_NE(a.log_text().find("[tile] pool -> bounded compatibility: format NV12\n"),
                  std::string::npos);
        Packet more = scroll_up(kNoise, 16, 16, 31);
        ASSERT_EQ(a.take(more), 0) << a.log_text();
        model.apply(more);
        EXPECT_LE(applytest::compare(a, model, 1, &where), 1u) << where;
        apply(full_frame(kNoise, 16, 1, 1, 32), 0);
        EXPECT_TRUE(a.intake->pool.pool_live);
        EXPECT_NE(a.log_text().find("[tile] pool <- native again after 2 frames\n"),
                  std::string::npos);
        apply(partial(kDesk, 16, 4, 0, 33), 0);
    }
}

TEST(ApplySequences, PoolAllocationKeepsTheVideoMemoryFloor) {
    Apply a(2, 1, false, false, 1);
    // 128 x 96 x 28 bytes plus 200 MiB is needed beyond what is allocated.
    const uint64_t need = 128ull * 96 * 28 + 209715200ull;
    mw_gpu_set_recommended_working_set(a.device, mw_gpu_allocated_size(a.device) + need - 1);
    EXPECT_EQ(a.take(full_frame(kDesk, 16, 1, 1, 1)), -1);
    EXPECT_NE(a.log_text().find(
                  "[tile] pool allocation refused (VRAM below the floor plus 344064 bytes)\n"),
              std::string::npos);
    EXPECT_NE(a.log_text().find("[tile] rejected packet: pool allocation\n"), std::string::npos);
    mw_gpu_set_recommended_working_set(a.device,
                                       mw_gpu_allocated_size(a.device) + need + (1 << 20));
    PictureModel model;
    step(a, model, full_frame(kDesk, 16, 1, 1, 2), 0);
}

namespace {

// A uniform decoded video picture of w x h.
struct VideoPicture {
    mw_video_picture picture{};
    VideoPicture(mw_gpu_device *device, uint32_t w, uint32_t h, uint8_t y, uint8_t cb, uint8_t cr) {
        picture.format = MW_VIDEO_420V;
        picture.plane_count = 2;
        picture.width = w;
        picture.height = h;
        picture.luma = mw_gpu_texture_new(device, MW_GPU_R8_UNORM, w, h, MW_GPU_STORAGE_SHARED);
        picture.chroma =
            mw_gpu_texture_new(device, MW_GPU_RG8_UNORM, w / 2, h / 2, MW_GPU_STORAGE_SHARED);
        std::vector<uint8_t> l(size_t(w) * h, y), c;
        for (uint32_t i = 0; i < w / 2 * (h / 2); ++i)
            c.insert(c.end(), {cb, cr});
        mw_gpu_texture_write(picture.luma, 0, 0, w, h, l.data(), w);
        mw_gpu_texture_write(picture.chroma, 0, 0, w / 2, h / 2, c.data(), w);
    }
    ~VideoPicture() {
        mw_gpu_texture_release(picture.luma);
        mw_gpu_texture_release(picture.chroma);
    }
};

} // namespace

// Motion frames draw over the whole frame; the raw picture keeps what was before the motion,
// and screen entries bring it (or a kept one) back.
TEST(ApplySequences, MotionFramesAndThePictureBeforeThem) {
    Apply a(2, 1, false);
    VideoPicture video(a.device, 64, 48, 81, 90, 240);
    auto motion = [&](uint32_t seq) {
        const int rc = mw_tile_take_motion_frame(a.intake, &video.picture, seq, 0, 0, 1000, 0);
        a.recorder.settle();
        return rc;
    };
    EXPECT_EQ(motion(1), -1);
    EXPECT_NE(a.log_text().find("[tile] rejected packet: motion frame before a whole frame\n"),
              std::string::npos);
    PictureModel model;
    step(a, model, full_frame(kDesk, 16, 1, 1, 2), 0);
    ASSERT_EQ(motion(3), 0) << a.log_text();
    // Every pixel shows the video's one colour.
    std::vector<uint32_t> px(128 * 96);
    mw_gpu_texture_read(a.intake->frame_texture, 0, 0, 128, 96, px.data(), 128 * 4);
    const Rgb c = yuv_to_rgb(81, 90, 240);
    for (uint32_t v : px) {
        const int r = int((v >> 16) & 255), g = int((v >> 8) & 255), b = int(v & 255);
        ASSERT_LE(std::abs(r - int(std::lround(c.r * 255))), 1);
        ASSERT_LE(std::abs(g - int(std::lround(c.g * 255))), 1);
        ASSERT_LE(std::abs(b - int(std::lround(c.b * 255))), 1);
    }
    EXPECT_EQ(a.intake->kept.before_motion, 1);
    // Copies need a whole frame after motion; a screen entry brings back the picture before.
    EXPECT_EQ(a.take(scroll_up(kNoise, 16, 16, 4)), -1);
    step(a, model,
         PacketBuilder(128, 96, 16).sequence(5).screen(1, 255).tile_from(kNoise, 1, 1, 1).build(),
         0);
    step(a, model, scroll_up(kNoise, 16, 16, 6), 0);
    ASSERT_EQ(motion(7), 0);
    step(a, model,
         PacketBuilder(128, 96, 16).sequence(8).screen(255, 1).tile_from(kDesk2, 2, 2, 1).build(),
         0);
    // A picture of another pixel format is not drawn.
    video.picture.format = 0x42475241;
    EXPECT_EQ(motion(9), -1);
    EXPECT_NE(a.log_text().find("[tile] rejected packet: motion frame\n"), std::string::npos);
    std::string where;
    EXPECT_EQ(applytest::compare(a, model, 0, &where), 0u) << where;
}

TEST(ApplySequences, ScrollCopyVerifyCountsCopiesThatDifferFromTheirPixels) {
    Apply a(2, 2, false);
    PictureModel model;
    step(a, model, full_frame(kDesk, 16, 1, 1, 1), 0);
    auto scroll_with_tile = [&](uint32_t seq, const Picture &source, uint32_t sy) {
        PacketBuilder b(128, 96, 16);
        b.sequence(seq);
        for (uint32_t r = 0; r + 1 < 6; ++r)
            for (uint32_t c = 0; c < 8; ++c)
                b.copy(c, r, 0, 16);
        b.bgra(1, 1, tile_bgra(source, Rect{16, sy, 16, 16}));
        return b.build();
    };
    // The tile sent for (1, 1) is what the copy brought there: nothing to say.
    step(a, model, scroll_with_tile(2, kDesk, 32), 0);
    EXPECT_EQ(a.log_text().find("scroll copy verify:"), std::string::npos);
    EXPECT_EQ(a.intake->stats.verify_tiles, 1u);
    // Pixels that differ from the copy are counted and logged with the frame.
    step(a, model, scroll_with_tile(3, kNoise, 16), 0);
    EXPECT_NE(a.log_text().find(" px of 1 copied tiles differ from their pixels (frame 3)\n"),
              std::string::npos);
    EXPECT_GT(a.intake->stats.verify_differ, 200u);
}

// Back from the compatibility writer: a refresh is kept back until its last band and re-enters
// the planes only when it covered every tile.
TEST(ApplySequences, PoolRefreshBandsReenterOnlyWhenComplete) {
    Apply a(2, 1, false, false, 1);
    PictureModel model;
    std::string where;
    auto to_compat = [&](uint32_t seq) {
        Packet nv12 = partial(kDesk2, 16, 13, 0, seq, 2);
        ASSERT_EQ(a.take(nv12), 0) << a.log_text();
        model.apply(nv12);
        ASSERT_TRUE(a.intake->pool.pool_bounded);
    };
    step(a, model, full_frame(kDesk, 16, 1, 1, 1), 0);
    to_compat(2);
    // Three bands: nothing changes until the third.
    auto bands = PacketBuilder(128, 96, 16).sequence(3).all_tiles_from(kNoise, 1, 1).build_bands(3);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(a.take(bands[i]), 0);
        EXPECT_LE(applytest::compare(a, model, 1, &where), 1u) << "band " << i << ": " << where;
    }
    model.apply(bands[0]);
    model.apply(bands[1]);
    step(a, model, bands[2], 0);
    EXPECT_TRUE(a.intake->pool.pool_live);
    EXPECT_NE(a.log_text().find("[tile] pool <- native again after 1 frames\n"), std::string::npos);

    // A refresh that leaves out a tile is drawn on the compatibility writer and stays there.
    to_compat(4);
    PacketBuilder gap(128, 96, 16);
    gap.sequence(5).full_frame();
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t c = 0; c < 8; ++c)
            if (r != 3 || c != 4) gap.tile_from(kDesk2, c, r, 1, 1);
    for (const Packet &p : gap.build_bands(2)) {
        ASSERT_EQ(a.take(p), 0) << a.log_text();
        model.apply(p);
    }
    EXPECT_LE(applytest::compare(a, model, 1, &where), 1u) << where;
    EXPECT_TRUE(a.intake->pool.pool_bounded);

    // A band of another frame breaks the refresh; the next whole frame re-enters.
    auto broken = PacketBuilder(128, 96, 16).sequence(6).all_tiles_from(kDesk, 1, 1).build_bands(2);
    ASSERT_EQ(a.take(broken[0]), 0);
    EXPECT_EQ(a.take(PacketBuilder(128, 96, 16).sequence(7).tile_from(kNoise, 0, 0, 1).build()),
              -1);
    EXPECT_NE(a.log_text().find("[tile] rejected packet: pool refresh band discontinuity\n"),
              std::string::npos);
    step(a, model, full_frame(kNoise, 16, 1, 0, 8), 0);
    EXPECT_TRUE(a.intake->pool.pool_live);
}

TEST(ApplySequences, WarmthTableLooksCodesUpWithinACodeOfTheModel) {
    setenv("MW_WARMTH_LUT", "1", 1);
    Apply a(2, 1, false);
    ASSERT_EQ(mw_tile_writer_pipelines(a.intake), 1);
    unsetenv("MW_WARMTH_LUT");
    mw_tile_set_warmth_gains(a.intake, 0.95f, 0.85f, 0.6f);
    PictureModel model;
    OutputColour out;
    out.warmth = {0.95f, 0.85f, 0.6f};
    std::string where;
    for (const Packet &p : {full_frame(kDesk, 16, 1, 1, 1), scroll_up(kNoise, 16, 24, 2),
                            partial(kDesk2, 16, 3, 0, 3, 2)}) {
        ASSERT_EQ(a.take(p), 0) << a.log_text();
        model.apply(p);
        EXPECT_LE(applytest::compare(a, model, 1, &where, out), 1u) << where;
    }
    EXPECT_EQ(a.take(PacketBuilder(128, 96, 16)
                         .sequence(4)
                         .patch(1, 1, 1, {0}, {bgra_word(1, 2, 3)})
                         .build()),
              -1);
    EXPECT_NE(a.log_text().find("near-copy patches with the warmth LUT"), std::string::npos);
    // A table that cannot be built leaves the table off with one line.
    Apply b(2, 0, false);
    mw_gpu_fail_source(b.device, MW_SRC_WRITER_WARM_LUT, "lut: bad index");
    setenv("MW_WARMTH_LUT", "1", 1);
    EXPECT_EQ(mw_tile_writer_pipelines(b.intake), -1);
    unsetenv("MW_WARMTH_LUT");
    EXPECT_NE(b.log_text().find("[tile] warmth LUT unavailable: lut: bad index\n"),
              std::string::npos);
}

// pool-motion: motion frames in planes of their own over the exact picture from before them;
// tiles come back through a kept screen or a whole frame.
TEST(ApplySequences, PoolMotionFramesAndKeptScreens) {
    Apply a(2, 1, false, false, 1, true);
    VideoPicture video(a.device, 64, 48, 81, 90, 240);
    auto motion = [&](uint32_t seq) {
        const int rc = mw_tile_take_motion_frame(a.intake, &video.picture, seq, 0, 0, 1000, 0);
        a.recorder.settle();
        return rc;
    };
    PictureModel model;
    step(a, model, full_frame(kDesk, 16, 1, 1, 1), 0);
    ASSERT_EQ(motion(2), 0) << a.log_text();
    std::vector<uint32_t> px(128 * 96);
    mw_gpu_texture_read(mw_tile_intake_picture(a.intake), 0, 0, 128, 96, px.data(), 128 * 4);
    const Rgb c = yuv_to_rgb(81, 90, 240);
    EXPECT_LE(std::abs(int((px[777] >> 16) & 255) - int(std::lround(c.r * 255))), 1);
    EXPECT_TRUE(a.intake->pool.motion_shown);
    // Copies right after the motion are refused; a kept screen brings the picture back.
    EXPECT_EQ(a.take(scroll_up(kNoise, 16, 16, 3)), -1);
    EXPECT_NE(a.log_text().find("motion exit requires FULL coverage or kept restore before copies"),
              std::string::npos);
    step(a, model,
         PacketBuilder(128, 96, 16).sequence(4).screen(1, 255).tile_from(kNoise, 2, 2, 1).build(),
         0);
    EXPECT_FALSE(a.intake->pool.motion_shown);
    step(a, model, scroll_up(kDesk2, 16, 16, 5), 0);
    ASSERT_EQ(motion(6), 0);
    step(a, model,
         PacketBuilder(128, 96, 16).sequence(7).screen(255, 1).tile_from(kDesk2, 0, 0, 1).build(),
         0);
    // A motion frame in the middle of a frame completes that frame from its base first, and
    // the picture before the motion is that completed frame.
    auto bands = PacketBuilder(128, 96, 16)
                     .sequence(8)
                     .tile_from(kNoise, 1, 1, 1)
                     .tile_from(kNoise, 6, 4, 1)
                     .build_bands(2);
    ASSERT_EQ(a.take(bands[0]), 0);
    model.apply(bands[0]);
    ASSERT_EQ(motion(9), 0) << a.log_text();
    step(a, model,
         PacketBuilder(128, 96, 16).sequence(10).screen(255, 255).tile_from(kDesk, 3, 3, 1).build(),
         0);
}

// The motion prefix gives its in-flight slot back on every failure path.
TEST(ApplySequences, MotionPrefixFailureGivesItsSlotBack) {
    Apply a(2, 1, false, false, 1, true);
    VideoPicture video(a.device, 64, 48, 81, 90, 240);
    // The first frame, still open after its first band, has no base to complete it from.
    auto bands = PacketBuilder(128, 96, 16).sequence(1).all_tiles_from(kDesk, 1, 1).build_bands(2);
    ASSERT_EQ(a.take(bands[0]), 0) << a.log_text();
    EXPECT_EQ(mw_tile_take_motion_frame(a.intake, &video.picture, 2, 0, 0, 1000, 0), -1);
    EXPECT_NE(a.log_text().find("[tile] rejected packet: motion prefix requires complete base\n"),
              std::string::npos);
    a.recorder.settle();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(mw_semaphore_wait(a.intake->in_flight, 2000000000LL), 0) << "slot " << i;
    for (int i = 0; i < 3; ++i)
        mw_semaphore_signal(a.intake->in_flight);
    PictureModel model;
    step(a, model, full_frame(kNoise, 16, 1, 1, 3), 0);
}

// A pool write that fails on the GPU makes the frame store untrustworthy: the next frame must
// be whole again, and then the pool goes on.
TEST(ApplySequences, PoolGpuErrorRequiresAWholeFrame) {
    Apply a(2, 1, false, false, 2);
    PictureModel model;
    step(a, model, full_frame(kDesk, 16, 1, 1, 1), 0);
    mw_gpu_queue_fail_next(a.queue, "GPU hang");
    ASSERT_EQ(a.take(partial(kNoise, 16, 3, 1, 2)), 0);
    EXPECT_EQ(a.take(partial(kDesk2, 16, 4, 1, 3)), -1);
    EXPECT_NE(a.log_text().find("[tile] rejected packet: pool exhausted or full seed required\n"),
              std::string::npos);
    step(a, model, full_frame(kNoise, 16, 1, 1, 4), 0);
    step(a, model, partial(kDesk2, 16, 5, 1, 5), 0);
}

// With residual tiles on, a new frame size with the same tile starts the history afresh
// instead of refusing every later batch on its geometry.
TEST(ApplySequences, ResidualHistoryFollowsANewFrameSize) {
    Apply a(2, 0, true);
    PictureModel model;
    step(a, model, full_frame(kDesk, 16, 1, 1, 1), 0);
    const Picture small = desktop_picture(96, 64, 5);
    step(a, model, full_frame(small, 16, 1, 1, 2), 0);
    step(a, model, residuals(model, desktop_picture(96, 64, 6), 16, {{1, 1}, {5, 3}}, 0, 0, 1, 3),
         0);
}

// Batches taken while the GPU has not yet run the ones before them each decode into a set of
// their own: every batch's staging starts at the same offset, so a set still in flight that
// took a later batch's tiles would write them in the earlier batch's places. Once the queue
// has caught up, the next batch takes the set the last one used, whose tiles are still cached.
TEST(ApplySequences, BatchesInFlightKeepTheirOwnStaging) {
    for (const bool pool : {false, true}) {
        SCOPED_TRACE(pool ? "pool profile" : "frame textures");
        Apply a(2, 0, !pool, false, pool ? 1 : -1);
        ASSERT_NE(a.intake, nullptr);
        PictureModel model;
        step(a, model, full_frame(kDesk, 16, 1, 1, 1), 0);
        // A command buffer that waits on an event holds the queue, and the batches behind it.
        mw_gpu_event *gate = mw_gpu_event_new(a.device);
        mw_gpu_command_buffer *hold = mw_gpu_command_buffer_new(a.queue);
        ASSERT_EQ(mw_gpu_encode_wait_event(hold, gate, 1), 0);
        ASSERT_EQ(mw_gpu_commit(hold), 0);
        const std::vector<Packet> held = {partial(kDesk2, 16, 3, 1, 2),
                                          partial(kNoise, 16, 2, 1, 3),
                                          partial(kDesk, 16, 5, 0, 4)};
        std::vector<int> sets;
        for (const Packet &p : held) {
            ASSERT_EQ(mw_tile_take_packet(a.intake, p.bytes.data(), p.bytes.size()), 0)
                << a.log_text();
            sets.push_back(a.intake->staging_last);
        }
        EXPECT_NE(sets[0], sets[1]);
        EXPECT_NE(sets[1], sets[2]);
        EXPECT_NE(sets[0], sets[2]);
        mw_gpu_event_signal(gate, 1);
        EXPECT_EQ(mw_gpu_wait_until_completed(hold, 60LL * 1000000000), 0);
        mw_gpu_command_buffer_release(hold);
        mw_gpu_event_release(gate);
        EXPECT_TRUE(a.recorder.settle());
        for (const Packet &p : held)
            model.apply(p);
        std::string where;
        EXPECT_EQ(applytest::compare(a, model, 0, &where), 0u) << where;
        EXPECT_EQ(mw_tile_staging_pick(a.intake), sets[2]);
        step(a, model, partial(kNoise, 16, 4, 1, 5), 0);
        EXPECT_EQ(a.intake->staging_last, sets[2]);
    }
}

// A band that needs the compatibility writer in the middle of a frame: the bands already in
// the open plane, completed from its base, are what the writer goes on from.
TEST(ApplySequences, PoolCompatibilityCarriesTheOpenFrame) {
    Apply a(2, 1, false, false, 1);
    PictureModel model;
    step(a, model, full_frame(kDesk, 16, 1, 1, 1), 0);
    PacketBuilder b(128, 96, 16);
    b.sequence(2).tile_from(kNoise, 1, 1, 1).tile_from(kNoise, 2, 1, 1).tile_from(kDesk2, 5, 4, 2);
    auto bands = b.build_bands(2);
    ASSERT_EQ(a.take(bands[0]), 0) << a.log_text();
    model.apply(bands[0]);
    ASSERT_EQ(a.take(bands[1]), 0) << a.log_text();
    model.apply(bands[1]);
    EXPECT_TRUE(a.intake->pool.pool_bounded);
    std::string where;
    EXPECT_LE(applytest::compare(a, model, 1, &where), 1u) << where;
}

namespace {

// A whole frame natively, then an NV12 band that moves the pool to the compatibility writer,
// where it stays (no refresh starts).
void onto_compatibility_writer(Apply &a, PictureModel &model) {
    a.intake->pool.pool_reentry_s = 1e9;
    step(a, model, full_frame(kDesk, 16, 1, 1, 1), 0);
    Packet nv12 = partial(kDesk2, 16, 11, 0, 2, 2);
    ASSERT_EQ(a.take(nv12), 0) << a.log_text();
    model.apply(nv12);
    ASSERT_TRUE(a.intake->pool.pool_bounded) << "NV12 moves the pool to the compatibility writer";
}

} // namespace

// A write of the compatibility writer that fails on the GPU leaves its picture unknown: every
// batch but a whole frame without copies is refused until one comes, and then the writer goes
// on from it.
TEST(ApplySequences, CompatibilityGpuErrorRequiresAWholeFrame) {
    Apply a(2, 1, false, false, 1);
    PictureModel model;
    ASSERT_NO_FATAL_FAILURE(onto_compatibility_writer(a, model));
    mw_gpu_queue_fail_next(a.queue, "GPU hang");
    ASSERT_EQ(a.take(partial(kNoise, 16, 3, 1, 3)), 0);
    EXPECT_EQ(a.intake->pool.pool_gpu_error.load(), 1u);
    const int quiesces = a.recorder.quiesces;
    step(a, model, partial(kDesk2, 16, 4, 1, 4), -1);
    step(a, model,
         PacketBuilder(128, 96, 16)
             .sequence(5)
             .all_tiles_from(kNoise, 1, 1)
             .copy(1, 1, 0, 16)
             .build(),
         -1);
    EXPECT_NE(a.log_text().find(
                  "[tile] rejected packet: pool compatibility GPU error requires full seed\n"),
              std::string::npos);
    step(a, model, full_frame(kNoise, 16, 1, 1, 6), 0);
    EXPECT_EQ(a.intake->pool.pool_gpu_error.load(), 0u);
    EXPECT_GT(a.recorder.quiesces, quiesces);
    EXPECT_TRUE(a.intake->pool.pool_bounded);
    step(a, model, scroll_up(kDesk, 16, 16, 7), 0);
}

// In pool-motion the compatibility writer keeps the video-memory floor too: a new frame size
// needs 28 bytes a pixel beyond it, a new raw picture 4.
TEST(ApplySequences, PoolMotionCompatibilityKeepsTheVideoMemoryFloor) {
    Apply a(2, 0, false, false, 1, true);
    PictureModel model;
    ASSERT_NO_FATAL_FAILURE(onto_compatibility_writer(a, model));
    std::string where;
    auto headroom = [&](uint64_t bytes) {
        mw_gpu_set_recommended_working_set(a.device,
                                           mw_gpu_allocated_size(a.device) + 209715200ull + bytes);
    };
    // A whole NV12 frame of another size stays on the compatibility writer.
    const Picture small = desktop_picture(96, 64, 5);
    Packet resize = full_frame(small, 16, 2, 0, 3);
    headroom(96ull * 64 * 28 - 1);
    ASSERT_EQ(a.take(resize), -1);
    EXPECT_NE(a.log_text().find(
                  "[tile] pool allocation refused (VRAM below the floor plus 172032 bytes)\n"),
              std::string::npos);
    EXPECT_LE(applytest::compare(a, model, 1, &where), 1u) << "the picture is kept: " << where;

    // Scroll copies switched on need the raw picture.
    ASSERT_EQ(mw_tile_scroll_copy_pipeline(a.intake, 1), 1);
    headroom(128ull * 96 * 4 - 1);
    Packet tiles = partial(kNoise, 16, 3, 1, 4);
    ASSERT_EQ(a.take(tiles), -1);
    EXPECT_NE(a.log_text().find(
                  "[tile] pool allocation refused (VRAM below the floor plus 49152 bytes)\n"),
              std::string::npos);
    EXPECT_LE(applytest::compare(a, model, 1, &where), 1u) << where;
    headroom(128ull * 96 * 4);
    ASSERT_EQ(a.take(tiles), 0) << a.log_text();
    model.apply(tiles);
    EXPECT_LE(applytest::compare(a, model, 1, &where), 1u) << where;
    headroom(96ull * 64 * 28 + (1 << 20));
    ASSERT_EQ(a.take(resize), 0) << a.log_text();
    model.apply(resize);
    EXPECT_LE(applytest::compare(a, model, 1, &where), 1u) << where;
}

// The colour profiles on the presenter's own frame textures take no near-copy patches; the
// pool profiles do.
TEST(ApplySequences, ColourProfilesRefusePatchesOutsideThePool) {
    const Packet patch = PacketBuilder(128, 96, 16)
                             .sequence(2)
                             .patch(3, 3, 1, {0, 9}, {bgra_word(255, 0, 0), bgra_word(0, 0, 255)})
                             .build();
    for (int pool : {-1, 1})
        for (bool check : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (check ? "colour-check" : "colour") << " pool " << pool);
            Apply a(2, 1, false, false, pool);
            (check ? a.intake->config.fs_colour_check : a.intake->config.fs_colour) = true;
            PictureModel model;
            step(a, model, full_frame(kDesk, 16, 1, 1, 1), 0);
            step(a, model, patch, pool < 0 ? -1 : 0);
            EXPECT_EQ(a.log_text().find("[tile] rejected packet: near-copy patches, but this "
                                        "frame store does not apply them yet\n") !=
                          std::string::npos,
                      pool < 0);
        }
}

// A batch the live pool refuses leaves a hole in its picture: the next frame must be whole,
// whether the refusal came from the entry checks or from a failed move to the compatibility
// writer.
TEST(ApplySequences, RefusedPoolBatchRequiresAWholeFrame) {
    Apply a(2, 1, false, false, 1);
    PictureModel model;
    step(a, model, full_frame(kDesk, 16, 1, 1, 1), 0);
    // A patch of the wrong depth for the picture.
    step(a, model,
         PacketBuilder(128, 96, 16).sequence(2).patch(3, 3, 3, {0}, {0x3ff00000u}).build(), -1);
    step(a, model, partial(kNoise, 16, 3, 1, 3), -1);
    step(a, model, full_frame(kDesk2, 16, 1, 1, 4), 0);
    // An NV12 band whose move to the compatibility writer cannot allocate.
    mw_gpu_fail_allocations(a.device, true);
    step(a, model, partial(kNoise, 16, 5, 0, 5, 2), -1);
    mw_gpu_fail_allocations(a.device, false);
    EXPECT_NE(a.log_text().find("[tile] rejected packet: pool compatibility allocation refused\n"),
              std::string::npos);
    EXPECT_TRUE(a.intake->pool.pool_live);
    step(a, model, partial(kNoise, 16, 3, 1, 6), -1);
    step(a, model, full_frame(kNoise, 16, 1, 1, 7), 0);
    step(a, model, partial(kDesk, 16, 3, 1, 8), 0);
}

namespace {

// The live native pool against a colour change: a new gain texture or warmth while frames are
// in the pool needs every tile again.
TEST(ApplySequences, PoolColourChangesAskForAWholeRefresh) {
    struct Case {
        const char *what;
        bool gain; // else the warmth
        bool whole;
        const char *compat; // the move to the compatibility writer, or nullptr: stays native
    };
    const Case cases[] = {
        {"a new gain, then part of a frame", true, false, "profile gain during partial refresh"},
        {"a new gain, then a whole frame in bands", true, true, nullptr},
        {"a new warmth, then part of a frame", false, false, nullptr},
        {"a new warmth, then a whole frame in bands", false, true, nullptr},
    };
    for (const Case &c : cases) {
        Apply a(2, 1, false, false, 1);
        PictureModel model;
        std::string where;
        ASSERT_EQ(a.take(full_frame(kDesk, 16, 1, 1, 1)), 0) << c.what;
        model.apply(full_frame(kDesk, 16, 1, 1, 1));
        ASSERT_TRUE(a.intake->pool.pool_live) << c.what;
        mw_gpu_texture *before = a.intake->pool.slot_colour[a.intake->pool.latest_slot].gain;
        EXPECT_EQ(before, a.intake->gain_texture) << "the frame keeps the gain it was written for";
        if (c.gain) {
            mw_tile_intake_gain_rebuild(a.intake, true);
            ASSERT_NE(a.intake->gain_texture, before) << c.what;
        } else {
            mw_warmth_refresh_set(&a.intake->warmth_refresh, 1, 0.5);
        }
        if (!c.whole) {
            const Packet p = partial(kDesk2, 16, 7, 0, 2);
            ASSERT_EQ(a.take(p), 0) << c.what << ": " << a.log_text();
            EXPECT_EQ(a.intake->pool.pool_bounded, c.compat != nullptr) << c.what;
            if (c.compat) {
                EXPECT_NE(a.log_text().find(c.compat), std::string::npos) << a.log_text();
            }
            continue;
        }
        // The first band is kept back: the picture stays as it was until the refresh is whole.
        auto bands =
            PacketBuilder(128, 96, 16).sequence(2).all_tiles_from(kNoise, 1, 1).build_bands(2);
        ASSERT_EQ(a.take(bands[0]), 0) << c.what << ": " << a.log_text();
        EXPECT_EQ(a.intake->pool.refresh_bands.size(), 1u) << c.what;
        ASSERT_EQ(a.take(bands[1]), 0) << c.what << ": " << a.log_text();
        EXPECT_TRUE(a.intake->pool.refresh_bands.empty()) << c.what;
        EXPECT_TRUE(a.intake->pool.pool_live) << c.what;
        EXPECT_FALSE(a.intake->pool.pool_bounded) << c.what;
        EXPECT_EQ(a.log_text().find("native again"), std::string::npos)
            << "a refresh of the live pool is no re-entry";
        const mw_pool_colour &now = a.intake->pool.slot_colour[a.intake->pool.latest_slot];
        EXPECT_EQ(now.gain, a.intake->gain_texture) << c.what;
        EXPECT_EQ(now.warmth, c.gain ? 0.0 : 0.5) << c.what;
    }
}

} // namespace

namespace {

// What a change behind a quiesce would alter.
struct ShapeMarks {
    uint64_t frame_generation;
    const mw_gpu_texture *frame;
    const mw_gpu_texture *plane;
    bool pool_live, pool_bounded;
    uint32_t gpu_error;
    bool operator==(const ShapeMarks &) const = default;
};

ShapeMarks marks(const Apply &a) {
    const mw_tile_intake *in = a.intake;
    return {in->frame_generation, in->frame_texture,     in->pool.planes[0],
            in->pool.pool_live,   in->pool.pool_bounded, in->pool.pool_gpu_error.load()};
}

} // namespace

// A quiesce that runs out of time means a present may still read the textures or planes the
// change would release: every caller changes nothing, lets presents resume and refuses the
// batch (the refusal asks for a whole frame); the same batch goes through once presentation
// is quiet.
TEST(ApplySequences, AFailedQuiesceLeavesTheShapeAsItWas) {
    const Picture small = desktop_picture(96, 64, 5);
    struct Case {
        const char *name;
        int pool_copies;
        std::function<void(Apply &, PictureModel &)> before;
        Packet change;
        bool picture_known = true; // a failed GPU write leaves it unknown
    };
    const Case cases[] = {
        {"a new frame size", -1,
         [](Apply &a, PictureModel &m) { step(a, m, full_frame(kDesk, 16, 1, 1, 1), 0); },
         full_frame(small, 16, 1, 1, 2)},
        {"the compatibility writer's GPU error", 1,
         [](Apply &a, PictureModel &m) {
             onto_compatibility_writer(a, m);
             mw_gpu_queue_fail_next(a.queue, "GPU hang");
             ASSERT_EQ(a.take(partial(kNoise, 16, 3, 1, 3)), 0);
             m.apply(partial(kNoise, 16, 3, 1, 3));
             ASSERT_EQ(a.intake->pool.pool_gpu_error.load(), 1u);
         },
         full_frame(kNoise, 16, 1, 1, 4), false},
        {"the pool's first planes", 1, [](Apply &, PictureModel &) {},
         full_frame(kDesk, 16, 1, 1, 1)},
        {"a move to the compatibility writer", 1,
         [](Apply &a, PictureModel &m) {
             a.intake->pool.pool_reentry_s = 1e9;
             step(a, m, full_frame(kDesk, 16, 1, 1, 1), 0);
         },
         partial(kDesk2, 16, 11, 0, 2, 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Apply a(2, 1, false, false, c.pool_copies);
        PictureModel model;
        ASSERT_NO_FATAL_FAILURE(c.before(a, model));
        const ShapeMarks was = marks(a);
        a.recorder.quiesce_fails = true;
        const int dones = a.recorder.quiesce_dones;
        ASSERT_EQ(a.take(c.change), -1) << a.log_text();
        EXPECT_EQ(marks(a), was);
        EXPECT_GT(a.recorder.quiesce_dones, dones) << "presents resume";
        EXPECT_EQ(a.recorder.quiesces, a.recorder.quiesce_dones);
        EXPECT_NE(a.log_text().find("[tile] rejected packet: "), std::string::npos);
        if (c.picture_known && model.width()) {
            std::string where;
            EXPECT_LE(applytest::compare(a, model, 1, &where), 1u) << where;
        }
        a.recorder.quiesce_fails = false;
        ASSERT_EQ(a.take(c.change), 0) << a.log_text();
        EXPECT_NE(marks(a), was);
    }
}
