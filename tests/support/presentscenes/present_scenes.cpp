/*
 * Plays a fixture's frames through a real tile presenter running on a simulated display, then
 * gathers what reached the glass. Setup creates the simulator first and the presenter on top of
 * it. Packet arrivals are then queued as events on the simulator's clock, and running that clock
 * delivers them to the intake. Each frame carries its number in a pixel, so the flip log can be
 * matched back to capture times. Teardown order matters, because some results are read before the
 * presenter is destroyed and others after.
 */
#include "tests/support/presentscenes/present_scenes.h"

#include "platform/clock/clock.h"
#include "platform/display/display_sim.h"
#include "receiver/present/present_switches.h"
#include "receiver/present/tile_present.h"
#include "tests/support/tilestream/packet_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace presentscenes {

namespace {

constexpr uint32_t kW = 64, kH = 32, kTile = 32;

// Answers the presenter's environment queries from the fixture's map, with null for a name that is
// not there. The pointer refers to the map's own string, so the map must outlive its use.
const char *lookup(void *ctx, const char *name) {
    auto *env = static_cast<const std::map<std::string, std::string> *>(ctx);
    auto it = env->find(name);
    return it == env->end() ? nullptr : it->second.c_str();
}

// Frame n's packet: every tile, its pixel (0, 0) holding n in blue, green and red.
tilestream::Packet frame_packet(uint32_t n, uint64_t capture_ns) {
    tilestream::Picture picture(kW, kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            picture.at(x, y) = tilestream::bgra_word(uint8_t(x * 4), uint8_t(y * 8), uint8_t(n));
    // Splits the label over three bytes, so n = 300 is stored as 0, 1 and 44. run() reads it back
    // from the low 24 bits of the flip's label.
    picture.at(0, 0) = tilestream::bgra_word(uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n));
    return tilestream::PacketBuilder(kW, kH, kTile)
        .sequence(n)
        .capture_ns(capture_ns)
        .full_frame()
        .all_tiles_from(picture, 1)
        .build();
}

std::string read_all(FILE *f) {
    std::string text;
    if (!f) return text;
    // A stream that was just written must be flushed or repositioned before it is read.
    std::fflush(f);
    std::rewind(f);
    char buf[512];
    while (std::fgets(buf, sizeof buf, f))
        text += buf;
    return text;
}

} // namespace

// Picks the nearest rank without interpolating: for 4 values and pct 50, 0.5 * 3 + 0.5 gives index
// 2, the upper of the middle two. An empty input gives NaN.
double percentile(std::vector<double> values, double pct) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t i = size_t(std::clamp(pct, 0.0, 100.0) / 100 * double(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
}

Result run(const Fixture &f) {
    Result r;
    mw_present_switches_reset_for_test();
    char dir[] = "/tmp/mw-scene-XXXXXX";
    const std::string home = mkdtemp(dir) ? dir : "";
    mw_display_sim_options o;
    o.period_s = f.period_s;
    o.gpu_cost.per_command_buffer_ns = int64_t(std::llround(f.gpu_ms * 1e6));
    mw_display_sim *sim = mw_display_sim_create(&o);
    FILE *log = std::tmpfile();
    mw_tile_presenter_config c;
    c.display = mw_display_sim_display(sim);
    c.device = mw_display_sim_device(sim);
    c.dispatch = mw_display_sim_dispatch(sim);
    c.home = home.c_str();
    c.env = lookup;
    c.env_ctx = const_cast<std::map<std::string, std::string> *>(&f.env);
    c.log = log;
    mw_tile_presenter *p = mw_tile_presenter_create(&c);
    if (!p) {
        r.log = read_all(log);
        mw_display_sim_destroy(sim);
        if (log) std::fclose(log);
        return r;
    }
    mw_display_sim_run_for(sim, 40 * MW_NS_PER_MS); // the display link's first ticks
    mw_tile_set_showing(p, true);
    if (f.mode) mw_present_mode_apply(p, f.mode, false);
    if (f.suppress_presented) mw_display_sim_suppress_presented(sim, true);

    const int64_t start = mw_display_sim_now_ns(sim) + 10 * MW_NS_PER_MS;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> jitter(-f.jitter_ms, f.jitter_ms);
    mw_tile_intake *intake = mw_tile_presenter_intake(p);
    int64_t last_arrival = start;
    for (int i = 0; i < f.frames; ++i) {
        // Computed from i rather than by adding up intervals, so rounding errors do not build up;
        // at 60 fps frame 3 is captured 50,000,000 ns after start.
        const int64_t capture = start + int64_t(std::llround(double(i) * 1e9 / f.fps));
        const double wobble = f.jitter_ms > 0 ? jitter(rng) : 0;
        // Jitter larger than the delay must not deliver a frame before its capture: a 3 ms delay
        // with a -5 ms wobble arrives at the capture time itself. Jitter can also reorder
        // arrivals, hence the running maximum below.
        const int64_t arrival =
            std::max(capture, capture + int64_t(std::llround((f.delay_ms + wobble) * 1e6)));
        r.capture_ns.push_back(capture);
        r.arrival_ns.push_back(arrival);
        last_arrival = std::max(last_arrival, arrival);
        const uint32_t n = uint32_t(i + 1);
        const bool drop = f.drop_ticks && f.drop_ticks_at_frame == uint32_t(i);
        std::string mode_change;
        for (const auto &[at, text] : f.modes_at)
            if (at == i) mode_change = text;
        // Captures by value, since the event runs after this loop iteration's locals are gone.
        // Lost ticks and mode changes take effect before the packet enters.
        mw_display_sim_at(sim, arrival, [=] {
            if (drop) mw_display_sim_drop_ticks(sim, f.drop_ticks);
            if (!mode_change.empty()) mw_present_mode_apply(p, mode_change.c_str(), false);
            // The intake maps capture times through the wall clock.
            const int64_t age = mw_display_sim_now_ns(sim) - capture;
            const tilestream::Packet packet = frame_packet(n, uint64_t(mw_clock_wall_ns() - age));
            mw_tile_take_packet(intake, packet.bytes.data(), packet.bytes.size());
        });
    }
    mw_display_sim_run_until(sim, last_arrival + 200 * MW_NS_PER_MS);

    const int64_t period_ns = int64_t(std::llround(f.period_s * 1e9));
    std::vector<bool> seen(size_t(f.frames) + 1, false);
    for (const mw_display_sim_flip &flip : mw_display_sim_flip_log(sim)) {
        if (!flip.flipped) continue;
        const uint32_t frame = flip.label & 0xffffff;
        r.flips.push_back({flip.vblank, flip.vblank_ns, frame});
        // Only a label's first flip counts towards latency; repeats stay in flips alone. Labels
        // start at 1, which is why seen has one extra slot.
        if (frame >= 1 && frame <= uint32_t(f.frames) && !seen[frame]) {
            seen[frame] = true;
            r.latency.push_back(double(flip.vblank_ns - r.capture_ns[frame - 1]) /
                                double(period_ns));
        }
    }
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        r.superseded = p->stats.superseded;
        r.presents_issued = p->stats.presents_issued;
    }
    r.hitches = p->hitch_count;
    r.watchdog_fires = uint32_t(p->plan_state.watchdog_fires.load());
    r.in_flight_end = mw_tile_in_flight_count(p);
    mw_tile_presenter_destroy(p);
    // Read after the presenter's destroy, so that waits during teardown count, but before the
    // simulator goes away.
    r.park_bounds_hit = mw_display_sim_park_bounds_hit(sim);
    mw_display_sim_destroy(sim);
    r.log = read_all(log);
    if (log) std::fclose(log);
    if (!home.empty()) std::filesystem::remove_all(home);
    mw_present_switches_reset_for_test();
    return r;
}

} // namespace presentscenes
