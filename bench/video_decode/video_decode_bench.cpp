// Decoding speed of the receiver's video decoder against the ffmpeg command line on the same
// stream: 120 pictures of 1920x1080 and 3840x2160, H.264 and HEVC, encoded once per run, and
// 5120x2880 H.264 in one slice and in eight (a decoder's slice threads can use no more threads
// than the stream has slices, so the 3-slice clips cap "8 threads" at 3).
//
// Each case runs five rounds, the decoder and the command line interleaved, and reports the
// medians: fps (through mw_vtd_decode, session made beforehand), cli_fps (ffmpeg with low
// delay and slice threads, the decoder's thread count), ratio = fps / cli_fps, and
// cli_default_fps (ffmpeg's own default, frame threads), which holds pictures back and so is
// not what a live stream can use.
//
// BM_VideoLatency prices that holding back on the 5K one-slice clip: the receiver's decoder
// (slice threads) against libavcodec with two and three frame threads, packets sent at a
// steady rate (gap_ms; 0 sends each as soon as the decoder takes it; 150 is slow enough for
// every one of them on a loaded machine, so the delay is the decoder's own). It prints the frames
// of delay (packets sent after a picture's own before it came out), ms from packet to picture
// (median and largest), fps, and CPU time beside wall time, medians of five rounds.
#include "platform/video/nal_units.h"
#include "platform/video/video_frame.h"
#include "platform/video/video_session.h"
#include "receiver/intake/video_decoder.h"
#include "tests/support/videostream/videostream.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPictures = 120;
constexpr int kRounds = 5;

// A clip in memory and, for the command line, in a scratch folder of its own.
struct Clip {
    mwtest::Stream stream;
    std::string dir, path;
    Clip(mwtest::Codec codec, uint32_t w, uint32_t h, int slices) {
        mwtest::EncodeOptions o;
        o.codec = codec;
        o.threads = slices; // the H.264 encoder's slice threads: one slice each
        stream = mwtest::encode_sequence(w, h, kPictures, o);
        char tmpl[] = "/tmp/mw-bench-video-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        path = dir + (codec == mwtest::Codec::H264 ? "/clip.h264" : "/clip.hevc");
        if (!mwtest::write_file(path, stream.annexb)) path.clear();
    }
    ~Clip() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    Clip(const Clip &) = delete;
    Clip &operator=(const Clip &) = delete;
};

std::atomic<int> g_decoded{0};
void on_picture(mw_vframe *picture, int64_t, void *) {
    mw_vframe_release(picture);
    g_decoded.fetch_add(1);
}

// Pictures per second through the decoder; *threads gets its slice-thread count.
double decoder_fps(const Clip &c, int *threads) {
    mw_vtd *ctx = mw_vtd_new(on_picture, nullptr);
    ctx->stall_ms = 20000; // sanitized builds on a loaded machine are slow; not a stall
    if (mw_vtd_session_create(ctx, c.stream.params.data(), c.stream.params.size()) != 0) {
        mw_vtd_free(ctx);
        return 0;
    }
    *threads = mw_video_session_threads(mw_vtd_session(ctx));
    g_decoded = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const auto &f : c.stream.frames)
        mw_vtd_decode(ctx, f.data(), f.size());
    mw_vtd_wait_frames(ctx);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int got = g_decoded.load();
    mw_vtd_free(ctx);
    return got == kPictures && s > 0 ? kPictures / s : 0;
}

// Pictures per second by the command line's own "rtime"; 0 when it did not run.
double cli_fps(const Clip &c, const std::string &options) {
    if (c.path.empty()) return 0;
    const std::string cmd = "ffmpeg -hide_banner -nostdin -benchmark " + options + " -i '" +
                            c.path + "' -f null - 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[512];
    double rtime = 0;
    while (fgets(line, sizeof line, p)) {
        const char *at = strstr(line, "rtime=");
        if (at) rtime = strtod(at + 6, nullptr);
    }
    if (pclose(p) != 0 || rtime <= 0) return 0;
    return kPictures / rtime;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_VideoDecode(benchmark::State &state) {
    const auto codec = static_cast<mwtest::Codec>(state.range(0));
    const auto w = static_cast<uint32_t>(state.range(1)), h = static_cast<uint32_t>(state.range(2));
    const Clip c(codec, w, h, int(state.range(3)));
    std::vector<double> ours, cli, cli_default;
    int threads = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(decoder_fps(c, &threads));
            cli.push_back(cli_fps(c, "-flags low_delay -threads " + std::to_string(threads) +
                                         " -thread_type slice"));
            cli_default.push_back(cli_fps(c, ""));
        }
    }
    const double fps = median(ours), cfps = median(cli);
    state.counters["fps"] = fps;
    state.counters["cli_fps"] = cfps;
    state.counters["ratio"] = cfps > 0 ? fps / cfps : 0;
    state.counters["cli_default_fps"] = median(cli_default);
    state.counters["threads"] = threads;
    state.counters["slices"] = double(state.range(3));
    if (fps == 0) state.SkipWithError("the decoder did not deliver every picture");
    if (cfps == 0) state.SkipWithError("the ffmpeg command line did not run");
}

BENCHMARK(BM_VideoDecode)
    ->ArgNames({"codec", "w", "h", "slices"})
    ->Args({int(mwtest::Codec::H264), 1920, 1080, 3})
    ->Args({int(mwtest::Codec::HEVC), 1920, 1080, 3})
    ->Args({int(mwtest::Codec::H264), 3840, 2160, 3})
    ->Args({int(mwtest::Codec::HEVC), 3840, 2160, 3})
    ->Args({int(mwtest::Codec::H264), 5120, 2880, 1})
    ->Args({int(mwtest::Codec::H264), 5120, 2880, 8})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

using Clock = std::chrono::steady_clock;

// One round's figures.
struct Latency {
    double fps = 0, cpu_s = 0, wall_s = 0, p50_ms = 0, max_ms = 0, delay_frames = 0;
};

Latency summarise(const std::vector<double> &ms, const std::vector<int> &delay, double wall,
                  double cpu) {
    Latency r;
    if (ms.size() != size_t(kPictures) || wall <= 0) return r;
    r.fps = kPictures / wall;
    r.wall_s = wall;
    r.cpu_s = cpu;
    r.p50_ms = median(ms);
    r.max_ms = *std::max_element(ms.begin(), ms.end());
    r.delay_frames = *std::max_element(delay.begin(), delay.end());
    return r;
}

struct Probe {
    std::atomic<int> sent{0};
    std::vector<double> ms;
    std::vector<int> delay;
};

// The receiver's decoder as it runs: its own packet-to-picture time from the callback.
Latency receiver_latency(const Clip &c, std::chrono::milliseconds gap) {
    Probe probe;
    mw_vtd *ctx = mw_vtd_new(
        [](mw_vframe *picture, int64_t latency_us, void *user) {
            auto *p = static_cast<Probe *>(user);
            mw_vframe_release(picture);
            p->delay.push_back(p->sent.load() - int(p->ms.size()) - 1);
            p->ms.push_back(double(latency_us) / 1000);
        },
        &probe);
    ctx->stall_ms = 20000;
    probe.ms.reserve(kPictures);
    probe.delay.reserve(kPictures);
    if (mw_vtd_session_create(ctx, c.stream.params.data(), c.stream.params.size()) != 0) {
        mw_vtd_free(ctx);
        return {};
    }
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    for (size_t i = 0; i < c.stream.frames.size(); ++i) {
        std::this_thread::sleep_until(t0 + gap * i);
        probe.sent.fetch_add(1);
        mw_vtd_decode(ctx, c.stream.frames[i].data(), c.stream.frames[i].size());
    }
    mw_vtd_wait_frames(ctx);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    mw_vtd_free(ctx);
    return summarise(probe.ms, probe.delay, wall, cpu);
}

// libavcodec alone. With frame threads a picture comes out only once threads - 1 later packets
// went in, or at the flush that a live stream never sends (counted as the next packet's time);
// frame_threads 1 stands for slice threads, one a processor, as the receiver sets them.
Latency libavcodec_latency(const Clip &c, int frame_threads, std::chrono::milliseconds gap) {
    std::vector<std::vector<uint8_t>> packets;
    for (const auto &f : c.stream.frames) {
        std::vector<uint8_t> p(f);
        if (mw_nal_to_annexb(p.data(), p.size()) != 0) return {};
        packets.push_back(std::move(p));
    }
    // The parameter-set payload: codec, count, then length-prefixed sets (a zero length ends).
    std::vector<uint8_t> sets;
    const std::vector<uint8_t> &ps = c.stream.params;
    for (size_t at = 2; at + 4 <= ps.size();) {
        const size_t n =
            size_t(ps[at]) << 24 | size_t(ps[at + 1]) << 16 | size_t(ps[at + 2]) << 8 | ps[at + 3];
        if (n == 0 || n > ps.size() - at - 4) break;
        sets.insert(sets.end(), {0, 0, 0, 1});
        sets.insert(sets.end(), ps.begin() + long(at + 4), ps.begin() + long(at + 4 + n));
        at += 4 + n;
    }
    packets[0].insert(packets[0].begin(), sets.begin(), sets.end());
    for (auto &p : packets)
        p.resize(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);

    AVCodecContext *ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    if (frame_threads > 1) {
        ctx->thread_count = frame_threads;
        ctx->thread_type = FF_THREAD_FRAME;
    } else {
        ctx->thread_count = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
        ctx->thread_type = FF_THREAD_SLICE;
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    }
    if (avcodec_open2(ctx, ctx->codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return {};
    }
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    std::vector<Clock::time_point> sent(packets.size());
    std::vector<double> ms;
    std::vector<int> delay;
    int sent_count = 0;
    auto take = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            const size_t n = ms.size();
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent[n]).count());
            delay.push_back(sent_count - int(n) - 1);
            av_frame_unref(frame);
        }
    };
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    for (size_t i = 0; i < packets.size(); ++i) {
        std::this_thread::sleep_until(t0 + gap * i);
        sent[i] = Clock::now();
        ++sent_count;
        pkt->data = packets[i].data();
        pkt->size = int(packets[i].size() - AV_INPUT_BUFFER_PADDING_SIZE);
        if (avcodec_send_packet(ctx, pkt) < 0) break;
        take();
    }
    // The held pictures would wait for packets that a still screen does not send; they are
    // counted as if those came at the same rate.
    std::this_thread::sleep_until(t0 + gap * packets.size());
    avcodec_send_packet(ctx, nullptr);
    take();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return summarise(ms, delay, wall, cpu);
}

// Arguments: frame threads (0: the receiver's decoder, 1: libavcodec alone with the receiver's
// slice threads), gap between packets.
void BM_VideoLatency(benchmark::State &state) {
    static const Clip clip(mwtest::Codec::H264, 5120, 2880, 1);
    const int frame_threads = int(state.range(0));
    const std::chrono::milliseconds gap(state.range(1));
    std::vector<double> fps, cpu, wall, p50, max, delay;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const Latency r = frame_threads ? libavcodec_latency(clip, frame_threads, gap)
                                            : receiver_latency(clip, gap);
            fps.push_back(r.fps);
            cpu.push_back(r.cpu_s);
            wall.push_back(r.wall_s);
            p50.push_back(r.p50_ms);
            max.push_back(r.max_ms);
            delay.push_back(r.delay_frames);
        }
    }
    state.counters["fps"] = median(fps);
    state.counters["wall_s"] = median(wall);
    state.counters["cpu_s"] = median(cpu);
    state.counters["ms_p50"] = median(p50);
    state.counters["ms_max"] = median(max);
    state.counters["delay_frames"] = median(delay);
    state.SetLabel(frame_threads > 1    ? std::to_string(frame_threads) + " frame threads"
                   : frame_threads == 1 ? "libavcodec, slice threads"
                                        : "receiver, slice threads");
    if (median(fps) == 0) state.SkipWithError("a decoder did not deliver every picture");
}

BENCHMARK(BM_VideoLatency)
    ->ArgNames({"frame_threads", "gap_ms"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 50, 150}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
