// The lent camera's cost at 1080p30: 300 pattern frames as the device sends them (YUYV, or
// MJPEG decoded), converted by the camera layer and encoded through the relay's encoder table,
// against libavcodec's own libx264 encode of the same frames already in I420 with the same
// settings, timed in the same run. "ratio" is layer / libavcodec in wall time (goal: at most 1.1
// for YUYV, 1.3 for MJPEG), "cpu_ratio" the same in the process's CPU time; both are medians of
// five rounds, the two interleaved. "convert_ms_per_frame" is the camera layer's conversion
// alone (the MJPEG decode), the part the layer adds to the encode.
#include "platform/camera/camera_convert.h"
#include "platform/camera/camera_pattern.h"
#include "receiver/devices/camera_encoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 300;
constexpr int kDistinct = 30; // rendered once, played round (a second of motion)
constexpr int kRounds = 5;

// Wall and process CPU seconds of one timed stretch.
struct Cost {
    double wall = 0, cpu = 0;
};

double cpu_now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timer {
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    double c0 = cpu_now();
    Cost stop() const {
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                cpu_now() - c0};
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Clip {
    std::vector<std::vector<uint8_t>> raw; // as the device sends them
    std::vector<mw_camera_frame *> i420;   // the same pictures converted
    explicit Clip(int format) {
        for (int i = 0; i < kDistinct; ++i) {
            std::vector<uint8_t> bytes;
            if (!mw_camera_pattern_render(format, kWidth, kHeight, uint32_t(i) * 4, bytes))
                throw std::runtime_error("pattern");
            mw_camera_frame *f = mw_camera_frame_new(kWidth, kHeight);
            const int rc = format == MW_CAMERA_YUYV
                               ? mw_camera_yuyv_to_i420(bytes.data(), bytes.size(), kWidth * 2, f)
                               : mw_camera_mjpeg_to_i420(bytes.data(), bytes.size(), f);
            if (rc != 0) throw std::runtime_error("convert");
            raw.push_back(std::move(bytes));
            i420.push_back(f);
        }
    }
    ~Clip() {
        for (auto *f : i420)
            mw_camera_frame_release(f);
    }
};

// libavcodec alone: the encoder's settings, frames in its own buffers.
Cost baseline_cost(const Clip &clip) {
    const AVCodec *x264 = avcodec_find_encoder_by_name("libx264");
    AVCodecContext *c = avcodec_alloc_context3(x264);
    c->width = int(kWidth);
    c->height = int(kHeight);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 30};
    c->framerate = AVRational{30, 1};
    c->gop_size = MW_CAMERA_ENCODE_KEY_INTERVAL;
    c->max_b_frames = 0;
    c->bit_rate = MW_CAMERA_ENCODE_BITRATE;
    c->rc_max_rate = MW_CAMERA_ENCODE_BITRATE;
    c->rc_buffer_size = MW_CAMERA_ENCODE_BITRATE / 2;
    av_opt_set(c->priv_data, "profile", "baseline", 0);
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(c, x264, nullptr) < 0) throw std::runtime_error("libx264");
    std::vector<AVFrame *> frames;
    for (mw_camera_frame *src : clip.i420) {
        AVFrame *f = av_frame_alloc();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = int(kWidth);
        f->height = int(kHeight);
        av_frame_get_buffer(f, 0);
        for (int p = 0; p < 3; ++p) {
            size_t stride;
            const uint8_t *s = mw_camera_frame_plane(src, p, &stride);
            const uint32_t rows = p ? kHeight / 2 : kHeight;
            for (uint32_t y = 0; y < rows; ++y)
                memcpy(f->data[p] + size_t(f->linesize[p]) * y, s + stride * y, stride);
        }
        frames.push_back(f);
    }
    AVPacket *pkt = av_packet_alloc();
    const Timer timer;
    for (int i = 0; i < kFrames; ++i) {
        AVFrame *f = frames[size_t(i % kDistinct)];
        f->pts = i;
        avcodec_send_frame(c, f);
        while (avcodec_receive_packet(c, pkt) == 0) {
            benchmark::DoNotOptimize(pkt->data);
            av_packet_unref(pkt);
        }
    }
    const Cost cost = timer.stop();
    av_packet_free(&pkt);
    for (AVFrame *f : frames)
        av_frame_free(&f);
    avcodec_free_context(&c);
    return cost;
}

// The layer: each device picture converted into one reused frame, then the encoder table.
int convert(const Clip &clip, int format, int i, mw_camera_frame *frame) {
    const std::vector<uint8_t> &raw = clip.raw[size_t(i % kDistinct)];
    return format == MW_CAMERA_YUYV
               ? mw_camera_yuyv_to_i420(raw.data(), raw.size(), kWidth * 2, frame)
               : mw_camera_mjpeg_to_i420(raw.data(), raw.size(), frame);
}

// The conversion alone, into one reused frame.
Cost convert_cost(const Clip &clip, int format) {
    mw_camera_frame *frame = mw_camera_frame_new(kWidth, kHeight);
    const Timer timer;
    for (int i = 0; i < kFrames; ++i)
        if (convert(clip, format, i, frame) != 0) throw std::runtime_error("convert");
    const Cost cost = timer.stop();
    mw_camera_frame_release(frame);
    return cost;
}

Cost layer_cost(const Clip &clip, int format) {
    const mw_camera_encoder_ops ops = mw_camera_encoder_table();
    size_t bytes = 0;
    void *e = ops.create(
        ops.ctx, [](void *ctx, const uint8_t *, size_t len) { *static_cast<size_t *>(ctx) += len; },
        &bytes);
    mw_camera_frame *frame = mw_camera_frame_new(kWidth, kHeight);
    const Timer timer;
    for (int i = 0; i < kFrames; ++i)
        if (convert(clip, format, i, frame) != 0 || ops.encode(e, frame) != 0)
            throw std::runtime_error("layer");
    const Cost cost = timer.stop();
    benchmark::DoNotOptimize(bytes);
    ops.destroy(e);
    mw_camera_frame_release(frame);
    return cost;
}

void BM_CameraEncode(benchmark::State &state) {
    const int format = int(state.range(0));
    Clip clip(format);
    std::vector<double> ratio, cpu_ratio, base_ms, layer_ms, layer_cpu_ms, convert_ms;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const Cost base = baseline_cost(clip), layer = layer_cost(clip, format);
            const Cost conv = convert_cost(clip, format);
            ratio.push_back(layer.wall / base.wall);
            cpu_ratio.push_back(layer.cpu / base.cpu);
            base_ms.push_back(base.wall * 1000 / kFrames);
            layer_ms.push_back(layer.wall * 1000 / kFrames);
            layer_cpu_ms.push_back(layer.cpu * 1000 / kFrames);
            convert_ms.push_back(conv.wall * 1000 / kFrames);
        }
        state.SetIterationTime(median(layer_ms) * kFrames / 1000);
    }
    state.counters["ratio"] = median(ratio);
    state.counters["cpu_ratio"] = median(cpu_ratio);
    state.counters["libavcodec_ms_per_frame"] = median(base_ms);
    state.counters["layer_ms_per_frame"] = median(layer_ms);
    state.counters["layer_cpu_ms_per_frame"] = median(layer_cpu_ms);
    state.counters["convert_ms_per_frame"] = median(convert_ms);
    state.SetLabel(format == MW_CAMERA_YUYV ? "YUYV 1080p30" : "MJPEG 1080p30");
}

BENCHMARK(BM_CameraEncode)
    ->Arg(MW_CAMERA_YUYV)
    ->Arg(MW_CAMERA_MJPEG)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
