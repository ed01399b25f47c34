// Capture multiply on X at 5120 × 2880: one full-edge refresh (every band's frame composed from
// the windows under it, multiplied by the gain, shown and synced with the server), on the Render
// and the CPU path, each as a ratio to a memcpy of the bands' bytes measured in the same run
// (refresh_per_memcpy). Goal: at most 6. Beside it the CPU each refresh costs the capture
// thread with its workers (client_cpu_ms) and the X server (server_cpu_ms).
//
// The bands are those of a field marked along all four edges: top and bottom across the width,
// left and right between them, each a tenth of the screen deep; under them a full-screen window
// and a smaller one over it.
#include "platform/screencapture/capture_multiply_x.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 5120, kHeight = 2880;
constexpr int kDepthY = kHeight / 10, kDepthX = kWidth / 10;

std::vector<mw_xcm_band> bands() {
    return {{0, 0, kWidth, kDepthY},
            {0, kHeight - kDepthY, kWidth, kDepthY},
            {0, kDepthY, kDepthX, kHeight - 2 * kDepthY},
            {kWidth - kDepthX, kDepthY, kDepthX, kHeight - 2 * kDepthY}};
}

size_t bandBytes() {
    size_t n = 0;
    for (const mw_xcm_band &b : bands())
        n += size_t(b.width) * size_t(b.height) * 4;
    return n;
}

// The best of nine copies of the bands' bytes, measured again beside every run: on a loaded
// machine it moves as much as the refresh does.
double memcpySeconds() {
    std::vector<uint8_t> a(bandBytes(), 1), b(bandBytes(), 0);
    double t = 1e9;
    for (int i = 0; i < 9; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        t = std::min(t,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return t;
}

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The server's user and system time so far, from /proc.
double serverCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A field as the correction makes it: 0.9 in red and 0.95 in blue near the edges, 1 inside.
mw_xcm_gain gain() {
    const int w = kWidth / 4, h = kHeight / 4;
    mw_xcm_gain g{w, h, std::vector<uint16_t>(size_t(w) * size_t(h) * 4, 65535)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool edge = x < w / 10 || x >= w - w / 10 || y < h / 10 || y >= h - h / 10;
            if (!edge) continue;
            uint16_t *t = &g.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            t[0] = 58982;
            t[2] = 62258;
        }
    return g;
}

mwtest::XvfbServer &server() {
    static mwtest::XvfbServer x(kWidth, kHeight);
    return x;
}

// The scene under the bands: a full-screen window and a smaller one over it, each mapped and
// painted before the measurement starts.
struct Scene {
    Display *dpy = nullptr;
    explicit Scene(const char *display) {
        dpy = XOpenDisplay(display);
        if (!dpy) return;
        window(0, 0, kWidth, kHeight, 0x808080);
        window(kWidth / 8, kHeight / 8, kWidth / 2, kHeight / 2, 0xe0c0a0);
    }
    ~Scene() {
        if (dpy) XCloseDisplay(dpy);
    }
    void window(int x, int y, int w, int h, unsigned long colour) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = colour;
        Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0,
                                   CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &a);
        XSelectInput(dpy, win, ExposureMask);
        XMapRaised(dpy, win);
        XEvent ev;
        XWindowEvent(dpy, win, ExposureMask, &ev);
        XSync(dpy, False);
    }
};

void BM_CaptureMultiplyRefresh(benchmark::State &state) {
    if (!server().started()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    Scene scene(server().display().c_str());
    auto path = static_cast<mw_xcm_path>(state.range(0));
    mw_xcm *m = mw_xcm_create(server().display().c_str(), path);
    if (!m) {
        state.SkipWithError("capture multiply is not available");
        return;
    }
    const std::vector<mw_xcm_band> b = bands();
    const mw_xcm_gain g = gain();
    // One refresh: asked for, then waited for until the server has shown it.
    auto refresh = [&] {
        uint64_t from = mw_xcm_frames(m);
        mw_xcm_update(m, b, g, {});
        while (mw_xcm_frames(m) <= from && !mw_xcm_failed(m))
            std::this_thread::yield();
    };
    refresh(); // the band windows made
    const double memcpy = memcpySeconds();
    // CPU per refresh: the capture thread and its workers (the process less this waiting
    // thread) and the X server.
    const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double waiting0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double server0 = serverCpuSeconds(server().pid());
    for (auto _ : state)
        refresh();
    const double client = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0 -
                          (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - waiting0);
    const double serverCpu = serverCpuSeconds(server().pid()) - server0;
    if (mw_xcm_failed(m)) state.SkipWithError("the stream stopped");
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["refresh_per_memcpy"] =
        benchmark::Counter(n * memcpy, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["memcpy_ms"] = memcpy * 1e3;
    state.counters["client_cpu_ms"] = client / n * 1e3;
    state.counters["server_cpu_ms"] = serverCpu / n * 1e3;
    mw_xcm_destroy(m);
}

BENCHMARK(BM_CaptureMultiplyRefresh)
    ->Arg(MW_XCM_RENDER)
    ->Arg(MW_XCM_CPU)
    ->ArgName("path")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
