/*
 * Finds out whether a VAAPI device really decodes HEVC by pushing one tiny embedded picture
 * through libavcodec and checking the format of the frame that comes back. mw_video_hevc_hardware
 * looks at the forced answer first and otherwise runs the probe under a once flag, so concurrent
 * first callers wait for a single probe and share its result. The forced answer is a separate
 * atomic, so setting or clearing it neither starts a probe nor discards a cached one.
 */
#include "platform/video/hw_probe.h"

#include <atomic>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

namespace {

std::atomic<int> g_forced{-1};

// A 64x64 grey HEVC key frame with its parameter sets (Annex B).
const uint8_t kKeyFrame[] = {
    0x00, 0x00, 0x00, 0x01, 0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x04, 0x08, 0x00, 0x00,
    0x03, 0x00, 0x9f, 0xa8, 0x00, 0x00, 0x03, 0x00, 0x00, 0x1e, 0xba, 0x02, 0x40, 0x00,
    0x00, 0x00, 0x01, 0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x9f, 0xa8,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x1e, 0xa0, 0x20, 0x81, 0x05, 0x96, 0xea, 0x49, 0x32,
    0xbc, 0x05, 0xa0, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0x21,
    0x00, 0x00, 0x00, 0x01, 0x44, 0x01, 0xc1, 0x72, 0xb0, 0x22, 0x40, 0x00, 0x00, 0x01,
    0x28, 0x01, 0xaf, 0x78, 0xeb, 0xae, 0xfb, 0xfe, 0x75, 0x57, 0xcb, 0x4f};

// Offering no software format as a second choice makes the decode fail without VAAPI, so a
// software fallback cannot pass for hardware support.
AVPixelFormat pick_vaapi(AVCodecContext *, const AVPixelFormat *formats) {
    for (const AVPixelFormat *p = formats; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == AV_PIX_FMT_VAAPI) return *p;
    return AV_PIX_FMT_NONE;
}

int probe() {
    AVBufferRef *device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0)
        return 0;
    int ok = 0;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    AVCodecContext *c = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // libavcodec may read past the end of a packet, so the key frame is copied in front of zeroed
    // padding.
    uint8_t data[sizeof kKeyFrame + AV_INPUT_BUFFER_PADDING_SIZE] = {};
    std::memcpy(data, kKeyFrame, sizeof kKeyFrame);
    if (c && pkt && frame) {
        c->hw_device_ctx = av_buffer_ref(device);
        c->get_format = pick_vaapi;
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (c->hw_device_ctx && avcodec_open2(c, codec, nullptr) == 0) {
            pkt->data = data;
            pkt->size = int(sizeof kKeyFrame);
            if (avcodec_send_packet(c, pkt) == 0) {
                // The null packet starts draining, which lets the single picture out without
                // waiting for a following one.
                avcodec_send_packet(c, nullptr);
                if (avcodec_receive_frame(c, frame) == 0 && frame->format == AV_PIX_FMT_VAAPI)
                    ok = 1;
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    av_buffer_unref(&device);
    return ok;
}

} // namespace

int mw_video_hevc_hardware(void) {
    const int forced = g_forced.load();
    if (forced >= 0) return forced;
    static std::once_flag once;
    static int answer = 0;
    std::call_once(once, [] { answer = probe(); });
    return answer;
}

void mw_video_force_hevc_hardware(int answer) {
    // Folds the input to three values: -7 is stored as -1, 5 as 1.
    g_forced.store(answer < 0 ? -1 : (answer ? 1 : 0));
}
