// Presentation scenarios on the simulator: the planner and the present threads pacing frames
// that arrive as tile packets, read back from the simulated panel's flip log.
#include "tests/support/presentscenes/present_scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

using presentscenes::Fixture;
using presentscenes::Result;

// Which frames flipped, in order, without repeats of one frame on consecutive flips.
std::vector<uint32_t> shown(const Result &r) {
    // A parked wait that ran out its bound is a stop path or a wait that nobody ends.
    EXPECT_EQ(r.park_bounds_hit, 0u) << r.log;
    std::vector<uint32_t> out;
    for (const auto &f : r.flips)
        if (out.empty() || out.back() != f.frame) out.push_back(f.frame);
    return out;
}

TEST(PresentScenes, SixtyFpsSteadyFlipsEveryFrameOncePerVblank) {
    Fixture f;
    f.name = "60 fps steady";
    f.frames = 60;
    const Result r = presentscenes::run(f);
    const std::vector<uint32_t> frames = shown(r);
    ASSERT_EQ(frames.size(), 60u) << r.log;
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], i + 1);
    std::set<uint64_t> vblanks;
    for (const auto &flip : r.flips)
        EXPECT_TRUE(vblanks.insert(flip.vblank).second) << "two flips on vblank " << flip.vblank;
    EXPECT_EQ(r.superseded, 0u);
    // Network delay (3 ms, a fifth of a refresh) plus at most two refreshes.
    for (double l : r.latency)
        EXPECT_LE(l, 0.18 + 2.0);
    EXPECT_GE(r.presents_issued, 60u);
}

TEST(PresentScenes, ThirtyFpsWithThePhaseLockFlipsTwoVblanksApart) {
    Fixture f;
    f.name = "30 fps fast:1+lock";
    f.fps = 30;
    f.frames = 30;
    f.mode = "fast:1+lock";
    const Result r = presentscenes::run(f);
    std::vector<uint64_t> first;
    uint32_t last = 0;
    for (const auto &flip : r.flips)
        if (flip.frame != last) {
            first.push_back(flip.vblank);
            last = flip.frame;
        }
    ASSERT_GE(first.size(), 28u) << r.log;
    EXPECT_EQ(r.park_bounds_hit, 0u);
    for (size_t i = 2; i < first.size(); ++i)
        EXPECT_EQ(first[i] - first[i - 1], 2u) << "frame " << i;
}

TEST(PresentScenes, LostPresentedHandlersAreWrittenOffByTheWatchdog) {
    Fixture f;
    f.name = "watchdog";
    f.frames = 20;
    f.suppress_presented = true;
    const Result r = presentscenes::run(f);
    // Without presented handlers the gate stays full; the watchdog writes it off, so frames
    // keep reaching the glass.
    EXPECT_GT(r.watchdog_fires, 0u) << r.log;
    EXPECT_GE(shown(r).size(), 3u);
    EXPECT_LE(r.in_flight_end, 2);
}

TEST(PresentScenes, DroppedTicksAreHitchesAndPlanningGoesOn) {
    Fixture f;
    f.name = "hitch";
    f.frames = 40;
    f.drop_ticks_at_frame = 10;
    f.drop_ticks = 3;
    const Result r = presentscenes::run(f);
    EXPECT_GE(r.hitches, 1u) << r.log;
    EXPECT_NE(r.log.find("[tile] hitch #1"), std::string::npos);
    const std::vector<uint32_t> frames = shown(r);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), 40u) << "the last frame reaches the glass";
}

TEST(PresentScenes, PacedModeFlipsThroughThePacer) {
    Fixture f;
    f.name = "paced";
    f.frames = 30;
    f.mode = "paced";
    const Result r = presentscenes::run(f);
    EXPECT_GE(shown(r).size(), 20u) << r.log;
    EXPECT_GE(r.presents_issued, 20u) << "pacer commits count as presents issued";
}

// The paced-flip thread presents inside its sleeper hold: the simulator cannot run on to the
// next vblank while it issues, so each frame flips on the first refresh its arrival and GPU
// time allow, and no two frames share a vblank.
TEST(PresentScenes, PacedFlipsLandOnePerVblankOnTheFirstRefreshTheyCanMake) {
    Fixture f;
    f.name = "paced flips";
    f.frames = 60;
    f.env["MW_RECEIVER_TILE_PACED"] = "1";
    const Result r = presentscenes::run(f);
    const std::vector<uint32_t> frames = shown(r);
    ASSERT_EQ(frames.size(), 60u) << r.log;
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], i + 1);
    std::set<uint64_t> vblanks;
    for (const auto &flip : r.flips)
        EXPECT_TRUE(vblanks.insert(flip.vblank).second) << "two flips on vblank " << flip.vblank;
    const int64_t T = 16'666'667;
    std::map<uint32_t, int64_t> first_flip;
    for (const auto &flip : r.flips)
        first_flip.emplace(flip.frame, flip.vblank_ns);
    for (const auto &[frame, at] : first_flip) {
        ASSERT_LE(frame, r.arrival_ns.size());
        const int64_t ready = r.arrival_ns[frame - 1] + 2'000'000; // the GPU's 2 ms
        EXPECT_GT(at, ready) << "frame " << frame;
        EXPECT_LE(at, ready + T) << "frame " << frame << " a refresh late";
    }
}

// Modes changed mid-stream with one GPU queue: the two-queue kinds fall back to the planner's path (no snapshot
// slots), the pacer's queued picture is dropped with the kind change, and the frame waiting
// when fast returns still reaches the glass.
TEST(PresentScenes, ModeSwitchesMidStreamNeverShowAFrameTwice) {
    Fixture f;
    f.name = "fast -> playout:2 -> dj -> paced -> fast";
    f.frames = 120;
    f.mode = "fast";
    f.modes_at = {{24, "playout:2"}, {48, "dj"}, {72, "paced"}, {96, "fast"}};
    f.env["MW_RECEIVER_TILE_QUEUES"] = "1"; // no two-queue thread
    const Result r = presentscenes::run(f);
    const std::vector<uint32_t> frames = shown(r);
    ASSERT_FALSE(frames.empty()) << r.log;
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_LT(frames[i - 1], frames[i]) << "frame " << frames[i] << " flipped again";
    EXPECT_EQ(frames.back(), 120u) << "the frame waiting after the return to fast";
    for (uint32_t segment = 0; segment < 5; ++segment) {
        const auto in = std::count_if(frames.begin(), frames.end(), [&](uint32_t n) {
            return n > segment * 24 && n <= (segment + 1) * 24;
        });
        EXPECT_GE(in, 12) << "segment " << segment;
    }
    // Without the two-queue thread playout and dj stay fast, so the kind changes only twice.
    EXPECT_EQ(r.log.find("present mode -> playout"), std::string::npos);
    EXPECT_EQ(r.log.find("present mode -> dj"), std::string::npos);
    const size_t paced = r.log.find("present mode -> paced");
    EXPECT_NE(paced, std::string::npos);
    EXPECT_NE(r.log.find("present mode -> fast", paced), std::string::npos);
}

// With two GPU queues the two-queue thread plays dj and playout out of the snapshot slots: a
// kind change marks what is ready as shown, so no frame flips after a later one, and each
// segment still shows its frames.
TEST(PresentScenes, TwoQueueModesPlayFramesOutOfTheSnapshots) {
    struct Row {
        const char *name, *mode;
        std::vector<std::pair<int, std::string>> modes_at;
        int frames;
        size_t at_least; // frames shown
    } rows[] = {
        // Depth 1 with a second frame always queued skips one after 30 refreshes.
        {"playout:1", "playout:1", {}, 60, 57},
        // The two-queue thread runs on the real clock: on a loaded machine it can miss one
        // refresh's snapshot, and that frame is skipped as at depth 1.
        {"playout:2", "playout:2", {}, 60, 57},
        // De-jitter shows the newest frame due by its capture time, which the intake maps
        // through the real wall clock here: how many fall due in one refresh depends on how
        // long the run really takes, so only the order and the last frame are checked.
        {"dj", "dj", {}, 60, 1},
        {"fast -> playout:2 -> dj -> paced -> fast",
         "fast",
         {{24, "playout:2"}, {48, "dj"}, {72, "paced"}, {96, "fast"}},
         120,
         60},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        f.name = row.name;
        f.frames = row.frames;
        f.mode = row.mode;
        f.modes_at = row.modes_at;
        f.env["MW_RECEIVER_TILE_QUEUES"] = "2";
        const Result r = presentscenes::run(f);
        const std::vector<uint32_t> frames = shown(r);
        ASSERT_GE(frames.size(), row.at_least) << r.log;
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_LT(frames[i - 1], frames[i]) << "frame " << frames[i] << " flipped again";
        EXPECT_EQ(frames.back(), uint32_t(row.frames)) << "the last frame reaches the glass";
        std::set<uint64_t> vblanks;
        for (const auto &flip : r.flips)
            EXPECT_TRUE(vblanks.insert(flip.vblank).second) << "two flips on vblank " << flip.vblank;
        for (const auto &[at, text] : row.modes_at) {
            const std::string kind = text.substr(0, text.find(':'));
            EXPECT_NE(r.log.find("present mode -> " + kind), std::string::npos) << kind;
            const auto in = std::count_if(frames.begin(), frames.end(), [&](uint32_t n) {
                return n > uint32_t(at) && n <= uint32_t(at + 24);
            });
            EXPECT_GE(in, 12) << "the segment from frame " << at;
        }
    }
}

// Arrivals 3 +- 4 ms after capture under the default mode's arrival pacing: each frame flips
// at most one refresh after the first vblank it could have made.
TEST(PresentScenes, JitteredArrivalsFlipWithinOneRefreshOfTheEarliest) {
    Fixture f;
    f.name = "jitter +-4 ms";
    f.frames = 90;
    f.jitter_ms = 4;
    const Result r = presentscenes::run(f);
    const std::vector<uint32_t> frames = shown(r);
    ASSERT_GE(frames.size(), 80u) << r.log;
    const int64_t T = 16'666'667;
    std::map<uint32_t, int64_t> first_flip;
    for (const auto &flip : r.flips)
        first_flip.emplace(flip.frame, flip.vblank_ns);
    int late = 0;
    for (const auto &[frame, at] : first_flip) {
        if (frame < 1 || frame > r.arrival_ns.size()) continue;
        const int64_t ready = r.arrival_ns[frame - 1] + 2'000'000; // the GPU's 2 ms
        if (at > ready + 2 * T) ++late;
        EXPECT_LE(at, ready + 2 * T + 1'000'000) << "frame " << frame;
    }
    EXPECT_EQ(late, 0);
}

} // namespace
