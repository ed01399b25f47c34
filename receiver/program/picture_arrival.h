// The two ways a whole NV12 picture reaches the window without the video presenter: the
// decoder's frame callback (planes in hand) and the raw picture packet. Both show the picture
// through the display's upload, keep the upload jitter ring and the latency probe's samples,
// and run the micro-hitch detector, whose record the "[stats]" line takes once a second.
//
// Main thread. The record lives as long as the media roads; the receiver reaches it through
// mw_receiver.arrival.
#pragma once

#include "receiver/base/micro_hitch.h"
#include "receiver/session/receiver.h"

#include <cstddef>
#include <cstdint>

struct mw_video_stats;

struct mw_picture_arrival {
    mw_micro_hitch hitch{};       // hitches of the statistics interval
    mw_hitch_detector detector{}; // points at hitch once initialised
    mw_jitter_samples jitter{};   // |upload time - previous upload time|, ms
    double last_upload_ms = -1;   // -1 before the first upload
    bool latency_probe = false;
    uint64_t missed_stamps = 0;
    uint32_t width = 0, height = 0; // the mode text's placeholders
    int64_t (*wall_ms)(void) = nullptr; // null: the real wall clock (tests set one)
    int64_t (*now_us)(void) = nullptr;  // null: the performance clock (tests set one)
};

// A raw picture packet's header and planes, pointing into the payload.
struct mw_raw_frame {
    uint32_t width, height, luma_stride, chroma_stride;
    const uint8_t *luma, *chroma;
};

// 0 and out filled for a payload that announces a picture it really carries (version 1, even
// sizes 2..8192, strides from the width to 16384, both planes inside the payload); -1 else.
int mw_raw_frame_parse(const uint8_t *payload, size_t len, mw_raw_frame *out);

void mw_picture_arrival_init(mw_picture_arrival *a, bool latency_probe);
// The hitches of the interval into the statistics' counters, cleared.
void mw_picture_arrival_take_stats(mw_picture_arrival *a, mw_video_stats *out);

// The decoder's frame callback: the picture is shown and counted.
void mw_main_on_decoded_frame(const uint8_t *luma, int luma_stride, const uint8_t *chroma,
                              int chroma_stride, int width, int height, mw_receiver *r);
// Packet 0x22: a well-formed raw picture is shown as a decoded one, and a hand-back waiting
// for a fresh picture is told; anything else is ignored without a message.
void mw_main_take_raw_frame(mw_receiver *r, const uint8_t *payload, size_t len);
