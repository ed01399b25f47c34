/*
 * Takes motion packets through parsing, the gate and the decoder, and hands the pictures to the
 * core. At most one frame is pending: its facts wait in the pending record, the decoder's callback
 * leaves the picture in a slot, and collection joins the two. The lock covers only that slot, so
 * calls that touch the gate or the pending record must not overlap.
 */
#include "receiver/intake/motion_road.h"

#include <cstring>

#include "platform/clock/clock.h"
#include "platform/gpu/gpu.h"

namespace {

int64_t now_us(const mw_motion_road *road) {
    if (road->ops && road->ops->now_us) return road->ops->now_us(road->core);
    return mw_clock_monotonic_ns() / 1000;
}

void ask_refresh(mw_motion_road *road) {
    if (road->ops && road->ops->request_full_refresh) road->ops->request_full_refresh(road->core);
}

// The motion decoder's frame callback: only the newest picture is kept.
void on_motion_picture(mw_vframe *picture, int64_t latency_us, void *user) {
    auto *road = static_cast<mw_motion_road *>(user);
    const int64_t t = now_us(road);
    mw_vframe *older;
    {
        std::lock_guard<std::mutex> lock(road->picture_lock);
        older = road->picture;
        road->picture = picture;
        road->picture_latency_us = latency_us;
        road->picture_time_us = t;
    }
    // The slot owns its picture, so the replaced one is released here, after the lock is let go to
    // keep the locked part short.
    mw_vframe_release(older);
}

mw_vframe *take_picture(mw_motion_road *road) {
    std::lock_guard<std::mutex> lock(road->picture_lock);
    mw_vframe *p = road->picture;
    // Emptying the slot passes ownership to the caller, who must release the picture.
    road->picture = nullptr;
    return p;
}

void release_frame(void *keep) {
    mw_vframe_release(static_cast<mw_vframe *>(keep));
}

} // namespace

int mw_video_picture_lend(mw_gpu_device *device, mw_vframe *frame, mw_video_picture *out) {
    if (!device || !frame || !out) return -1;
    std::memset(out, 0, sizeof *out);
    const uint32_t w = mw_vframe_width(frame), h = mw_vframe_height(frame);
    size_t ys = 0, uvs = 0;
    uint8_t *y = mw_vframe_plane(frame, 0, &ys);
    uint8_t *uv = mw_vframe_plane(frame, 1, &uvs);
    out->format = MW_VIDEO_420V;
    out->plane_count = 2;
    out->width = w;
    out->height = h;
    // Each texture gets its own reference to the frame, given back through release_frame. When no
    // texture was made, nothing else would give it back, so the failure branch does.
    out->luma = mw_gpu_texture_wrap(device, MW_GPU_R8_UNORM, w, h, y, ys, release_frame,
                                    mw_vframe_retain(frame));
    if (!out->luma) mw_vframe_release(frame);
    // Chroma has half the size, rounded up: 1081 rows of luma go with 541 of chroma.
    out->chroma = mw_gpu_texture_wrap(device, MW_GPU_RG8_UNORM, (w + 1) / 2, (h + 1) / 2, uv, uvs,
                                      release_frame, mw_vframe_retain(frame));
    if (!out->chroma) mw_vframe_release(frame);
    if (out->luma && out->chroma) return 0;
    // One of the two textures may exist, and it must not outlive the failure.
    mw_video_picture_unlend(out);
    return -1;
}

void mw_video_picture_unlend(mw_video_picture *picture) {
    if (!picture) return;
    mw_gpu_texture_release(picture->luma);
    mw_gpu_texture_release(picture->chroma);
    picture->luma = picture->chroma = nullptr;
}

int mw_motion_road_init(mw_motion_road *road, const mw_motion_core_ops *ops, void *core,
                        mw_gpu_device *device, bool make_decoder) {
    if (!road) return -1;
    road->ops = ops;
    road->core = core;
    road->device = device;
    road->decoder = nullptr;
    road->pending = mw_motion_pending{};
    road->sync = false;
    road->picture = nullptr;
    road->picture_latency_us = road->picture_time_us = 0;
    mw_motion_gate_init(&road->gate);
    if (!make_decoder) return 0;
    // The callback gets the road's address, so the road must not move while the decoder lives.
    road->decoder = mw_vtd_new(on_motion_picture, road);
    if (!road->decoder) return -1;
    mw_vtd_set_metal_output(road->decoder, 1);
    return 0;
}

void mw_motion_road_free(mw_motion_road *road) {
    if (!road) return;
    // The decoder goes first, so that a picture it delivered until then is still found in the slot
    // and released.
    mw_vtd_free(road->decoder);
    road->decoder = nullptr;
    mw_vframe_release(take_picture(road));
}

void mw_motion_road_params(mw_motion_road *road, const uint8_t *payload, size_t length) {
    if (!road) return;
    const uint8_t *sets = nullptr;
    size_t sets_length = 0;
    // Without a decoder, parameters count as refused.
    if (!road->decoder || mw_motion_parse_params(payload, length, &sets, &sets_length)) {
        mw_motion_gate_set_params(&road->gate, 0);
        ask_refresh(road);
        return;
    }
    const int rc = mw_vtd_session_create(road->decoder, sets, sets_length);
    mw_motion_gate_set_params(&road->gate, rc == 0);
    if (rc != 0) ask_refresh(road);
}

void mw_motion_road_frame(mw_motion_road *road, const uint8_t *payload, size_t length,
                          bool tile_session) {
    if (!road || !road->decoder || !tile_session) return;
    mw_motion_frame frame{};
    if (mw_motion_parse_frame(payload, length, &frame)) {
        ask_refresh(road);
        return;
    }
    // The previous frame is finished before the gate is asked, because its outcome can change the
    // verdict: a shown picture raises the newest number and a missing one brings back the wait for
    // a key. It also frees the pending record for this frame.
    mw_motion_road_collect(road, true);
    const int verdict = mw_motion_gate_admit(&road->gate, &frame);
    if (verdict == MW_MOTION_DROP) return;
    // A picture left in the slot would be taken for this frame's.
    mw_vframe_release(take_picture(road));
    mw_motion_pending p{};
    p.active = true;
    p.show = verdict == MW_MOTION_SHOW;
    p.sequence = frame.sequence;
    p.capture_ns = frame.capture_ns;
    p.flags = frame.flags;
    p.payload_bytes = length;
    p.decode_start_us = now_us(road);
    const int rc = mw_vtd_decode(road->decoder, frame.units, frame.units_length);
    p.decode_end_us = now_us(road);
    if (rc != 0) {
        mw_motion_gate_decode_failed(&road->gate);
        ask_refresh(road);
        // The pending record stays inactive, so no collection waits for a frame that failed.
        return;
    }
    road->pending = p;
    if (road->sync) mw_motion_road_collect(road, true);
}

int mw_motion_road_collect(mw_motion_road *road, bool wait) {
    if (!road || !road->pending.active) return 0;
    if (!wait) {
        bool arrived;
        {
            std::lock_guard<std::mutex> lock(road->picture_lock);
            arrived = road->picture != nullptr;
        }
        // At 40 ms without a picture the caller is told to come back; from 100 ms on, the code
        // below waits for the decoder and treats a missing picture as a failed decode.
        if (!arrived && now_us(road) - road->pending.decode_start_us < 100000) return 0;
    }
    mw_vtd_wait_frames(road->decoder);
    const mw_motion_pending p = road->pending;
    // Cleared before any outcome is known, so each frame is collected once, whichever way this
    // ends.
    road->pending.active = false;
    int64_t latency;
    {
        std::lock_guard<std::mutex> lock(road->picture_lock);
        latency = road->picture_latency_us;
    }
    mw_vframe *picture = take_picture(road);
    if (!picture) {
        mw_motion_gate_decode_failed(&road->gate);
        return -1;
    }
    int result = -1;
    // The gate is asked again because tiles may have been noted since the frame was admitted: if
    // frame 7 was to be shown and tile 8 came meanwhile, the picture is released and the result is
    // -1.
    if (p.show && mw_motion_seq_is_newer(&road->gate, p.sequence)) {
        mw_video_picture lent;
        int rc = -1;
        if (mw_video_picture_lend(road->device, picture, &lent) == 0) {
            rc = road->ops && road->ops->take_motion_frame
                     ? road->ops->take_motion_frame(road->core, &lent, p.sequence, p.capture_ns,
                                                    p.flags, p.payload_bytes, p.decode_start_us)
                     : -1;
            mw_video_picture_unlend(&lent);
        }
        if (rc == 0) {
            if (road->ops->trace_motion_frame)
                road->ops->trace_motion_frame(road->core, p.sequence, p.decode_start_us,
                                              p.decode_end_us, latency, p.payload_bytes);
            // Only a picture the core took advances the newest number; a refused one leaves it as
            // it was.
            mw_motion_seq_note(&road->gate, p.sequence);
            result = 1;
        } else {
            ask_refresh(road); // a refused motion frame asks for a whole picture
        }
    }
    mw_vframe_release(picture);
    return result;
}

void mw_motion_road_session_end(mw_motion_road *road) {
    if (!road) return;
    // The slot is emptied after the reset, so a picture delivered before it doesn't reach the next
    // session.
    mw_vtd_reset(road->decoder);
    mw_vframe_release(take_picture(road));
    road->pending = mw_motion_pending{};
    // The new gate also forgets the accepted parameters and the newest number, so the next session
    // needs its own parameters and may start from a lower number.
    mw_motion_gate_init(&road->gate);
}
