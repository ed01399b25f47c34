// The picture and the sound of the test sender reach this machine's screen and sound device
// through the real receiver: both programs over loopback on a private X server whose screen is
// the picture's size, SDL's "disk" sound driver writing what the receiver plays to a file. The
// ready window between sessions, and the way in to the picture and back, are read back too.
//
// The reference is the sender's own drawing (the moving desktop is a function of its time
// stamp), read back from the screen; the stamp is read from the captured screen
// by this test's own reader. Tile pictures reach the screen exactly, so they are compared code
// for code with the reference model's picture; video is compared on luma against what the
// sender's encoder reaches when its pictures are decoded in this process.
#include "platform/clock/clock.h"
#include "platform/input/poster.h"
#include "platform/ui/control.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/resources.h"
#include "receiver/uikit/host/window_layer.h"
#include "receiver/windows/pair_card.h"
#include "tests/receiver/program/xvfb/child_process.h"
#include "tests/receiver/program/xvfb/first_run_done.h"
#include "tests/receiver/program/xvfb/free_port.h"
#include "tests/support/tilestream/picture.h"
#include "tests/support/tilestream/picture_model.h"
#include "tests/support/ui_fonts.h"
#include "tests/support/videostream/videostream.h"
#include "tests/support/xcapture/x_capture.h"
#include "tests/support/xvfb/xvfb_server.h"
#include "tools/test-sender/encode_settings.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using mwtest::Child;
using mwtest::free_port;
using mwtest::kReceiver;
using mwtest::kSender;
using mwtest::slurp;
using mwtest::wait_for_text;

constexpr uint32_t kWidth = 320, kHeight = 240;

// BT.709 video-range luma of 8-bit codes, the way the sender made its pictures.
uint8_t luma_of(double r, double g, double b) {
    const double l = 16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0;
    return uint8_t(std::lround(std::clamp(l, 0.0, 255.0)));
}

// The screen as luma and as its red, green and blue codes.
struct Capture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> luma;
    std::vector<uint8_t> rgb; // three bytes a pixel
};

std::optional<Capture> capture_screen(const std::string &display, uint32_t width = kWidth,
                                      uint32_t height = kHeight) {
    auto shot = mwtest::x_capture(display, 0, 0, int(width), int(height));
    if (!shot) return std::nullopt;
    Capture c;
    c.width = width;
    c.height = height;
    c.luma.resize(shot->words.size());
    c.rgb.resize(shot->words.size() * 3);
    for (size_t at = 0; at < shot->words.size(); at++) {
        const uint32_t word = shot->words[at];
        c.rgb[at * 3] = uint8_t(word >> 16);
        c.rgb[at * 3 + 1] = uint8_t(word >> 8);
        c.rgb[at * 3 + 2] = uint8_t(word);
        c.luma[at] = luma_of(c.rgb[at * 3], c.rgb[at * 3 + 1], c.rgb[at * 3 + 2]);
    }
    return c;
}

// The stamp along the top (or the bottom): 64 cells over the left half, start pattern 1 0 1 0,
// 44 bits of milliseconds, a 16-bit check.
std::optional<uint64_t> read_stamp(const Capture &c, bool bottom = false) {
    const uint32_t rows = std::min(c.height, tilestream::stamp_rows(c.width));
    const uint32_t y = bottom ? c.height - rows + rows / 2 : rows / 2;
    int cells[64];
    for (int i = 0; i < 64; i++) {
        uint32_t x = uint32_t(std::floor((i + 0.5) * c.width / 128.0));
        cells[i] = c.luma[size_t(y) * c.width + x] > 128 ? 1 : 0;
    }
    if (cells[0] != 1 || cells[1] != 0 || cells[2] != 1 || cells[3] != 0) return std::nullopt;
    uint64_t v = 0;
    for (int i = 4; i < 48; i++)
        v = (v << 1) | uint64_t(cells[i]);
    uint32_t check = 0;
    for (int i = 48; i < 64; i++)
        check = (check << 1) | uint32_t(cells[i]);
    uint32_t want =
        0xA5A5u ^ uint32_t(v & 0xffff) ^ uint32_t((v >> 16) & 0xffff) ^ uint32_t((v >> 32) & 0xfff);
    if (check != want) return std::nullopt;
    return v;
}

// Power of one frequency in a block of samples (Goertzel), as the squared amplitude.
double tone_power(const std::vector<float> &s, size_t from, size_t count, double hz) {
    const double w = 2 * M_PI * hz / 48000.0, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; i++) {
        double s0 = s[from + i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    return (re * re + im * im) * 4 / (double(count) * double(count));
}

// Screens read while a stream runs: how many carried a stamp, and the worst luma PSNR of those
// against the sender's picture for that stamp (each stamp's worst too); the stamped screens
// themselves, and those whose top and bottom stamps differ (two pictures mixed) or whose stamp
// is older than an earlier screen's (the picture went back).
struct Shots {
    int stamped = 0;
    double worst_db = 99;
    std::set<uint64_t> stamps;
    std::map<uint64_t, double> db_of;
    std::vector<std::pair<uint64_t, Capture>> kept;
    std::vector<std::string> wrong;
};

Shots watch_screen(const std::string &display) {
    const tilestream::Picture base = tilestream::desktop_picture(kWidth, kHeight, 7);
    Shots out;
    for (int i = 0; i < 20; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        auto shot = capture_screen(display);
        if (!shot) {
            ADD_FAILURE() << "no capture of " << display;
            break;
        }
        auto stamp = read_stamp(*shot);
        if (!stamp) continue;
        if (auto bottom = read_stamp(*shot, true); bottom != stamp)
            out.wrong.push_back("top stamp " + std::to_string(*stamp) + ", bottom stamp " +
                                (bottom ? std::to_string(*bottom) : std::string("none")));
        if (!out.stamps.empty() && *stamp < *out.stamps.rbegin())
            out.wrong.push_back("went back from " + std::to_string(*out.stamps.rbegin()) + " to " +
                                std::to_string(*stamp));
        out.stamped++;
        out.stamps.insert(*stamp);
        tilestream::Picture want;
        tilestream::moving_desktop(want, base, *stamp);
        mwtest::Picture ref = mwtest::from_bgra(want);
        double db = mwtest::psnr(shot->luma.data(), kWidth, ref.y.data(), kWidth, kWidth, kHeight);
        out.worst_db = std::min(out.worst_db, db);
        auto [it, fresh] = out.db_of.emplace(*stamp, db);
        if (!fresh) it->second = std::min(it->second, db);
        out.kept.emplace_back(*stamp, std::move(*shot));
    }
    return out;
}

// The luma PSNR of each picture of the sender's video (or motion) stream when the same pictures
// (its frame log names their stamps and key frames) are encoded here with its settings and
// decoded in this process, by stamp.
std::map<uint64_t, double> in_process_db(const fs::path &frame_log, uint32_t fps, bool motion) {
    const tilestream::Picture base = tilestream::desktop_picture(kWidth, kHeight, 7);
    const mwtest::EncodeOptions o = sender_video::encode_options(motion, fps);
    mwtest::Encoder encoder(kWidth, kHeight, o);
    mwtest::Stream stream;
    std::vector<uint64_t> stamps;
    std::vector<std::vector<uint8_t>> luma;
    std::ifstream in(frame_log);
    uint64_t stamp = 0;
    int key = 0;
    while (in >> stamp >> key) {
        tilestream::Picture p;
        tilestream::moving_desktop(p, base, stamp);
        mwtest::Picture source = mwtest::from_bgra(p);
        encoder.push(source, stream, key != 0);
        stamps.push_back(stamp);
        luma.push_back(std::move(source.y));
    }
    encoder.finish(stream);
    stream.params = encoder.params();
    const std::vector<mwtest::Picture> decoded = mwtest::decode(stream, o.codec);
    std::map<uint64_t, double> out;
    EXPECT_EQ(decoded.size(), stamps.size()) << "pictures decoded of those logged";
    for (size_t i = 0; i < std::min(decoded.size(), stamps.size()); i++)
        out[stamps[i]] =
            mwtest::psnr(decoded[i].y.data(), kWidth, luma[i].data(), kWidth, kWidth, kHeight);
    return out;
}

// The reference model's picture of the sender's frame with a stamp (its whole frame through
// PictureModel) as 8-bit codes, red, green and blue, three bytes a pixel.
std::vector<uint8_t> model_codes(const tilestream::Picture &base, uint64_t stamp,
                                 const tilestream::OutputColour &colour = {}) {
    tilestream::Picture sent;
    tilestream::moving_desktop(sent, base, stamp);
    tilestream::PictureModel model;
    model.apply(tilestream::PacketBuilder(kWidth, kHeight, 64).all_tiles_from(sent, 1).build());
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    for (uint32_t y = 0; y < kHeight; y++)
        for (uint32_t x = 0; x < kWidth; x++) {
            const auto c = model.frame_codes(x, y, 255, colour);
            for (size_t k = 0; k < 3; k++)
                out[(size_t(y) * kWidth + x) * 3 + k] = uint8_t(c[k]);
        }
    return out;
}

// Where a screen differs from the codes it should hold: how many pixels, the largest difference
// of a channel and the first such pixel; empty when it holds them exactly.
std::string difference(const Capture &shot, const std::vector<uint8_t> &want) {
    size_t pixels = 0;
    int largest = 0;
    std::string first;
    for (size_t at = 0; at < size_t(kWidth) * kHeight; at++) {
        int most = 0;
        for (size_t k = 0; k < 3; k++)
            most = std::max(most, std::abs(int(shot.rgb[at * 3 + k]) - int(want[at * 3 + k])));
        if (!most) continue;
        if (!pixels++) {
            auto rgb = [](const std::vector<uint8_t> &v, size_t i) {
                return std::to_string(v[i * 3]) + "," + std::to_string(v[i * 3 + 1]) + "," +
                       std::to_string(v[i * 3 + 2]);
            };
            first = " first at (" + std::to_string(at % kWidth) + "," +
                    std::to_string(at / kWidth) + "): " + rgb(shot.rgb, at) + " for " +
                    rgb(want, at);
        }
        largest = std::max(largest, most);
    }
    if (!pixels) return "";
    return std::to_string(pixels) + " pixels differ, by up to " + std::to_string(largest) + ";" +
           first;
}

// One screen of a tile stream judged: before the first picture it carries no stamp and is not
// judged; after it, its top and bottom stamps must name one frame, no older than the last
// screen's, and its every pixel be that frame's. A screen mixing two frames fails either way.
struct TileShots {
    tilestream::OutputColour colour; // the correction the receiver applies, none by default
    int stamped = 0;
    std::set<uint64_t> stamps;
    std::vector<std::string> faults;

    void judge(const Capture &shot, const tilestream::Picture &base) {
        const auto top = read_stamp(shot), bottom = read_stamp(shot, true);
        if (!top && !stamped) return;
        if (!top || !bottom || *top != *bottom) {
            auto text = [](const std::optional<uint64_t> &v) {
                return v ? std::to_string(*v) : std::string("none");
            };
            faults.push_back("top stamp " + text(top) + ", bottom stamp " + text(bottom));
            return;
        }
        if (!stamps.empty() && *top < *stamps.rbegin())
            faults.push_back("went back from " + std::to_string(*stamps.rbegin()) + " to " +
                             std::to_string(*top));
        stamped++;
        stamps.insert(*top);
        const std::string d = difference(shot, model_codes(base, *top, colour));
        if (!d.empty()) faults.push_back("frame " + std::to_string(*top) + ": " + d);
    }
    // The first few faults, and how many screens had one.
    std::string told() const {
        std::string out = std::to_string(faults.size()) + " of the screens were wrong:";
        for (size_t i = 0; i < std::min<size_t>(faults.size(), 3); i++)
            out += "\n  " + faults[i];
        return out;
    }
};

struct MediaRun {
    mwtest::XvfbServer x;
    fs::path home;
    std::string port;
    std::vector<std::string> env, sender_env;
    Child receiver;

    // The screen: the picture's size unless a test needs room around a window.
    int screen_width = int(kWidth), screen_height = int(kHeight);
    bool trace = false; // the trace file's marker is laid before the receiver starts
    // The sunrise over the first picture and the sunset over the last: off unless a test looks
    // at them, so the others see the picture itself from its first frame.
    bool light = false;
    // Pairing opened at once (its card covers the middle of the screen until a Mac pairs).
    bool open_pairing = true;

    void start(const std::vector<std::string> &receiver_args,
               const std::vector<std::string> &extra_env = {}) {
        if (!x.start(screen_width, screen_height)) return;
        char t[] = "/tmp/mw-media-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        home = t;
        mwtest::mark_first_run_done(home);
        if (trace) {
            fs::create_directories(home / "Library" / "Logs");
            std::ofstream(home / "Library" / "Logs" / "MarlowaveDisplay.trace.on") << "";
        }
        std::ofstream(home / "lsan.supp")
            << "leak:libfontconfig\nleak:libdbus\nleak:libX11\nleak:libSDL2\n"
               "leak:libGLX_mesa\nleak:swrast_dri\nleak:libLLVM\n";
        port = std::to_string(free_port());
        const std::string lsan =
            "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (home / "lsan.supp").string();
        env = {"HOME=" + home.string(),
               "DISPLAY=" + x.display(),
               "MW_RECEIVER_STATS_LOG=off",
               "MW_RECEIVER_LISTEN_ANY=1",
               "MW_RECEIVER_PORT=" + port,
               "SDL_AUDIODRIVER=disk",
               "SDL_DISKAUDIOFILE=" + (home / "played.raw").string(),
               lsan};
        for (const std::string &e : mwtest::gl_driver_kept_env())
            env.push_back(e);
        if (!light) env.push_back("MW_RECEIVER_ARRIVAL=off");
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        sender_env = {"HOME=" + home.string(), lsan};
        std::vector<std::string> args = {kReceiver};
        args.insert(args.end(), receiver_args.begin(), receiver_args.end());
        receiver.start(args, env, (home / "receiver.err").string());
        ASSERT_TRUE(wait_for_text(home / "receiver.err", "[net] listening on port " + port, 60000))
            << slurp(home / "receiver.err");
        if (open_pairing) receiver.type("p");
    }

    // Pairs by XX (both users agree on the code) and leaves the sender streaming.
    void pair(Child &sender) {
        std::smatch m;
        std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 30000);
        ASSERT_TRUE(std::regex_search(said, m, std::regex("code is ([0-9]{6})")))
            << said << slurp(home / "sender.err") << slurp(home / "receiver.err");
        receiver.type("y");
        sender.type(m[1].str());
        said += sender.read_until(std::regex("paired"), 30000);
        ASSERT_NE(said.find("paired (XX)"), std::string::npos) << said;
    }

    // The trace file's lines of one kind ("C,", "M,").
    std::vector<std::string> trace_lines(const std::string &kind) const {
        std::vector<std::string> out;
        std::ifstream in(home / "Library" / "Logs" / "MarlowaveDisplay.trace.csv");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(kind, 0) == 0) out.push_back(line);
        return out;
    }

    std::string finish(int signal = SIGINT) {
        kill(receiver.pid, signal);
        EXPECT_EQ(receiver.wait(60000), 0);
        std::string err = slurp(home / "receiver.err");
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_GE(err.size(), 11u);
        if (err.size() >= 11) {
            EXPECT_EQ(err.substr(err.size() - 11), "[main] bye\n") << err;
        }
        return err;
    }

    ~MediaRun() {
        x.stop();
        std::error_code ec;
        if (!home.empty() && !getenv("MW_KEEP_MEDIA_RUN")) fs::remove_all(home, ec);
    }
};

TEST(ReceiverAndSender, VideoPictureShowsOnTheScreenAndTheTonePlays) {
    MediaRun run;
    run.start({});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fs::exists(kSender)) << kSender;

    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "20",
                  "--seconds", "8", "--video", "--frame-log", (run.home / "frames.log").string()},
                 run.sender_env, (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_text(run.home / "receiver.err", "first video picture", 30000))
        << slurp(run.home / "receiver.err");

    // While the stream runs, every screen that carries a stamp shows that stamp's picture as
    // well as the sender's own stream holds it (decoded here, once the sender is done), less
    // 1 dB for the way to the screen.
    Shots shots = watch_screen(run.x.display());
    EXPECT_GE(shots.stamped, 10) << slurp(run.home / "receiver.err");
    EXPECT_EQ(shots.wrong, std::vector<std::string>{});
    EXPECT_EQ(sender.wait(60000), 0) << slurp(run.home / "sender.err");
    const std::map<uint64_t, double> reference = in_process_db(run.home / "frames.log", 20, false);
    for (const auto &[stamp, db] : shots.db_of) {
        auto it = reference.find(stamp);
        if (it == reference.end()) {
            ADD_FAILURE() << "the screen showed " << stamp << ", which the sender never sent";
            continue;
        }
        EXPECT_GT(it->second, 30.0) << "the in-process picture for " << stamp;
        EXPECT_GE(db, it->second - 1.0)
            << "the screen for " << stamp << " against " << it->second << " dB decoded here";
    }
    std::string err = run.finish();
    EXPECT_NE(err.find("SDL audio device opened"), std::string::npos) << err;

    // The tone: 997 Hz at a quarter of full scale on both channels.
    std::ifstream played(run.home / "played.raw", std::ios::binary);
    float pair[2];
    std::vector<float> left;
    while (played.read(reinterpret_cast<char *>(pair), sizeof pair)) {
        left.push_back(pair[0]);
        EXPECT_FLOAT_EQ(pair[0], pair[1]);
        if (pair[0] != pair[1]) break;
    }
    // The longest run without a silent 10 ms stretch, its middle second measured.
    size_t best_from = 0, best_len = 0, from = 0, quiet = 0;
    for (size_t i = 0; i < left.size(); i++) {
        quiet = std::fabs(left[i]) < 1e-6f ? quiet + 1 : 0;
        if (quiet >= 480) from = i + 1;
        if (i + 1 - from > best_len) {
            best_len = i + 1 - from;
            best_from = from;
        }
    }
    ASSERT_GE(best_len, size_t(48000)) << "played " << left.size() << " frames";
    const size_t n = 48000;
    const size_t at = best_from + (best_len - n) / 2;
    double total = 0;
    for (size_t i = at; i < at + n; i++)
        total += double(left[i]) * left[i];
    const double mean_square = total / double(n);
    const double level_db = 10 * std::log10(mean_square / (0.25 * 0.25 / 2));
    EXPECT_NEAR(level_db, 0.0, 1.0);
    // The receiver keeps its sound buffer level by stretching what it plays a little, so the
    // pitch may move by a few per cent; the tone must still be the one sent.
    double tone = 0;
    for (size_t b = at; b + 480 <= at + n; b += 480)
        tone += tone_power(left, b, 480, 997) / 2 * 480;
    EXPECT_GT(tone / total, 0.9) << "997 Hz holds " << tone / total;
    size_t first_rise = 0, last_rise = 0, rises = 0;
    for (size_t i = at + 1; i < at + n; i++)
        if (left[i - 1] < 0 && left[i] >= 0) {
            if (!rises) first_rise = i;
            last_rise = i;
            rises++;
        }
    ASSERT_GT(rises, 1u);
    const double hz = double(rises - 1) * 48000.0 / double(last_rise - first_rise);
    EXPECT_NEAR(hz, 997.0, 997.0 * 0.03);
}

// The tile picture in each way the frame store can hold it: corrected frame textures (the
// default) or pool planes of the exact picture, coloured by the output pass.
class TileFrameStores : public ::testing::TestWithParam<const char *> {};

// While the picture moves every screen is one whole frame of the sender's, exactly; once it
// stands still the screen comes to the last frame sent and stays on it, exactly.
TEST_P(TileFrameStores, TilePictureShowsOnTheScreenExactly) {
    MediaRun run;
    run.start({}, {std::string("MW_RECEIVER_FRAMESTORE=") + GetParam()});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    Child sender;
    // The picture stands still after 10 s, which leaves the moving screens time to be seen even
    // when a loaded machine is seconds late with the first picture; the sender is stopped once
    // the test has seen it stand still.
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "20",
                  "--seconds", "120", "--still-after", "10", "--no-tone"},
                 run.sender_env, (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_text(run.home / "receiver.err", "tile session started", 30000))
        << slurp(run.home / "receiver.err");
    const tilestream::Picture base = tilestream::desktop_picture(kWidth, kHeight, 7);
    TileShots moving;
    // Two seconds of screens, longer (to four) while the picture is slow to come and move.
    for (int i = 0; i < 40 && (i < 20 || moving.stamped < 10 || moving.stamps.size() < 3); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto shot = capture_screen(run.x.display());
        ASSERT_TRUE(shot) << "no capture of " << run.x.display();
        moving.judge(*shot, base);
    }
    EXPECT_GE(moving.stamped, 10) << slurp(run.home / "receiver.err");
    EXPECT_GE(moving.stamps.size(), 3u) << "the picture hardly moved";
    EXPECT_TRUE(moving.faults.empty()) << "while moving, " << moving.told();

    std::smatch m;
    const std::string said = sender.read_until(std::regex("still at stamp ([0-9]+)"), 30000);
    ASSERT_TRUE(std::regex_search(said, m, std::regex("still at stamp ([0-9]+)")))
        << said << slurp(run.home / "sender.err");
    const uint64_t last = std::stoull(m[1].str());
    // The last frame reaches the screen (within 30 s on the slowest machine), then stays.
    TileShots still;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;) {
        auto shot = capture_screen(run.x.display());
        ASSERT_TRUE(shot) << "no capture of " << run.x.display();
        if (read_stamp(*shot) == last) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int i = 0; i < 3; i++) {
        auto shot = capture_screen(run.x.display());
        ASSERT_TRUE(shot) << "no capture of " << run.x.display();
        still.judge(*shot, base);
        if (i < 2) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(still.stamps, std::set<uint64_t>{last}) << slurp(run.home / "receiver.err");
    EXPECT_TRUE(still.faults.empty()) << "standing still, " << still.told();
    kill(sender.pid, SIGTERM);
    EXPECT_EQ(sender.wait(60000), 128 + SIGTERM) << slurp(run.home / "sender.err");
    const std::string err = run.finish();
    // The pool kinds stand only when the GPU self-check passes in its time budget, which a
    // sanitized build on a loaded machine may miss: then the picture comes through legacy.
    const bool stood = err.find(std::string("[tile] frame-store: ") + GetParam() + " reason=") !=
                       std::string::npos;
    const bool refused =
        err.find("[tile] frame-store: legacy reason=self-check-failed") != std::string::npos;
    EXPECT_TRUE(stood || refused) << err;
}

INSTANTIATE_TEST_SUITE_P(ReceiverAndSender, TileFrameStores, ::testing::Values("legacy", "pool"),
                         [](const auto &info) { return std::string(info.param); });

// Quitting in the middle of a stream, pictures and sound still arriving: either signal ends
// the receiver through its shutdown, with status 0, "[main] bye" last and no sanitizer report.
class QuitWhileStreaming : public ::testing::TestWithParam<int> {};

TEST_P(QuitWhileStreaming, TheReceiverEndsCleanly) {
    MediaRun run;
    run.start({});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "20",
                  "--seconds", "120"},
                 run.sender_env, (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_text(run.home / "receiver.err", "first picture after", 60000))
        << slurp(run.home / "receiver.err");
    run.finish(GetParam());
    kill(sender.pid, SIGTERM);
    sender.wait(60000);
}

INSTANTIATE_TEST_SUITE_P(ReceiverAndSender, QuitWhileStreaming, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto &info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// The warmth gains for a strength, worked out here from the receiver's published table of
// gains over colour temperature: strength 0.5 is 4105 K, between the rows for 4055.6 K (19)
// and 4111.1 K (20). Red is never changed.
tilestream::Rgb warmth_gains_at_half() {
    const double s = 0.5;
    const double kelvin = 1 / ((1 - s) / 6500 + s / 3000);
    const double x = (kelvin - 3000) * 0.018;
    const double f = x - 19;
    EXPECT_GT(f, 0.0);
    EXPECT_LT(f, 1.0);
    const double g19 = 0.715967570324, g20 = 0.723619420399;
    const double b19 = 0.44782340531, b20 = 0.461047566773;
    return {1.0, g19 + f * (g20 - g19), b19 + f * (b20 - b19)};
}

// The Mac asks for warmth (its Night Shift on at 0.5, warmth by the receiver): once the
// receiver has it in force, every screen is the sender's picture for its stamp, warmed in linear
// light by the reference model with gains worked out here, exactly.
TEST(ReceiverAndSender, TheMacsWarmthTintsTheTilePicture) {
    MediaRun run;
    run.start({}, {"MW_RECEIVER_WARMTH=1"});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "20",
                  "--seconds", "120", "--no-tone", "--warmth", "0.5"},
                 run.sender_env, (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(
        wait_for_text(run.home / "receiver.err", "[disp] warmth shader strength 0.5000", 30000))
        << slurp(run.home / "receiver.err");
    const tilestream::Picture base = tilestream::desktop_picture(kWidth, kHeight, 7);
    TileShots warmed;
    warmed.colour.warmth = warmth_gains_at_half();
    // How far the screen's mean channel is from the unwarmed picture's, in codes.
    auto off_plain = [&](const Capture &shot, uint64_t stamp) {
        const std::vector<uint8_t> plain = model_codes(base, stamp);
        double most = 0;
        for (size_t c = 0; c < 3; c++) {
            double sum = 0;
            for (size_t at = c; at < plain.size(); at += 3)
                sum += double(shot.rgb[at]) - plain[at];
            most = std::max(most, std::fabs(sum) / double(plain.size() / 3));
        }
        return most;
    };
    // The warmth starts with the whole frame the receiver asked for: shots before it reached the
    // screen are not judged (for at most three seconds).
    bool warm_seen = false;
    for (int i = 0; i < 20 && !warm_seen; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        auto shot = capture_screen(run.x.display());
        ASSERT_TRUE(shot) << "no capture of " << run.x.display();
        const auto stamp = read_stamp(*shot);
        warm_seen = stamp && off_plain(*shot, *stamp) >= 20.0;
    }
    EXPECT_TRUE(warm_seen) << "the screen never showed the warmed picture";

    double least_off_plain = 1e9;
    for (int i = 0; i < 16; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        auto shot = capture_screen(run.x.display());
        ASSERT_TRUE(shot) << "no capture of " << run.x.display();
        warmed.judge(*shot, base);
        if (const auto stamp = read_stamp(*shot))
            least_off_plain = std::min(least_off_plain, off_plain(*shot, *stamp));
    }
    EXPECT_GE(warmed.stamped, 8) << slurp(run.home / "receiver.err");
    // The warmed frame reaches the screen code for code as the model warms it.
    EXPECT_TRUE(warmed.faults.empty()) << warmed.told();
    // And the warmth is plain to see (blue loses about a third).
    EXPECT_GE(least_off_plain, 20.0) << "the screen is close to the unwarmed picture";
    // The sender streams until it is stopped, so every screen above is of its stream.
    kill(sender.pid, SIGTERM);
    EXPECT_EQ(sender.wait(60000), 128 + SIGTERM) << slurp(run.home / "sender.err");
    run.finish();
}

// Motion video: after the first whole tile frame every picture comes as an HEVC motion frame,
// decoded (here by the software decoder the receiver is asked to use) into the tile
// presenter's frame store, so the moving stamps on the screen can only be motion pictures.
TEST(ReceiverAndSender, MotionPicturesShowOnTheScreenBetweenWholeTileFrames) {
    MediaRun run;
    run.trace = true;
    run.start({}, {"MW_MOTION_VIDEO=1"});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "20",
                  "--seconds", "8", "--no-tone", "--motion", "--frame-log",
                  (run.home / "frames.log").string()},
                 run.sender_env, (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_text(run.home / "receiver.err", "first picture after", 30000))
        << slurp(run.home / "receiver.err");
    Shots shots = watch_screen(run.x.display());
    EXPECT_GE(shots.stamped, 10) << slurp(run.home / "receiver.err");
    // Without motion pictures the screen keeps the first tile frame's one stamp; a loaded
    // machine decoding in software under the sanitizers may show only a few of the rest.
    EXPECT_GE(shots.stamps.size(), 3u) << "the picture moved on only through motion frames\n"
                                       << slurp(run.home / "receiver.err");
    EXPECT_EQ(shots.wrong, std::vector<std::string>{});
    EXPECT_EQ(sender.wait(60000), 0) << slurp(run.home / "sender.err");
    // A motion picture on the screen is as good as the sender's stream makes it (decoded here),
    // less 1 dB; any other screen is a whole tile frame, exactly.
    const std::map<uint64_t, double> reference = in_process_db(run.home / "frames.log", 20, true);
    const tilestream::Picture base = tilestream::desktop_picture(kWidth, kHeight, 7);
    size_t motion_shots = 0;
    for (const auto &[stamp, shot] : shots.kept) {
        if (auto it = reference.find(stamp); it != reference.end()) {
            motion_shots++;
            EXPECT_GE(shots.db_of[stamp], it->second - 1.0)
                << "the screen for " << stamp << " against " << it->second << " dB decoded here";
        } else {
            EXPECT_EQ(difference(shot, model_codes(base, stamp)), "")
                << stamp << " is no motion picture, so it is a whole tile frame";
        }
    }
    EXPECT_GE(motion_shots, 2u) << "screens of motion pictures";
    const std::string err = run.finish();
    EXPECT_NE(err.find("[main] motion video on (software HEVC, MW_MOTION_VIDEO=1)"),
              std::string::npos)
        << err;
    // A refused motion frame would have asked for a whole tile frame, which moves the picture
    // on as well: none was refused.
    EXPECT_EQ(err.find("rejection requested a full refresh"), std::string::npos) << err;
    // Each motion picture the frame store took is a line M of the trace.
    EXPECT_GE(run.trace_lines("M,").size(), 3u) << err;
}

// Where on the sender's cursor path (ms into its 8 s turn) the point (x, y) lies, and how far
// from the path it is.
struct PathPlace {
    int ms = 0;
    double off = 1e9;
};
PathPlace place_on_path(int x, int y) {
    PathPlace best;
    for (int ms = 0; ms < 8000; ms++) {
        int px = 0, py = 0;
        tilestream::cursor_path(kWidth, kHeight, uint64_t(ms), &px, &py);
        const double off = std::hypot(px - x, py - y);
        if (off < best.off) best = {ms, off};
    }
    return best;
}

// The Mac's cursor, sent with every frame, is this machine's own cursor over the picture: X
// shows the sender's image as the cursor, the pointer follows the sender's path forward, and
// the window draws no arrow of its own into the picture. Also while the Mac's button is held
// for half of each turn (with timed samples, eventUs and buttons) and the receiver's drag
// predictor may place the cursor.
struct CursorCase {
    const char *name;
    std::vector<std::string> sender_args, receiver_env;
};
class MacCursor : public ::testing::TestWithParam<CursorCase> {};

TEST_P(MacCursor, TheMacsCursorMovesOverThePicture) {
    MediaRun run;
    run.trace = true;
    run.start({}, GetParam().receiver_env);
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    Child sender;
    std::vector<std::string> args = {kSender,     "127.0.0.1", "--port",    run.port,
                                     "--size",    "320x240",   "--fps",     "20",
                                     "--seconds", "120",       "--no-tone", "--cursor"};
    args.insert(args.end(), GetParam().sender_args.begin(), GetParam().sender_args.end());
    sender.start(args, run.sender_env, (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_text(run.home / "receiver.err", "tile session started", 30000))
        << slurp(run.home / "receiver.err");

    Display *x = XOpenDisplay(run.x.display().c_str());
    ASSERT_NE(x, nullptr);
    int fixes_event = 0, fixes_error = 0;
    ASSERT_TRUE(XFixesQueryExtension(x, &fixes_event, &fixes_error));
    const std::vector<uint8_t> sent = tilestream::cursor_image_payload();
    const tilestream::Picture base = tilestream::desktop_picture(kWidth, kHeight, 7);
    int arrow_seen = 0, off_path = 0;
    TileShots screens;
    std::vector<PathPlace> places;
    std::string why;
    for (int i = 0; i < 24; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // The cursor X shows: the sender's 16 x 16 arrow, its hot spot at the tip (before the
        // image comes and after the session X may show its own).
        if (XFixesCursorImage *img = XFixesGetCursorImage(x)) {
            if (img->width == 16 && img->height == 16) {
                bool same = img->xhot == 0 && img->yhot == 0;
                for (int at = 0; at < 256 && same; at++) {
                    const uint8_t *p = &sent[10 + size_t(at) * 4];
                    const uint32_t got = uint32_t(img->pixels[at]);
                    const uint32_t want = p[3] == 0
                                              ? 0u
                                              : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) |
                                                    (uint32_t(p[1]) << 8) | p[0];
                    same = p[3] == 0 ? (got >> 24) == 0 : got == want;
                }
                if (same) arrow_seen++;
            }
            XFree(img);
        }
        // The pointer, over the picture that fills the screen (Mac size = window size here).
        Window root_back = 0, child = 0;
        int rx = -1, ry = -1, wx = 0, wy = 0;
        unsigned mask = 0;
        if (XQueryPointer(x, DefaultRootWindow(x), &root_back, &child, &rx, &ry, &wx, &wy, &mask)) {
            // Until the first picture places it, the pointer is where X left it.
            const PathPlace place = place_on_path(rx, ry);
            if (place.off > 2.5 && places.empty()) {
            } else if (place.off > 2.5) {
                off_path++;
                why += " (" + std::to_string(rx) + "," + std::to_string(ry) + ")";
            } else {
                places.push_back(place);
            }
        }
        // The screen holds the sender's picture and nothing drawn over it.
        auto shot = capture_screen(run.x.display());
        ASSERT_TRUE(shot) << "no capture of " << run.x.display();
        screens.judge(*shot, base);
    }
    XCloseDisplay(x);

    EXPECT_GE(arrow_seen, 8) << "the sender's arrow, pixel for pixel, is the cursor"
                             << slurp(run.home / "receiver.err");
    EXPECT_EQ(off_path, 0) << "pointer off the sender's path at" << why;
    ASSERT_GE(places.size(), 8u) << "pointer off the sender's path at" << why;
    // The pointer only goes forward along the path (a step back of a pixel's worth is rounding;
    // one turn takes 8 s, far more than between two samples), and it goes somewhere.
    int travelled = 0;
    for (size_t k = 1; k < places.size(); k++) {
        int step = places[k].ms - places[k - 1].ms;
        if (step <= -4000) step += 8000;
        if (step > 4000) step -= 8000;
        EXPECT_GE(step, -150) << "the pointer went back along the path at sample " << k;
        travelled += step;
    }
    EXPECT_GE(travelled, 1000) << "the pointer hardly moved";
    // Every screen is the plain picture, exactly, which it could not be with an arrow drawn
    // into it (X's own cursor is not part of what XGetImage reads).
    EXPECT_GE(screens.stamped, 8) << slurp(run.home / "receiver.err");
    EXPECT_TRUE(screens.faults.empty()) << screens.told();
    // The sender streams until it is stopped, so every screen above is of its stream.
    kill(sender.pid, SIGTERM);
    EXPECT_EQ(sender.wait(60000), 128 + SIGTERM) << slurp(run.home / "sender.err");
    run.finish();
    // The cursor states came over TCP: their trace lines carry the lane letter 't'.
    const std::vector<std::string> lines = run.trace_lines("C,");
    EXPECT_GE(lines.size(), 10u);
    for (const std::string &line : lines)
        EXPECT_NE(line.find(",t,"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    ReceiverAndSender, MacCursor,
    ::testing::Values(CursorCase{"Moving", {}, {}},
                      CursorCase{"Dragging", {"--drag"}, {"MW_RECEIVER_DRAG_SYNC=1"}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// The largest mapped top-level window on the display (its width and height), 0x0 with none.
std::pair<int, int> largest_window(const std::string &display) {
    Display *x = XOpenDisplay(display.c_str());
    if (!x) return {0, 0};
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::pair<int, int> out{0, 0};
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; i++) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable) continue;
            if (a.width * a.height > out.first * out.second) out = {a.width, a.height};
        }
        XFree(children);
    }
    XCloseDisplay(x);
    return out;
}

} // namespace

// "--windowed" keeps its window while tiles stream: the full-screen retry (first due 1.5 s
// into the stream, then every 2 s) is for a display that runs full screen, and a window the
// user asked for is not a window that fell out of full screen. (Without a window manager the
// retry cannot move this window, so its log line and the window's size are both checked.)
// A picture that rests between the Mac's frames is kept warm: the receiver presents it again
// between them (keep-warm is on unless switched off), which its statistics count as "kw".
TEST(ReceiverAndSender, ARestingPictureIsKeptWarm) {
    MediaRun run;
    run.start({});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "1",
                  "--seconds", "6", "--no-tone"},
                 run.sender_env, (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;
    EXPECT_EQ(sender.wait(60000), 0) << slurp(run.home / "sender.err");
    const std::string err = run.finish();
    unsigned kept_warm = 0;
    for (size_t at = err.find(" kw="); at != std::string::npos; at = err.find(" kw=", at + 1))
        kept_warm += static_cast<unsigned>(strtoul(err.c_str() + at + 4, nullptr, 10));
    EXPECT_GT(kept_warm, 0u) << err;
}

TEST(ReceiverAndSender, AWindowedReceiverStaysAWindowWhileTilesStream) {
    MediaRun run;
    run.screen_width = 800;
    run.screen_height = 600;
    run.start({"--windowed"});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "10",
                  "--seconds", "8", "--no-tone"},
                 run.sender_env, (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_text(run.home / "receiver.err", "first picture after", 30000))
        << slurp(run.home / "receiver.err");
    // Past the first retry and the second (1.5 s and 3.5 s into the stream).
    int polls = 0;
    for (; polls < 20; polls++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        auto [w, h] = largest_window(run.x.display());
        ASSERT_GT(w, 0) << "the receiver's window is mapped";
        ASSERT_FALSE(w >= run.screen_width && h >= run.screen_height)
            << "the window went full screen after " << (polls + 1) * 250 << " ms\n"
            << slurp(run.home / "receiver.err");
    }
    EXPECT_EQ(sender.wait(60000), 0) << slurp(run.home / "sender.err");
    const std::string err = run.finish();
    EXPECT_EQ(err.find("re-entering"), std::string::npos) << err;
    // Nor is the window a reason to stop forwarding this machine's mouse to the Mac.
    EXPECT_EQ(err.find("window not full screen: the iMac's own mouse works it"), std::string::npos)
        << err;
}

namespace {

// The values of one field ("aq=") across the tile statistics lines.
std::vector<double> stats_field(const std::string &err, const std::string &field) {
    std::vector<double> out;
    for (size_t at = err.find("[stats]"); at != std::string::npos;
         at = err.find("[stats]", at + 1)) {
        const size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end == std::string::npos ? end : end - at);
        if (line.find("mode=tiles") == std::string::npos) continue;
        const size_t f = line.find(" " + field);
        if (f != std::string::npos)
            out.push_back(strtod(line.c_str() + f + 1 + field.size(), nullptr));
    }
    return out;
}

} // namespace

// While the tone plays through a tile session, the statistics line tells how much sound the
// device still had buffered at each callback ("aq", in ms), which the steering keeps near its
// target (40 ms unless set otherwise); the four sound counters follow it.
TEST(ReceiverAndSender, TheStatisticsLineCarriesTheSoundFigures) {
    MediaRun run;
    run.start({});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "10",
                  "--seconds", "6"},
                 run.sender_env, (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;
    EXPECT_EQ(sender.wait(60000), 0) << slurp(run.home / "sender.err");
    const std::string err = run.finish();
    const std::vector<double> aq = stats_field(err, "aq=");
    ASSERT_FALSE(aq.empty()) << err;
    const double most = *std::max_element(aq.begin(), aq.end());
    EXPECT_GT(most, 5.0) << err;
    EXPECT_LT(most, 200.0) << err;
    EXPECT_FALSE(stats_field(err, "aw=").empty()) << err;
}

namespace {

// The first text in the file that the pattern finds, waiting for it at most bound_ms; empty
// when it never came.
std::string wait_for_match(const fs::path &file, const std::regex &re, int bound_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    for (;;) {
        std::smatch m;
        const std::string text = slurp(file);
        if (std::regex_search(text, m, re)) return m[0].str();
        if (std::chrono::steady_clock::now() >= until) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

const uint8_t *pixel_at(const Capture &c, uint32_t x, uint32_t y) {
    return &c.rgb[(size_t(y) * c.width + x) * 3];
}

// A row of one colour across the screen (within a few codes): the sky or a cover, never the
// picture's top row, whose stamp runs black and white.
bool row_is_one_colour(const Capture &c, uint32_t y) {
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (uint32_t x = 0; x < c.width; x++)
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min<int>(lo[k], pixel_at(c, x, y)[k]);
            hi[k] = std::max<int>(hi[k], pixel_at(c, x, y)[k]);
        }
    return hi[0] - lo[0] <= 8 && hi[1] - lo[1] <= 8 && hi[2] - lo[2] <= 8;
}

bool near_colour(const uint8_t *p, uint32_t rgb, int codes) {
    const int want[3] = {int(rgb >> 16) & 255, int(rgb >> 8) & 255, int(rgb) & 255};
    for (int k = 0; k < 3; k++)
        if (std::abs(int(p[k]) - want[k]) > codes) return false;
    return true;
}

int brightness_of(const uint8_t *p) {
    return std::min({int(p[0]), int(p[1]), int(p[2])});
}

} // namespace

// The light over the screen, read back from it: the sunrise opens onto the first picture (the
// sky over its top first, the picture alone once it is over), the brightness panel shows over
// the picture after the Mac's brightness keys (half the segments lit), and the sunset closes
// over the last picture into the plain cover's colour.
TEST(ReceiverAndSender, SunriseOverTheFirstPictureHudAndSunsetOverTheLast) {
    MediaRun run;
    run.light = true;
    run.start({});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    const fs::path err = run.home / "receiver.err";
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "10",
                  "--seconds", "16", "--no-tone", "--brightness", "0.5"},
                 run.sender_env, (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;

    // The sunrise (a moonrise by night) opens the way in, in the cover's window over the whole
    // screen, and runs on over the first picture: the sky over the top.
    const std::string rise = wait_for_match(
        err,
        std::regex(R"(\[tile\] way in: (sun|moon)rise in its own window over the whole screen)"),
        60000);
    ASSERT_FALSE(rise.empty()) << slurp(err);
    // The line comes as the rise starts; its first frame may reach the screen a pass later.
    auto shot = capture_screen(run.x.display());
    ASSERT_TRUE(shot);
    bool sky = row_is_one_colour(*shot, 1);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
         !sky && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shot = capture_screen(run.x.display());
        ASSERT_TRUE(shot);
        sky = row_is_one_colour(*shot, 1);
    }
    EXPECT_TRUE(sky) << "no sky over the picture's top at first";

    // Once it is over, the picture alone, exactly.
    const tilestream::Picture base = tilestream::desktop_picture(kWidth, kHeight, 7);
    TileShots alone;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         alone.stamped < 3 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shot = capture_screen(run.x.display());
        ASSERT_TRUE(shot);
        TileShots one;
        one.judge(*shot, base);
        // Screens while the opening still widens are not the picture alone yet.
        if (one.stamped == 1 && one.faults.empty()) alone.judge(*shot, base);
    }
    EXPECT_EQ(alone.stamped, 3) << "the picture never showed alone after the sunrise\n"
                                << slurp(err);
    EXPECT_TRUE(alone.faults.empty()) << alone.told();

    // The brightness panel: 200 points square, centred, 144 above the bottom edge, so on this
    // 240-row screen its row of sixteen segments stands at rows 42 to 48, the first segment's
    // centre at x 90, each 9.28 further on; level 0.5 lights the first eight.
    const std::string said = sender.read_until(std::regex("brightness sent"), 60000);
    ASSERT_NE(said.find("brightness sent"), std::string::npos) << slurp(run.home / "sender.err");
    auto segment = [](const Capture &c, int i) {
        return pixel_at(c, uint32_t(std::lround(90.4 + 9.28 * i)), 45);
    };
    bool hud = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !hud && std::chrono::steady_clock::now() < until;) {
        shot = capture_screen(run.x.display());
        ASSERT_TRUE(shot);
        hud = brightness_of(segment(*shot, 0)) > 200 && brightness_of(segment(*shot, 7)) > 200 &&
              brightness_of(segment(*shot, 8)) < 120 && brightness_of(segment(*shot, 15)) < 120 &&
              brightness_of(pixel_at(*shot, 160, 70)) < 60; // the panel's dark face
        if (!hud) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(hud) << "no brightness panel with eight segments lit\n" << slurp(err);

    // The Mac leaves: the sunset closes over the last picture into the plain cover's colour.
    const std::string set = wait_for_match(
        err, std::regex(R"(\[tile\] relight: (sun|moon)set over the last picture)"), 60000);
    ASSERT_FALSE(set.empty()) << slurp(err);
    const uint32_t dark = set.find("moonset") != std::string::npos ? 0x0E0B08u : 0x14100Cu;
    bool closed = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !closed && std::chrono::steady_clock::now() < until;) {
        shot = capture_screen(run.x.display());
        ASSERT_TRUE(shot);
        closed = row_is_one_colour(*shot, 1) && near_colour(pixel_at(*shot, 2, 2), dark, 3) &&
                 near_colour(pixel_at(*shot, 160, 120), dark, 3);
        if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closed) << "the sunset never closed over the last picture\n" << slurp(err);
    EXPECT_EQ(sender.wait(60000), 0) << slurp(run.home / "sender.err");
    run.finish();
}

// A region of the screen (y down) with more than one colour in it: a picture, not a backdrop.
static bool region_has_picture(const Capture &c, uint32_t x0, uint32_t y0, uint32_t x1,
                               uint32_t y1) {
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (uint32_t y = y0; y < y1; y++)
        for (uint32_t x = x0; x < x1; x++)
            for (int k = 0; k < 3; k++) {
                lo[k] = std::min<int>(lo[k], pixel_at(c, x, y)[k]);
                hi[k] = std::max<int>(hi[k], pixel_at(c, x, y)[k]);
            }
    return hi[0] - lo[0] > 24 || hi[1] - lo[1] > 24 || hi[2] - lo[2] > 24;
}

// The Mac asks the full-screen picture to step aside: the Mac hears op 3, the picture becomes a
// card in the top-right corner (the middle of the screen is empty, the card's corner carries the
// picture), and once the Mac's reason is over the picture fills the screen again (its stamp is
// read at the top) and the Mac hears op 4.
TEST(ReceiverAndSender, TheMacStepsThePictureAsideAndBack) {
    MediaRun run;
    run.start({});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "20",
                  "--seconds", "60", "--no-tone", "--step-aside", "4"},
                 run.sender_env, (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;
    std::string said = sender.read_until(std::regex("step aside op [34]"), 30000);
    ASSERT_NE(said.find("step aside op 3"), std::string::npos)
        << said << slurp(run.home / "receiver.err");
    // The card: 0.24 of the screen, 14 points in from the top and right edges; its lower part,
    // below the ribbon (which spans the top of so small a screen).
    const uint32_t x0 = kWidth - 14 - uint32_t(kWidth * 0.24) + 6, x1 = kWidth - 20;
    const uint32_t y0 = 54, y1 = 14 + uint32_t(kHeight * 0.24) - 3;
    bool card = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
         !card && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto shot = capture_screen(run.x.display());
        ASSERT_TRUE(shot) << "no capture of " << run.x.display();
        // The picture in the corner card, nothing of it in the middle of the screen.
        card = region_has_picture(*shot, x0, y0, x1, y1) &&
               !region_has_picture(*shot, 40, 100, 200, 200);
    }
    EXPECT_TRUE(card) << "no card in the corner; " << slurp(run.home / "receiver.err");
    said += sender.read_until(std::regex("step aside op 4"), 30000);
    EXPECT_NE(said.find("step aside op 4"), std::string::npos) << said;
    bool back = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !back && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto shot = capture_screen(run.x.display());
        ASSERT_TRUE(shot) << "no capture of " << run.x.display();
        back = read_stamp(*shot).has_value();
    }
    EXPECT_TRUE(back) << "the picture did not come back; " << slurp(run.home / "receiver.err");
    kill(sender.pid, SIGTERM);
    sender.wait(60000);
    const std::string err = run.finish();
    EXPECT_NE(err.find("step aside: the picture is a card while macOS asks on this iMac"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("step aside: the picture is back"), std::string::npos) << err;
}

// Show on iMac with the settings command a fake of the test's own: a windowed picture opens
// the pane at once and the Mac hears "opened"; a command that fails is "failed" for "open".
TEST(ReceiverAndSender, TheMacAsksForTheSettingsOfThisMachine) {
    for (const bool opens : {true, false}) {
        MediaRun run;
        char t[] = "/tmp/mw-commands-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        const fs::path commands = t;
        const fs::path fake = commands / "gnome-control-center";
        std::ofstream(fake) << "#!/bin/sh\necho \"$1\" > \"" << (commands / "panel").string()
                            << "\"\n"
                            << (opens ? "sleep 2\n" : "exit 1\n");
        fs::permissions(fake, fs::perms::owner_all);
        run.start({"--windowed"}, {"MW_WORKSPACE_COMMAND_FOLDER=" + commands.string()});
        if (!run.x.started()) GTEST_SKIP() << run.x.error();
        if (HasFatalFailure()) return;
        Child sender;
        sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "20",
                      "--seconds", "60", "--no-tone", "--show-on-imac", "camera"},
                     run.sender_env, (run.home / "sender.err").string());
        run.pair(sender);
        if (HasFatalFailure()) return;
        const std::string said = sender.read_until(std::regex("show on iMac \\{.*\\}"), 30000);
        const std::string want =
            opens ? "show on iMac "
                    "{\"v\":1,\"seq\":1,\"show\":\"camera\",\"result\":\"opened\",\"reason\":\"\"}"
                  : "show on iMac "
                    "{\"v\":1,\"seq\":1,\"show\":\"camera\",\"result\":\"failed\",\"reason\":"
                    "\"open\"}";
        EXPECT_NE(said.find(want), std::string::npos) << said << slurp(run.home / "receiver.err");
        std::string panel;
        std::getline(std::ifstream(commands / "panel"), panel);
        EXPECT_EQ(panel, "camera");
        kill(sender.pid, SIGTERM);
        sender.wait(60000);
        run.finish();
        std::this_thread::sleep_for(std::chrono::milliseconds(opens ? 2000 : 0));
        std::error_code ec;
        fs::remove_all(commands, ec);
    }
}

namespace {

// The pairing card as this process draws it offscreen, on a screen of the receiver's size: the
// same views, fonts and resources, settled after its arrival.
class OffscreenCard {
  public:
    OffscreenCard(int width, int height, const char *mac_name, const char *code) {
        mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
        mwtest::useAppFonts();
        clock_ = mw_vclock_create(1000 * MW_NS_PER_SEC);
        source_ = mw_vclock_source(clock_);
        host_ = mw_uikit_host_create_offscreen(&source_);
        auto *server = static_cast<mw::ui::OffscreenWindowServer *>(mw_uikit_host_server(host_));
        const mw::ui::Rect screen = mw::ui::Rect::make(0, 0, width, height);
        server->setScreens({{screen, screen, 1, "s"}});
        mw_pair_card_reset_all();
        mw_pair_card_set_clock(&source_);
        mw_uikit_host_app(host_)->activate();
        mw_pair_card_use_app(mw_uikit_host_app(host_));
        mw_pair_card_show_code(mac_name, code);
        for (int i = 0; i < 4; i++) { // its arrival is over
            mw_vclock_advance(clock_, MW_NS_PER_SEC / 2);
            mw_uikit_host_pump(host_);
        }
        panel()->updateBacking();
    }
    ~OffscreenCard() {
        mw_pair_card_reset_all();
        mw_uikit_host_destroy(host_);
        mw_vclock_destroy(clock_);
        mw::ui::setAppResourcesFolder(std::nullopt);
    }
    OffscreenCard(const OffscreenCard &) = delete;
    OffscreenCard &operator=(const OffscreenCard &) = delete;

    mw::ui::Window *panel() const { return mw_pair_card_panel(); }
    // The Confirm button's middle on a screen of this height (y down).
    std::pair<int, int> confirm(int screen_height) const {
        mw::ui::View *content = panel()->contentView()->subviews().front().get();
        for (auto &v : content->subviews())
            if (auto *b = dynamic_cast<mw::ui::Button *>(v.get()); b && b->title() == "Confirm") {
                const mw::ui::Rect r = *v->convertRectTo(v->bounds(), nullptr);
                return {int(panel()->frame().minX() + r.midX()),
                        screen_height - int(panel()->frame().minY() + r.midY())};
            }
        ADD_FAILURE() << "no Confirm on the card";
        return {0, 0};
    }
    // Where the screen differs from the card's opaque pixels (a grid over its panel, each channel
    // within 2): empty when it shows them. `checked` counts the pixels compared.
    std::string difference(const std::string &display, int screen_height, int *checked) const {
        const mw::ui::Surface *b = panel()->backing();
        const mw::ui::Rect f = panel()->frame();
        const int x0 = int(f.minX()), y0 = screen_height - int(f.maxY());
        auto shot = mwtest::x_capture(display, x0, y0, int(f.width()), int(f.height()));
        if (!shot) return "no capture of " + display;
        *checked = 0;
        for (int y = 2; y < int(f.height()); y += 5)
            for (int x = 2; x < int(f.width()); x += 5) {
                const mw::ui::Pixel p = b->pixel(x, y);
                if (p.a != 255) continue;
                const uint32_t got = shot->at(x, y);
                const int want[3] = {p.r, p.g, p.b};
                for (int k = 0; k < 3; k++)
                    if (std::abs(int((got >> (16 - 8 * k)) & 0xFF) - want[k]) > 2) {
                        char why[160];
                        snprintf(why, sizeof why,
                                 "at (%d,%d) of the card: screen %06X, card %02X%02X%02X", x, y,
                                 got & 0xFFFFFFu, p.r, p.g, p.b);
                        return why;
                    }
                ++*checked;
            }
        return "";
    }

  private:
    mw_vclock *clock_ = nullptr;
    mw_clock source_{};
    mw_uikit_host *host_ = nullptr;
};

} // namespace

// The receiver full screen draws the pairing card above its picture: the screen shows the code
// the sender prints exactly as this process draws the same card offscreen, and a person's click
// on Confirm (a pointer of another program, as xdotool's) confirms it; with the sender's code
// typed the two pair.
TEST(ReceiverAndSender, APersonsClickOnTheDrawnCardConfirmsTheCode) {
    MediaRun run;
    run.screen_width = 800;
    run.screen_height = 600;
    run.start({});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "20",
                  "--seconds", "5", "--no-tone"},
                 run.sender_env, (run.home / "sender.err").string());
    std::smatch m;
    std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 30000);
    ASSERT_TRUE(std::regex_search(said, m, std::regex("code is ([0-9]{6})")))
        << said << slurp(run.home / "receiver.err");
    const std::string code = m[1].str();
    ASSERT_TRUE(wait_for_text(run.home / "receiver.err", "waiting for both confirmations", 30000))
        << slurp(run.home / "receiver.err");
    OffscreenCard card(run.screen_width, run.screen_height, "Test Sender", code.c_str());
    ASSERT_NE(card.panel(), nullptr);
    std::string differs = "not looked at";
    int checked = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !differs.empty() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        differs = card.difference(run.x.display(), run.screen_height, &checked);
    }
    EXPECT_EQ(differs, "") << slurp(run.home / "receiver.err");
    EXPECT_GT(checked, 1000);
    char why[128] = "";
    mw_x_poster *person = mw_x_poster_open(run.x.display().c_str(), nullptr, why, sizeof why);
    ASSERT_NE(person, nullptr) << why;
    mw_poster pointer = mw_x_poster_as_poster(person);
    const auto [cx, cy] = card.confirm(run.screen_height);
    EXPECT_EQ(pointer.ops->place(pointer.ctx, cx, cy), 0);
    EXPECT_EQ(pointer.ops->button(pointer.ctx, 1, true), 0);
    EXPECT_EQ(pointer.ops->button(pointer.ctx, 1, false), 0);
    mw_x_poster_close(person);
    EXPECT_TRUE(wait_for_text(run.home / "receiver.err",
                              "[net] pairing: the iMac's user confirmed the code", 30000))
        << slurp(run.home / "receiver.err");
    sender.type(code);
    said += sender.read_until(std::regex("paired"), 30000);
    EXPECT_NE(said.find("paired (XX)"), std::string::npos) << said;
    EXPECT_EQ(sender.wait(60000), 0) << slurp(run.home / "sender.err");
    const std::string err = run.finish();
    EXPECT_NE(err.find("[net] pairing: paired with \"Test Sender\""), std::string::npos) << err;
}

namespace {

// The ready window's colours: its background and the card's panel.
struct ReadyLook {
    const char *appearance;
    uint32_t window, panel;
};

// The 400 x 279 ready window centred on an 800 x 600 screen: its own colour just inside each
// corner, the card's panel on both sides of its rows, and the screen's own colour just outside.
bool ready_window_centred(const Capture &c, const ReadyLook &look, std::string *why) {
    const uint8_t *outside = pixel_at(c, 0, 0);
    const struct {
        uint32_t x, y;
        int want; // 0 outside, 1 the window, 2 the panel
    } probes[] = {
        {199, 299, 0}, {600, 299, 0}, {399, 159, 0}, {399, 439, 0}, {201, 161, 1}, {598, 161, 1},
        {201, 437, 1}, {598, 437, 1}, {230, 347, 2}, {570, 347, 2}, {230, 407, 2}, {570, 407, 2},
    };
    for (const auto &p : probes) {
        const uint8_t *at = pixel_at(c, p.x, p.y);
        const bool ok = p.want == 0 ? std::equal(at, at + 3, outside)
                                    : near_colour(at, p.want == 1 ? look.window : look.panel, 2);
        if (!ok) {
            char text[128];
            snprintf(text, sizeof text, "(%u,%u) is %02X%02X%02X", p.x, p.y, at[0], at[1], at[2]);
            *why = text;
            return false;
        }
    }
    return true;
}

// What a screen of the way in and back shows.
enum class Seen { other, cover, picture, ready };

// The cover and the dark fill are one colour over the whole screen, the day's or the night's;
// the ready window (larger than this screen) shows its light background in the top corners.
Seen seen_on(const Capture &c) {
    if (read_stamp(c)) return Seen::picture;
    const bool ready = near_colour(pixel_at(c, 2, 2), 0xF4F2EF, 2) &&
                       near_colour(pixel_at(c, kWidth - 3, 2), 0xF4F2EF, 2);
    if (ready) return Seen::ready;
    for (const uint32_t dark : {0x14100Cu, 0x0E0B08u}) {
        bool all = true;
        for (uint32_t y = 0; all && y < c.height; y += 7)
            for (uint32_t x = 0; all && x < c.width; x += 7)
                all = near_colour(pixel_at(c, x, y), dark, 2);
        if (all) return Seen::cover;
    }
    return Seen::other;
}

// The order in which the screens showed each kind, one letter a change ("c" cover or dark
// fill, "p" picture, "r" ready window; other screens are left out).
struct SeenOrder {
    std::string letters;
    void add(Seen s) {
        const char letter = s == Seen::cover     ? 'c'
                            : s == Seen::picture ? 'p'
                            : s == Seen::ready   ? 'r'
                                                 : 0;
        if (letter && (letters.empty() || letters.back() != letter)) letters += letter;
    }
};

// Reads screens until their order holds `want` or `seconds` pass; the time the last one was
// taken (after what it shows came).
std::chrono::steady_clock::time_point watch_until(const std::string &display, SeenOrder &order,
                                                  const std::string &want, int seconds) {
    auto taken = std::chrono::steady_clock::now();
    for (const auto until = taken + std::chrono::seconds(seconds);
         taken < until && order.letters.find(want) == std::string::npos;) {
        auto shot = capture_screen(display);
        taken = std::chrono::steady_clock::now();
        if (!shot) {
            ADD_FAILURE() << "no capture of " << display;
            break;
        }
        order.add(seen_on(*shot));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return taken;
}

// Where each of the lines is found in the text, in their order; npos for one that is missing or
// stands before the line given before it.
std::vector<size_t> lines_in_order(const std::string &text, const std::vector<std::string> &lines) {
    std::vector<size_t> at;
    size_t from = 0;
    for (const std::string &line : lines) {
        const size_t i = text.find(line, from);
        at.push_back(i);
        if (i != std::string::npos) from = i + line.size();
    }
    return at;
}

class ReadyWindowLooks : public ::testing::TestWithParam<ReadyLook> {};

} // namespace

// Between sessions the picture window is the ready window: 400 x 279, centred on the screen, in
// the appearance's colours.
TEST_P(ReadyWindowLooks, TheReadyWindowShowsBetweenSessions) {
    MediaRun run;
    run.screen_width = 800;
    run.screen_height = 600;
    run.open_pairing = false;
    run.start({}, {std::string("MW_RECEIVER_APPEARANCE=") + GetParam().appearance});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    bool shown = false;
    std::string why;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !shown && std::chrono::steady_clock::now() < until;) {
        auto shot = capture_screen(run.x.display(), 800, 600);
        ASSERT_TRUE(shot) << "no capture of " << run.x.display();
        shown = ready_window_centred(*shot, GetParam(), &why);
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(shown) << "no ready window: " << why << "\n" << slurp(run.home / "receiver.err");
    const std::string err = run.finish();
    EXPECT_NE(err.find("[disp] idle screen 1: 1 of 1 crops"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(ReceiverAndSender, ReadyWindowLooks,
                         ::testing::Values(ReadyLook{"light", 0xF4F2EF, 0xFFFFFF},
                                           ReadyLook{"dark", 0x1E1D1B, 0x2A2826}),
                         [](const auto &info) { return std::string(info.param.appearance); });

// A Mac connects: the cover goes over the whole screen before its picture shows, the window
// moves to full screen under it and the picture comes; once the Mac leaves, the dark fill
// holds and the ready window comes back after it (0.3 s with Reduce Motion).
TEST(ReceiverAndSender, TheWayInCoversTheScreenUntilThePictureAndTheWayBackEndsOnTheReadyWindow) {
    MediaRun run;
    run.open_pairing = false; // the pairing card would hide the ready window's middle
    run.start({}, {"MW_RECEIVER_REDUCE_MOTION=1", "MW_RECEIVER_APPEARANCE=light"});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    const fs::path err = run.home / "receiver.err";
    SeenOrder order;
    watch_until(run.x.display(), order, "r", 30);
    ASSERT_EQ(order.letters, "r") << "no ready window before the Mac came\n" << slurp(err);
    run.receiver.type("p");
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "10",
                  "--seconds", "6", "--no-tone"},
                 run.sender_env, (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;
    // From the pairing on: the cover, the picture, and after the Mac the dark and the ready
    // window, each seen over several screens within a generous bound.
    watch_until(run.x.display(), order, "pcr", 90);
    EXPECT_NE(order.letters.find("rcp"), std::string::npos)
        << "screens seen: " << order.letters << "\n"
        << slurp(err);
    EXPECT_NE(order.letters.find("pcr"), std::string::npos)
        << "screens seen: " << order.letters << "\n"
        << slurp(err);
    EXPECT_EQ(sender.wait(60000), 0) << slurp(run.home / "sender.err");
    // The ready window can show before the way back has logged its end.
    EXPECT_TRUE(wait_for_text(err, "[disp] way back: the ready window is back as it was", 30000))
        << slurp(err);
    const std::string text = run.finish();
    // Who puts the cover up first (the display, or the presenter once armed) depends on whether
    // a picture already waits; the hand-over itself goes in this order.
    const std::vector<std::string> lines = {
        "[disp] way in: a Mac connects",
        "[disp] way in: full screen asked under the cover",
        "[disp] hand-over: light -> sheet",
        "first picture after the hand-over's",
        "[disp] way back: the session is over: the ready window comes back under the cover",
        "[disp] hand-over: sheet -> back",
        "[disp] way back: the ready window is back as it was",
    };
    const std::vector<size_t> at = lines_in_order(text, lines);
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_NE(at[i], std::string::npos) << "\"" << lines[i] << "\" missing or out of order\n"
                                            << text;
}

// After a session whose picture came with the sunrise, the dark holds 5 s from the Mac's leaving
// before the ready window comes back: never sooner, however fast the rest goes.
TEST(ReceiverAndSender, AfterAPictureWithTheSunriseTheDarkHoldsBeforeTheReadyWindow) {
    MediaRun run;
    run.light = true;
    run.start({}, {"MW_RECEIVER_APPEARANCE=light"});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    const fs::path err = run.home / "receiver.err";
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--size", "320x240", "--fps", "10",
                  "--seconds", "8", "--no-tone"},
                 run.sender_env, (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;
    SeenOrder order;
    watch_until(run.x.display(), order, "p", 60);
    ASSERT_NE(order.letters.find('p'), std::string::npos) << "no picture\n" << slurp(err);
    EXPECT_EQ(sender.wait(60000), 0) << slurp(run.home / "sender.err");
    const auto left = std::chrono::steady_clock::now();
    order.letters = "p";
    const auto ready_at = watch_until(run.x.display(), order, "cr", 60);
    EXPECT_NE(order.letters.find("cr"), std::string::npos)
        << "screens seen: " << order.letters << "\n"
        << slurp(err);
    // The capture that found the ready window was read after it came back, and the Mac had gone
    // by `left`: the dark's 5 s lie between.
    EXPECT_GE(std::chrono::duration<double>(ready_at - left).count(), 4.5)
        << "the ready window came back before the dark's 5 s\n"
        << slurp(err);
    run.finish();
}

// The Mac borrows this machine's camera (the pattern camera) over the relay: the status comes
// first, then 720p H.264 with a key frame at least every 30 frames, decoded by the sender.
TEST(ReceiverAndSender, TheMacBorrowsThePatternCamera) {
    MediaRun run;
    run.start({}, {"MW_RECEIVER_TEST_CAMERA=pattern"});
    if (!run.x.started()) GTEST_SKIP() << run.x.error();
    if (HasFatalFailure()) return;
    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", run.port, "--camera", "4"}, run.sender_env,
                 (run.home / "sender.err").string());
    run.pair(sender);
    if (HasFatalFailure()) return;
    const std::regex done("camera frames ([0-9]+) size ([0-9]+)x([0-9]+) keys ([0-9]+) key "
                          "spacing ([0-9]+) failed ([0-9]+)");
    std::string said = sender.read_until(done, 60000);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, done))
        << said << slurp(run.home / "sender.err") << slurp(run.home / "receiver.err");
    // The camera keeps only its newest frame, so a busy machine sends fewer: how many is not
    // the point here (the encoder's own tests count key frames over many).
    EXPECT_GE(std::stoi(m[1].str()), 1) << said;
    EXPECT_EQ(m[2].str(), "1280");
    EXPECT_EQ(m[3].str(), "720");
    EXPECT_GE(std::stoi(m[4].str()), 1);
    EXPECT_LE(std::stoi(m[5].str()), 30) << said;
    EXPECT_EQ(m[6].str(), "0");
    EXPECT_EQ(sender.wait(30000), 0);
    const std::string err = run.finish();
    EXPECT_NE(err.find("[camera] lending Pattern Camera"), std::string::npos) << err;
    // The status went out as its own packet (the sender's line of it may have been read with
    // the pairing's).
    EXPECT_NE(err.find("camera told to the Mac: {\"v\":1,\"camera\":\"allowed\"}"),
              std::string::npos)
        << err;
}
