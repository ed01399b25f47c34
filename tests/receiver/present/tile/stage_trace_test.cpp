// The GPU stage trace of the batch apply in the profiling frame store: every encoder a batch
// uses shows up in the build line (G) the receiver writes into its trace file, under its own
// stage, with a time; the stages the batch did not use stay empty.
#include "tests/receiver/present/tile/presenter_rig.h"

#include "receiver/intake/stage_samples.h"
#include "receiver/present/present_switches.h"
#include "receiver/present/trace_csv.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

using presenttest::Rig;
using tilestream::Packet;
using tilestream::PacketBuilder;
using tilestream::Picture;

namespace {

constexpr uint32_t kW = 128, kH = 96, kTile = 32;

const Picture &desk() {
    static const Picture p = tilestream::desktop_picture(kW, kH, 3);
    return p;
}

const Picture &noise() {
    static const Picture p = tilestream::noise_picture(kW, kH, 11);
    return p;
}

Packet whole(uint32_t seq) {
    return PacketBuilder(kW, kH, kTile)
        .sequence(seq)
        .full_frame()
        .all_tiles_from(desk(), 1)
        .build();
}

uint32_t bgra_word(uint8_t r, uint8_t g, uint8_t b) {
    return 0xff000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// One build line: its sequence, band, the twelve stages' times and the pixel counts.
struct BuildLine {
    uint32_t seq = 0, band = 0;
    std::vector<double> stages;
    uint64_t copy_pixels = 0, tile_pixels = 0, snapshot_pixels = 0;
};

// Its record line: the earliest sample, the latest one and the valid and bad pairs.
struct RecordLine {
    double earliest = -1, latest = -1;
    uint32_t valid = 0, bad = 0;
};

std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> out;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, ','))
        out.push_back(f);
    return out;
}

std::optional<BuildLine> build_line(const std::string &text, uint32_t seq) {
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        const auto f = fields(line);
        if (f.size() != 18 || f[0] != "G" || std::stoul(f[1]) != seq) continue;
        BuildLine g;
        g.seq = uint32_t(std::stoul(f[1]));
        g.band = uint32_t(std::stoul(f[2]));
        for (int i = 0; i < 12; ++i)
            g.stages.push_back(std::stod(f[size_t(3 + i)]));
        g.copy_pixels = std::stoull(f[15]);
        g.tile_pixels = std::stoull(f[16]);
        g.snapshot_pixels = std::stoull(f[17]);
        return g;
    }
    return std::nullopt;
}

// The first record line of a build ("G") or present ("H") pass of frame `seq`.
std::optional<RecordLine> record_line(const std::string &text, uint32_t seq,
                                      const char *kind = "G") {
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        const auto f = fields(line);
        if (f.size() != 13 || f[0] != "J" || f[1] != kind || std::stoul(f[2]) != seq) continue;
        RecordLine j;
        j.earliest = std::stod(f[6]);
        j.latest = std::stod(f[7]);
        j.valid = uint32_t(std::stoul(f[8]));
        j.bad = uint32_t(std::stoul(f[9]));
        return j;
    }
    return std::nullopt;
}

// The band fields of frame `seq`'s completion lines (R), in the order they were written.
std::vector<uint32_t> completion_bands(const std::string &text, uint32_t seq) {
    std::vector<uint32_t> bands;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        const auto f = fields(line);
        if (f.size() == 6 && f[0] == "R" && std::stoul(f[1]) == seq)
            bands.push_back(uint32_t(std::stoul(f[5])));
    }
    return bands;
}

// How many lines of the text begin with `prefix`.
size_t count_lines(const std::string &text, const std::string &prefix) {
    size_t n = 0;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// A uniform 4:2:0 video picture, as the motion decoder hands over.
struct VideoPicture {
    mw_video_picture picture{};
    VideoPicture(mw_gpu_device *device, uint32_t w, uint32_t h) {
        picture.format = MW_VIDEO_420V;
        picture.plane_count = 2;
        picture.width = w;
        picture.height = h;
        picture.luma = mw_gpu_texture_new(device, MW_GPU_R8_UNORM, w, h, MW_GPU_STORAGE_SHARED);
        picture.chroma =
            mw_gpu_texture_new(device, MW_GPU_RG8_UNORM, w / 2, h / 2, MW_GPU_STORAGE_SHARED);
        const std::vector<uint8_t> l(size_t(w) * h, 120), c(size_t(w) * (h / 2), 128);
        mw_gpu_texture_write(picture.luma, 0, 0, w, h, l.data(), w);
        mw_gpu_texture_write(picture.chroma, 0, 0, w / 2, h / 2, c.data(), w);
    }
    ~VideoPicture() {
        mw_gpu_texture_release(picture.luma);
        mw_gpu_texture_release(picture.chroma);
    }
};

struct Case {
    const char *name;
    presenttest::Env env;                                           // the presenter's switches
    std::vector<std::pair<const char *, const char *>> process_env; // read by the intake
    std::function<void(Rig &)> setup;        // switches on the intake before the first frame
    std::function<void(Rig &)> before_probe; // after the whole frame, before the probe
    std::function<int(Rig &)> probe;         // the batch whose line is read (sequence 2)
    std::set<uint32_t> stages;               // the stages it must sample, and no others
};

void scroll_copy(Rig &r, int mode) {
    ASSERT_EQ(mw_tile_scroll_copy_pipeline(mw_tile_presenter_intake(r.presenter), mode), mode);
}

int take(Rig &r, const Packet &p) {
    return r.take(p);
}

// Scrolls the picture up by one tile row: every tile but the bottom row is a copy of the tile
// below it; the bottom row is sent.
Packet scroll_up() {
    PacketBuilder b(kW, kH, kTile);
    b.sequence(2);
    for (uint32_t r = 0; r < b.geometry().rows(); ++r)
        for (uint32_t c = 0; c < b.geometry().columns(); ++c) {
            if (r + 1 < b.geometry().rows())
                b.copy(c, r, 0, int32_t(kTile));
            else
                b.tile_from(noise(), c, r, 1);
        }
    return b.build();
}

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"tiles only",
         {},
         {},
         nullptr,
         nullptr,
         [](Rig &r) {
             return take(
                 r, PacketBuilder(kW, kH, kTile).sequence(2).tile_from(noise(), 1, 1, 1).build());
         },
         {MW_STAGE_WRITE}},
        {"warmth table filled before the tiles",
         {},
         {{"MW_WARMTH_LUT", "1"}},
         [](Rig &r) {
             mw_tile_intake *in = mw_tile_presenter_intake(r.presenter);
             ASSERT_EQ(mw_tile_writer_pipelines(in), 1) << r.log_text();
             mw_tile_set_warmth_gains(in, 1.0f, 0.8f, 0.55f);
         },
         nullptr,
         [](Rig &r) {
             // The table is filled once for new gains: the probe's gains are new again.
             mw_tile_set_warmth_gains(mw_tile_presenter_intake(r.presenter), 1.0f, 0.7f, 0.5f);
             return take(r, PacketBuilder(kW, kH, kTile)
                                .sequence(2)
                                .full_frame()
                                .all_tiles_from(desk(), 1)
                                .build());
         },
         {MW_STAGE_LUT, MW_STAGE_WRITE}},
        {"scroll copies through the scratch, then their gain",
         {},
         {},
         [](Rig &r) { scroll_copy(r, 1); },
         nullptr,
         [](Rig &r) { return take(r, scroll_up()); },
         {MW_STAGE_COPY_OUT, MW_STAGE_COPY_BACK, MW_STAGE_GAIN, MW_STAGE_WRITE}},
        {"scroll copies verified against the tiles sent",
         {},
         {},
         [](Rig &r) { scroll_copy(r, 2); },
         nullptr,
         [](Rig &r) {
             // A copy and a tile for the same place: the verify pass compares them.
             return take(r, PacketBuilder(kW, kH, kTile)
                                .sequence(2)
                                .copy(0, 0, 0, int32_t(kTile))
                                .tile_from(desk(), 0, 1, 1)
                                .tile_from(desk(), 0, 0, 1)
                                .build());
         },
         {MW_STAGE_COPY_OUT, MW_STAGE_COPY_BACK, MW_STAGE_GAIN, MW_STAGE_WRITE, MW_STAGE_VERIFY}},
        {"near copies into the raw picture, then their gain",
         {},
         {},
         [](Rig &r) { scroll_copy(r, 1); },
         nullptr,
         [](Rig &r) {
             return take(
                 r, PacketBuilder(kW, kH, kTile)
                        .sequence(2)
                        .patch(1, 1, 1, {0, 5, 255},
                               {bgra_word(255, 0, 0), bgra_word(0, 255, 0), bgra_word(1, 2, 3)})
                        .build());
         },
         {MW_STAGE_STAGING, MW_STAGE_GAIN}},
        {"residual tiles: bases, exact tiles, writer",
         {},
         {{"MW_FUSED_EXACT", "0"}},
         [](Rig &r) {
             ASSERT_TRUE(mw_tile_residual_pipeline(mw_tile_presenter_intake(r.presenter), true));
         },
         nullptr,
         [](Rig &r) {
             return take(
                 r, PacketBuilder(kW, kH, kTile)
                        .sequence(2)
                        .residual(1, 1, 1, 0, -int32_t(kTile), std::vector<uint32_t>(kTile * kTile))
                        .build());
         },
         {MW_STAGE_RESIDUAL_BASE, MW_STAGE_EXACT, MW_STAGE_WRITE}},
        {"residual tiles through the fused writer",
         {},
         {{"MW_FUSED_EXACT", "1"}},
         [](Rig &r) {
             ASSERT_TRUE(mw_tile_residual_pipeline(mw_tile_presenter_intake(r.presenter), true));
         },
         nullptr,
         [](Rig &r) {
             return take(
                 r, PacketBuilder(kW, kH, kTile)
                        .sequence(2)
                        .residual(2, 1, 1, 0, -int32_t(kTile), std::vector<uint32_t>(kTile * kTile))
                        .build());
         },
         {MW_STAGE_RESIDUAL_BASE, MW_STAGE_WRITE}},
        {"kept screen saved, the frame's gain redone",
         {},
         {},
         [](Rig &r) { scroll_copy(r, 1); },
         [](Rig &r) { mw_tile_presenter_intake(r.presenter)->kept.before_motion = 1; },
         [](Rig &r) {
             return take(r, PacketBuilder(kW, kH, kTile)
                                .sequence(2)
                                .screen(1, 255)
                                .tile_from(noise(), 0, 0, 1)
                                .build());
         },
         {MW_STAGE_GAIN, MW_STAGE_WRITE, MW_STAGE_KEPT_SCREEN}},
        {"motion frame",
         {},
         {},
         nullptr,
         nullptr,
         [](Rig &r) {
             VideoPicture video(mw_display_sim_device(r.sim), 64, 48);
             return mw_tile_take_motion_frame(mw_tile_presenter_intake(r.presenter), &video.picture,
                                              2, 0, 0, 1000, 0);
         },
         {MW_STAGE_MOTION}},
        {"two queues: the frame into its snapshot, verified",
         {{"MW_RECEIVER_TILE_QUEUES", "2"}, {"MW_RECEIVER_SNAP_VERIFY", "1"}},
         {},
         nullptr,
         nullptr,
         [](Rig &r) {
             return take(
                 r, PacketBuilder(kW, kH, kTile).sequence(2).tile_from(noise(), 2, 2, 1).build());
         },
         {MW_STAGE_WRITE, MW_STAGE_SNAPSHOT, MW_STAGE_VERIFY}},
    };
    return all;
}

// The GPU takes modelled time per pixel, so every encoder has a duration on the virtual clock.
mw_display_sim_options costly_gpu() {
    mw_display_sim_options o;
    o.gpu_cost.per_command_buffer_ns = 20000;
    o.gpu_cost.blit_ns_per_pixel = 0.5;
    o.gpu_cost.compute_ns_per_pixel = 1.0;
    o.gpu_cost.completion_delay_ns = 100000;
    return o;
}

class StageTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        mw_trace_reset_for_test();
        mw_trace_config c;
        c.home = home.path().c_str();
        c.start_thread = false;
        mw_trace_start_with(&c);
        mw_trace_set_wanted(true);
        mw_trace_writer_pass();
        ASSERT_TRUE(mw_trace_writing());
    }
    void TearDown() override { mw_trace_reset_for_test(); }
    // Everything written so far (the writer pass moves the ring into the file).
    std::string written() {
        mw_trace_writer_pass();
        std::ifstream in(home.path() / "Library/Logs/MarlowaveDisplay.trace.csv");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    mwtest::TempHome home;
};

TEST_F(StageTrace, EveryEncoderOfABatchSamplesItsOwnStage) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<mwtest::ScopedEnv>> envs;
        for (auto [name, value] : c.process_env)
            envs.push_back(std::make_unique<mwtest::ScopedEnv>(name, value));
        presenttest::Env env = c.env;
        env["MW_RECEIVER_FRAMESTORE"] = "profile-legacy";
        env.emplace("MW_RECEIVER_TILE_QUEUES", "1"); // no snapshot copy among the stages
        // An unknown working set refuses no kept screen.
        Rig rig(env, costly_gpu(),
                [](mw_gpu_device *d) { mw_gpu_set_recommended_working_set(d, 0); });
        ASSERT_NE(rig.presenter, nullptr);
        ASSERT_NE(rig.presenter->stage_trace, nullptr) << rig.presenter->fs_reason;
        mw_tile_set_showing(rig.presenter, true);
        if (c.setup) c.setup(rig);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_EQ(rig.take(whole(1)), 0) << rig.log_text();
        rig.run_ms(50);
        if (c.before_probe) c.before_probe(rig);
        const size_t before = written().size(); // earlier cases' lines are not this one's
        ASSERT_EQ(c.probe(rig), 0) << rig.log_text();
        rig.run_ms(50);
        const std::string text = written().substr(before);

        const auto g = build_line(text, 2);
        ASSERT_TRUE(g.has_value()) << text;
        const auto j = record_line(text, 2);
        ASSERT_TRUE(j.has_value()) << text;
        double sum = 0;
        for (uint32_t s = 0; s < 12; ++s) {
            if (c.stages.count(s)) {
                EXPECT_GT(g->stages[s], 0.0) << "stage " << s << " not sampled";
                EXPECT_LT(g->stages[s], 1000.0) << "stage " << s;
                sum += std::max(0.0, g->stages[s]);
            } else {
                EXPECT_EQ(g->stages[s], 0.0) << "stage " << s << " sampled";
            }
        }
        // Every pair resolved, and the encoders ran one after another inside the record's
        // window.
        EXPECT_EQ(j->bad, 0u);
        EXPECT_GE(j->valid, c.stages.size());
        EXPECT_GT(j->earliest, 0.0);
        EXPECT_GE(j->latest, j->earliest);
        EXPECT_LE(sum, j->latest - j->earliest + 1e-6);
        EXPECT_EQ(rig.presenter->stage_trace->dropped(), 0u);
    }
}

// With two queues the present runs on its own queue and reads the frame's snapshot: its GPU
// work must not start before the batch that wrote the frame and its snapshot has ended, even
// when frames come faster than the GPU finishes them.
TEST_F(StageTrace, TwoQueuesPresentNoFrameBeforeItsWritesEnd) {
    mw_display_sim_options o = costly_gpu();
    o.gpu_cost.compute_ns_per_pixel = 400.0; // a whole frame's writes take about 5 ms
    Rig rig({{"MW_RECEIVER_FRAMESTORE", "profile-legacy"}, {"MW_RECEIVER_TILE_QUEUES", "2"}}, o);
    ASSERT_NE(rig.presenter, nullptr);
    ASSERT_NE(rig.presenter->stage_trace, nullptr) << rig.presenter->fs_reason;
    ASSERT_NE(rig.log_text().find("two GPU queues"), std::string::npos) << rig.log_text();
    mw_tile_set_showing(rig.presenter, true);
    ASSERT_EQ(rig.take(whole(1)), 0);
    rig.run_ms(30);
    for (uint32_t seq = 2; seq <= 7; ++seq) {
        PacketBuilder b(kW, kH, kTile);
        b.sequence(seq).tile_from(noise(), seq % 4, seq % 3, 1);
        if (seq % 2) b.all_tiles_from(seq % 3 ? noise() : desk(), 1).full_frame();
        ASSERT_EQ(rig.take(b.build()), 0) << rig.log_text();
        rig.run_ms(seq % 3 ? 3 : 30); // some frames arrive while the last is still on the GPU
    }
    rig.run_ms(100);
    const std::string text = written();
    uint32_t presents = 0;
    for (uint32_t seq = 1; seq <= 7; ++seq) {
        const auto build = record_line(text, seq, "G");
        const auto present = record_line(text, seq, "H");
        ASSERT_TRUE(build.has_value()) << seq;
        if (!present) continue; // superseded before it was shown
        ++presents;
        ASSERT_EQ(build->bad, 0u) << seq;
        ASSERT_EQ(present->bad, 0u) << seq;
        EXPECT_GE(present->earliest, build->latest) << "frame " << seq << " presented early";
    }
    EXPECT_GE(presents, 3u) << text;
    EXPECT_GE(rig.flips(), presents);
}

// A frame sent in two bands: the first band's buffer completes in the intake, the last one's
// in the ready path; each writes its completion line, in band order, whether the frame goes
// into the frame texture or into the pool.
TEST_F(StageTrace, EveryBandOfAFrameWritesItsCompletionLine) {
    for (const char *kind : {"legacy", "pool"}) {
        SCOPED_TRACE(kind);
        Rig rig(presenttest::Env{{"MW_RECEIVER_FRAMESTORE", kind}});
        ASSERT_NE(rig.presenter, nullptr);
        mw_tile_set_showing(rig.presenter, true);
        ASSERT_EQ(rig.take(whole(1)), 0) << rig.log_text();
        rig.run_ms(40);
        const size_t before = written().size();
        auto band = [](uint32_t row, bool more) {
            PacketBuilder b(kW, kH, kTile);
            b.sequence(2).more_bands(more);
            for (uint32_t c = 0; c < b.geometry().columns(); ++c)
                b.tile_from(noise(), c, row, 1);
            return b.build();
        };
        ASSERT_EQ(rig.take(band(0, true)), 0) << rig.log_text();
        ASSERT_EQ(rig.take(band(1, false)), 0) << rig.log_text();
        rig.run_ms(50);
        const std::string text = written().substr(before);
        EXPECT_EQ(completion_bands(text, 2), (std::vector<uint32_t>{0, 1})) << text;
    }
}

// With the later-vblank rule a frame aimed at the refresh the planned frame already aims at is
// held behind it (K) instead of replacing it; a newer frame settles the held one (U), counts
// it superseded and is held in its place, and is shown once the planned frame has gone out.
// The frames come in together just after a flip, while the flip gap keeps the planning pass
// waiting on the virtual clock, so nothing is issued between them.
TEST_F(StageTrace, ReadyPathHoldsASameRefreshFrameAndANewerOneSettlesIt) {
    mw_present_switches_reset_for_test();
    Rig rig(presenttest::Env{{"MW_RECEIVER_TILE_QUEUES", "2"},
                             {"MW_RECEIVER_REPLACE_RULE", "later-vblank"}});
    mw_tile_presenter *p = rig.presenter;
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->replace_rule.load(), 1) << rig.log_text();
    mw_present_mode_apply(p, "fast +g8", false);
    ASSERT_DOUBLE_EQ(p->modes.flip_gap.load(), 0.008) << rig.log_text();
    mw_tile_set_showing(p, true);
    ASSERT_EQ(rig.take(whole(1)), 0);
    rig.run_ms(40);
    auto frame = [](uint32_t seq) {
        return PacketBuilder(kW, kH, kTile).sequence(seq).tile_from(noise(), seq % 4, 0, 1).build();
    };
    // A frame of its own, run up to the flip that shows it.
    ASSERT_EQ(rig.take(frame(2)), 0);
    const uint64_t shown = rig.flips();
    for (int ms = 0; ms < 50 && rig.flips() == shown; ++ms)
        rig.run_ms(1);
    ASSERT_GT(rig.flips(), shown);
    const double since_flip = mw_tile_now(p) - p->last_flip_time.load();
    ASSERT_GE(since_flip, 0.0);
    ASSERT_LT(since_flip, 0.002);

    const size_t before = written().size();
    auto superseded_now = [p] {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        return p->stats.superseded;
    };
    const uint64_t superseded = superseded_now();
    const int32_t holds = p->holds.load();
    ASSERT_EQ(rig.take(frame(3)), 0); // planned
    ASSERT_EQ(rig.take(frame(4)), 0); // held behind 3
    EXPECT_EQ(p->holds.load(), holds + 1);
    ASSERT_EQ(rig.take(frame(5)), 0); // settles 4, held behind 3 in its place
    EXPECT_EQ(p->holds.load(), holds + 2);
    rig.run_ms(60);
    const std::string text = written().substr(before);
    EXPECT_EQ(count_lines(text, "K,3,4,"), 1u) << text;
    EXPECT_EQ(count_lines(text, "K,3,5,"), 1u) << text;
    EXPECT_EQ(count_lines(text, "U,4,"), 1u) << text;
    if (const size_t at = text.find("U,4,"); at != std::string::npos) {
        const auto u = fields(text.substr(at, text.find('\n', at) - at));
        ASSERT_EQ(u.size(), 4u);
        EXPECT_EQ(u[3], "5") << "settled by the newer frame";
    }
    EXPECT_EQ(superseded_now(), superseded + 1);
    // The held frame is never shown; the planned one and the newest are.
    EXPECT_EQ(count_lines(text, "P,4,"), 0u) << text;
    EXPECT_NE(count_lines(text, "P,3,"), 0u) << text;
    EXPECT_NE(count_lines(text, "P,5,"), 0u) << text;
    mw_present_switches_reset_for_test();
}

} // namespace
