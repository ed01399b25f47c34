// The relight scene as a layer tree: sky, horizon and body under the picture, the rim, the wisp
// and the arrival's cover over it, and the opening as the picture's mask, each animated by
// keyframes sampled once from the track so that the tree plays the whole arrival or sunset by
// itself. The quick form is one layer that fades within 0.2 s. Main thread; callers build it
// inside a transaction with actions disabled.
#pragma once

#include "platform/ui/layer.h"

#include <string>
#include <vector>

struct mw_relight_palette;

// 120 samples a second of the relight, plus the end: 553 for an arrival, 589 for a sunset.
int mw_relight_sample_count(int sunset);

// A keyframe animation of `key_path` over the samples: key times i / (count − 1) (one sample:
// 0), linear, `duration` long from `begin`, filling both ways and kept after its end.
mw::ui::Animation mw_relight_keyframes(const std::string &key_path,
                                       std::vector<mw::ui::AnimValue> samples, double duration,
                                       double begin);

// Builds the tree around `picture` in `host` and returns the top layers it added: under and over
// for the full form, over alone for the quick form; nothing for a missing host or one without
// area. The picture counts only as a sublayer of the host: then the under layer goes just below
// it, the over layer just above, and the opening ("tb.reveal") becomes its mask; otherwise both
// are added to the host and no mask is set. A wisp stage below 0 means no wisp.
std::vector<mw::ui::LayerRef> mw_relight_build_layers(const mw::ui::LayerRef &host,
                                                      const mw::ui::LayerRef &picture, int sunset,
                                                      int quick, int night, double wisp_stage,
                                                      double begin);

// The "tb.wisp" layer in `rect` (y downward: it stands in a geometry-flipped layer): the glow
// and the figure at the bottom centre, their opacities sampled from the track. Nothing for a
// stage that shows no figure or a figure image that cannot be made.
mw::ui::LayerRef mw_relight_wisp_layer(const mw_relight_palette *colours, int sunset, double stage,
                                       double begin, double duration, double scale,
                                       const mw::ui::Rect &rect);

// The wisp alone in its own overlay over a GPU-drawn relight: "tb.arrival.wisp" or
// "tb.sunset.wisp", the host's bounds, geometry flipped, z position 6, added to the host.
mw::ui::LayerRef mw_relight_wisp_overlay(const mw::ui::LayerRef &host, int sunset, int night,
                                         double stage, double begin);

// The scale the host's pixels are drawn at: its contents scale when above 0, else 1.
double mw_relight_host_scale(const mw::ui::Layer *layer);

// Removes the picture's mask when it is the relight's opening.
void mw_relight_drop_reveal_mask(const mw::ui::LayerRef &picture);
