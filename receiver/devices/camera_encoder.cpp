/*
 * Turns camera frames into H.264 and passes the bytes to a callback. create just stores the
 * callback; the first encode opens the codec at that frame's size, and later calls reuse it. Each
 * encode wraps the frame without copying, sends it, then drains what came out before returning.
 * The calls share one picture, packet and pts counter without a lock, so an encoder takes one call
 * at a time.
 */
#include "receiver/devices/camera_encoder.h"

#include "platform/camera/camera_frame.h"
#include "receiver/devices/camera_annexb.h"
#include "receiver/devices/camera_source.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

struct Encoder {
    mw_camera_chunk_fn on_chunk = nullptr;
    void *cb_ctx = nullptr;
    AVCodecContext *codec = nullptr;
    AVFrame *picture = nullptr;
    AVPacket *packet = nullptr;
    uint32_t width = 0, height = 0;
    int64_t pts = 0;
    // FFmpeg's free functions accept null, so this also clears up an encoder that never opened or
    // opened halfway.
    ~Encoder() {
        avcodec_free_context(&codec);
        av_frame_free(&picture);
        av_packet_free(&packet);
    }
};

bool open_codec(Encoder *e, uint32_t width, uint32_t height) {
    // libavcodec's and libx264's own messages stay off: failures are logged in our lines.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    const AVCodec *x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) {
        fprintf(stderr, "[camera] libavcodec has no libx264 encoder; the camera cannot be lent\n");
        return false;
    }
    e->codec = avcodec_alloc_context3(x264);
    e->picture = av_frame_alloc();
    e->packet = av_packet_alloc();
    if (!e->codec || !e->picture || !e->packet) return false;
    AVCodecContext *c = e->codec;
    c->width = int(width);
    c->height = int(height);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, which is why pts goes up by 1 per frame.
    c->time_base = AVRational{1, int(MW_CAMERA_LEND_FPS)};
    c->framerate = AVRational{int(MW_CAMERA_LEND_FPS), 1};
    c->gop_size = MW_CAMERA_ENCODE_KEY_INTERVAL;
    c->max_b_frames = 0;
    c->bit_rate = MW_CAMERA_ENCODE_BITRATE;
    c->rc_max_rate = MW_CAMERA_ENCODE_BITRATE;
    c->rc_buffer_size = MW_CAMERA_ENCODE_BITRATE / 2; // half a second of the rate
    av_opt_set(c->priv_data, "profile", "baseline", 0);
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // Private options must be set before this. The global-header flag stays unset, so libx264
    // writes the parameter sets into the key frames, where mw_camera_annexb_check demands them.
    if (avcodec_open2(c, x264, nullptr) < 0) {
        fprintf(stderr, "[camera] the H.264 encoder refused %ux%u; the camera stops\n", width,
                height);
        return false;
    }
    // Set only after a successful open. After a refusal codec is not null but the size is still 0
    // by 0, so encode turns later frames away at its size test.
    e->width = width;
    e->height = height;
    return true;
}

// Each encoded frame, checked, to the relay: its bytes, or length 0 when they break the rules.
int drain(Encoder *e) {
    for (;;) {
        const int rc = avcodec_receive_packet(e->codec, e->packet);
        // EAGAIN means the codec wants another frame; it is the normal way out.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
        if (rc < 0) return -1;
        const bool key = (e->packet->flags & AV_PKT_FLAG_KEY) != 0;
        const size_t size = e->packet->size > 0 ? size_t(e->packet->size) : 0;
        if (mw_camera_annexb_check(e->packet->data, size, key) == 0)
            e->on_chunk(e->cb_ctx, e->packet->data, size);
        else
            e->on_chunk(e->cb_ctx, nullptr, 0);
        // The packet's bytes end here, so the callback must finish with them or copy them before
        // returning.
        av_packet_unref(e->packet);
    }
}

void *create(void *, mw_camera_chunk_fn on_chunk, void *cb_ctx) {
    if (!on_chunk) return nullptr;
    auto *e = new (std::nothrow) Encoder;
    if (!e) return nullptr;
    e->on_chunk = on_chunk;
    e->cb_ctx = cb_ctx;
    return e;
}

int encode(void *encoder, const void *frame) {
    auto *e = static_cast<Encoder *>(encoder);
    auto *f = static_cast<const mw_camera_frame *>(frame);
    if (!e || !f) return -1;
    const uint32_t w = mw_camera_frame_width(f), h = mw_camera_frame_height(f);
    if (!e->codec && !open_codec(e, w, h)) return -1;
    if (w != e->width || h != e->height) return -1;
    // The frame is lent to libavcodec as a reference (released when it lets go), so its planes
    // are not copied on the way in.
    auto *held = mw_camera_frame_retain(const_cast<mw_camera_frame *>(f));
    uint8_t *start = mw_camera_frame_plane(held, 0, nullptr);
    size_t chroma_stride = 0;
    uint8_t *v_plane = mw_camera_frame_plane(held, 2, &chroma_stride);
    // One buffer spans the three planes, so they must lie in one block with the third last. At
    // 1280x720 with packed strides of 1280 and 640, the third starts at 1152000 and adds 640 *
    // 360, giving 1382400; an odd height rounds up.
    const size_t bytes = size_t(v_plane - start) + chroma_stride * ((h + 1) / 2);
    e->picture->buf[0] = av_buffer_create(
        start, bytes,
        [](void *opaque, uint8_t *) {
            mw_camera_frame_release(static_cast<mw_camera_frame *>(opaque));
        },
        held, AV_BUFFER_FLAG_READONLY);
    if (!e->picture->buf[0]) {
        // No buffer took the reference over, so the release callback will never run and it is
        // given back here.
        mw_camera_frame_release(held);
        return -1;
    }
    for (int p = 0; p < 3; ++p) {
        size_t stride = 0;
        e->picture->data[p] = mw_camera_frame_plane(held, p, &stride);
        e->picture->linesize[p] = int(stride);
    }
    e->picture->format = AV_PIX_FMT_YUV420P;
    e->picture->width = int(w);
    e->picture->height = int(h);
    e->picture->pts = e->pts++;
    const int sent = avcodec_send_frame(e->codec, e->picture);
    // The codec has its own reference by now if it needs one; this drops ours and readies the
    // picture for reuse, also after a failed send.
    av_frame_unref(e->picture);
    if (sent < 0) return -1;
    return drain(e);
}

void destroy(void *encoder) {
    delete static_cast<Encoder *>(encoder);
}

} // namespace

mw_camera_encoder_ops mw_camera_encoder_table(void) {
    return mw_camera_encoder_ops{nullptr, create, encode, destroy};
}
