/*
 * Runs a tile presenter against a simulated display, so that tests can feed it packets and check
 * the pixels it flips. The constructor makes the simulator first, since the presenter's
 * configuration takes its display, device and dispatch from it. A test then hands in packets with
 * take, lets simulated time pass with run_ms, and reads the result through flips, compare_flipped
 * or log_text.
 */
#include "tests/receiver/present/tile/presenter_rig.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

namespace presenttest {

namespace {

// The pointer returned points into the map's own string, so it holds only while that entry stays
// unchanged. An unset name gives null, while a name set to nothing gives an empty string.
const char *lookup(void *ctx, const char *name) {
    auto *env = static_cast<std::map<std::string, std::string> *>(ctx);
    auto it = env->find(name);
    return it == env->end() ? nullptr : it->second.c_str();
}

} // namespace

Rig::Rig(std::map<std::string, std::string> e, mw_display_sim_options o,
         void (*prepare)(mw_gpu_device *device))
    : env(std::move(e)) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. If it fails,
    // home stays empty and the destructor removes nothing.
    char dir[] = "/tmp/mw-present-XXXXXX";
    if (mkdtemp(dir)) home = dir;
    sim = mw_display_sim_create(&o);
    log = std::tmpfile();
    mw_tile_presenter_config c;
    c.display = mw_display_sim_display(sim);
    c.device = mw_display_sim_device(sim);
    c.dispatch = mw_display_sim_dispatch(sim);
    c.home = home.c_str();
    c.env = lookup;
    c.env_ctx = &env;
    c.log = log;
    // Failures injected here are in place before creation builds its pipelines.
    if (prepare) prepare(c.device);
    presenter = mw_tile_presenter_create(&c);
    run_ms(40); // the display link's first ticks
}

Rig::~Rig() {
    mw_tile_presenter_destroy(presenter);
    mw_display_sim_destroy(sim);
    if (log) std::fclose(log);
    if (!home.empty()) std::filesystem::remove_all(home);
}

int Rig::take(const tilestream::Packet &p) {
    return mw_tile_take_packet(mw_tile_presenter_intake(presenter), p.bytes.data(), p.bytes.size());
}

void Rig::run_ms(int64_t ms) {
    mw_display_sim_run_for(sim, ms * kMs);
}

uint64_t Rig::flips() const {
    return mw_display_layer_flips(mw_tile_presenter_layer(presenter));
}

std::string Rig::log_text() {
    std::fflush(log);
    std::rewind(log);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, log))
        text += buf;
    // Reading moved the position that later log writes share, so put it back at the end.
    std::fseek(log, 0, SEEK_END);
    return text;
}

uint32_t Rig::compare_flipped(const tilestream::PictureModel &model, std::string *where,
                              const tilestream::OutputColour &out) {
    mw_display_layer *layer = mw_tile_presenter_layer(presenter);
    uint32_t w = 0, h = 0;
    mw_gpu_format format{};
    // Without a buffer this call only reports the bytes needed.
    const size_t need = mw_display_layer_read_last(layer, nullptr, 0, &w, &h, &format, nullptr);
    if (!need) {
        if (where) *where = "nothing flipped";
        return UINT32_MAX;
    }
    std::vector<uint32_t> px(need / 4);
    mw_display_layer_read_last(layer, px.data(), need, &w, &h, &format, nullptr);
    if (w != model.width() || h != model.height()) {
        if (where) *where = "flipped size differs from the model";
        return UINT32_MAX;
    }
    const bool deep = format == MW_GPU_BGR10A2_UNORM;
    uint32_t worst = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = px[size_t(y) * w + x];
            const uint32_t got[3] = {deep ? (v >> 20) & 1023 : (v >> 16) & 255,
                                     deep ? (v >> 10) & 1023 : (v >> 8) & 255,
                                     deep ? v & 1023 : v & 255};
            const auto want = model.frame_codes(x, y, deep ? 1023 : 255, out);
            for (int c = 0; c < 3; ++c) {
                const uint32_t d = got[c] > want[c] ? got[c] - want[c] : want[c] - got[c];
                // A strictly larger difference replaces the text: differences of 1, 3, 3 leave the
                // first 3 described.
                if (d > worst && where) {
                    std::ostringstream s;
                    s << "pixel (" << x << "," << y << ") channel " << c << ": flipped " << got[c]
                      << ", model " << want[c];
                    *where = s.str();
                }
                if (d > worst) worst = d;
            }
        }
    return worst;
}

} // namespace presenttest
