// The native-tile map of the raw exact picture: which tiles of the raw picture were written
// by a tile of the frame's native format under the current gain and warmth, and from it the
// decision whether a batch may be written to the raw picture only.
#pragma once

#include "platform/gpu/gpu.h"
#include "receiver/intake/tile_proto.h"

#include <atomic>
#include <cstdint>
#include <vector>

struct mw_tile_intake;

struct mw_raw_map_key {
    const mw_gpu_texture *raw;
    const mw_gpu_texture *gain;
    uint32_t tile;
    uint32_t whole_sequence; // the last whole frame's sequence
    float warmth[4];         // {1, 1, 1, 0} while warmth is off
};

struct mw_raw_map {
    std::vector<uint8_t> cells; // one a tile: 1 native
    mw_raw_map_key key{};
    bool kept = false;                // a map exists
    std::atomic<bool> invalid{false}; // rebuild before the next use (a GPU error)
};

// The presenter's settings the raw-only decision reads.
struct mw_raw_only_flags {
    bool fs_colour;
    bool two_queues;
    bool latest_frame;
    bool paced_flips;
    bool snapshot_verify;
    bool present_verify;
    bool ahead_present;
    mw_gpu_format drawable_format;
};

// Brings the map up to date with the batch (only while the colour-check profile keeps it).
void mw_raw_map_update(mw_tile_intake *in, mw_raw_map *map, const mw_tile_batch *batch);
bool mw_raw_map_full(const mw_raw_map *map);
// 1 when the batch may be written to the raw picture only, else 0.
int mw_raw_only_decide(mw_tile_intake *in, const mw_raw_map *map, const mw_tile_batch *batch,
                       const mw_raw_only_flags &flags);
