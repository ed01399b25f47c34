/*
 * Shows whole NV12 pictures through the display's upload and measures each one on the way. Decoder
 * frames go straight to arrive, while raw packets must first pass mw_raw_frame_parse; both count
 * in frames_drawn once arrive returns. The measurements live in the receiver's arrival record,
 * which mw_picture_arrival_init has to prepare first. Without that record the picture is still
 * shown, only unmeasured.
 */
#include "receiver/program/picture_arrival.h"

#include "receiver/base/clocks.h"
#include "receiver/base/neighbour_ops.h"
#include "receiver/intake/latency_stamp.h"
#include "receiver/program/input_capture.h"
#include "receiver/program/watch_host.h"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

constexpr uint32_t kMaxSide = 8192;
constexpr uint32_t kMaxStride = 16384;
constexpr size_t kHeader = 17;
// With neither the interval nor the threshold known, a gap above this is a hitch.
constexpr int64_t kDefaultThresholdUs = 20800;

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Even sides only, since NV12 keeps one chroma row for two luma rows and the parser takes h / 2 of
// them.
bool side_ok(uint32_t v) {
    return v >= 2 && v <= kMaxSide && v % 2 == 0;
}

void add_us(mw_latency_acc *acc, int64_t us) {
    acc->count++;
    acc->total += us;
    if (us > acc->largest) acc->largest = us;
}

mw_stats_acc stats_of(const mw_hitch_sum &s) {
    return mw_stats_acc{s.count, static_cast<double>(s.total_us), static_cast<double>(s.max_us)};
}

int64_t now_us(const mw_picture_arrival *a) {
    return a->now_us ? a->now_us() : mw_perf_now_us();
}

// The picture's way onto the window, common to both callers.
void arrive(mw_receiver *r, const uint8_t *luma, int luma_stride, const uint8_t *chroma,
            int chroma_stride, int width, int height) {
    mw_picture_arrival *a = r->arrival;
    r->stream_active = true;
    snprintf(r->status_key, sizeof r->status_key, "receiver.status.stream_active");
    r->ready_mode_key = "receiver.mode.receiving";
    if (a) {
        a->width = static_cast<uint32_t>(width);
        a->height = static_cast<uint32_t>(height);
    }
    bool stamped = false;
    int64_t stamp_ms = 0;
    // The wall clock is read before the stamp is searched for, so the search does not count in the
    // first sample. A stamp of 1000 ms met at 1012 ms adds 12000 us to latency[0]; if the upload
    // ends at 1015 ms, latency[1] gets 15000 us, counted from the same stamp.
    if (a && a->latency_probe) {
        uint64_t stamp = 0;
        int64_t wall = a->wall_ms ? a->wall_ms() : mw_perf_wall_ms();
        if (luma && mw_latency_read_stamp(luma, static_cast<size_t>(luma_stride),
                                          static_cast<uint32_t>(width),
                                          static_cast<uint32_t>(height), &stamp) == 0) {
            stamped = true;
            stamp_ms = mw_latency_unwrap_ms(stamp, wall);
            std::lock_guard<std::mutex> lock(r->latency_lock);
            add_us(&r->latency[0], (wall - stamp_ms) * 1000);
        } else {
            // A null luma plane counts as missed too, like a stamp that cannot be read.
            a->missed_stamps++;
        }
    }
    int64_t start = a ? now_us(a) : 0;
    MW_OPV(r->ops.display, upload_nv12, r->display, luma, luma_stride, chroma, chroma_stride,
           width, height);
    if (a) {
        double took = static_cast<double>(now_us(a) - start) / 1000.0;
        // The first upload has no predecessor, so it only sets last_upload_ms. After that, uploads
        // of 3.0 and 4.5 ms add a jitter sample of 1.5.
        if (a->last_upload_ms >= 0) mw_jitter_samples_add(&a->jitter, std::fabs(took - a->last_upload_ms));
        a->last_upload_ms = took;
    }
    int64_t decode_us = 0;
    if (stamped) {
        int64_t wall = a->wall_ms ? a->wall_ms() : mw_perf_wall_ms();
        std::lock_guard<std::mutex> lock(r->latency_lock);
        add_us(&r->latency[1], (wall - stamp_ms) * 1000);
        if (r->latency[0].count) decode_us = r->latency[0].largest;
    }
    // Runs for unstamped pictures too, with decode_us left at 0.
    if (a) mw_micro_hitch_check(&a->detector, now_us(a), decode_us, 0);
}

} // namespace

int mw_raw_frame_parse(const uint8_t *p, size_t len, mw_raw_frame *out) {
    // Refusing 16 bytes or fewer leaves at least the 17-byte header, so the reads below stay
    // inside the payload and len - kHeader cannot wrap.
    if (!p || !out || len <= 16 || p[0] != 1) return -1;
    const uint32_t w = be32(p + 1), h = be32(p + 5), ys = be32(p + 9), cs = be32(p + 13);
    if (!side_ok(w) || !side_ok(h)) return -1;
    if (ys < w || ys > kMaxStride || cs < w || cs > kMaxStride) return -1;
    // At most 8192 x 16384 x 1.5 bytes: no overflow in 64 bits.
    const uint64_t luma = uint64_t(h) * ys, chroma = uint64_t(h / 2) * cs;
    // A 1920 x 1080 picture with both strides 1920 needs 2073600 + 1036800 bytes after the header,
    // 3110417 in all. Longer payloads pass and their tail is ignored.
    if (len - kHeader < luma + chroma) return -1;
    *out = mw_raw_frame{w, h, ys, cs, p + kHeader, p + kHeader + luma};
    return 0;
}

void mw_picture_arrival_init(mw_picture_arrival *a, bool latency_probe) {
    *a = mw_picture_arrival{};
    a->latency_probe = latency_probe;
    // The detector points into this same record, so a copied or moved record would still write its
    // hitches to the old one. Initialise it where it will stay.
    a->detector.record = &a->hitch;
    a->detector.threshold_us = kDefaultThresholdUs;
}

void mw_picture_arrival_take_stats(mw_picture_arrival *a, mw_video_stats *out) {
    if (!a || !out) return;
    out->micro_hitch = a->hitch.total;
    out->dec_hitch = stats_of(a->hitch.decode);
    out->jit_hitch = stats_of(a->hitch.jitter);
    // Cleared in place, which keeps the detector's pointer valid.
    a->hitch = mw_micro_hitch{};
}

void mw_main_on_decoded_frame(const uint8_t *luma, int luma_stride, const uint8_t *chroma,
                              int chroma_stride, int width, int height, mw_receiver *r) {
    if (!r) return;
    arrive(r, luma, luma_stride, chroma, chroma_stride, width, height);
    r->frames_drawn++;
}

void mw_main_take_raw_frame(mw_receiver *r, const uint8_t *payload, size_t len) {
    mw_raw_frame f{};
    if (!r || mw_raw_frame_parse(payload, len, &f) != 0) return;
    // The planes point into the payload, which must therefore stay alive until this call returns.
    // The parser's limits make the casts to int lossless.
    arrive(r, f.luma, static_cast<int>(f.luma_stride), f.chroma, static_cast<int>(f.chroma_stride),
           static_cast<int>(f.width), static_cast<int>(f.height));
    mw_input_capture *c = r->input_capture;
    if (c && c->post.watch.state == MW_WATCH_HANDING_BACK)
        mw_watch_fresh_picture(r, c->post.watch.hand_back_count);
    r->frames_drawn++;
}
