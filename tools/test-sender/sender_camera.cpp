/*
 * Decodes borrowed camera chunks with libavcodec and keeps count of what came out. Each payload
 * goes through take(), which updates the one Report that report() copies out and line() formats.
 */
#include "tools/test-sender/sender_camera.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace sender_camera {

struct Decoder::State {
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    Report r;
    // Stays -1 until the first key frame, so chunks before it do not count towards the spacing.
    int since_key = -1;
};

Decoder::Decoder() : s_(new State) {
    const AVCodec *h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    s_->codec = h264 ? avcodec_alloc_context3(h264) : nullptr;
    // On failure the context is freed and set to null, and take() then counts each chunk as
    // failed.
    if (s_->codec && avcodec_open2(s_->codec, h264, nullptr) < 0) avcodec_free_context(&s_->codec);
    s_->packet = av_packet_alloc();
    s_->frame = av_frame_alloc();
}

Decoder::~Decoder() {
    avcodec_free_context(&s_->codec);
    av_packet_free(&s_->packet);
    av_frame_free(&s_->frame);
    delete s_;
}

void Decoder::take(const std::vector<uint8_t> &payload) {
    Report &r = s_->r;
    ++r.chunks;
    if (payload.size() < 2 || payload[0] != 1 || !s_->codec) {
        ++r.failed;
        return;
    }
    // A key frame opens with a sequence parameter set (start code, then type 7).
    const bool key = payload.size() > 5 && (payload[5] & 0x1f) == 7;
    if (key) {
        ++r.keys;
        s_->since_key = 0;
    }
    // The key frame itself counts as 1: keys at chunks 1 and 31 give a spacing of 30.
    if (s_->since_key >= 0) r.key_spacing = std::max(r.key_spacing, ++s_->since_key);
    // The packet only borrows the payload, which libavcodec copies if it needs it longer, as the
    // packet has no reference-counted buffer.
    s_->packet->data = const_cast<uint8_t *>(payload.data() + 1);
    s_->packet->size = int(payload.size() - 1);
    if (avcodec_send_packet(s_->codec, s_->packet) < 0) {
        ++r.failed;
        return;
    }
    // One chunk may yield no picture or several, so the decoder is drained before the next one.
    while (avcodec_receive_frame(s_->codec, s_->frame) == 0) {
        ++r.frames;
        r.width = s_->frame->width;
        r.height = s_->frame->height;
        av_frame_unref(s_->frame);
    }
}

Report Decoder::report() const {
    return s_->r;
}

std::string line(const Report &r) {
    char buf[256];
    snprintf(buf, sizeof buf, "camera frames %d size %dx%d keys %d key spacing %d failed %d",
             r.frames, r.width, r.height, r.keys, r.key_spacing, r.failed);
    return buf;
}

} // namespace sender_camera
