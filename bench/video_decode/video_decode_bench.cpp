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
#include "platform/video/video_frame.h"
#include "platform/video/video_session.h"
#include "receiver/intake/video_decoder.h"
#include "tests/support/videostream/videostream.h"

#include <benchmark/benchmark.h>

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

} // namespace
