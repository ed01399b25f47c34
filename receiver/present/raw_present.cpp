/*
 * Decides whether the raw picture can be shown in place of the corrected frame, and encodes the
 * corrected frame's rebuild when it is needed. The ready path asks mw_raw_output_colour about a
 * raw-only frame and, on null, has the frame rebuilt in the same command buffer. The two ops give
 * the intake the same services through an opaque context.
 */
#include "receiver/present/raw_present.h"

#include "receiver/present/snapshot_slots.h"
#include "receiver/present/tile_present.h"

#include <mutex>

namespace {

// Takes ahead_lock, which is not recursive, so callers must not hold it.
bool copy_verify_on(mw_tile_presenter *p) {
    std::lock_guard<std::mutex> lock(p->ahead_lock);
    return p->output_switches.copy_verify;
}

} // namespace

mw_output_colour_ref mw_raw_output_colour(mw_tile_presenter *p) {
    if (!p || !p->intake) return nullptr;
    const mw_tile_intake *in = p->intake;
    const mw_raw_map &map = in->raw_map;
    if (!map.kept || map.invalid.load() || !in->raw_texture || !in->whole_frame_seen ||
        !mw_raw_map_full(&map))
        return nullptr;
    // The map says the raw picture is exact for the gain it was built under; another gain in
    // force means it has not seen this picture yet.
    if (map.key.raw != in->raw_texture || map.key.gain != in->gain_texture) return nullptr;
    if (p->modes.ahead_mode.load() != 0 || p->sw.snapshot_verify) return nullptr;
    // The lock inside copy_verify_on is taken only under the colour profile with scroll copy at 1.
    if (p->fs_colour && (in->scroll_copy != 1 || copy_verify_on(p))) return nullptr;
    // A zero fourth value means no warmth, passed on as null.
    const bool warm = map.key.warmth[3] != 0;
    return mw_output_colour_new(in->gain_texture, warm ? map.key.warmth : nullptr,
                                in->frame_deep ? 1023.0f : 255.0f);
}

mw_raw_only_flags mw_tile_raw_only_flags(mw_tile_presenter *p) {
    mw_raw_only_flags f{};
    if (!p) return f;
    f.fs_colour = p->fs_colour;
    f.two_queues = mw_tile_snapshots_on(p);
    f.latest_frame = p->sw.latest;
    f.paced_flips = p->sw.paced_flips;
    f.snapshot_verify = p->sw.snapshot_verify;
    f.present_verify = copy_verify_on(p);
    f.ahead_present = p->modes.ahead_mode.load() != 0;
    f.drawable_format = p->layer ? mw_display_layer_pixel_format(p->layer) : MW_GPU_BGRA8_UNORM;
    return f;
}

bool mw_tile_raw_only_flags_op(void *ctx, mw_raw_only_flags *flags) {
    auto *p = static_cast<mw_tile_presenter *>(ctx);
    // Outside the colour profile the answer is false and *flags stays untouched.
    if (!p || !flags || !p->fs_colour) return false;
    *flags = mw_tile_raw_only_flags(p);
    return true;
}

int mw_tile_materialize_raw_op(void *ctx, mw_gpu_command_buffer *cb, mw_gpu_texture *raw,
                               mw_gpu_texture *frame, const mw_raw_colour *c) {
    auto *p = static_cast<mw_tile_presenter *>(ctx);
    if (!p || !p->output || !c) return -1;
    const mw_output_colour_ref colour =
        mw_output_colour_new(c->gain, c->warm ? c->warmth : nullptr, c->source_max);
    return mw_tile_encode_materialize(p->output.get(), cb, raw, frame, colour.get());
}
