// The pink-edge correction on the picture: the correction app's record (read the way the
// receiver reads it, with the app's own model), an optional fine-edge profile along each
// edge and a profile name that selects other copies of both, turned into a 1280 x 720
// RGBA16Unorm gain texture that the writers multiply into every pixel (1 x 1 white when the
// correction is off).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "main/correction/settings_json.h"
#include "receiver/base/receiver_domain.h"

struct mw_gpu_device;
struct mw_gpu_texture;

inline constexpr uint32_t MW_PINK_WIDTH = 1280;
inline constexpr uint32_t MW_PINK_HEIGHT = 720;

struct mw_pink_edges {
    double panel_w_mm, panel_h_mm, step_mm;
    int depth;
    int along[4];                // top, bottom, left, right
    std::vector<float> gains[4]; // along x depth x 3 each
};

// The correction app's record: null on success, else "no CorVex settings", "unreadable
// CorVex settings", "incomplete CorVex settings" or "nothing to correct".
const char *mw_pink_read_companion_settings(corvex::ReceiverSettingsView *out);
// The fine-edge profile: null on success, else the reason.
const char *mw_pink_read_edges(mw_pink_edges *out);
const char *mw_pink_parse_edges(const std::string &text, mw_pink_edges *out);

// The map into W x H RGBA16 pixels (4 values a pixel): the deepest cut (0 to 1), or -1.
double mw_pink_build_gain_map(const corvex::ReceiverSettingsView &settings,
                              const mw_pink_edges *edges, uint32_t width, uint32_t height,
                              std::vector<uint16_t> *pixels);
// Reads everything, logs one line, never fails (1 x 1 white when off).
mw_gpu_texture *mw_pink_build_gain_texture(mw_gpu_device *device);

bool mw_pink_available(void);
bool mw_pink_enabled(void);
// Who holds the current gain texture (the presenter) makes a new one when the switch or the
// profile changes; null: nobody. The call comes on the thread that changed it.
using mw_pink_rebuild_fn = void (*)(void *ctx);
void mw_pink_set_rebuild(mw_pink_rebuild_fn fn, void *ctx);
// Takes the rebuild away when it is still the one registered with ctx.
void mw_pink_set_rebuild_off(void *ctx);
// Writes the receiver's `pinkEdges` preference; true when it changed (the rebuild ran).
bool mw_pink_set_enabled(bool on);

bool mw_pink_parse_profile_name(const char *text, char *out, size_t capacity);
const char *mw_pink_profile_name(void);
// Re-reads "pink-profile"; true when the profile changed (the rebuild ran).
bool mw_pink_profile_reload(void);
// "<support>/<name>[-<profile>].json", or the bare file name without a support folder.
std::string mw_pink_support_file(const char *name);
// Forgets the cached availability and the profile (tests).
void mw_pink_reset_state(void);
