// The lent camera end to end below the relay: the pattern camera through the source table,
// each frame encoded as the relay does, the output decoded again by libavcodec.
#include "platform/camera/camera_pattern.h"
#include "receiver/devices/camera_annexb.h"
#include "receiver/devices/camera_encoder.h"
#include "receiver/devices/camera_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using namespace std::chrono_literals;

// A copy of the picture that went into the encoder, kept to be compared with what the decoder
// gives back.
struct Planes {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> p[3];
};

Planes copy_of(const mw_camera_frame *f) {
    Planes out;
    out.w = mw_camera_frame_width(f);
    out.h = mw_camera_frame_height(f);
    for (int i = 0; i < 3; ++i) {
        size_t stride;
        const uint8_t *src = mw_camera_frame_plane(f, i, &stride);
        // Chroma has half the rows, rounded up so that an odd height keeps its last line: 720
        // gives 360 and 241 gives 121.
        const uint32_t rows = i ? (out.h + 1) / 2 : out.h;
        out.p[i].assign(src, src + stride * rows);
    }
    return out;
}

// An output of length 0 is the encoder's report of a failure and is kept as a chunk with failed
// set.
struct Chunk {
    std::vector<uint8_t> bytes;
    bool failed;
};

// What the relay would do with the camera and encoder tables, without its packets.
struct RelayRun {
    mw_camera_encoder_ops enc = mw_camera_encoder_table();
    void *encoder = nullptr;
    // Guards the recorded frames, the chunks and the counters, because frames arrive while the
    // test thread waits on cv.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Planes> sent;
    std::vector<Chunk> chunks;
    int encode_failures = 0, stops = 0;
    size_t want = 0;

    // Takes the lock itself and does not wake the waiter; on_frame does that once encode has
    // returned.
    static void on_chunk(void *ctx, const uint8_t *bytes, size_t len) {
        auto *r = static_cast<RelayRun *>(ctx);
        std::lock_guard<std::mutex> lock(r->m);
        r->chunks.push_back(
            {bytes ? std::vector<uint8_t>(bytes, bytes + len) : std::vector<uint8_t>{}, len == 0});
    }
    static void on_frame(void *ctx, const void *frame) {
        auto *r = static_cast<RelayRun *>(ctx);
        {
            std::lock_guard<std::mutex> lock(r->m);
            // A null frame is the source saying that the camera has stopped.
            if (!frame) {
                ++r->stops;
                r->cv.notify_all();
                return;
            }
            // The camera runs on until it is closed, so frames past the wanted number are dropped
            // before they reach the encoder.
            if (r->sent.size() >= r->want) return;
            r->sent.push_back(copy_of(static_cast<const mw_camera_frame *>(frame)));
        }
        // Called without the lock: the encoder hands out its chunk before encode returns, and
        // on_chunk would block for good on a mutex this thread already held.
        const int rc = r->enc.encode(r->encoder, frame);
        std::lock_guard<std::mutex> lock(r->m);
        if (rc != 0) ++r->encode_failures;
        r->cv.notify_all();
    }
};

// Peak signal-to-noise ratio of one plane in dB. Plane a is read with rows exactly w bytes apart,
// so it must have no padding, while b brings its own stride. If every sample is off by one, the
// mean square error is 1 and the result about 48 dB; equal planes give 99 instead of a division by
// zero.
double psnr(const std::vector<uint8_t> &a, const uint8_t *b, size_t b_stride, uint32_t w,
            uint32_t h) {
    double se = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double d = double(a[size_t(y) * w + x]) - b[b_stride * y + x];
            se += d * d;
        }
    const double mse = se / (double(w) * h);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Returns the type of the unit counted from 0, or -1 when there are fewer units. A four-byte start
// code is found from its second zero on, so both lengths work. The type is the low five bits of
// the byte after it: 0x67 gives 7, 0x68 gives 8 and 0x41 gives 1.
int nal_type_at(const std::vector<uint8_t> &b, size_t unit) {
    size_t seen = 0;
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            if (seen++ == unit) return b[i + 3] & 0x1f;
            i += 2;
        }
    return -1;
}

bool has_parameter_set(const std::vector<uint8_t> &b) {
    // Goes through the units until one is a sequence set (7) or a picture set (8); the -1 past the
    // last unit ends the loop.
    for (size_t u = 0;; ++u) {
        const int t = nal_type_at(b, u);
        if (t < 0) return false;
        if (t == 7 || t == 8) return true;
    }
}

// The parameter is the pixel format the pattern camera delivers, so the same test covers raw and
// JPEG input.
class CameraEncode : public ::testing::TestWithParam<int> {};

TEST_P(CameraEncode, PatternThroughTheEncoderDecodesAtHighFidelity) {
    mw_camera_pattern_config c;
    c.format = GetParam();
    c.paced = false; // as fast as the encoder takes them; the rate is the encoder's own
    mw_camera_pattern *pattern = mw_camera_pattern_new(&c);
    mw_camera_lender lender{mw_camera_pattern_backend(pattern)};
    mw_camera_source_ops src = mw_camera_source_table(&lender);

    RelayRun run;
    run.want = 75;
    // The encoder has to exist before the camera is opened, as the first frame may arrive at once
    // and on_frame uses it.
    run.encoder = run.enc.create(run.enc.ctx, RelayRun::on_chunk, &run);
    ASSERT_NE(run.encoder, nullptr);
    void *source = src.open(src.ctx, RelayRun::on_frame, &run);
    ASSERT_NE(source, nullptr);
    {
        std::unique_lock<std::mutex> lock(run.m);
        // Ends as soon as the 75th chunk is in; the two minutes are a limit for slow machines.
        ASSERT_TRUE(run.cv.wait_for(lock, 120s, [&] { return run.chunks.size() >= run.want; }));
    }
    // The camera is closed first so that no frame meets a destroyed encoder, and the pattern
    // behind it is freed last. From here on run is read without the lock, which relies on
    // callbacks having ended.
    src.close(source);
    run.enc.destroy(run.encoder);
    mw_camera_pattern_free(pattern);
    EXPECT_EQ(run.encode_failures, 0);
    // Closing the source ourselves must not be reported as the camera stopping.
    EXPECT_EQ(run.stops, 0);
    ASSERT_EQ(run.chunks.size(), run.sent.size()); // one output per frame, before encode returns

    const AVCodec *h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(h264, nullptr);
    AVCodecContext *dec = avcodec_alloc_context3(h264);
    ASSERT_EQ(avcodec_open2(dec, h264, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *pic = av_frame_alloc();
    // Starts far above the limit, so a first frame that is not a key frame fails the distance
    // check straight away.
    int since_key = 1000, decoded = 0;
    double worst = 99;
    for (size_t i = 0; i < run.chunks.size(); ++i) {
        const Chunk &ch = run.chunks[i];
        ASSERT_FALSE(ch.failed) << "frame " << i;
        // A key frame is recognised by opening with its sequence set; the picture set must follow,
        // and then at least one more unit.
        const bool key = nal_type_at(ch.bytes, 0) == 7;
        if (key) {
            EXPECT_EQ(nal_type_at(ch.bytes, 1), 8) << "frame " << i;
            EXPECT_NE(nal_type_at(ch.bytes, 2), -1) << "frame " << i;
            since_key = 0;
        } else {
            EXPECT_FALSE(has_parameter_set(ch.bytes)) << "frame " << i;
            ++since_key;
        }
        // The count is 0 on a key frame and may reach 29, so of 75 frames at least three have to
        // be key frames.
        EXPECT_LT(since_key, 30) << "frame " << i << " is 30 or more frames past a key frame";
        pkt->data = const_cast<uint8_t *>(ch.bytes.data());
        pkt->size = int(ch.bytes.size());
        ASSERT_EQ(avcodec_send_packet(dec, pkt), 0) << "frame " << i;
        while (avcodec_receive_frame(dec, pic) == 0) {
            // Pictures are matched to the sent frames by order alone, which holds as long as none
            // is reordered or dropped.
            const Planes &want = run.sent[size_t(decoded)];
            ASSERT_EQ(uint32_t(pic->width), want.w);
            ASSERT_EQ(uint32_t(pic->height), want.h);
            for (int p = 0; p < 3; ++p) {
                const uint32_t w = p ? (want.w + 1) / 2 : want.w, h = p ? (want.h + 1) / 2 : want.h;
                worst =
                    std::min(worst, psnr(want.p[p], pic->data[p], size_t(pic->linesize[p]), w, h));
            }
            ++decoded;
            av_frame_unref(pic);
        }
    }
    EXPECT_EQ(nal_type_at(run.chunks[0].bytes, 0), 7) << "the first frame is a key frame";
    // The decoder is never flushed, so a picture it keeps waiting for later input would leave this
    // count short.
    EXPECT_EQ(decoded, int(run.chunks.size())) << "no frame held back";
    // The worst plane of all frames counts, not the average. 35 dB is a mean square error of about
    // 20.6, or 4.5 levels out of 255.
    EXPECT_GE(worst, 35.0);
    av_frame_free(&pic);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
}

INSTANTIATE_TEST_SUITE_P(Formats, CameraEncode,
                         ::testing::Values(int(MW_CAMERA_YUYV), int(MW_CAMERA_MJPEG)));

// The first frame fixes the size. A frame of another size or a null one returns -1, gives no chunk
// and leaves the encoder working for the next good frame.
TEST(CameraEncoder, AFrameOfAnotherSizeIsRefused) {
    mw_camera_encoder_ops enc = mw_camera_encoder_table();
    std::vector<size_t> lengths;
    auto on_chunk = [](void *ctx, const uint8_t *, size_t len) {
        static_cast<std::vector<size_t> *>(ctx)->push_back(len);
    };
    void *e = enc.create(enc.ctx, on_chunk, &lengths);
    ASSERT_NE(e, nullptr);
    mw_camera_frame *first = mw_camera_frame_new(320, 240);
    mw_camera_frame *other = mw_camera_frame_new(640, 480);
    EXPECT_EQ(enc.encode(e, first), 0);
    EXPECT_EQ(enc.encode(e, other), -1);
    EXPECT_EQ(enc.encode(e, first), 0);
    EXPECT_EQ(enc.encode(e, nullptr), -1);
    enc.destroy(e);
    mw_camera_frame_release(first);
    mw_camera_frame_release(other);
    // Two chunks for four calls: the refusals are told by the return value and not through the
    // callback.
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_GT(lengths[0], 0u);
}

TEST(CameraAnnexB, KeepsTheRulesOfOneFrame) {
    const std::vector<uint8_t> sps = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f};
    const std::vector<uint8_t> pps = {0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};
    const std::vector<uint8_t> idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    // Has the three-byte start code while the other units have four bytes, so both forms must be
    // accepted.
    const std::vector<uint8_t> slice = {0, 0, 1, 0x41, 0x9a, 0x02};
    const std::vector<uint8_t> sei = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x80};
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    std::vector<uint8_t> huge = cat({slice});
    // One byte past the limit. The filler holds no zeros and so forms no further start code, which
    // leaves the size as the reason for the refusal.
    huge.resize(MW_CAMERA_FRAME_MAX + 1, 0x11);
    // A key frame must open with the sequence set, then the picture set, and may have SEI before
    // its slice. Another frame may hold neither set, whether before or after its slice. Two start
    // codes in a row make an empty unit, which is refused too.
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool key;
        int want;
    } cases[] = {
        {"key frame with its sets", cat({sps, pps, idr}), true, 0},
        {"key frame with sets and SEI", cat({sps, pps, sei, idr}), true, 0},
        {"key frame without sets", cat({idr}), true, -1},
        {"key frame, sets swapped", cat({pps, sps, idr}), true, -1},
        {"key frame opening with SEI", cat({sei, sps, pps, idr}), true, -1},
        {"other frame", cat({slice}), false, 0},
        {"other frame with a set", cat({sps, slice}), false, -1},
        {"other frame with a picture set", cat({slice, pps}), false, -1},
        {"no start code", {0x41, 0x9a, 0x02}, false, -1},
        {"empty unit", {0, 0, 0, 1, 0, 0, 0, 1, 0x41}, false, -1},
        {"empty", {}, false, -1},
        {"past 1 MiB", huge, false, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mw_camera_annexb_check(c.bytes.data(), c.bytes.size(), c.key), c.want) << c.name;
}

TEST(CameraLend, ChoosesTheFirstDeviceOffering720pAt30) {
    // Fields left out keep the defaults, which offer 720p at 30. A larger size or a lower rate is
    // not adapted but refused, just like a missing camera or one that may not be opened.
    struct Case {
        const char *name;
        mw_camera_pattern_config config;
        int want;
    } cases[] = {
        {"720p YUYV", {}, 0},
        {"720p MJPEG", {MW_CAMERA_MJPEG}, 0},
        {"1080p only", {MW_CAMERA_YUYV, 1920, 1080}, -1},
        {"720p at 15", {MW_CAMERA_YUYV, 1280, 720, 15}, -1},
        {"no device", {.absent = true}, -1},
        {"refused", {.refused = true}, -1},
    };
    for (const Case &c : cases) {
        mw_camera_pattern *p = mw_camera_pattern_new(&c.config);
        mw_camera_backend b = mw_camera_pattern_backend(p);
        mw_camera_device d;
        mw_camera_mode m;
        EXPECT_EQ(mw_camera_lend_choose(&b, &d, &m), c.want) << c.name;
        // The device and mode are read after a success alone, since nothing here sets them
        // otherwise.
        if (c.want == 0) {
            EXPECT_STREQ(d.path, "pattern");
            EXPECT_EQ(m.width, 1280u);
            EXPECT_EQ(m.height, 720u);
        }
        mw_camera_pattern_free(p);
    }
}

} // namespace
