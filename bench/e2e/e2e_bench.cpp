// Glass to glass through the real programs: a private X server of the picture's size, the
// receiver full screen on it, the test sender streaming a prebuilt loop of its moving desktop
// over loopback (every tile changing each frame, or the moving window's, about a tenth), and
// this program reading the time stamp along the top of the X screen about a thousand times a
// second. For each stamp first seen: the wall time from the stamp (when the sender sent that
// frame) to the moment the screen showed it.
//
// In the same run, on the same loop, the bounds the receiver cannot beat here: apply only (the
// tile intake taking each packet to a committed frame, as bench/tile_apply does), present only
// (ready frames through the receiver's present path to the window on the same X server: the
// presenter's snapshot and output, the bridge's hand-over, the window's upload and renderer)
// and the sender (the test sender's own streaming path into a sink that only reads).
// ratio = fps / min(60, apply_fps, present_fps, sender_fps); `limit` names the smallest, and a
// line printed before the row says it in words with the copies per shown frame.
//
// The stream's figures (fps, g2g_*, polls, receiver_cpu_ms) are taken over kMeasureSeconds from
// the end of the way in (the light's rise over the first pictures and the catching up on what
// was sent meanwhile, at most kWayInLimitMs after the first stamp on the glass); the way in has
// figures of its own.
//
// Counters: fps (distinct stamps seen a second), way_in_ms (from the first stamp on the glass to
// the end of the way in) and way_in_g2g_p99_frames (glass to glass over that time),
// first_glass_ms (from the receiver's "first picture" line to that first stamp), apply_fps,
// present_fps, sender_fps, ratio, limit (0 the sent rate, 1 apply, 2 present, 3 the sender),
// copies_per_frame (whole frames copied between the committed frame and the window's surface
// per picture drawn, counted in the present-only run from the presenter's and the window's own
// counters with changes at the sent rate; copies_at_capacity the same as fast as the path shows
// them), window_fps (the picture window alone, as the present-only figure was before),
// g2g_p50_ms and g2g_p99_ms and the same in frame periods of the sent rate (g2g_p50_frames,
// g2g_p99_frames), c2g_p50_ms (the receiver's own "captureToGlassMs" of its 0x39 reports, as a
// cross-check), sent_MB_s (the loop's tile bytes a second at the sent rate), polls_s and
// unread_s (reads of the screen a second, and those without a whole stamp), present_first_ms and
// window_first_ms (the first picture of each present-only run, not in its fps), present_cpu_ms
// (processor time of the present-only run per picture drawn, at the sent rate), receiver_cpu_ms
// (the receiver's processor time per distinct stamp seen) and load1 (the machine's load average
// at the start). Processor time and copies are what a loaded machine distorts least.
#include "platform/crypto/crypto.h"
#include "platform/dispatch/dispatch.h"
#include "platform/display/picture_layer.h"
#include "platform/gpu/gpu.h"
#include "receiver/base/packet_types.h"
#include "receiver/display/picture_window.h"
#include "receiver/intake/tile_apply.h"
#include "receiver/link/noise.h"
#include "receiver/link/pairing.h"
#include "receiver/present/gpu_self_check.h"
#include "receiver/present/tile_present.h"
#include "receiver/present/tile_way.h"
#include "receiver/present/window_bridge.h"
#include "tests/support/macpeer/mac_connection.h"
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/tilestream/picture.h"
#include "tests/support/xcapture/x_capture.h"
#include "tests/support/xvfb/xvfb_server.h"
#include "tools/test-sender/prebuilt_loop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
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
const std::string kSender = std::string(MW_BINARY_DIR) + "/tools/test-sender/marlowave-test-sender";
constexpr int kFps = 60;
constexpr double kMeasureSeconds = 8;
constexpr double kBaselineSeconds = 3;
// The longest the stream's measurement waits for the way in to end.
constexpr int64_t kWayInLimitMs = 20000;
constexpr int64_t kGpuWait = 60LL * 1000000000;

// Frames of the prebuilt loop: two seconds of the window's motion at 1080p; fewer at 5K, where
// every frame of tiles is large.
uint32_t loop_frames(uint32_t width) {
    return width > 2560 ? 16 : 120;
}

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
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto &e : all_env)
            envp.push_back(const_cast<char *>(e.c_str()));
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
    for (;;) {
        std::ifstream f(file);
        std::stringstream s;
        s << f.rdbuf();
        if (s.str().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The stamp along the top: 64 cells over the left half (start pattern 1 0 1 0, 44 bits of
// milliseconds, a 16-bit check), read from one row of the screen.
std::optional<uint64_t> read_stamp_row(const mwtest::XCapture &row, uint32_t width) {
    int cells[64];
    for (int i = 0; i < 64; i++) {
        int x = int(std::floor((i + 0.5) * width / 128.0));
        const uint32_t px = row.at(x, 0);
        double l = 0.2126 * double((px >> 16) & 0xffu) + 0.7152 * double((px >> 8) & 0xffu) +
                   0.0722 * double(px & 0xffu);
        cells[i] = l > 128 ? 1 : 0;
    }
    int want[64];
    if (cells[0] != 1 || cells[1] != 0 || cells[2] != 1 || cells[3] != 0) return std::nullopt;
    uint64_t v = 0;
    for (int i = 4; i < 48; i++)
        v = (v << 1) | uint64_t(cells[i]);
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

// The ready path of the intake: commit and remember, so the loop can wait for the frame.
struct Ready {
    mw_gpu_command_buffer *last = nullptr;
};

void frame_ready(void *ctx, const mw_tile_ready_frame *f) {
    auto *r = static_cast<Ready *>(ctx);
    mw_gpu_command_buffer_retain(f->cb);
    mw_gpu_commit(f->cb);
    r->last = f->cb;
}

// Apply only: the loop's packets, stamped as they go, through the tile intake to committed
// frames on the receiver's own device settings. Frames a second.
double apply_only_fps(sender_loop::PrebuiltLoop &loop) {
    mw_gpu_device *device = mw_gpu_device_create(nullptr);
    mw_gpu_queue *queue = mw_gpu_queue_new(device, "e2e.apply");
    mw_dispatch *dispatch = mw_dispatch_create();
    FILE *log = std::tmpfile();
    Ready ready;
    mw_tile_intake_config c;
    c.device = device;
    c.queue = queue;
    c.dispatch = dispatch;
    c.ops.ctx = &ready;
    c.ops.frame_ready = frame_ready;
    c.log = log;
    mw_tile_intake *in = mw_tile_intake_create(&c);
    bool refused = false;
    auto take = [&](uint32_t n) {
        const std::vector<uint8_t> p = loop.packet(n, n + 1, uint64_t(wall_ms()), n == 0);
        refused = refused || mw_tile_take_packet(in, p.data(), p.size()) != 0;
        if (ready.last) {
            mw_gpu_wait_until_completed(ready.last, kGpuWait);
            mw_gpu_command_buffer_release(ready.last);
            ready.last = nullptr;
        }
    };
    take(0);
    uint32_t n = 1;
    const auto t0 = std::chrono::steady_clock::now();
    double seconds = 0;
    for (; seconds < kBaselineSeconds && !refused; n++) {
        take(n);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    mw_tile_intake_destroy(in);
    mw_gpu_queue_release(queue);
    mw_gpu_device_destroy(device);
    mw_dispatch_destroy(dispatch);
    std::fclose(log);
    return refused ? 0 : double(n - 1) / seconds;
}

// The test sender's own rate: its streaming path at full speed, as its one thread runs it for
// each frame of the prebuilt loop (stitch the packet, frame it, seal it on a paired session,
// write it to a TCP socket), into a loopback sink on a thread of its own that only reads and
// counts. No receiver is behind the socket, so this is what the sender can offer, not what the
// receiver takes. The pairing is the sender's (KK, its cipher) with a responder in this process.
// Frames a second; 0 when the path fails.
bool know_the_mac(void *ctx, const uint8_t *, uint8_t key_out[MW_PAIR_KEY_BYTES]) {
    memcpy(key_out, static_cast<const macpeer::Identity *>(ctx)->keys.pub, MW_PAIR_KEY_BYTES);
    return true;
}

// A sender's session secured against a responder engine here, with no wire between them.
std::unique_ptr<macpeer::Pairing> paired_sender(const macpeer::Identity &mac) {
    const std::string hello = macpeer::hello_text(mac.name, false);
    const std::string profile = "{\"receiverName\":\"Bench\"}";
    const macpeer::Bytes hash = macpeer::negotiation_hash(hello, profile);
    mw_pair_config rc{};
    rc.role = MW_PAIR_ROLE_RESPONDER;
    rc.suite = MW_PAIR_SUITE_AES;
    rc.random = mw_pair_random;
    rc.lookup = know_the_mac;
    rc.lookup_ctx = const_cast<macpeer::Identity *>(&mac);
    memcpy(rc.negotiation_hash, hash.data(), 32);
    mw_pair_ctx receiver{};
    auto sender = std::make_unique<macpeer::Pairing>(mac, hash, false);
    bool secure = mw_pair_keypair_generate(&rc.identity, mw_pair_random, nullptr) == 0 &&
                  mw_pair_init(&receiver, &rc) == 0;
    macpeer::Bytes first =
        secure
            ? sender->start_kk(macpeer::Bytes(rc.identity.pub, rc.identity.pub + MW_PAIR_KEY_BYTES))
            : macpeer::Bytes();
    uint8_t reply[MW_PAIR_REPLY_MIN];
    mw_pair_output out{reply, sizeof reply, 0, nullptr, 0, 0};
    secure = first.size() > 5 &&
             mw_pair_step(&receiver, first[4], first.data() + 5, first.size() - 5, &out) ==
                 MW_PAIR_STEP_SECURE &&
             out.reply_len > 5;
    if (secure) {
        macpeer::Packet answer;
        answer.type = reply[4];
        answer.payload.assign(reply + 5, reply + out.reply_len);
        secure = sender->step(answer, nullptr, nullptr) == MW_PAIR_STEP_SECURE;
    }
    mw_pair_wipe(&receiver);
    mw_crypto_wipe(&rc, sizeof rc);
    if (!secure) sender.reset();
    return sender;
}

double sender_only_fps(sender_loop::PrebuiltLoop &loop) {
    const macpeer::Identity mac = macpeer::Identity::random("Bench");
    std::unique_ptr<macpeer::Pairing> pairing = paired_sender(mac);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (!pairing || listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (listener >= 0) close(listener);
        return 0;
    }
    std::atomic<uint64_t> received{0};
    std::thread sink([&] {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        std::vector<uint8_t> buf(1 << 20);
        for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;)
            received += uint64_t(n);
        close(fd);
    });
    macpeer::Connection conn;
    bool ok = conn.connect("127.0.0.1", ntohs(a.sin_port));
    std::vector<uint8_t> packet;
    macpeer::Bytes framed, sealed;
    auto send = [&](uint32_t n) {
        loop.packet_into(packet, n, n + 1, uint64_t(wall_ms()), n == 0);
        macpeer::frame_into(MW_PKT_TILES, packet.data(), packet.size(), framed);
        ok = ok && pairing->seal_into(framed.data(), framed.size(), sealed) && conn.send(sealed);
    };
    send(0);
    uint32_t n = 1;
    const auto t0 = std::chrono::steady_clock::now();
    double seconds = 0;
    for (; seconds < kBaselineSeconds && ok; n++) {
        send(n);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    conn.close();
    if (!ok) shutdown(listener, SHUT_RDWR);
    sink.join();
    close(listener);
    return ok && received > 0 ? double(n - 1) / seconds : 0;
}

void no_wake(void *) {}

// The picture window alone: full screen on `display`, showing pictures of the loop (BGRA
// words, as the window bridge hands the tile path's flipped frames to the picture layer) one
// after another as fast as it can. Without the presenter, its snapshot and output, and the
// bridge's read-back, this is less than the receiver's present path costs; it stands beside
// that as window_fps.
// The window's first picture (its texture made, the window switched to the picture, the first
// present) is timed apart into *first_ms: at 5K it takes seconds on this X server, which
// would otherwise be most of the baseline's few seconds.
double window_only_fps(const std::string &display, uint32_t width, uint32_t height, bool every_tile,
                       double *first_ms) {
    const tilestream::Picture base = tilestream::desktop_picture(width, height, 7);
    std::vector<std::shared_ptr<const mw_picture_bgra>> pictures;
    for (uint32_t i = 0; i < 4; i++) {
        tilestream::Picture p;
        sender_loop::draw_frame(p, base, uint64_t(i) * 1000 / kFps, i, every_tile);
        auto bgra = std::make_shared<mw_picture_bgra>();
        bgra->width = width;
        bgra->height = height;
        bgra->pixels.resize(p.words.size() * 4);
        memcpy(bgra->pixels.data(), p.words.data(), bgra->pixels.size());
        pictures.push_back(std::move(bgra));
    }
    setenv("DISPLAY", display.c_str(), 1);
    mw_disp *d = mw_disp_create(1);
    double fps = 0;
    if (d) {
        mw_disp_show(d, 0);
        // Streaming, as in the receiver: the picture takes the whole screen.
        mw_disp_set_streaming(d, 1);
        mw_disp_apply_mode(d);
        mw_picture_layer *layer = mw_picture_layer_create(no_wake, nullptr);
        mw_disp_attach_layer(d, layer, 0);
        mw_picture_layer_set_hidden(layer, false);
        const auto t_first = std::chrono::steady_clock::now();
        mw_picture_layer_set_bgra(layer, pictures[3]);
        mw_disp_draw_layer(d);
        *first_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_first)
                .count();
        uint64_t n = 0;
        const auto t0 = std::chrono::steady_clock::now();
        double seconds = 0;
        for (; seconds < kBaselineSeconds; n++) {
            mw_picture_layer_set_bgra(layer, pictures[n % 4]);
            mw_disp_draw_layer(d);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        fps = double(n) / seconds;
        mw_disp_attach_layer(d, nullptr, 0);
        mw_disp_destroy(d);
        mw_picture_layer_destroy(layer);
    }
    return fps;
}

// Ready frames through the receiver's own present path: the tile presenter on its offscreen
// panel, the window bridge reading each flip back and handing it to the picture layer, and the
// picture window drawing it (texture upload, the renderer's copy, the blit to the X server), on
// the run's X server, with the program's presenter settings and the run's home folder.
//
// The frames come through the presenter's intake, as in the receiver, but cheap to apply: per
// row of tiles, only the leftmost and rightmost tile that the loop's frame changes. The dirty
// bands (a span of columns per band) and with them the snapshot's and the output pass's partial
// copies are those of the loop's frames, while the intake writes two tiles a row.
//
// Two phases. First as fast as the path shows them: changes at the panel's refresh, which runs
// at kPanelHz so that the figure can go beyond 60, but at most kAhead of them for each picture
// the window draws, so that the stages overlap while a slow path does not spend itself on
// frames it then drops. This is present_fps. Then at the sent rate, as the run sends: a path
// slower than that copies frames it never shows, and the copies per shown frame are counted
// there, as the run pays them.
constexpr double kPanelHz = 120;
constexpr uint32_t kFeedFrames = 16;
constexpr uint64_t kAhead = 2;

// Whole frames copied per drawn picture: the snapshot and the output pass (partial, as the
// dirty bands allow), the bridge's copies out of flipped drawables (none for 8-bit frames, which
// it lends to the window), the window's texture upload and the
// renderer's copy of the texture into the window's surface (none for a picture the window puts
// from the lent drawable's shared memory straight to the X server). The blit to the X server is
// not in it.
struct Copies {
    double snapshot = NAN, output = NAN, read_back = NAN, upload = NAN, renderer = NAN;
    double total() const { return snapshot + output + read_back + upload + renderer; }
};

struct PresentPath {
    double fps = 0;        // pictures the window drew a second, in the first phase
    double first_ms = NAN; // the whole first frame from the intake to the window
    Copies fast;           // per picture, in the first phase
    Copies at_rate;        // per picture, changes at the sent rate
    double cpu_ms = NAN;   // processor time of the process per picture, at the sent rate
};

// Processor time (user and system) of this process so far, in milliseconds.
double process_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
            double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

// Processor time of another process so far (its /proc stat), in milliseconds; NAN unknown.
double child_cpu_ms(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return NAN;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields after the name: state is the 3rd of the line; utime and stime the 14th and 15th.
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) * 1e3 / double(sysconf(_SC_CLK_TCK));
}

void put_be(uint8_t *at, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--, v >>= 8)
        at[i] = uint8_t(v);
}

// The feed's packets: the whole first frame, then kFeedFrames changes of the loop (the last
// frame's successor is the first). Sequence and capture time are written when each is sent.
std::vector<std::vector<uint8_t>> present_feed(uint32_t width, uint32_t height, bool every_tile) {
    const tilestream::Picture base = tilestream::desktop_picture(width, height, 7);
    const tilestream::Geometry g{width, height, 64};
    std::vector<tilestream::Picture> frames(kFeedFrames);
    for (uint32_t i = 0; i < kFeedFrames; i++)
        sender_loop::draw_frame(frames[i], base, uint64_t(i) * 1000 / kFps, i, every_tile);
    std::vector<std::vector<uint8_t>> feed;
    feed.push_back(
        tilestream::PacketBuilder(width, height, 64).all_tiles_from(frames[0], 1, 1).build().bytes);
    for (uint32_t i = 0; i < kFeedFrames; i++) {
        const tilestream::Picture &now = frames[(i + 1) % kFeedFrames], &before = frames[i];
        tilestream::PacketBuilder b(width, height, 64);
        for (uint32_t row = 0; row < g.rows(); row++) {
            uint32_t left = 0, right = g.columns();
            while (left < g.columns() &&
                   !sender_loop::tile_changed(now, before, g.tile_rect(left, row)))
                left++;
            while (right > left + 1 &&
                   !sender_loop::tile_changed(now, before, g.tile_rect(right - 1, row)))
                right--;
            if (left == g.columns()) continue;
            b.tile_from(now, left, row, 1, 1);
            if (right - 1 > left) b.tile_from(now, right - 1, row, 1, 1);
        }
        feed.push_back(std::move(b).build().bytes);
    }
    return feed;
}

struct Woken {
    std::mutex lock;
    std::condition_variable cv;
    bool woken = false;
};

void wake_main(void *ctx) {
    auto *w = static_cast<Woken *>(ctx);
    std::lock_guard<std::mutex> hold(w->lock);
    w->woken = true;
    w->cv.notify_one();
}

// What the presenter and the window have done so far: pixels copied to snapshots and by the
// output pass, whole frames the bridge copied out of flipped drawables, pictures the window
// uploaded and presents it made.
struct Copied {
    uint64_t snapshot = 0, output = 0, read_backs = 0, uploads = 0, window_presents = 0;
    uint64_t direct = 0;   // pictures the window drew straight into its surface, not uploaded
    uint64_t shm_puts = 0; // presents put from shared memory to X, without the renderer
};

// `window` holds the window's counts so far.
Copied copied_so_far(mw_tile_window *w, const Copied &window) {
    mw_tile_presenter *p = mw_tile_window_presenter(w);
    Copied c = window;
    {
        std::lock_guard<std::mutex> hold(p->intake->pool.pending_lock);
        c.snapshot = p->snapshots.copied_pixels;
    }
    if (p->output) c.output = mw_output_pass_stats(p->output.get()).output_pixels;
    c.read_backs = mw_tile_window_copies(w);
    return c;
}

Copies copies_between(const Copied &a, const Copied &b, uint32_t width, uint32_t height) {
    Copies c;
    if (b.uploads <= a.uploads) return c;
    const double frames = double(b.uploads - a.uploads), pixels = double(width) * height * frames;
    c.snapshot = double(b.snapshot - a.snapshot) / pixels;
    c.output = double(b.output - a.output) / pixels;
    c.read_back = double(b.read_backs - a.read_backs) / frames;
    // Each drawn picture is one upload into the window's texture, unless drawn straight.
    c.upload = 1 - double(b.direct - a.direct) / frames;
    c.renderer =
        double((b.window_presents - a.window_presents) - (b.shm_puts - a.shm_puts)) / frames;
    return c;
}

PresentPath present_path(const std::string &display, uint32_t width, uint32_t height,
                         bool every_tile, const std::string &home) {
    PresentPath out;
    const std::vector<std::vector<uint8_t>> feed = present_feed(width, height, every_tile);
    setenv("DISPLAY", display.c_str(), 1);
    mw_disp *d = mw_disp_create(1);
    if (!d) return out;
    mw_disp_show(d, 0);
    mw_disp_set_streaming(d, 1);
    mw_disp_apply_mode(d);
    Woken woken;
    mw_picture_layer *layer = mw_picture_layer_create(wake_main, &woken);
    mw_disp_attach_layer(d, layer, 0);
    FILE *log = std::tmpfile();
    mw_tile_presenter_config c;
    c.self_check = mw_gpu_self_check_consult;
    c.home = home.c_str();
    c.log = log;
    mw_tile_window *w = mw_tile_window_create(layer, &c, kPanelHz);
    if (w) {
        mw_tile_presenter *p = mw_tile_window_presenter(w);
        mw_tile_window_update(p, 1);
        mw_tile_intake *intake = mw_tile_presenter_intake(p);
        std::atomic<bool> stop{false}, at_rate{false};
        std::atomic<uint64_t> drawn{0};
        std::thread packets([&] {
            auto period_of = [](double hz) {
                return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(1 / hz));
            };
            std::chrono::steady_clock::time_point next{};
            uint64_t seen_drawn = 0, since_drawn = 0;
            std::vector<uint8_t> packet;
            for (uint64_t n = 0; !stop; n++) {
                packet = feed[n == 0 ? 0 : 1 + (n - 1) % kFeedFrames];
                put_be(packet.data() + 12, n + 1, 4);
                put_be(packet.data() + 16, uint64_t(wall_ms()) * 1000000, 8);
                if (mw_tile_take_packet(intake, packet.data(), packet.size()) != 0) break;
                since_drawn++;
                // The first picture (the window's texture made, the window switched to the
                // picture) takes seconds at 5K: no change is sent until it shows.
                while (n == 0 && !stop && drawn == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const auto now = std::chrono::steady_clock::now();
                const auto period = period_of(at_rate ? kFps : kPanelHz);
                next = next + period < now ? now : next + period;
                std::this_thread::sleep_until(next);
                // At most kAhead changes a drawn picture (bounded: one the presenter drops is
                // never drawn).
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
                while (!at_rate && !stop && drawn == seen_drawn && since_drawn >= kAhead &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (drawn != seen_drawn) seen_drawn = drawn, since_drawn = 0;
            }
        });
        // The window's main thread: each wake of the layer, a draw of its newest picture.
        Copied window; // the window's uploads and presents
        // With first_only, until the first picture is drawn.
        auto draw_for = [&](double seconds, bool first_only = false) {
            const auto end =
                std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < end && !(first_only && drawn > 0)) {
                bool wake = false;
                {
                    std::unique_lock<std::mutex> hold(woken.lock);
                    woken.cv.wait_for(hold, std::chrono::milliseconds(20),
                                      [&] { return woken.woken; });
                    std::swap(wake, woken.woken);
                }
                if (!wake) continue;
                mw_disp_draw_layer(d);
                mw_disp_upload_stats u{};
                mw_disp_take_upload_stats(d, &u);
                window.uploads += uint64_t(u.uploads);
                window.direct += uint64_t(u.direct_draws);
                window.window_presents += uint64_t(u.presents);
                window.shm_puts += uint64_t(u.shm_puts);
                drawn = window.uploads;
            }
        };
        const auto t_first = std::chrono::steady_clock::now();
        draw_for(120, true);
        if (drawn > 0) {
            out.first_ms = std::chrono::duration<double, std::milli>(
                               std::chrono::steady_clock::now() - t_first)
                               .count();
            // A second of changes first, so the snapshots and the flips settle.
            draw_for(1);
            Copied before = copied_so_far(w, window);
            auto t0 = std::chrono::steady_clock::now();
            draw_for(kBaselineSeconds);
            const Copied after = copied_so_far(w, window);
            out.fps = double(after.uploads - before.uploads) /
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            out.fast = copies_between(before, after, width, height);
            at_rate = true;
            draw_for(1);
            before = copied_so_far(w, window);
            const double cpu0 = process_cpu_ms();
            draw_for(kBaselineSeconds);
            const Copied end = copied_so_far(w, window);
            if (end.uploads > before.uploads)
                out.cpu_ms = (process_cpu_ms() - cpu0) / double(end.uploads - before.uploads);
            out.at_rate = copies_between(before, end, width, height);
        }
        stop = true;
        packets.join();
        mw_disp_settle_put(d); // its picture goes back before the bridge waits for them all
        mw_tile_window_destroy(w);
    }
    mw_disp_attach_layer(d, nullptr, 0);
    mw_disp_destroy(d);
    mw_picture_layer_destroy(layer);
    std::fclose(log);
    return out;
}

// Runs `figures` in a child of its own (a window's display connection lives as long as the
// process's SDL) and takes its result back through a pipe; `failed` when the child gives none.
template <typename T, typename F> T in_child(F figures, T failed) {
    int fds[2];
    if (pipe(fds) != 0) return failed;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const T t = figures();
        _exit(write(fds[1], &t, sizeof t) == ssize_t(sizeof t) ? 0 : 1);
    }
    close(fds[1]);
    T t = failed;
    if (child < 0 || read(fds[0], &t, sizeof t) != ssize_t(sizeof t)) t = failed;
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return t;
}

double load_average() {
    double one = 0;
    if (FILE *f = fopen("/proc/loadavg", "r")) {
        if (fscanf(f, "%lf", &one) != 1) one = 0;
        fclose(f);
    }
    return one;
}

void BM_GlassToGlass(benchmark::State &state) {
    const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
    const bool every_tile = state.range(2) != 0;
    const uint32_t frames = loop_frames(width);
    for (auto _ : state) {
        state.counters["load1"] = load_average();
        double apply_fps = 0, sender_fps = 0, sent_mb_s = 0;
        {
            sender_loop::PrebuiltLoop loop({width, height, 64, frames, kFps, every_tile});
            sent_mb_s = double(loop.bytes()) / loop.frames() * kFps / 1e6;
            apply_fps = apply_only_fps(loop);
            sender_fps = sender_only_fps(loop);
        }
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
        struct WindowOnly {
            double fps, first_ms;
        };
        const WindowOnly window = in_child(
            [&] {
                WindowOnly w{0, NAN};
                w.fps = window_only_fps(x.display(), width, height, every_tile, &w.first_ms);
                return w;
            },
            WindowOnly{0, NAN});
        // Before the receiver's trace is asked for: the baseline's presenter is not the run's.
        const PresentPath path = in_child(
            [&] { return present_path(x.display(), width, height, every_tile, home.string()); },
            PresentPath{});
        if (getenv("MW_E2E_TRACE")) {
            // The receiver's per-frame trace (Library/Logs) of where each frame's time went.
            fs::create_directories(home / "Library" / "Logs");
            std::ofstream(home / "Library" / "Logs" / "MarlowaveDisplay.trace.on").put('\n');
        }
        if (const char *mode = getenv("MW_E2E_PRESENT_MODE")) {
            // A present mode to measure in place of the receiver's default.
            const fs::path support = home / "Library" / "Application Support" / "Marlowave Display";
            fs::create_directories(support);
            std::ofstream(support / "present-mode") << mode << '\n';
        }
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
        std::vector<std::string> sender_args = {kSender,
                                                "127.0.0.1",
                                                "--port",
                                                port,
                                                "--size",
                                                std::to_string(width) + "x" +
                                                    std::to_string(height),
                                                "--fps",
                                                std::to_string(kFps),
                                                "--seconds",
                                                std::to_string(kMeasureSeconds + 30),
                                                "--no-tone",
                                                "--prebuild",
                                                std::to_string(frames),
                                                "--show-stats"};
        if (every_tile) sender_args.push_back("--every-tile");
        sender.start(sender_args, {"HOME=" + home.string()}, (home / "sender.err").string());
        std::smatch m;
        // The sender draws and compresses its loop before it connects.
        std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 180000);
        if (!std::regex_search(said, m, std::regex("code is ([0-9]{6})"))) {
            state.SkipWithError("the sender showed no code");
            return;
        }
        receiver.type("y");
        sender.type(m[1].str());
        if (!wait_for_text(home / "receiver.err", "first picture after", 60000)) {
            state.SkipWithError("no first picture");
            return;
        }
        mwtest::XScreenReader screen(x.display());
        if (!screen.open()) {
            state.SkipWithError("cannot open the X display");
            return;
        }
        const int64_t first_picture_ms = wall_ms();
        const int row_y = int(tilestream::stamp_rows(width) / 2);
        size_t polls = 0, unread = 0;
        // One read of the stamp row: the stamp, if a whole one shows, and when it was read.
        auto read_screen = [&](int64_t *seen) -> std::optional<uint64_t> {
            std::optional<mwtest::XCapture> row = screen.capture(0, row_y, int(width / 2), 1);
            *seen = wall_ms();
            if (!row) return std::nullopt;
            return read_stamp_row(*row, width);
        };
        // The receiver's "first picture" is its own flip; the window shows it later (it goes
        // full screen first). The frame rate is counted from the first stamp on the glass, and
        // the wait for it is a figure of its own.
        std::optional<uint64_t> first;
        int64_t seen = 0;
        while (!first && wall_ms() - first_picture_ms < 30000) {
            first = read_screen(&seen);
            if (!first) std::this_thread::sleep_for(std::chrono::microseconds(900));
        }
        const double first_glass_ms = first ? double(seen - first_picture_ms) : NAN;
        // With the trace on, each stamp and when it was first seen, beside the receiver's trace,
        // for a breakdown by stage (scripts/e2e-stages).
        std::ofstream glass_log;
        if (getenv("MW_E2E_TRACE")) glass_log.open(home / "glass.csv");
        uint64_t last = 0;
        size_t distinct = 0;
        // Reads the stamps while `go` holds, adding each stamp first seen to `into`.
        auto watch_glass = [&](std::vector<double> &into, auto go) {
            while (first && go()) {
                std::optional<uint64_t> stamp = read_screen(&seen);
                polls++;
                if (!stamp) unread++;
                if (stamp && *stamp > last) {
                    last = *stamp;
                    distinct++;
                    into.push_back(double(seen - int64_t(*stamp)));
                    if (glass_log) glass_log << *stamp << ',' << seen << '\n';
                }
                std::this_thread::sleep_for(std::chrono::microseconds(900));
            }
        };
        // The way in: the light's rise over the first pictures draws the whole screen on the
        // receiver's main loop, which at 5K reads the socket a few times a second until it
        // ends, so the stream starts seconds behind and catches up. The pictures sent while
        // the light rose are the way in's, caught up on or not: it lasts until the light has
        // risen and a picture sent after that is on the glass. Its figures stand apart
        // (way_in_ms, way_in_g2g_p99_frames); the stream's are measured from its end.
        std::vector<double> way_in;
        const int64_t way_in_start = wall_ms();
        int64_t checked = 0, risen_at = 0;
        watch_glass(way_in, [&] {
            if (!risen_at && wall_ms() - checked >= 100) {
                checked = wall_ms();
                // By day the light rises as the sun, by night as the moon.
                if (wait_for_text(home / "receiver.err", "relight gpu: sunrise", 0) ||
                    wait_for_text(home / "receiver.err", "relight gpu: moonrise", 0))
                    risen_at = wall_ms();
            }
            const bool over = risen_at && last >= uint64_t(risen_at);
            return !over && wall_ms() - way_in_start < kWayInLimitMs;
        });
        const double way_in_ms = double(wall_ms() - way_in_start);
        if (glass_log) glass_log << "way in over\n";
        std::vector<double> g2g;
        distinct = 0;
        polls = unread = 0;
        const int64_t start = wall_ms();
        const double receiver_cpu0 = child_cpu_ms(receiver.pid);
        watch_glass(g2g, [&] { return wall_ms() - start < int64_t(kMeasureSeconds * 1000); });
        const double receiver_cpu = child_cpu_ms(receiver.pid) - receiver_cpu0;
        screen.close(); // the X server stops before this scope ends
        // The receiver's own capture-to-glass figures, from its frame reports to the sender.
        std::vector<double> c2g;
        std::string reports = sender.read_until(std::regex("$^"), 100);
        const std::regex c2g_re("\"captureToGlassMs\":([0-9.]+)");
        for (auto it = std::sregex_iterator(reports.begin(), reports.end(), c2g_re);
             it != std::sregex_iterator(); ++it)
            c2g.push_back(std::stod((*it)[1].str()));
        const double period_ms = 1000.0 / kFps;
        const double fps = double(distinct) / kMeasureSeconds;
        state.counters["fps"] = fps;
        state.counters["apply_fps"] = apply_fps;
        state.counters["present_fps"] = path.fps;
        state.counters["present_first_ms"] = path.first_ms;
        state.counters["window_fps"] = window.fps;
        state.counters["window_first_ms"] = window.first_ms;
        state.counters["sender_fps"] = sender_fps;
        state.counters["copies_per_frame"] = path.at_rate.total();
        state.counters["present_cpu_ms"] = path.cpu_ms;
        state.counters["receiver_cpu_ms"] = distinct ? receiver_cpu / double(distinct) : NAN;
        state.counters["copies_at_capacity"] = path.fast.total();
        // The stage the run cannot go faster than: 0 the sent rate, 1 apply, 2 present,
        // 3 the sender.
        const double bounds[] = {double(kFps), apply_fps, path.fps, sender_fps};
        const char *const names[] = {"the sent rate", "apply", "present", "the sender"};
        const size_t limit =
            size_t(std::min_element(std::begin(bounds), std::end(bounds)) - bounds);
        state.counters["limit"] = double(limit);
        state.counters["ratio"] = fps / std::max(1e-9, bounds[limit]);
        std::printf("%ux%u %s: limit %s (%.1f fps)\n", width, height,
                    every_tile ? "every tile" : "about a tenth", names[limit], bounds[limit]);
        const std::pair<const char *, const Copies *> copies[] = {
            {"at the sent rate", &path.at_rate}, {"as fast as the path shows", &path.fast}};
        for (const auto &[when, k] : copies)
            std::printf("  whole-frame copies per shown frame, %s: %.2f (snapshot %.2f, output "
                        "%.2f, read-back %.2f, upload %.2f, renderer %.2f)\n",
                        when, k->total(), k->snapshot, k->output, k->read_back, k->upload,
                        k->renderer);
        std::fflush(stdout);
        state.counters["c2g_p50_ms"] = percentile(c2g, 0.5);
        state.counters["sent_MB_s"] = sent_mb_s;
        // How often the screen was read, and how many reads held no whole stamp: a reader
        // slower than the frames, or a picture that is not the stream's, would count too few.
        state.counters["polls_s"] = double(polls) / kMeasureSeconds;
        state.counters["unread_s"] = double(unread) / kMeasureSeconds;
        state.counters["first_glass_ms"] = first_glass_ms;
        state.counters["g2g_p50_ms"] = percentile(g2g, 0.5);
        state.counters["g2g_p99_ms"] = percentile(g2g, 0.99);
        state.counters["g2g_p50_frames"] = percentile(g2g, 0.5) / period_ms;
        state.counters["g2g_p99_frames"] = percentile(g2g, 0.99) / period_ms;
        state.counters["way_in_ms"] = way_in_ms;
        state.counters["way_in_g2g_p99_frames"] = percentile(way_in, 0.99) / period_ms;
        sender.stop();
        receiver.stop();
        x.stop();
        std::error_code ec;
        if (!getenv("MW_KEEP_E2E_RUN"))
            fs::remove_all(home, ec);
        else
            std::printf("  kept the run's folder: %s\n", home.c_str());
    }
}

BENCHMARK(BM_GlassToGlass)
    ->ArgNames({"w", "h", "every_tile"})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 0})
    ->Args({5120, 2880, 1})
    ->Args({5120, 2880, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
