// A tile scene table that answers from fields a test sets and records every call as a line
// ("backdrop_show 1 0x102030 0.20"), in order.
#pragma once

#include "receiver/present/tile_scene_ops.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace mwtest {

struct RecordingTileScenes {
    // Answers.
    bool backdrop = true;    // backdrop_up gives a layer
    int backdrop_up_now = 0; // backdrop_state
    int hold_elapsed = 0;    // backdrop_hold_elapsed
    bool relight_gpu = true; // relight_gpu_begin gives layers
    bool relight_layers = true;
    bool sheet_fade = true;
    bool rise = true; // rise_over gives a rise
    int rise_on_gpu = 1;
    double rise_end_at = std::numeric_limits<double>::infinity();
    bool hud = true;
    bool colours = true;
    uint32_t day_colour = 0x203040, night_colour = 0x050810;

    // Records.
    std::vector<std::string> calls;
    int live_layers = 0; // layers handed out and not removed
    int live_rises = 0;

    // Whether a call starting with the prefix was recorded; how many.
    bool called(const std::string &prefix) const { return count(prefix) > 0; }
    int count(const std::string &prefix) const;

    mw_tile_scene_ops ops() { return ops_for(this); }
    static mw_tile_scene_ops ops_for(RecordingTileScenes *self);
};

} // namespace mwtest
