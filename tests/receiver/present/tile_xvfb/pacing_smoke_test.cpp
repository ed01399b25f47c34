// The presenter's pacing on the real backend: its own planner and present threads, the SDL
// display's vblank link on the real clock, and tile packets sent at 60 fps from this thread for
// three seconds in the default present mode. With the trace marker set, the trace file then
// holds a P line for each flip and a V line for each vblank.
#include "platform/clock/clock.h"
#include "platform/display/display_sdl.h"
#include "receiver/present/diag_switches.h"
#include "receiver/present/tile_present.h"
#include "receiver/present/trace_csv.h"
#include "tests/support/leaks/known_leaks.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kW = 96, kH = 64, kTile = 32;
constexpr int kFrames = 180; // 3 s at 60 fps
constexpr int64_t kFrameNs = 1000000000 / 60;

const char *no_env(void *, const char *) {
    return nullptr;
}

void sleep_until_monotonic(int64_t ns) {
    timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

// Waits (pumping the window's events) until done() holds or `seconds` of real time pass.
template <class Done> bool pump_until(Done done, double seconds) {
    const int64_t end = mw_clock_monotonic_ns() + int64_t(seconds * 1e9);
    while (!done()) {
        if (mw_clock_monotonic_ns() > end) return false;
        SDL_PumpEvents();
        SDL_Delay(5);
    }
    return true;
}

struct TraceCounts {
    std::set<uint32_t> flipped; // sequences with a P line that has a presented time
    int p_lines = 0, v_lines = 0;
};

TraceCounts read_trace(const std::filesystem::path &path) {
    TraceCounts t;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("V,", 0) == 0) ++t.v_lines;
        if (line.rfind("P,", 0) != 0) continue;
        ++t.p_lines;
        unsigned sequence = 0;
        double issue_ms = 0, presented_ms = 0;
        if (std::sscanf(line.c_str(), "P,%u,%lf,%lf", &sequence, &issue_ms, &presented_ms) == 3 &&
            presented_ms > 0)
            t.flipped.insert(sequence);
    }
    return t;
}

uint32_t frames_on_glass(mw_tile_presenter *p) {
    std::lock_guard<std::mutex> lock(p->stats_lock);
    const auto &s = p->stats;
    return uint32_t(s.capture_to_glass.count) - s.unknown_presented;
}

TEST(PacingOnXvfb, SixtyFramesASecondFlipInTheDefaultModeAndAreTraced) {
    mwtest::keep_gl_driver_loaded();
    mwtest::XvfbServer xvfb(640, 480);
    if (!xvfb.started()) GTEST_SKIP() << xvfb.error();
    unsetenv("WAYLAND_DISPLAY");
    mwtest::TempHome home; // the trace marker and file live here; no switch files: default mode
    const std::filesystem::path logs = home.path() / "Library" / "Logs";
    std::filesystem::create_directories(logs);
    std::ofstream(logs / "MarlowaveDisplay.trace.on").close();
    char err[256] = "";
    ASSERT_EQ(mw_display_sdl_video_init(err, sizeof err), 0) << err;
    SDL_Window *window = SDL_CreateWindow("pacing", 0, 0, int(kW), int(kH), SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    mw_display *display = mw_display_create_sdl(window, err, sizeof err);
    ASSERT_NE(display, nullptr) << err;

    mw_trace_reset_for_test();
    mw_diag_reset_for_test();
    mw_diagnostic_switches_reload(); // starts the trace writer, which opens the file
    ASSERT_TRUE(mw_trace_wanted());
    ASSERT_TRUE(pump_until([] { return mw_trace_writing(); }, 5)) << "the trace never opened";

    FILE *log = std::tmpfile();
    const std::string home_path = home.path().string();
    mw_tile_presenter_config c;
    c.display = display;
    c.home = home_path.c_str();
    c.env = no_env;
    c.log = log;
    mw_tile_presenter *p = mw_tile_presenter_create(&c);
    ASSERT_NE(p, nullptr);
    mw_tile_set_showing(p, true);

    // Pictures are made ahead, so sending stays on the 60 fps grid even in a slow build; each
    // frame is a different picture, and its capture time is the time it is sent.
    std::vector<tilestream::Picture> pictures;
    for (int n = 0; n < 4; ++n)
        pictures.push_back(tilestream::desktop_picture(kW, kH, uint32_t(n + 1)));
    const int64_t start = mw_clock_monotonic_ns() + 50000000;
    const int64_t wall_offset = mw_clock_wall_ns() - mw_clock_monotonic_ns();
    for (int n = 1; n <= kFrames; ++n) {
        const int64_t due = start + int64_t(n - 1) * kFrameNs;
        const tilestream::Packet packet = tilestream::PacketBuilder(kW, kH, kTile)
                                              .sequence(uint32_t(n))
                                              .capture_ns(uint64_t(due + wall_offset))
                                              .full_frame()
                                              .all_tiles_from(pictures[size_t(n) % 4], 1)
                                              .build();
        SDL_PumpEvents();
        sleep_until_monotonic(due);
        ASSERT_EQ(mw_tile_take_packet(mw_tile_presenter_intake(p), packet.bytes.data(),
                                      packet.bytes.size()),
                  0)
            << "frame " << n;
    }
    // The last frames are still on their way to the glass: wait until the count holds still
    // for a tenth of a second (at most 2 s).
    uint32_t before = 0;
    for (int i = 0; i < 20; ++i) {
        pump_until([] { return false; }, 0.1);
        const uint32_t now = frames_on_glass(p);
        if (now == before && now > 0) break;
        before = now;
    }
    const uint32_t presented = frames_on_glass(p);
    mw_tile_presenter_destroy(p);
    mw_display_destroy(display);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);

    // Marker gone: the writer's next pass writes what is left and closes the file.
    std::filesystem::remove(logs / "MarlowaveDisplay.trace.on");
    mw_diagnostic_switches_reload();
    EXPECT_TRUE(pump_until([] { return !mw_trace_writing(); }, 5)) << "the trace never closed";
    const TraceCounts trace = read_trace(logs / "MarlowaveDisplay.trace.csv");
    const unsigned long long dropped = mw_trace_dropped();
    mw_trace_reset_for_test();
    mw_diag_reset_for_test();

    const double share = double(trace.flipped.size()) / kFrames;
    std::printf("frames flipped: %zu of %d (%.0f %%) in the trace, %u by the statistics; "
                "P lines %d, V lines %d, trace lines dropped %llu\n",
                trace.flipped.size(), kFrames, share * 100, presented, trace.p_lines, trace.v_lines,
                dropped);
    // Every flip the statistics count is traced, and only frames that were sent flip. The trace
    // may hold a few flips more: those of the presents still on their way (at most the pending
    // depth, and the frame planned behind them) when the count was read.
    if (dropped == 0) {
        EXPECT_GE(trace.flipped.size(), size_t(presented));
        EXPECT_LE(trace.flipped.size(), size_t(presented) + 3);
    }
    EXPECT_TRUE(trace.flipped.empty() ||
                (*trace.flipped.begin() >= 1 && *trace.flipped.rbegin() <= uint32_t(kFrames)));
    // How many flip depends on the machine: where the sender, the intake or the GPU threads
    // fall behind, the newest frame rightly replaces the ones that reach a refresh together,
    // and a loaded run may show one frame of each pair. A third holds through that and still
    // fails a presenter that stops flipping; that a steady 60 fps source keeps every frame on
    // the modelled panel is the arrival pacing test's to show.
    EXPECT_GE(share, 1.0 / 3);
    EXPECT_GE(presented, uint32_t(kFrames / 3));
    EXPECT_GT(trace.p_lines, 0);
    // Three seconds of a 60 Hz link: well over one V line a frame sent, minus start and stop.
    EXPECT_GE(trace.v_lines, kFrames * 8 / 10);
    std::fclose(log);
}

} // namespace
