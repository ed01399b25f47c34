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

// The colour the raw picture is shown with while batches are written to it only. The corrected
// frame misses those batches' copies, so it is rebuilt (materialized) from the raw picture with
// this colour before anything shows the frame again.
struct mw_raw_colour {
    mw_gpu_texture *gain = nullptr; // retained while kept
    float warmth[3] = {1, 1, 1};
    bool warm = false;
    float source_max = 255;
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

// The corrected frame is owed a rebuild from the raw picture (a raw-only batch was written).
bool mw_raw_pending(const mw_tile_intake *in);
// A raw-only batch is committed: the frame is owed a rebuild with the colour in force now.
void mw_raw_pending_keep(mw_tile_intake *in);
// Forgets the rebuild (the frame textures are made again; nothing shows the old frame).
void mw_raw_pending_drop(mw_tile_intake *in);
// Encodes the rebuild into cb when one is owed (nothing otherwise): 0, or -1 when it cannot be
// encoded. The rebuild stays owed until mw_raw_materialized, so a batch that is refused after
// encoding it (its buffer never committed) leaves it owed.
int mw_encode_materialize(mw_tile_intake *in, mw_gpu_command_buffer *cb);
// The buffer carrying the rebuild will be committed: nothing is owed now, and every later copy
// of the frame (snapshot slots, partial presents) takes it whole.
void mw_raw_materialized(mw_tile_intake *in);
// Both at once, for a buffer about to be committed: 0, or -1 (the rebuild stays owed).
int mw_raw_materialize_now(mw_tile_intake *in, mw_gpu_command_buffer *cb);
