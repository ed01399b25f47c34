/*
 * Builds the gain texture in steps: the switches are checked, the settings record and the optional
 * edge profile are read, and mw_pink_build_gain_map multiplies both into pixels. Functions that
 * can fail return a reason as text, null meaning success, and the texture builder logs that reason
 * and falls back to white. One mutex covers the profile name, the cached availability and the
 * rebuild callback. It is not recursive, so it is released before any call that takes it again,
 * above all before the callback runs. A change of switch or profile is stored first and announced
 * through rebuild afterwards.
 */
#include "receiver/intake/pink_edge.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "main/correction/settings.h"
#include "platform/clock/clock.h"
#include "platform/defaults/defaults_api.h"
#include "platform/gpu/gpu.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

namespace {

std::mutex g_lock;
// Up to 32 characters and the terminator; empty selects the default files.
char g_profile[33] = "";
int64_t g_available_at_ns = 0;
bool g_available_known = false;
bool g_available = false;

bool env_off() {
    const char *v = std::getenv("MW_RECEIVER_PINK");
    // Only the exact text 0 switches the correction off; any other value counts as unset.
    return v && std::strcmp(v, "0") == 0;
}

bool read_text(const std::string &path, std::string *out, size_t cap) {
    // The first cap bytes of a file of any size.
    FILE *f = mw_support_fopen(path.c_str(), static_cast<size_t>(-1));
    if (!f) return false;
    out->assign(cap, '\0');
    // Shrinks to the bytes really read, so an empty file gives an empty text and still counts as
    // read.
    out->resize(std::fread(out->data(), 1, cap, f));
    std::fclose(f);
    return true;
}

bool pref_on() {
    int v = 1;
    mw_defaults_synchronize(MW_RECEIVER_DOMAIN);
    if (mw_defaults_read_bool(MW_RECEIVER_DOMAIN, "pinkEdges", &v) != 0) return true; // unset
    return v != 0;
}

uint16_t unorm16(double v) {
    // The negated test also sends NaN to 0. In range the value is rounded to nearest: 0.5 gives
    // 32767.5, stored as 32768.
    if (!(v > 0)) return 0;
    if (v >= 1) return 65535;
    return uint16_t(std::lround(v * 65535));
}

} // namespace

// With profile desk, the name corvex becomes corvex-desk.json. Takes g_lock, so the caller must
// not hold it.
std::string mw_pink_support_file(const char *name) {
    std::string file = name;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_profile[0]) file += std::string("-") + g_profile;
    }
    file += ".json";
    char path[4096];
    const char *home = std::getenv("HOME");
    if (home && mw_cfg_support_path(home, file.c_str(), path, sizeof path) == 0) return path;
    return file;
}

const char *mw_pink_read_companion_settings(corvex::ReceiverSettingsView *out) {
    if (!out) return "no CorVex settings";
    std::string text;
    bool have = false;
    bool profile;
    {
        // Only the test is made under the lock, because mw_pink_support_file below locks again.
        std::lock_guard<std::mutex> g(g_lock);
        profile = g_profile[0] != 0;
    }
    // A profile without its own file is no error: the app's preference domains are tried next, and
    // the first that holds data wins.
    if (profile) have = read_text(mw_pink_support_file("corvex"), &text, corvex::kSettingsJsonMax);
    for (const char *domain : {"app.corvex.CorVex", "local.corvex"}) {
        if (have) break;
        std::vector<uint8_t> data;
        mw_defaults_synchronize(domain);
        if (mw_defaults_read_data(domain, "settings", &data) == 0) {
            text.assign(data.begin(), data.end());
            have = true;
        }
    }
    *out = corvex::ReceiverSettingsView{};
    if (!have) return "no CorVex settings";
    switch (corvex::readSettingsAsReceiver(text, *out)) {
    case corvex::ReceiverReading::unreadable:
        return "unreadable CorVex settings";
    case corvex::ReceiverReading::incomplete:
        return "incomplete CorVex settings";
    case corvex::ReceiverReading::ok:
        break;
    }
    // A record that would change nothing is reported as a reason too, so callers treat it like a
    // missing one.
    if (out->lessRed <= 0 && out->lessBlue <= 0 && !out->map) return "nothing to correct";
    return nullptr;
}

// Checks each value's type before converting it, since the JSON library throws on a wrong
// conversion. On failure out may be partly filled, so it is usable only when the result is null.
const char *mw_pink_parse_edges(const std::string &text, mw_pink_edges *out) {
    // Parsing with exceptions turned off yields a discarded value for bad input, tested next.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("version") || !j["version"].is_number() ||
        j["version"].get<double>() != 1)
        return "unreadable edges file";
    const auto &panel = j.value("panelMM", nlohmann::json());
    if (!panel.is_array() || panel.size() != 2 || !panel[0].is_number() || !panel[1].is_number() ||
        !j.contains("edges") || !j["edges"].is_object() || !j.contains("stepMM") ||
        !j["stepMM"].is_number() || !j.contains("depth") || !j["depth"].is_number())
        return "incomplete edges file";
    const double step = j["stepMM"].get<double>(), depth = j["depth"].get<double>();
    out->panel_w_mm = panel[0].get<double>();
    out->panel_h_mm = panel[1].get<double>();
    // Ranges are checked on the doubles, before the conversion to int, which is undefined for
    // values that do not fit. A depth of 12.7 passes and is cut to 12.
    if (!(step > 0 && step <= 5) || !(depth >= 1 && depth <= 256) || !(out->panel_w_mm > 0) ||
        !(out->panel_h_mm > 0))
        return "incomplete edges file";
    out->step_mm = step;
    out->depth = int(depth);
    static const char *const names[4] = {"top", "bottom", "left", "right"};
    for (int e = 0; e < 4; ++e) {
        const auto &edge = j["edges"].value(names[e], nlohmann::json());
        if (!edge.is_object() || !edge.contains("gains") || !edge["gains"].is_array() ||
            !edge.contains("along") || !edge["along"].is_number())
            return "bad edge in edges file";
        const double along = edge["along"].get<double>();
        if (!(along >= 1 && along <= 1024)) return "bad edge in edges file";
        out->along[e] = int(along);
        const auto &gains = edge["gains"];
        // The count must match exactly, because fine_gains indexes without a check of its own:
        // along 64 and depth 20 need 64 x 20 x 3 = 3840 gains.
        if (gains.size() != size_t(out->along[e]) * size_t(out->depth) * 3)
            return "bad edge in edges file";
        try {
            out->gains[e].resize(gains.size());
        } catch (...) {
            return "out of memory";
        }
        for (size_t i = 0; i < gains.size(); ++i) {
            if (!gains[i].is_number()) return "gain out of range in edges file";
            const double g = gains[i].get<double>();
            // A gain only darkens, and at most by half.
            if (!(g >= 0.5 && g <= 1)) return "gain out of range in edges file";
            out->gains[e][i] = float(g);
        }
    }
    return nullptr;
}

const char *mw_pink_read_edges(mw_pink_edges *out) {
    std::string text;
    // Reads at most 64 MiB; a longer file loses its end and normally fails to parse.
    if (!read_text(mw_pink_support_file("pink-edges"), &text, 64u << 20)) return "no edges file";
    return mw_pink_parse_edges(text, out);
}

namespace {

// The fine-edge gains at (u, v): 1, 1, 1 away from the edges.
void fine_gains(const mw_pink_edges &p, double u, double v, double out[3]) {
    out[0] = out[1] = out[2] = 1;
    // Distance in millimetres to each edge, in the order of the along and gains arrays.
    const double dist[4] = {v * p.panel_h_mm, (1 - v) * p.panel_h_mm, u * p.panel_w_mm,
                            (1 - u) * p.panel_w_mm};
    int e = 0;
    // The nearest edge alone decides. On a tie, as in a corner, the earlier one wins, so top and
    // bottom go before left and right.
    for (int k = 1; k < 4; ++k)
        if (dist[k] < dist[e]) e = k;
    // Beyond the profile's band the gains stay 1; depth 20 at 0.5 mm a step reaches 10 mm inwards.
    if (!(dist[e] < p.depth * p.step_mm)) return;
    const double pos = e < 2 ? u : v;
    const int along = p.along[e], depth = p.depth;
    // Samples sit at the middle of their cells, hence the half. With along 64, position 0.5 gives
    // 31.5, halfway between samples 31 and 32. The clamp holds the outermost sample up to the
    // border.
    const double a = std::clamp(along * pos - 0.5, 0.0, double(along - 1));
    const double d = std::clamp(dist[e] / p.step_mm - 0.5, 0.0, double(depth - 1));
    const int a0 = int(a), d0 = int(d);
    // The upper neighbour stops at the last sample, which also makes a profile of depth 1 work.
    const int a1 = std::min(a0 + 1, along - 1), d1 = std::min(d0 + 1, depth - 1);
    const double fa = a - a0, fd = d - d0;
    const auto &g = p.gains[e];
    for (int c = 0; c < 3; ++c) {
        // Gains are stored position by position along the edge, within that by depth, then red,
        // green and blue.
        auto at = [&](int ai, int di) { return double(g[(size_t(ai) * depth + di) * 3 + c]); };
        out[c] = (1 - fa) * ((1 - fd) * at(a0, d0) + fd * at(a0, d1)) +
                 fa * ((1 - fd) * at(a1, d0) + fd * at(a1, d1));
    }
}

} // namespace

double mw_pink_build_gain_map(const corvex::ReceiverSettingsView &s, const mw_pink_edges *edges,
                              uint32_t width, uint32_t height, std::vector<uint16_t> *pixels) {
    if (!pixels) return -1;
    // An empty map is a success with no cut, unlike the -1 for a null target or a failed
    // allocation.
    if (width == 0 || height == 0) {
        pixels->clear();
        return 0;
    }
    try {
        pixels->assign(size_t(width) * height * 4, 0);
    } catch (...) {
        return -1;
    }
    // Steps 1 to 6 are the correction app's own field: the same code for both programs.
    corvex::Settings model;
    model.enabled = true; // the receiver's correction does not depend on the record's switch
    model.top = s.top;
    model.bottom = s.bottom;
    model.left = s.left;
    model.right = s.right;
    model.lessRed = s.lessRed;
    model.lessBlue = s.lessBlue;
    model.falloff = s.falloff;
    model.map = s.map;
    corvex::CorrectionField field;
    try {
        model.fillCorrectionField(int(width), int(height), std::nullopt, field);
    } catch (...) {
        return -1;
    }
    double deepest = 0;
    for (uint32_t y = 0; y < height; ++y) {
        // Taken at the pixel's centre, so u and v stay strictly between 0 and 1.
        const double v = (y + 0.5) / height;
        for (uint32_t x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width;
            const size_t i = size_t(y) * width + x;
            double fine[3] = {1, 1, 1};
            if (edges) fine_gains(*edges, u, v, fine);
            // The field holds cuts and the profile holds gains, so a cut of 0.1 and a gain of 0.9
            // give 0.9 x 0.9 = 0.81. Green has no field and follows the profile alone.
            const double r = (1 - field.red[i]) * fine[0], g = fine[1],
                         b = (1 - field.blue[i]) * fine[2];
            // Measured before rounding to 16 bits, so the result can be above 0 although each
            // stored value rounds to full.
            deepest = std::max({deepest, 1 - r, 1 - g, 1 - b});
            uint16_t *p = &(*pixels)[i * 4];
            p[0] = unorm16(r);
            p[1] = unorm16(g);
            p[2] = unorm16(b);
            p[3] = 65535;
        }
    }
    return deepest;
}

mw_gpu_texture *mw_pink_build_gain_texture(mw_gpu_device *device) {
    const auto t0 = std::chrono::steady_clock::now();
    // A single full-scale pixel leaves the picture unchanged when multiplied in, so an absent
    // correction needs no special case in the writers.
    auto white = [&](const char *reason) {
        std::fprintf(stderr, "[tile] pink correction off (%s)\n", reason);
        mw_gpu_texture *t =
            mw_gpu_texture_new(device, MW_GPU_RGBA16_UNORM, 1, 1, MW_GPU_STORAGE_SHARED);
        const uint16_t one[4] = {65535, 65535, 65535, 65535};
        if (t) mw_gpu_texture_write(t, 0, 0, 1, 1, one, sizeof one);
        return t;
    };
    // The environment comes before the preference, and both before any record is read.
    if (env_off()) return white("MW_RECEIVER_PINK=0");
    if (!pref_on()) return white("switched off");
    corvex::ReceiverSettingsView s;
    if (const char *why = mw_pink_read_companion_settings(&s)) return white(why);
    mw_pink_edges edges{};
    // A missing or bad edge profile only drops the fine part; the correction from the settings
    // goes on.
    const char *edge_reason = mw_pink_read_edges(&edges);
    std::vector<uint16_t> pixels;
    const double deepest = mw_pink_build_gain_map(s, edge_reason ? nullptr : &edges, MW_PINK_WIDTH,
                                                  MW_PINK_HEIGHT, &pixels);
    if (deepest < 0) return white("out of memory");
    if (deepest == 0) return white("nothing to correct");
    mw_gpu_texture *t = mw_gpu_texture_new(device, MW_GPU_RGBA16_UNORM, MW_PINK_WIDTH,
                                           MW_PINK_HEIGHT, MW_GPU_STORAGE_SHARED);
    // A row is 8 bytes a pixel, four channels of two bytes, so 1280 x 8 = 10240.
    if (!t || mw_gpu_texture_write(t, 0, 0, MW_PINK_WIDTH, MW_PINK_HEIGHT, pixels.data(),
                                   MW_PINK_WIDTH * 8) != 0) {
        mw_gpu_texture_release(t);
        return white("texture failed");
    }
    char fine[128];
    if (edge_reason)
        std::snprintf(fine, sizeof fine, "off (%s)", edge_reason);
    else
        std::snprintf(fine, sizeof fine, "top %d bottom %d left %d right %d x %.1f mm",
                      edges.along[0], edges.along[1], edges.along[2], edges.along[3],
                      edges.depth * edges.step_mm);
    std::string profile;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Copied under the lock so that the log line below prints a steady name.
        profile = g_profile;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr,
                 "[tile] pink correction on (CorVex%s%s): edges top %.3f bottom %.3f left %.3f "
                 "right %.3f, red -%.1f%% blue -%.1f%%, falloff %.1f, map %s, fine edges %s, "
                 "peak %.1f%%, %.1f ms\n",
                 profile.empty() ? "" : ", profile ", profile.c_str(), s.top, s.bottom, s.left,
                 s.right, s.lessRed * 100, s.lessBlue * 100, s.falloff, s.map ? "yes" : "no", fine,
                 deepest * 100, ms);
    return t;
}

// Tells whether there is something to correct, whatever the user's switch says. The answer is kept
// for two seconds, so frequent calls do not read the record each time.
bool mw_pink_available(void) {
    const int64_t now = mw_clock_monotonic_ns();
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_available_known && now - g_available_at_ns < 2'000'000'000) return g_available;
    }
    bool ok = false;
    if (!env_off()) {
        corvex::ReceiverSettingsView s;
        // Runs without the lock, since reading the record takes it.
        ok = mw_pink_read_companion_settings(&s) == nullptr;
    }
    std::lock_guard<std::mutex> g(g_lock);
    g_available_known = true;
    g_available_at_ns = now;
    g_available = ok;
    return ok;
}

bool mw_pink_enabled(void) {
    // The switch is read afresh on each call that gets this far; only the availability is cached.
    return mw_pink_available() && pref_on();
}

namespace {

mw_pink_rebuild_fn g_rebuild = nullptr;
void *g_rebuild_ctx = nullptr;

// Copies the callback under the lock and calls it after release, so it may use the functions here
// that lock.
void rebuild() {
    mw_pink_rebuild_fn fn;
    void *ctx;
    {
        std::lock_guard<std::mutex> g(g_lock);
        fn = g_rebuild;
        ctx = g_rebuild_ctx;
    }
    if (fn) fn(ctx);
}

} // namespace

void mw_pink_set_rebuild(mw_pink_rebuild_fn fn, void *ctx) {
    std::lock_guard<std::mutex> g(g_lock);
    g_rebuild = fn;
    // Clearing the callback drops its ctx too, so no stale pointer is left to match later.
    g_rebuild_ctx = fn ? ctx : nullptr;
}

void mw_pink_set_rebuild_off(void *ctx) {
    std::lock_guard<std::mutex> g(g_lock);
    // An owner that leaves late must not remove the callback a newer owner has registered.
    if (g_rebuild_ctx != ctx) return;
    g_rebuild = nullptr;
    g_rebuild_ctx = nullptr;
}

bool mw_pink_set_enabled(bool on) {
    // An unset preference counts as on, so switching on from there writes nothing and returns
    // false.
    if (pref_on() == on) return false;
    mw_defaults_write_bool(MW_RECEIVER_DOMAIN, "pinkEdges", on ? 1 : 0);
    // Written before the rebuild, because building the texture reads this preference again.
    mw_defaults_synchronize(MW_RECEIVER_DOMAIN);
    std::fprintf(stderr, "[tile] pink correction switched %s\n", on ? "on" : "off");
    rebuild();
    return true;
}

// Trims blanks at both ends and accepts up to 32 letters, digits, underscores and hyphens, so the
// name adds no path separator to a file name. Blank text is valid and gives the empty name. On
// false, out is untouched.
bool mw_pink_parse_profile_name(const char *text, char *out, size_t capacity) {
    if (!text || !out || capacity <= 32) return false;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const char *b = text;
    while (*b && space(*b))
        ++b;
    const char *e = b + std::strlen(b);
    while (e > b && space(e[-1]))
        --e;
    if (e - b > 32) return false;
    for (const char *p = b; p < e; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '-') return false;
    std::memcpy(out, b, size_t(e - b));
    out[e - b] = '\0';
    return true;
}

const char *mw_pink_profile_name(void) {
    return g_profile;
}

bool mw_pink_profile_reload(void) {
    std::string text;
    char path[4096];
    const char *home = std::getenv("HOME");
    // When the file is missing the text stays empty, which selects the default profile.
    if (home && mw_cfg_support_path(home, "pink-profile", path, sizeof path) == 0)
        read_text(path, &text, 63);
    char name[33];
    // An invalid name keeps the current profile.
    if (!mw_pink_parse_profile_name(text.c_str(), name, sizeof name)) return false;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (std::strcmp(name, g_profile) == 0) return false;
        std::memcpy(g_profile, name, sizeof name);
        // The cached answer belongs to the old profile's record.
        g_available_known = false;
    }
    std::fprintf(stderr, "[tile] pink profile -> %s\n", name[0] ? name : "(default)");
    // Called after the lock is released, since rebuild takes it.
    rebuild();
    return true;
}

void mw_pink_reset_state(void) {
    std::lock_guard<std::mutex> g(g_lock);
    // The registered callback stays and is not called.
    g_profile[0] = '\0';
    g_available_known = false;
}
