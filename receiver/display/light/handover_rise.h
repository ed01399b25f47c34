// The hand-over rise: when a Mac connects, its arrival plays over the sheet at once, runs to
// 0.6 s and holds there until the first picture is on screen; then the sunrise runs on over the
// picture. A connection slow to deliver its first picture gets a line of text 4.6 s after the
// sunrise began. This is the layer form: the layers are held by pausing their time. The plain
// form (`mw_handover_sheet_fade`) fades the sheet off the first picture in 0.2 s. Main thread.
#pragma once

#include "platform/ui/layer.h"
#include "receiver/display/light/handover_clock.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct mw_handover_rise {
    mw_handover_clock clock;
    std::vector<mw::ui::LayerRef> layers; // every layer the rise added
    std::vector<mw::ui::LayerRef> held;   // paused at the hold
    mw::ui::LayerRef line;                // the wait line, for a line text
    double begin = 0;                     // at + 0.2 s: the sunrise's begin
    double hold_at = 0;                   // begin + 0.6 s
    double line_at = 0;                   // hold_at + 4.0 s
    int gpu = 0;                          // 1: a GPU layer draws the scene
    int paused = 0;
    int released = 0;
    FILE *log = nullptr;
};

// What the rise is made over; the sheet colour is 0xRRGGBB.
struct mw_handover_rise_args {
    mw::ui::LayerRef host;
    mw::ui::LayerRef picture;
    int night = 0;
    double wisp_stage = -1;
    uint32_t sheet = 0;
    std::string line; // may be empty; bytes that are not UTF-8 are replaced
    double scale = 1; // pixels a point of the line's text
    double at = 0;    // media time of the call
    FILE *log = nullptr;
    // Starts the GPU form for the rise (its begin, hold and clock set): the layers it added,
    // the GPU layer first, or none for the layer form. Its time follows the clock (held at
    // 0.6 s until the picture), so only the layers after the first are paused at the hold.
    std::function<std::vector<mw::ui::LayerRef>(const mw_handover_rise &rise)> gpu;
};

// A new rise, or nothing without a host or when neither the GPU form nor the layer tree can be
// built (a host with no area).
std::unique_ptr<mw_handover_rise> mw_handover_rise_over(const mw_handover_rise_args &args);
// Holds the sunrise once its time has come and no picture has.
void mw_handover_rise_tick(mw_handover_rise *rise, double t);
// The first picture is on screen at t; only the first call counts.
void mw_handover_rise_picture_at(mw_handover_rise *rise, double t);
// When the rise is over: +infinity until the first picture.
double mw_handover_rise_end(const mw_handover_rise *rise);

// A basic "opacity" animation on the in-out curve, filling both ways and kept after its end.
mw::ui::Animation mw_handover_fade_anim(double from, double to, double begin, double duration);
// The plain form: one layer of the sheet colour over the picture, fading out in 0.2 s from
// `begin`; nothing without a host.
std::vector<mw::ui::LayerRef> mw_handover_sheet_fade(const mw::ui::LayerRef &host,
                                                     const mw::ui::LayerRef &picture,
                                                     uint32_t sheet, double begin);
