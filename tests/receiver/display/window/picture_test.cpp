#include "window_fixture.h"

#include "platform/display/picture_layer.h"
#include "platform/display/window_renderer.h"
#include "platform/video/video_frame.h"
#include "receiver/display/mac_cursor.h"
#include "receiver/display/window_events.h"
#include "receiver/intake/video_presenter.h"
#include "tests/support/xcapture/x_capture.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mwtest {
namespace {

using PictureTest = WindowTest;

struct Rgb {
    int r, g, b;
};

// 100% colour bars.
const Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

// Limited-range BT.709 codes of an RGB colour.
void bt709(const Rgb &c, int *y, int *u, int *v) {
    double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    double yy = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    *y = static_cast<int>(std::lround(16 + 219 * yy));
    *u = static_cast<int>(std::lround(128 + 224 * (b - yy) / 1.8556));
    *v = static_cast<int>(std::lround(128 + 224 * (r - yy) / 1.5748));
}

// NV12 bars of width w, height h.
void make_bars(int w, int h, std::vector<uint8_t> &y, std::vector<uint8_t> &uv) {
    y.assign(static_cast<size_t>(w) * h, 0);
    uv.assign(static_cast<size_t>(w) * (h / 2), 0);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            int yy, u, v;
            bt709(kBars[col * 8 / w], &yy, &u, &v);
            y[static_cast<size_t>(row) * w + col] = static_cast<uint8_t>(yy);
            if (row % 2 == 0 && col % 2 == 0) {
                size_t at = static_cast<size_t>(row / 2) * w + col;
                uv[at] = static_cast<uint8_t>(u);
                uv[at + 1] = static_cast<uint8_t>(v);
            }
        }
}

// The X server's own idea of the window: "WxH+X+Y" in root coordinates.
std::string x_geometry(unsigned long window) {
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) return "no display";
    XWindowAttributes a{};
    Window child = 0;
    int x = 0, y = 0;
    std::string out = "?";
    if (XGetWindowAttributes(dpy, window, &a) &&
        XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
        out = std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(x) +
              "+" + std::to_string(y);
    XCloseDisplay(dpy);
    return out;
}

Rgb pixel(const std::vector<uint32_t> &px, int w, int x, int y) {
    uint32_t p = px[static_cast<size_t>(y) * w + x];
    return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255),
            static_cast<int>(p & 255)};
}

// Draws the picture and reads the 1280x720 output back; the eight bars within 2 codes.
void read_bars(mw_disp *d, std::vector<uint32_t> &px) {
    int w = 0, h = 0;
    ASSERT_EQ(SDL_GetRendererOutputSize(d->renderer, &w, &h), 0);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    mw_disp_draw_picture(d);
    px.assign(static_cast<size_t>(w) * h, 0);
    ASSERT_EQ(
        SDL_RenderReadPixels(d->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), w * 4), 0)
        << SDL_GetError();
    for (int i = 0; i < 8; ++i) {
        Rgb got = pixel(px, w, i * 160 + 80, 600);
        EXPECT_NEAR(got.r, kBars[i].r, 2) << "bar " << i;
        EXPECT_NEAR(got.g, kBars[i].g, 2) << "bar " << i;
        EXPECT_NEAR(got.b, kBars[i].b, 2) << "bar " << i;
    }
}

void check_bars_and_cursor(mw_disp *d) {
    const int w = 1280;
    std::vector<uint32_t> px;
    read_bars(d, px);
    if (px.empty()) return;
    // The arrow's hot spot at reference (1000, 500) of 2000x1000 lands on (640, 360); its white
    // rim runs down the left edge and its black body lies inside.
    int cx = 640, cy = 360;
    Rgb rim = pixel(px, w, cx + 1, cy + mw_cursor_unit(24, 12));
    EXPECT_EQ(rim.r + rim.g + rim.b, 3 * 255);
    Rgb body = pixel(px, w, cx + mw_cursor_unit(24, 6), cy + mw_cursor_unit(24, 20));
    EXPECT_EQ(body.r + body.g + body.b, 0);
    Rgb beside = pixel(px, w, cx - 2, cy + 10); // left of the arrow: the bar behind it
    EXPECT_NEAR(beside.g, kBars[3].g, 2);
}

TEST_F(PictureTest, ColourBarsWithTheCursor) {
    for (const char *driver : {"opengl", "software"}) {
        SCOPED_TRACE(driver);
        ScopedEnv env("MW_RECEIVER_RENDER_DRIVER", driver);
        mw_screen_use(nullptr); // the X backend, so the window really covers the screen
        StderrCapture quiet;
        ASSERT_NE(make(1), nullptr);
        mw_disp_show(d_, 1);
        std::vector<uint8_t> y, uv;
        make_bars(1280, 720, y, uv);
        mw_disp_set_cursor(d_, 1000, 500, 2000, 1000, 1, 5, 0);
        mw_disp_upload_nv12(d_, y.data(), 1280, uv.data(), 1280, 1280, 720);
        ASSERT_TRUE(settle([&] {
            int w = 0, h = 0;
            SDL_GetRendererOutputSize(d_->renderer, &w, &h);
            return w == 1280 && h == 720;
        }));
        EXPECT_TRUE(settle([&] { return x_geometry(mw_disp_x_window(d_)) == "1280x720+0+0"; }))
            << x_geometry(mw_disp_x_window(d_));
        EXPECT_EQ(d_->streaming, 1);
        EXPECT_EQ(d_->texture_width, 1280);
        // The frame after the window went full screen, as the next decoded frame would be.
        mw_disp_present_picture(d_);
        check_bars_and_cursor(d_);
        mw_disp_upload_stats stats{};
        mw_disp_take_upload_stats(d_, &stats);
        EXPECT_EQ(stats.uploads, 1);
        EXPECT_EQ(stats.presents, 2);
        mw_disp_take_upload_stats(d_, &stats);
        EXPECT_EQ(stats.uploads, 0);
        mw_disp_destroy(d_);
        d_ = nullptr;
    }
}

// A blank's fill over a resting picture: when it ends the picture is shown again at once, not
// only with the next frame.
TEST_F(PictureTest, AFillEndsWithTheRestingPictureShownAgain) {
    StderrCapture quiet;
    ASSERT_NE(make(1), nullptr);
    mw_disp_show(d_, 1);
    std::vector<uint8_t> y, uv;
    make_bars(1280, 720, y, uv);
    mw_disp_upload_nv12(d_, y.data(), 1280, uv.data(), 1280, 1280, 720);
    mw_disp_upload_stats stats{};
    mw_disp_take_upload_stats(d_, &stats);
    mw_disp_fill(d_, 0, 0, 0);
    mw_disp_fill_clear(d_);
    mw_disp_take_upload_stats(d_, &stats);
    EXPECT_EQ(stats.presents, 1);
    EXPECT_EQ(stats.uploads, 0) << "the picture it had";
}

// A windowed receiver takes the picture's size for its window; a window of other proportions
// shows the whole picture between bars, with the Mac's cursor on the picture.
TEST_F(PictureTest, AWindowedPictureKeepsItsProportions) {
    for (const char *driver : {"opengl", "software"}) {
        SCOPED_TRACE(driver);
        ScopedEnv env("MW_RECEIVER_RENDER_DRIVER", driver);
        mw_screen_use(nullptr);
        StderrCapture err;
        ASSERT_NE(make(0), nullptr);
        mw_disp_show(d_, 1);
        const int pw = 640, ph = 240;
        std::vector<uint8_t> green(size_t(pw) * ph * 4, 0);
        for (size_t i = 0; i < green.size(); i += 4) {
            green[i + 1] = 255;
            green[i + 3] = 255;
        }
        mw_disp_set_cursor(d_, 0, 0, pw, ph, 1, 0, 0);
        mw_disp_upload_bgra(d_, green.data(), pw * 4, pw, ph);
        int w = 0, h = 0, x = 0, y = 0;
        EXPECT_TRUE(settle([&] {
            SDL_GetWindowSize(d_->window, &w, &h);
            SDL_GetWindowPosition(d_->window, &x, &y);
            return w == pw && h == ph && x == (1280 - pw) / 2 && y == (720 - ph) / 2;
        })) << w
            << "x" << h << " at " << x << "," << y;
        // A person makes the window taller; the next picture of the same size leaves it so.
        SDL_SetWindowSize(d_->window, 640, 480);
        ASSERT_TRUE(settle([&] {
            int ow = 0, oh = 0;
            SDL_GetRendererOutputSize(d_->renderer, &ow, &oh);
            return ow == 640 && oh == 480;
        }));
        mw_disp_upload_bgra(d_, green.data(), pw * 4, pw, ph);
        mw_disp_draw_picture(d_);
        std::vector<uint32_t> px(size_t(640) * 480, 0);
        ASSERT_EQ(SDL_RenderReadPixels(d_->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(),
                                       640 * 4),
                  0)
            << SDL_GetError();
        for (int row : {0, 60, 119, 360, 420, 479}) {
            Rgb bar = pixel(px, 640, 320, row);
            EXPECT_EQ(bar.r + bar.g + bar.b, 0) << "row " << row;
        }
        for (int row : {120, 240, 359}) {
            Rgb in = pixel(px, 640, 320, row);
            EXPECT_EQ(in.g, 255) << "row " << row;
            EXPECT_EQ(in.r + in.b, 0) << "row " << row;
        }
        // The cursor's hot spot at the picture's top left corner: the white rim starts there.
        Rgb rim = pixel(px, 640, 1, 120 + mw_cursor_unit(24, 12));
        EXPECT_EQ(rim.r + rim.g + rim.b, 3 * 255);
        std::string log = err.finish();
        EXPECT_NE(log.find("[disp] window 640x240 for the 640x240 picture"), std::string::npos)
            << log;
        mw_disp_destroy(d_);
        d_ = nullptr;
    }
}

TEST_F(PictureTest, CursorAloneRedrawsOnlyAfter40ms) {
    ASSERT_NE(make(1), nullptr);
    mw_disp_show(d_, 1);
    std::vector<uint8_t> y(64 * 64, 16), uv(64 * 32, 128);
    mw_disp_upload_nv12(d_, y.data(), 64, uv.data(), 64, 64, 64);
    advance_ms(40);
    mw_disp_set_cursor(d_, 1, 1, 0, 0, 1, 0, 0);
    EXPECT_EQ(d_->stats.cursor_redraws, 0);
    EXPECT_EQ(d_->cursor.ref_width, 1);
    EXPECT_EQ(d_->cursor.ref_height, 1);
    advance_ms(1);
    mw_disp_set_cursor(d_, 1, 1, 10, 10, 1, 0, 0);
    EXPECT_EQ(d_->stats.cursor_redraws, 1);
    EXPECT_EQ(d_->stats.presents, 2);
}

TEST_F(PictureTest, RefusedPlanesAndNewSizes) {
    ASSERT_NE(make(1), nullptr);
    std::vector<uint8_t> y(64 * 64, 16), uv(64 * 32, 128);
    mw_disp_upload_nv12(d_, y.data(), 63, uv.data(), 64, 64, 64); // pitch below width
    mw_disp_upload_nv12(d_, nullptr, 64, uv.data(), 64, 64, 64);
    EXPECT_EQ(d_->stats.uploads, 0);
    EXPECT_EQ(d_->streaming, 0);
    StderrCapture err;
    mw_disp_upload_nv12(d_, y.data(), 64, uv.data(), 64, 64, 64);
    mw_disp_upload_nv12(d_, y.data(), 64, uv.data(), 64, 32, 32);
    std::string log = err.finish();
    EXPECT_NE(log.find("[disp] texture 64x64 NV12"), std::string::npos);
    EXPECT_NE(log.find("[disp] texture 32x32 NV12"), std::string::npos);
    EXPECT_EQ(d_->texture_width, 32);
    EXPECT_EQ(mw_disp_ensure_nv12(d_, 20000, 10), -1);
}

} // namespace
} // namespace mwtest

namespace mwtest {
namespace {

void push_wake(void *ctx) {
    SDL_Event e{};
    e.type = *static_cast<Uint32 *>(ctx);
    SDL_PushEvent(&e);
}

TEST_F(PictureTest, TheVideoPresentersLayerIsUploadedOnItsWakeUp) {
    ASSERT_NE(make(1), nullptr);
    mw_disp_show(d_, 1);
    static Uint32 type = SDL_RegisterEvents(1);
    mw_picture_layer *layer = mw_picture_layer_create(push_wake, &type);
    mw_disp_attach_layer(d_, layer, type);
    mw_vframe *picture = mw_vframe_new(320, 180);
    size_t pitch = 0;
    uint8_t *y = mw_vframe_plane(picture, 0, &pitch);
    for (size_t row = 0; row < 180; ++row)
        memset(y + row * pitch, 200, 320);
    mw_picture_layer_set_hidden(layer, false);
    mw_picture_layer_set_picture(layer, picture); // the layer takes this reference
    mw_picture_layer_set_picture(layer, mw_vframe_retain(picture)); // coalesced: one wake-up
    EXPECT_EQ(mw_picture_layer_wakes(layer), 1u);
    mw_disp_poll_events(d_);
    EXPECT_EQ(d_->stats.uploads, 1);
    EXPECT_EQ(d_->streaming, 1);
    EXPECT_EQ(d_->texture_width, 320);
    mw_picture_layer_set_cursor(layer, true, 0.5, 0.5); // no new picture: presented again
    mw_disp_poll_events(d_);
    EXPECT_EQ(d_->stats.uploads, 1);
    EXPECT_EQ(d_->stats.presents, 2);
    mw_disp_attach_layer(d_, nullptr, 0);
    mw_picture_layer_destroy(layer);
}

// The window's layer wakes the main loop's poll too (its self-pipe), not only its SDL events:
// one byte for a new picture, none once the descriptor is let go of.
TEST_F(PictureTest, TheAttachedLayersWakeUpAlsoEndsTheLoopsPoll) {
    ASSERT_NE(make(1), nullptr);
    mw_vtp *vtp = mw_vtp_attach(d_->window);
    ASSERT_NE(vtp, nullptr);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    mw_vtp_set_wake_fd(fds[1]);
    mw_picture_layer *layer = mw_vtp_layer(vtp);
    mw_picture_layer_content c;
    mw_picture_layer_take(layer, &c); // as the window's draws do: the wake-up is armed again
    mw_picture_layer_content_clear(&c);
    mw_picture_layer_set_picture(layer, mw_vframe_new(64, 32));
    char bytes[8];
    EXPECT_EQ(read(fds[0], bytes, sizeof bytes), 1);
    mw_picture_layer_take(layer, &c);
    mw_picture_layer_content_clear(&c);
    mw_vtp_set_wake_fd(-1);
    mw_picture_layer_set_picture(layer, mw_vframe_new(64, 32));
    EXPECT_EQ(read(fds[0], bytes, sizeof bytes), -1);
    close(fds[0]);
    close(fds[1]);
    mw_vtp_free(vtp);
}

// A decoded picture shown by the video presenter reaches the screen through the layer with
// BT.709 colours: the presenter only hands references, the window uploads on its wake-up.
TEST_F(PictureTest, ColourBarsThroughTheVideoPresenter) {
    ScopedEnv env("MW_RECEIVER_RENDER_DRIVER", "opengl");
    mw_screen_use(nullptr);
    StderrCapture quiet;
    ASSERT_NE(make(1), nullptr);
    mw_disp_show(d_, 1);
    static Uint32 type = SDL_RegisterEvents(1);
    mw_picture_layer *layer = mw_picture_layer_create(push_wake, &type);
    mw_disp_attach_layer(d_, layer, type);
    mw_vtp *vtp = mw_vtp_create(layer, 1.0);
    ASSERT_NE(vtp, nullptr);
    mw_vtp_set_visible(vtp, 1);
    std::vector<uint8_t> y, uv;
    make_bars(1280, 720, y, uv);
    mw_vframe *picture = mw_vframe_new(1280, 720);
    size_t y_pitch = 0, uv_pitch = 0;
    uint8_t *py = mw_vframe_plane(picture, 0, &y_pitch);
    uint8_t *puv = mw_vframe_plane(picture, 1, &uv_pitch);
    for (size_t row = 0; row < 720; ++row)
        memcpy(py + row * y_pitch, y.data() + row * 1280, 1280);
    for (size_t row = 0; row < 360; ++row)
        memcpy(puv + row * uv_pitch, uv.data() + row * 1280, 1280);
    mw_vtp_show(vtp, picture); // the presenter takes this reference
    ASSERT_TRUE(settle([&] {
        mw_disp_poll_events(d_);
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(d_->renderer, &w, &h);
        return d_->stats.uploads >= 1 && w == 1280 && h == 720;
    }));
    EXPECT_EQ(d_->texture_width, 1280);
    std::vector<uint32_t> px;
    read_bars(d_, px);
    mw_disp_attach_layer(d_, nullptr, 0);
    mw_vtp_free(vtp);
    mw_picture_layer_destroy(layer);
}

} // namespace
} // namespace mwtest

namespace mwtest {
namespace {

// The screen's pixels under the window as 0x00RRGGBB words (the glass has no alpha to compare).
std::vector<uint32_t> screen_words(int width, int height) {
    std::vector<uint32_t> out;
    if (auto shot = x_capture("", 0, 0, width, height))
        for (uint32_t word : shot->words)
            out.push_back(word & 0xffffffu);
    return out;
}

// A BGRA picture through the layer reaches the glass unchanged: every pixel of the screen is
// the picture's word, with either renderer and with the one the window picks by itself (no
// colour conversion, no scaling at the window's own size). Its alpha is not shown.
TEST_F(PictureTest, ABgraPictureReachesTheScreenUnchanged) {
    const int w = 1280, h = 720;
    bool gl_in_software = false;
    for (const char *driver : {"opengl", "software", ""}) {
        SCOPED_TRACE(*driver ? driver : "the window's own choice");
        ScopedEnv env("MW_RECEIVER_RENDER_DRIVER", driver);
        mw_screen_use(nullptr);
        StderrCapture quiet;
        ASSERT_NE(make(1), nullptr);
        SDL_RendererInfo info{};
        ASSERT_EQ(SDL_GetRendererInfo(d_->renderer, &info), 0);
        if (strcmp(driver, "opengl") == 0) {
            char text[256];
            mw_display_gl_renderer_text(text, sizeof text);
            EXPECT_STRNE(text, "");
            gl_in_software = mw_display_gl_is_software(text);
        } else if (!*driver) {
            // A GL driver that rasterises on the processor is left for the software renderer.
            EXPECT_STREQ(info.name, gl_in_software ? "software" : "opengl");
        }
        mw_disp_show(d_, 1);
        static Uint32 type = SDL_RegisterEvents(1);
        mw_picture_layer *layer = mw_picture_layer_create(push_wake, &type);
        mw_disp_attach_layer(d_, layer, type);
        auto picture = std::make_shared<mw_picture_bgra>();
        picture->width = w;
        picture->height = h;
        picture->pixels.resize(size_t(w) * h * 4);
        std::vector<uint32_t> want(size_t(w) * h);
        for (size_t i = 0; i < want.size(); ++i) {
            const uint32_t x = uint32_t(i % w), y = uint32_t(i / w);
            // Every code in each channel, neighbours unlike each other; alpha varies too.
            const uint8_t b = uint8_t(x), g = uint8_t(y * 3 + x / 256), r = uint8_t(x * 7 + y);
            const uint8_t a = uint8_t(i * 31);
            want[i] = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
            const uint8_t bytes[4] = {b, g, r, a};
            memcpy(&picture->pixels[i * 4], bytes, 4);
        }
        mw_picture_layer_set_hidden(layer, false);
        mw_picture_layer_set_bgra(layer, picture);
        ASSERT_TRUE(settle([&] {
            mw_disp_poll_events(d_);
            int ow = 0, oh = 0;
            SDL_GetRendererOutputSize(d_->renderer, &ow, &oh);
            return d_->stats.uploads >= 1 && ow == w && oh == h;
        }));
        EXPECT_EQ(d_->texture_width, w);
        mw_disp_present_picture(d_); // the frame after the window went full screen
        std::vector<uint32_t> got;
        ASSERT_TRUE(settle([&] {
            got = screen_words(w, h);
            return got == want;
        }));
        ASSERT_EQ(got.size(), want.size());
        size_t differ = 0, first = want.size();
        for (size_t i = 0; i < want.size(); ++i)
            if (got[i] != want[i]) {
                ++differ;
                first = std::min(first, i);
            }
        EXPECT_EQ(differ, 0u) << "first at " << first % w << "," << first / w;
        if (d_->software) {
            // The next picture, lent rows wider than the picture, goes straight into the
            // window's surface: no upload, and the screen still shows it exactly.
            const size_t pitch = size_t(w) * 4 + 64;
            auto rows = std::make_shared<std::vector<uint8_t>>(pitch * h, 0xee);
            for (size_t i = 0; i < want.size(); ++i) {
                want[i] = ~want[i] & 0xffffffu;
                const uint8_t bytes[4] = {uint8_t(want[i]), uint8_t(want[i] >> 8),
                                          uint8_t(want[i] >> 16), uint8_t(i)};
                memcpy(rows->data() + (i / w) * pitch + (i % w) * 4, bytes, 4);
            }
            auto lent = std::make_shared<mw_picture_bgra>();
            lent->width = w;
            lent->height = h;
            lent->lent = rows->data();
            lent->lent_pitch = pitch;
            lent->keep = rows;
            const int64_t direct = d_->stats.direct_draws;
            mw_picture_layer_set_bgra(layer, lent);
            ASSERT_TRUE(settle([&] {
                mw_disp_poll_events(d_);
                return d_->stats.direct_draws > direct && screen_words(w, h) == want;
            }));
        }
        mw_disp_attach_layer(d_, nullptr, 0);
        mw_picture_layer_destroy(layer);
        mw_disp_destroy(d_);
        d_ = nullptr;
    }
}

} // namespace
} // namespace mwtest
