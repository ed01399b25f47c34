// The tile presenter made on an X11 SDL window under a private Xvfb: the drawing layer is the
// window's, and packets through the intake reach its glass as the model's picture.
#include "platform/display/display_sdl.h"
#include "receiver/present/tile_present.h"
#include "tests/support/leaks/known_leaks.h"
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/tilestream/picture_model.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// Answers each lookup through c.env with null, so variables set in the shell that runs the test
// cannot change what the presenter does.
const char *no_env(void *, const char *) {
    return nullptr;
}

TEST(TilePresenterXvfb, MadeOnAnSdlWindowShowsTheModelsPicture) {
    mwtest::keep_gl_driver_loaded();
    mwtest::XvfbServer xvfb(640, 480);
    if (!xvfb.started()) GTEST_SKIP() << xvfb.error();
    // Removed before SDL's video starts, so that SDL cannot pick a Wayland session of the machine
    // over the private X server.
    unsetenv("WAYLAND_DISPLAY");
    char err[256] = "";
    ASSERT_EQ(mw_display_sdl_video_init(err, sizeof err), 0) << err;
    SDL_Window *window = SDL_CreateWindow("tile presenter", 0, 0, 96, 64, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    mw_display *display = mw_display_create_sdl(window, err, sizeof err);
    ASSERT_NE(display, nullptr) << err;

    FILE *log = std::tmpfile();
    // A writable array, not a string literal: mkdtemp replaces the X's in place, and c.home then
    // points at the finished name.
    char home[] = "/tmp/mw-present-xvfb-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    mw_tile_presenter_config c;
    c.display = display;
    c.home = home;
    c.env = no_env;
    c.log = log;
    mw_tile_presenter *p = mw_tile_presenter_create(&c);
    ASSERT_NE(p, nullptr);
    mw_tile_set_showing(p, true);

    const tilestream::Picture desk = tilestream::desktop_picture(96, 64, 3);
    const tilestream::Packet packet =
        tilestream::PacketBuilder(96, 64, 16).sequence(1).all_tiles_from(desk, 1).build();
    // The model reads the same packet bytes as the presenter, so the expected colours come from a
    // second decoding of the packet and not from desk itself.
    tilestream::PictureModel model;
    model.apply(packet);
    ASSERT_EQ(mw_tile_take_packet(mw_tile_presenter_intake(p), packet.bytes.data(),
                                  packet.bytes.size()),
              0);
    mw_display_layer *layer = mw_tile_presenter_layer(p);
    const double end = mw_display_now(display) + 5;
    // The picture reaches the window some time after the intake has taken the packet. The wait
    // ends at the first flip or at the deadline, and the check below then tells the two apart.
    while (mw_display_layer_flips(layer) == 0 && mw_display_now(display) < end) {
        SDL_PumpEvents();
        SDL_Delay(5);
    }
    EXPECT_GE(mw_display_layer_flips(layer), 1u);
    std::vector<uint32_t> px(96 * 64);
    uint32_t w = 0, h = 0;
    mw_gpu_format format{};
    ASSERT_GT(mw_display_layer_read_last(layer, px.data(), px.size() * 4, &w, &h, &format,
                                         nullptr),
              0u);
    // The size is asserted before the loop because w and h index px, which has room for 96 * 64 =
    // 6144 pixels and no more.
    ASSERT_EQ(w, 96u);
    ASSERT_EQ(h, 64u);
    uint32_t differ = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const auto want = model.frame_codes(x, y, 255);
            const uint32_t v = px[y * w + x];
            // The three colours sit in the low 24 bits and the top byte is left out: 0xff204060 is
            // compared as 0x20, 0x40, 0x60 with want[0], want[1], want[2].
            if (((v >> 16) & 255) != want[0] || ((v >> 8) & 255) != want[1] ||
                (v & 255) != want[2])
                ++differ;
        }
    EXPECT_EQ(differ, 0u);

    // Taken down in the reverse order of making: the presenter draws on the display, the display
    // was made on the window, and the log stays open until the presenter that was given it is
    // gone.
    mw_tile_presenter_destroy(p);
    mw_display_destroy(display);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    std::fclose(log);
    std::filesystem::remove_all(home);
}

} // namespace
