// Glass to glass through the real programs: a private X server of the picture's size, the
// receiver full screen on it, the test sender streaming its moving desktop over loopback (about
// a tenth of the tiles change a frame), and this program reading the time stamp along the top
// of the X screen about a thousand times a second. For each stamp first seen: the wall time
// from the stamp (the sender's drawing time) to the moment the screen showed it.
//
// Counters: fps (distinct stamps seen a second), g2g_p50_ms and g2g_p99_ms, and the same in
// frame periods of the sent rate (g2g_p50_frames, g2g_p99_frames).
#include "tests/support/tilestream/picture.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

const std::string kReceiver =
    std::string(MW_BINARY_DIR) + "/Marlowave Display.app/Contents/MacOS/marlowave-display";
const std::string kSender =
    std::string(MW_BINARY_DIR) + "/tools/test-sender/marlowave-test-sender";
constexpr int kFps = 60;
constexpr double kMeasureSeconds = 8;

int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// A child with its standard input and output on pipes and standard error in a file.
struct Proc {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string seen;

    bool start(const std::vector<std::string> &args, const std::vector<std::string> &env,
               const std::string &err_file) {
        int pin[2], pout[2];
        if (pipe(pin) != 0 || pipe(pout) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
        posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // The inherited environment without the names given here (the first of two wins).
        std::vector<std::string> all_env(env);
        for (char **e = environ; *e; e++) {
            std::string v = *e;
            bool given = false;
            for (const auto &g : env)
                given = given || v.compare(0, g.find('=') + 1, g, 0, g.find('=') + 1) == 0;
            if (!given) all_env.push_back(v);
        }
        std::vector<char *> argv, envp;
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto &e : all_env) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        int rc = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(pin[0]);
        close(pout[1]);
        in = pin[1];
        out = pout[0];
        fcntl(out, F_SETFL, O_NONBLOCK);
        return rc == 0;
    }
    void type(const std::string &line) {
        std::string l = line + "\n";
        if (write(in, l.data(), l.size()) < 0) perror("write");
    }
    // Standard output until the pattern matches, at most timeout_ms.
    std::string read_until(const std::regex &re, int timeout_ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!std::regex_search(seen, re) && std::chrono::steady_clock::now() < end) {
            pollfd p{out, POLLIN, 0};
            poll(&p, 1, 50);
            char buf[512];
            ssize_t n = read(out, buf, sizeof buf);
            if (n > 0) seen.append(buf, size_t(n));
        }
        return seen;
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGINT);
        for (int i = 0; i < 200; i++) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        in = out = -1;
    }
    ~Proc() { stop(); }
};

bool wait_for_text(const fs::path &file, const std::string &text, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream f(file);
        std::stringstream s;
        s << f.rdbuf();
        if (s.str().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The stamp along the top: 64 cells over the left half (start pattern 1 0 1 0, 44 bits of
// milliseconds, a 16-bit check), read from one row of the screen.
std::optional<uint64_t> read_stamp_row(XImage *row, uint32_t width) {
    int cells[64];
    for (int i = 0; i < 64; i++) {
        int x = int(std::floor((i + 0.5) * width / 128.0));
        unsigned long px = XGetPixel(row, x, 0);
        double l = 0.2126 * double((px & row->red_mask) >> 16) +
                   0.7152 * double((px & row->green_mask) >> 8) + 0.0722 * double(px & row->blue_mask);
        cells[i] = l > 128 ? 1 : 0;
    }
    int want[64];
    if (cells[0] != 1 || cells[1] != 0 || cells[2] != 1 || cells[3] != 0) return std::nullopt;
    uint64_t v = 0;
    for (int i = 4; i < 48; i++) v = (v << 1) | uint64_t(cells[i]);
    tilestream::stamp_cells(v, want);
    if (memcmp(cells, want, sizeof cells) != 0) return std::nullopt;
    return v;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t i = size_t(std::lround(p * double(v.size() - 1)));
    return v[std::min(i, v.size() - 1)];
}

void BM_GlassToGlass(benchmark::State &state) {
    const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
    for (auto _ : state) {
        mwtest::XvfbServer x{int(width), int(height)};
        if (!x.started()) {
            state.SkipWithError(("no X server: " + x.error()).c_str());
            return;
        }
        char t[] = "/tmp/mw-e2e-XXXXXX";
        if (!mkdtemp(t)) {
            state.SkipWithError("no temporary folder");
            return;
        }
        fs::path home = t;
        const std::string port = std::to_string(free_port());
        Proc receiver, sender;
        receiver.start({kReceiver},
                       {"HOME=" + home.string(), "DISPLAY=" + x.display(),
                        "MW_RECEIVER_STATS_LOG=off", "MW_RECEIVER_LISTEN_ANY=1",
                        "MW_RECEIVER_PORT=" + port, "SDL_AUDIODRIVER=dummy"},
                       (home / "receiver.err").string());
        if (!wait_for_text(home / "receiver.err", "[net] listening on port " + port, 60000)) {
            state.SkipWithError("the receiver did not listen");
            return;
        }
        receiver.type("p");
        sender.start({kSender, "127.0.0.1", "--port", port, "--size",
                      std::to_string(width) + "x" + std::to_string(height), "--fps",
                      std::to_string(kFps), "--seconds", std::to_string(kMeasureSeconds + 20),
                      "--no-tone"},
                     {"HOME=" + home.string()}, (home / "sender.err").string());
        std::smatch m;
        std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 30000);
        if (!std::regex_search(said, m, std::regex("code is ([0-9]{6})"))) {
            state.SkipWithError("the sender showed no code");
            return;
        }
        receiver.type("y");
        sender.type(m[1].str());
        if (!wait_for_text(home / "receiver.err", "first picture", 60000)) {
            state.SkipWithError("no first picture");
            return;
        }
        Display *d = XOpenDisplay(x.display().c_str());
        if (!d) {
            state.SkipWithError("cannot open the X display");
            return;
        }
        const int row_y = int(tilestream::stamp_rows(width) / 2);
        std::vector<double> g2g;
        uint64_t last = 0;
        size_t distinct = 0;
        const int64_t start = wall_ms();
        while (wall_ms() - start < int64_t(kMeasureSeconds * 1000)) {
            XImage *row = XGetImage(d, DefaultRootWindow(d), 0, row_y, width / 2, 1, AllPlanes,
                                    ZPixmap);
            const int64_t seen = wall_ms();
            if (row) {
                std::optional<uint64_t> stamp = read_stamp_row(row, width);
                XDestroyImage(row);
                if (stamp && *stamp != last && *stamp > last) {
                    last = *stamp;
                    distinct++;
                    g2g.push_back(double(seen - int64_t(*stamp)));
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(900));
        }
        XCloseDisplay(d);
        const double period_ms = 1000.0 / kFps;
        state.counters["fps"] = double(distinct) / kMeasureSeconds;
        state.counters["g2g_p50_ms"] = percentile(g2g, 0.5);
        state.counters["g2g_p99_ms"] = percentile(g2g, 0.99);
        state.counters["g2g_p50_frames"] = percentile(g2g, 0.5) / period_ms;
        state.counters["g2g_p99_frames"] = percentile(g2g, 0.99) / period_ms;
        sender.stop();
        receiver.stop();
        x.stop();
        std::error_code ec;
        if (!getenv("MW_KEEP_E2E_RUN")) fs::remove_all(home, ec);
    }
}

BENCHMARK(BM_GlassToGlass)
    ->Args({1920, 1080})
    ->Args({5120, 2880})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
