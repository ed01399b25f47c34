/*
 * Tracks which tiles of the raw picture hold native pixels, decides whether a batch can go to that
 * picture alone, and carries the rebuild the corrected frame is owed afterwards. Each update
 * compares the batch with a stored key of textures, tile size and warmth, while the decision reads
 * the map without changing it. Encoding a rebuild and settling it are separate steps: a successful
 * encoding leaves the pending state in place, and settling clears it and marks the whole frame
 * dirty.
 */
#include "receiver/intake/raw_picture.h"

#include "receiver/intake/tile_apply.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

mw_raw_map_key key_of(const mw_tile_intake *in, const mw_tile_batch *b, uint32_t sequence) {
    mw_raw_map_key k{};
    k.raw = in->raw_texture;
    k.gain = in->gain_texture;
    k.tile = b->tile;
    k.whole_sequence = sequence;
    if (in->warmth_on) {
        k.warmth[0] = in->warmth[0];
        k.warmth[1] = in->warmth[1];
        k.warmth[2] = in->warmth[2];
        k.warmth[3] = 1;
    } else {
        // The fourth value keeps warmth switched on at 1, 1, 1 distinct from warmth switched off.
        k.warmth[0] = k.warmth[1] = k.warmth[2] = 1;
        k.warmth[3] = 0;
    }
    return k;
}

// whole_sequence is left out on purpose: a new whole frame does not always restart the map, so
// mw_raw_map_update weighs it separately.
bool same_key(const mw_raw_map_key &a, const mw_raw_map_key &b) {
    return a.raw == b.raw && a.gain == b.gain && a.tile == b.tile &&
           std::memcmp(a.warmth, b.warmth, sizeof a.warmth) == 0;
}

uint32_t native_format(const mw_tile_intake *in) {
    return in->frame_deep ? MW_TILE_FMT_DEEP : MW_TILE_FMT_BGRA;
}

} // namespace

bool mw_raw_map_full(const mw_raw_map *map) {
    return map && map->kept && !map->cells.empty() &&
           std::all_of(map->cells.begin(), map->cells.end(), [](uint8_t c) { return c == 1; });
}

void mw_raw_map_update(mw_tile_intake *in, mw_raw_map *map, const mw_tile_batch *b) {
    if (!in || !map || !b || !b->tile) return;
    // The exchange reads and clears the flag in one step, so an error raised after it stays set
    // for the next update.
    const bool invalid = map->invalid.exchange(false);
    const uint32_t cols = mw_tile_columns(in->frame_width, b->tile);
    const uint32_t rows = mw_tile_rows(in->frame_height, b->tile);
    const bool full = (b->flags & MW_TILE_FLAG_FULL) != 0;
    const uint32_t sequence = full ? b->sequence : map->key.whole_sequence;
    const mw_raw_map_key key = key_of(in, b, sequence);
    // A whole frame with another sequence restarts the map, except under fs_colour when every cell
    // is already native: then the cells stay and only the key moves on.
    const bool new_whole = full && map->kept && b->sequence != map->key.whole_sequence &&
                           !(in->config.fs_colour && mw_raw_map_full(map));
    if (invalid || !map->kept || map->cells.size() != size_t(cols) * rows ||
        !same_key(key, map->key) || new_whole) {
        map->cells.assign(size_t(cols) * rows, 0);
        map->kept = true;
    }
    map->key = key;
    const bool stop = b->has_screen || b->video || !in->raw_texture || in->scroll_copy == 0;
    // A copy can bring in pixels from other tiles, so a map with even one 0 is cleared whole. When
    // every cell is 1, each source is native too and the map stands. The stop cases clear it
    // either way.
    if (stop || (b->copy_count && !mw_raw_map_full(map)))
        std::fill(map->cells.begin(), map->cells.end(), 0);
    if (stop) return;
    const uint32_t native = native_format(in);
    for (uint32_t i = 0; i < b->count; ++i) {
        const mw_tile_desc &d = b->descs[i];
        // Rounds up to the first tile that starts inside the desc: with tile 16 and x = 20, (20 +
        // 15) / 16 = 2, the column starting at 32. Partly covered tiles keep their old value.
        const uint32_t c0 = (d.x + b->tile - 1) / b->tile, r0 = (d.y + b->tile - 1) / b->tile;
        for (uint32_t r = r0; r < rows; ++r) {
            const uint32_t top = r * b->tile, bottom = std::min(top + b->tile, in->frame_height);
            if (top < d.y || bottom > d.y + d.h) break;
            for (uint32_t c = c0; c < cols; ++c) {
                // Edge tiles are cut to the frame, so a desc need only reach the edge: with width
                // 100 and tile 16, column 6 spans 96 to 100.
                const uint32_t left = c * b->tile,
                               right = std::min(left + b->tile, in->frame_width);
                if (left < d.x || right > d.x + d.w) break;
                map->cells[size_t(r) * cols + c] = d.format == native ? 1 : 0;
            }
        }
    }
}

int mw_raw_only_decide(mw_tile_intake *in, const mw_raw_map *map, const mw_tile_batch *b,
                       const mw_raw_only_flags &f) {
    if (!in || !b) return 0;
    // A write that failed on the GPU left the raw picture unknown until the map is rebuilt.
    if (!map || map->invalid.load()) return 0;
    if (!f.fs_colour || !f.two_queues || !f.latest_frame || f.paced_flips || in->residual_on ||
        in->scroll_copy != 1 || b->video || b->has_screen || f.snapshot_verify ||
        f.present_verify || f.ahead_present)
        return 0;
    if (f.drawable_format != MW_GPU_BGRA8_UNORM && f.drawable_format != MW_GPU_BGR10A2_UNORM)
        return 0;
    const uint32_t native = native_format(in);
    for (uint32_t i = 0; i < b->count; ++i)
        if (b->descs[i].format != native) return 0;
    if (!in->raw_texture) return 0;
    if (!in->whole_frame_seen && !(b->flags & MW_TILE_FLAG_FULL)) return 0;
    return mw_raw_map_full(map) ? 1 : 0;
}

bool mw_raw_pending(const mw_tile_intake *in) {
    return in && in->raw_pending;
}

void mw_raw_pending_keep(mw_tile_intake *in) {
    if (!in) return;
    mw_raw_colour c;
    c.gain = in->gain_texture;
    // Retained before mw_raw_pending_drop releases the previous gain, because both may be the same
    // texture.
    if (c.gain) mw_gpu_texture_retain(c.gain);
    c.warm = in->warmth_on;
    for (int i = 0; i < 3; ++i)
        c.warmth[i] = in->warmth_on ? in->warmth[i] : 1.0f;
    c.source_max = in->frame_deep ? 1023.0f : 255.0f;
    mw_raw_pending_drop(in);
    {
        std::lock_guard<std::mutex> lock(in->stats_lock);
        in->stats.raw_only_batches++;
    }
    in->raw_pending_colour = c;
    in->raw_pending = true;
}

void mw_raw_pending_drop(mw_tile_intake *in) {
    if (!in) return;
    mw_gpu_texture_release(in->raw_pending_colour.gain);
    in->raw_pending_colour = mw_raw_colour{};
    in->raw_pending = false;
}

int mw_encode_materialize(mw_tile_intake *in, mw_gpu_command_buffer *cb) {
    if (!in || !in->raw_pending) return 0;
    mw_gpu_texture *raw = in->raw_texture, *frame = in->frame_texture;
    const mw_tile_present_ops &ops = in->config.ops;
    if (!raw || !frame || !ops.materialize_raw ||
        mw_gpu_texture_width(raw) != mw_gpu_texture_width(frame) ||
        mw_gpu_texture_height(raw) != mw_gpu_texture_height(frame) ||
        mw_gpu_texture_format(raw) != mw_gpu_texture_format(frame)) {
        // Nothing to rebuild from (or with): the batch goes on rather than being refused for
        // good; the next whole frame mends the picture.
        mw_raw_pending_drop(in);
        return 0;
    }
    if (!cb) return -1;
    return ops.materialize_raw(ops.ctx, cb, raw, frame, &in->raw_pending_colour);
}

void mw_raw_materialized(mw_tile_intake *in) {
    if (!in || !in->raw_pending) return;
    mw_raw_pending_drop(in);
    {
        std::lock_guard<std::mutex> lock(in->stats_lock);
        in->stats.materializes++;
    }
    std::lock_guard<std::mutex> lock(in->bands_lock);
    mw_dirty_bands_add_all(&in->bands);
}

int mw_raw_materialize_now(mw_tile_intake *in, mw_gpu_command_buffer *cb) {
    // With nothing owed this succeeds even for a null cb, since the pending state is tested before
    // the buffer.
    if (mw_encode_materialize(in, cb) != 0) return -1;
    mw_raw_materialized(in);
    return 0;
}
