// Capture multiply on a private X server: what the screen shows under the bands, multiplied.
#include "platform/input/device_props.h"
#include "platform/input/poster.h"
#include "platform/input/tap.h"
#include "platform/power/console.h"
#include "platform/screen/cursor_hider_x.h"
#include "platform/screencapture/capture_multiply_x.h"
#include "platform/screencapture/screen_capture.h"
#include "platform/xconn/x_connection.h"
#include "tests/platform/screencapture/painted_window.h"
#include "tests/support/xclient/x_window.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kW = 200, kH = 100;

uint16_t texel(double v) {
    return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
}

mw_xcm_gain uniformGain(double r, double g, double b) {
    return {1, 1, {texel(r), texel(g), texel(b), 65535}};
}

// An input tap hearing the pointer, which a thread of its own keeps moving through XTEST: two
// threads at work with XInput and XTEST on connections of their own, as in the receiver.
class MovingPointer {
  public:
    bool start() {
        char err[160] = "";
        poster_ = mw_x_poster_open(nullptr, nullptr, err, sizeof err);
        tap_ = mw_input_tap_start(nullptr, &MovingPointer::onRaw, this, nullptr, err, sizeof err);
        if (!poster_ || !tap_) return false;
        mover_ = std::thread([this] {
            const mw_poster p = mw_x_poster_as_poster(poster_);
            for (int i = 0; !stop_; ++i) {
                p.ops->move_by(p.ctx, i % 2 ? 5 : -5, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        return true;
    }
    ~MovingPointer() {
        stop_ = true;
        if (mover_.joinable()) mover_.join();
        mw_input_tap_stop(tap_);
        mw_x_poster_close(poster_);
    }
    uint64_t heard() const { return heard_; }

  private:
    static void onRaw(void *ctx, const mw_raw_input *) {
        ++static_cast<MovingPointer *>(ctx)->heard_;
    }
    mw_x_poster *poster_ = nullptr;
    mw_input_tap *tap_ = nullptr;
    std::thread mover_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> heard_{0};
};

class CaptureMultiplyX : public ::testing::TestWithParam<mw_xcm_path> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.start(kW, kH)) << x_.error();
        ASSERT_TRUE(mw_xcm_available(nullptr));
        m_ = mw_xcm_create(nullptr, GetParam());
        ASSERT_NE(m_, nullptr);
        ASSERT_EQ(mw_xcm_path_of(m_), GetParam());
    }
    void TearDown() override {
        mw_xcm_destroy(m_);
        reader_.reset();
        x_.stop();
    }
    // Waits for `more` refreshes after `from`; false after 5 s.
    bool waitFrames(uint64_t from, uint64_t more = 1) {
        for (int i = 0; i < 500; ++i) {
            if (mw_xcm_frames(m_) >= from + more) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    uint32_t pixel(int x, int y) {
        if (!reader_) reader_ = std::make_unique<mwtest::PixelReader>(x_.display());
        return reader_->at(x, y);
    }
    static bool near(uint32_t got, int r, int g, int b) {
        return std::abs(int((got >> 16) & 0xff) - r) <= 2 &&
               std::abs(int((got >> 8) & 0xff) - g) <= 2 && std::abs(int(got & 0xff) - b) <= 2;
    }
    // The pixel once it shows (r, g, b), else as it is after 3 s: a refresh already under way
    // when the scene changed shows the scene before.
    uint32_t settled(int x, int y, int r, int g, int b) {
        uint32_t got = pixel(x, y);
        for (int i = 0; i < 300 && !near(got, r, g, b); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = pixel(x, y);
        }
        return got;
    }
    static void expectRgb(uint32_t got, int r, int g, int b, const char *what) {
        EXPECT_NEAR(int((got >> 16) & 0xff), r, 2) << what;
        EXPECT_NEAR(int((got >> 8) & 0xff), g, 2) << what;
        EXPECT_NEAR(int(got & 0xff), b, 2) << what;
    }
    // A band of another width each time: the capture thread draws again, with its extensions.
    void keepBusy(int i) {
        ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 40 + i % 7, kH}}, uniformGain(0.5, 0.7, 0.9), {}));
    }
    // After calls beside the stream: it still runs, and a new gain shows over a white window.
    void expectStillMultiplying() {
        EXPECT_FALSE(mw_xcm_failed(m_));
        uint64_t from = mw_xcm_frames(m_);
        ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 40, kH}}, uniformGain(0.4, 0.6, 0.8), {}));
        ASSERT_TRUE(waitFrames(from));
        expectRgb(settled(10, 50, 102, 153, 204), 102, 153, 204, "multiplied after the calls");
    }

    mwtest::XvfbServer x_;
    mw_xcm *m_ = nullptr;
    std::unique_ptr<mwtest::PixelReader> reader_;
};

TEST_P(CaptureMultiplyX, BandsShowTheWindowsUnderThemMultiplied) {
    struct Case {
        const char *name;
        uint32_t colour;
    };
    const Case cases[] = {{"white", 0xffffff}, {"grey", 0x808080}, {"coloured", 0x3366cc}};
    const double gr = 0.8, gg = 1, gb = 0.5;
    for (const Case &c : cases) {
        mwtest::PaintedWindow w(x_.display(), 0, 0, kW, kH, c.colour);
        ASSERT_TRUE(w.open());
        uint64_t from = mw_xcm_frames(m_);
        ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 40, kH}}, uniformGain(gr, gg, gb), {}));
        ASSERT_TRUE(waitFrames(from));
        int r = (c.colour >> 16) & 0xff, g = (c.colour >> 8) & 0xff, b = c.colour & 0xff;
        int wr = int(std::lround(r * gr)), wg = int(std::lround(g * gg)),
            wb = int(std::lround(b * gb));
        expectRgb(settled(10, 50, wr, wg, wb), wr, wg, wb, c.name);
        expectRgb(pixel(100, 50), r, g, b, c.name); // outside the band: as it is
    }
    EXPECT_FALSE(mw_xcm_failed(m_));
    EXPECT_FALSE(mw_xcm_deep(m_));
}

// A band partly over nothing (black) and partly over an opaque window, with and without a
// translucent window blended over both: the blend is multiplied, and black stays black.
TEST_P(CaptureMultiplyX, TranslucentWindowsAreBlendedBeforeTheMultiply) {
    const double gr = 0.8, gg = 1, gb = 0.5;
    mwtest::PaintedWindow grey(x_.display(), 0, 0, kW, kH / 2, 0x808080);
    ASSERT_TRUE(grey.open());
    auto expectScaled = [&](int x, int y, double v, const char *what) {
        int wr = int(std::lround(v * gr)), wg = int(std::lround(v * gg)),
            wb = int(std::lround(v * gb));
        expectRgb(settled(x, y, wr, wg, wb), wr, wg, wb, what);
    };
    for (bool translucent : {false, true}) {
        std::unique_ptr<mwtest::PaintedWindow> over;
        if (translucent) {
            over =
                std::make_unique<mwtest::PaintedWindow>(x_.display(), 0, 0, 20, kH, 0xffffff, 128);
            if (!over->open()) GTEST_SKIP() << "no 32-bit visual";
        }
        uint64_t from = mw_xcm_frames(m_);
        ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 40, kH}}, uniformGain(gr, gg, gb), {}));
        ASSERT_TRUE(waitFrames(from));
        // White at half over grey is 128 + 128 × (1 − 128/255); over black, 128.
        const double overGrey = translucent ? 128 + 128 * (1 - 128.0 / 255) : 128;
        const double overBlack = translucent ? 128 : 0;
        expectScaled(30, 25, 128, "grey");
        expectScaled(30, 75, 0, "black");
        expectScaled(10, 25, overGrey, translucent ? "blend over grey" : "grey");
        expectScaled(10, 75, overBlack, translucent ? "blend over black" : "black");
    }
    EXPECT_FALSE(mw_xcm_failed(m_));
}

// Where no window lies under a band, the root's background shows multiplied; a desktop that
// sets another one is followed.
TEST_P(CaptureMultiplyX, TheRootBackgroundIsFollowedWhereNoWindowLies) {
    const double gr = 0.8, gg = 1, gb = 0.5;
    mwtest::RootBackground desktop(x_.display());
    ASSERT_TRUE(desktop.open());
    auto expectScaled = [&](uint32_t rgb, const char *what) {
        int wr = int(std::lround(((rgb >> 16) & 0xff) * gr));
        int wg = int(std::lround(((rgb >> 8) & 0xff) * gg));
        int wb = int(std::lround((rgb & 0xff) * gb));
        expectRgb(settled(10, 50, wr, wg, wb), wr, wg, wb, what);
    };
    desktop.set(0x808080);
    uint64_t from = mw_xcm_frames(m_);
    ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 40, kH}}, uniformGain(gr, gg, gb), {}));
    ASSERT_TRUE(waitFrames(from));
    expectScaled(0x808080, "grey background");
    desktop.set(0x3366cc);
    expectScaled(0x3366cc, "the background set next");
    EXPECT_FALSE(mw_xcm_failed(m_));
}

// Two gain cells across the screen: the left half 0.5, the right half 1; bilinear between
// their centres, padded beyond them.
TEST_P(CaptureMultiplyX, TheGainIsBilinearAcrossTheScreen) {
    mwtest::PaintedWindow w(x_.display(), 0, 0, kW, kH, 0xffffff);
    mw_xcm_gain gain{2, 1, {texel(0.5), texel(0.5), texel(0.5), 65535, 65535, 65535, 65535, 65535}};
    uint64_t from = mw_xcm_frames(m_);
    ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, kW, 10}}, gain, {}));
    ASSERT_TRUE(waitFrames(from));
    expectRgb(settled(5, 5, 128, 128, 128), 128, 128, 128, "padded at the left");
    expectRgb(pixel(195, 5), 255, 255, 255, "padded at the right");
    // Pixel 100's centre lies half-way between the cell centres (50 and 150).
    expectRgb(pixel(100, 5), 191, 191, 191, "half-way");
}

TEST_P(CaptureMultiplyX, AMovedWindowIsCorrectedAndAStaticSceneStaysPut) {
    mwtest::PaintedWindow back(x_.display(), 0, 0, kW, kH, 0x000000);
    mwtest::PaintedWindow white(x_.display(), 100, 0, 50, kH, 0xffffff);
    uint64_t from = mw_xcm_frames(m_);
    ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 60, kH}}, uniformGain(0.5, 0.5, 0.5), {}));
    ASSERT_TRUE(waitFrames(from));
    expectRgb(settled(20, 50, 0, 0, 0), 0, 0, 0, "black stays black");

    from = mw_xcm_frames(m_);
    white.move(0, 0);
    ASSERT_TRUE(waitFrames(from));
    uint32_t moved = 0;
    for (int i = 0; i < 3 && ((moved = pixel(20, 50)) & 0xff) != 128; ++i)
        waitFrames(mw_xcm_frames(m_));
    expectRgb(moved, 128, 128, 128, "after the move");

    // Refreshes of an unchanged scene change nothing: the bands never see themselves.
    for (int i = 0; i < 100; ++i) {
        from = mw_xcm_frames(m_);
        ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 60, kH}}, uniformGain(0.5, 0.5, 0.5), {}));
        ASSERT_TRUE(waitFrames(from));
    }
    expectRgb(pixel(20, 50), 128, 128, 128, "after 100 refreshes");
}

TEST_P(CaptureMultiplyX, ClicksPassThroughBandsAndBandsStayOnTop) {
    mwtest::XWindow below(x_.display(), 0, 0, kW, kH);
    ASSERT_TRUE(below.open());
    uint64_t from = mw_xcm_frames(m_);
    ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 50, kH}}, uniformGain(0.5, 0.5, 0.5), {}));
    ASSERT_TRUE(waitFrames(from));
    ASSERT_EQ(mw_xcm_band_windows(m_).size(), 1u);

    ASSERT_TRUE(below.move_to(20, 40));
    ASSERT_TRUE(below.button(1, true));
    ASSERT_TRUE(below.button(1, false));
    below.pump_until([&] { return !below.clicks().empty(); }, 2000);
    ASSERT_FALSE(below.clicks().empty());
    EXPECT_EQ(below.clicks()[0], std::make_pair(20, 40));

    // A window raised over the band is drawn into it, and the band is raised again above it.
    mwtest::PaintedWindow over(x_.display(), 0, 0, kW, kH, 0xffffff);
    over.raise();
    uint32_t got = 0;
    for (int i = 0; i < 100 && ((got = pixel(20, 50)) & 0xff) != 128; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    expectRgb(got, 128, 128, 128, "raised again");
}

TEST_P(CaptureMultiplyX, ExcludedWindowsAreLeftOutAndABadGainIsRefused) {
    mwtest::PaintedWindow back(x_.display(), 0, 0, kW, kH, 0xffffff);
    mwtest::PaintedWindow front(x_.display(), 0, 0, 40, 40, 0x00ff00);
    EXPECT_FALSE(mw_xcm_update(m_, {{0, 0, 50, kH}}, {2, 2, {1, 2, 3}}, {}));
    uint64_t from = mw_xcm_frames(m_);
    ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 50, kH}}, uniformGain(1, 1, 1), {front.id()}));
    ASSERT_TRUE(waitFrames(from));
    expectRgb(settled(20, 20, 255, 255, 255), 255, 255, 255,
              "the excluded window's place shows what is below");
    from = mw_xcm_frames(m_);
    ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 50, kH}}, uniformGain(1, 1, 1), {back.id(), front.id()}));
    ASSERT_TRUE(waitFrames(from));
    expectRgb(settled(20, 20, 0, 0, 0), 0, 0, 0, "nothing left but the root's black");
}

// The console's idle time is asked several times a second while the capture thread runs. Asked
// over a connection opened and closed per question, this corrupted the heap in about one run in
// six; the question now keeps its connection.
TEST_P(CaptureMultiplyX, IdleQueriesBesideARunningStream) {
    mwtest::PaintedWindow w(x_.display(), 0, 0, kW, kH, 0xffffff);
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 40, kH}}, uniformGain(0.5, 0.7, 0.9), {}));
    for (int i = 0; i < 3000; ++i) {
        ASSERT_GE(mw_console_x11_idle_ms(), 0);
        if (i % 100 == 0) {
            ASSERT_TRUE(
                mw_xcm_update(m_, {{0, 0, 40 + i % 7, kH}}, uniformGain(0.5, 0.7, 0.9), {}));
        }
    }
    EXPECT_FALSE(mw_xcm_failed(m_));
}

// Calls of the layers asked now and then, many times beside the capture thread at work (and, for
// the cursor and input layers, beside a tap that hears a moving pointer). Each opened and closed
// a connection per call before: closing one that used an extension while another thread uses the
// same extension on its own connection corrupted Xlib's state now and then (a thousand rounds of
// these ended the binary with a fatal X I/O error in one run of four).
TEST_P(CaptureMultiplyX, ScreenReadsBesideARunningStream) {
    mwtest::PaintedWindow w(x_.display(), 0, 0, kW, kH, 0xffffff);
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 40, kH}}, uniformGain(0.5, 0.7, 0.9), {}));
    for (int i = 0; i < 1000; ++i) {
        mw_screen_image img;
        ASSERT_TRUE(mw_screen_image_read(nullptr, 100 + i % 50, 10, 20, 20, &img));
        ASSERT_EQ(img.words.size(), 400u);
        ASSERT_EQ(img.words[0] & 0xffffff, 0xffffffu) << "outside the band: the window as it is";
        keepBusy(i);
    }
    expectStillMultiplying();
}

TEST_P(CaptureMultiplyX, CursorHidesBesideARunningStream) {
    mwtest::PaintedWindow w(x_.display(), 0, 0, kW, kH, 0xffffff);
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 40, kH}}, uniformGain(0.5, 0.7, 0.9), {}));
    MovingPointer pointer;
    ASSERT_TRUE(pointer.start());
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(mw_screen_x_hide_until_moves(), 0);
        keepBusy(i);
        if (i % 2) continue; // hiding again starts over
        for (int t = 0; t < 200 && mw_screen_x_hidden_until_moves(); ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(mw_screen_x_hidden_until_moves()) << "the pointer moved";
    }
    EXPECT_GT(pointer.heard(), 0u);
    expectStillMultiplying();
}

TEST_P(CaptureMultiplyX, InputQueriesBesideARunningStream) {
    mwtest::PaintedWindow w(x_.display(), 0, 0, kW, kH, 0xffffff);
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(mw_xcm_update(m_, {{0, 0, 40, kH}}, uniformGain(0.5, 0.7, 0.9), {}));
    MovingPointer pointer;
    ASSERT_TRUE(pointer.start());
    const mw_trackpad_props props{1, 1, 0, 1};
    for (int i = 0; i < 1000; ++i) {
        const mw_input_access a = mw_input_access_query(nullptr);
        ASSERT_TRUE(a.listen && a.post);
        // Xvfb's devices have no driver properties: none changed, yet the devices were listed.
        ASSERT_EQ(mw_input_trackpad_props_set(nullptr, &props), 0);
        ASSERT_EQ(mw_input_device_flag_set(nullptr, 2, "libinput Tapping Enabled", 1), 0);
        keepBusy(i);
    }
    EXPECT_GT(pointer.heard(), 0u);
    expectStillMultiplying();
}

// The server going away under a running stream stops it, and the process goes on: a child holds
// the stream while the test ends its server.
TEST(CaptureMultiplyXLoss, ALostServerIsAStoppedStream) {
    mwtest::XvfbServer x(kW, kH);
    ASSERT_TRUE(x.started()) << x.error();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        mw_x_loss_watch([](const char *, void *) {}, nullptr);
        mw_xcm *m = mw_xcm_create(nullptr);
        if (!m || !mw_xcm_update(m, {{0, 0, 40, kH}}, uniformGain(0.5, 0.5, 0.5), {})) _exit(2);
        for (int i = 0; i < 500 && mw_xcm_frames(m) == 0; ++i)
            usleep(10000);
        if (write(ready[1], "r", 1) != 1) _exit(2);
        for (int i = 0; i < 300 && !mw_xcm_failed(m); ++i)
            usleep(10000);
        // Before the loss deadline ends the process with status 1.
        bool failed = mw_xcm_failed(m);
        mw_xcm_destroy(m);
        _exit(failed ? 0 : 3);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    x.stop();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, CaptureMultiplyX, ::testing::Values(MW_XCM_RENDER, MW_XCM_CPU),
                         [](const auto &info) {
                             return std::string(info.param == MW_XCM_RENDER ? "Render" : "Cpu");
                         });

// The CPU multiply on a 4 × 3 band at (2, 1) of an 8 × 4 screen with a 2 × 2 gain: 8-bit and
// 10-bit pixels against gains worked out by hand.
TEST(CaptureMultiplyCpu, MultipliesByTheBilinearGainAtEachPixelCentre) {
    // Texels: left column 0.5, right column 1 (all channels), the top row's blue 0.
    mw_xcm_gain gain{2,
                     2,
                     {32768, 32768, 0, 65535, 65535, 65535, 0, 65535, 32768, 32768, 32768, 65535,
                      65535, 65535, 65535, 65535}};
    // Column centres 2.5…5.5 of 8 map to texel u = x / 4 − 0.5: 0.125, 0.375, 0.625, 0.875.
    const double w[4] = {0.125, 0.375, 0.625, 0.875};
    // Row centres 1.5…3.5 of 4 map to v = y / 2 − 0.5: 0.25, 0.75, 1 (clamped).
    const double v[3] = {0.25, 0.75, 1};
    struct Format {
        const char *name;
        uint32_t r, g, b;
        int shift[3];
        uint32_t max;
    };
    const Format formats[] = {{"8-bit", 0xff0000, 0xff00, 0xff, {16, 8, 0}, 255},
                              {"10-bit", 0x3ff00000, 0xffc00, 0x3ff, {20, 10, 0}, 1023}};
    for (const Format &fm : formats) {
        uint32_t white = fm.r | fm.g | fm.b;
        std::vector<uint32_t> words(4 * 3, white);
        mw_xcm_frame f{words.data(), 4, 3, 4, 2, 1, 8, 4, fm.r, fm.g, fm.b};
        mw_xcm_multiply_cpu(nullptr, f, gain);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                double horiz = 0.5 + 0.5 * w[x]; // red and green, both rows alike
                double blueTop = 0, blueBottom = horiz;
                double blue = blueTop * (1 - v[y]) + blueBottom * v[y];
                uint32_t px = words[size_t(y) * 4 + size_t(x)];
                auto ch = [&](int c, uint32_t mask) { return (px & mask) >> fm.shift[c]; };
                EXPECT_NEAR(ch(0, fm.r), horiz * fm.max, 1) << fm.name << " " << x << "," << y;
                EXPECT_NEAR(ch(1, fm.g), horiz * fm.max, 1) << fm.name << " " << x << "," << y;
                EXPECT_NEAR(ch(2, fm.b), blue * fm.max, 1) << fm.name << " " << x << "," << y;
            }
    }
}

} // namespace
