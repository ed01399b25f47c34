// Fuzz target of the video road. The first byte picks a mode:
//   0: the rest is one SPS unit (both codecs), a 0x27 and a 0x28 payload;
//   1: the rest is a 0x20 payload for a decoder context;
//   2: the rest is a 0x21 sample decoded by a live 64x64 HEVC session.
// Every picture that comes out must have the session's size.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/video/sps_reader.h"
#include "receiver/intake/motion_gate.h"
#include "receiver/intake/video_decoder.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

// VPS, SPS and PPS of a 64x64 HEVC stream, as a 0x20 payload.
const uint8_t kParams[] = {
    0x02, 0x03, 0x00, 0x00, 0x00, 0x17, 0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x04, 0x08, 0x00,
    0x00, 0x03, 0x00, 0x9f, 0xa8, 0x00, 0x00, 0x03, 0x00, 0x00, 0x1e, 0xba, 0x02, 0x40, 0x00,
    0x00, 0x00, 0x27, 0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x9f, 0xa8, 0x00,
    0x00, 0x03, 0x00, 0x00, 0x1e, 0xa0, 0x20, 0x81, 0x05, 0x96, 0xea, 0x49, 0x32, 0xbc, 0x05,
    0xa0, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0x21, 0x00, 0x00, 0x00,
    0x07, 0x44, 0x01, 0xc1, 0x72, 0xb0, 0x22, 0x40
};

void on_picture(mw_vframe *picture, int64_t, void *) {
    require(mw_vframe_width(picture) == 64 && mw_vframe_height(picture) == 64);
    size_t stride = 0;
    const uint8_t *y = mw_vframe_plane(picture, 0, &stride);
    volatile uint8_t sink = y[63 * stride + 63];
    (void)sink;
    mw_vframe_release(picture);
}

mw_vtd *live_session() {
    static mw_vtd *ctx = [] {
        mw_vtd *c = mw_vtd_new(on_picture, nullptr);
        c->threads = 1;
        require(mw_vtd_session_create(c, kParams, sizeof kParams) == 0);
        return c;
    }();
    return ctx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 3;
    const uint8_t *p = data + 1;
    const size_t n = size - 1;
    if (mode == 0) {
        mw_sps_info info{};
        if (mw_sps_read(MW_VIDEO_H264, p, n, &info) == 0)
            require(info.width > 0 && info.width <= 16384 && info.height > 0);
        if (mw_sps_read(MW_VIDEO_HEVC, p, n, &info) == 0)
            require(info.width > 0 && info.width <= 16384 && info.height > 0);
        mw_motion_frame f{};
        if (!mw_motion_parse_frame(p, n, &f)) require(mw_nal_check(f.units, f.units_length) == 0);
        const uint8_t *sets = nullptr;
        size_t sets_length = 0;
        mw_motion_parse_params(p, n, &sets, &sets_length);
    } else if (mode == 1) {
        mw_vtd *ctx = mw_vtd_new(on_picture, nullptr);
        ctx->threads = 1;
        mw_vtd_session_create(ctx, p, n);
        mw_vtd_free(ctx);
    } else {
        mw_vtd *ctx = live_session();
        mw_vtd_decode(ctx, p, n);
        require(mw_vtd_wait_frames(ctx) == 0);
    }
    return 0;
}
