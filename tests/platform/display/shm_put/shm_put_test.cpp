// Puts from shared memory into an SDL window, each on a private Xvfb: where the server has
// MIT-SHM the window shows the block's words exactly; without it the window takes no puts and
// says why, so its owner draws the old way.
#include "platform/display/window_shm_put.h"
#include "platform/memory/shared_block.h"
#include "tests/support/scoped_env.h"
#include "tests/support/xcapture/x_capture.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Puts pictures from shared memory blocks into a window and reads the X screen back to see what
// arrived. Screen and window have the same size and origin, so a capture of the screen is the
// window's picture. A plain put can be read back as soon as it returns; a started one holds the
// caller's pointer until a settle, the next put or the destroy lets it go. In each test the server
// starts before SDL and SDL quits before the server goes, because SDL connects to whichever server
// is current.
constexpr int kW = 64, kH = 48;

// Drops the top byte, which carries no colour. A failed capture gives an empty vector, which
// equals no expected picture, so it fails a comparison instead of passing it.
std::vector<uint32_t> screen_words() {
    std::vector<uint32_t> out;
    if (auto shot = mwtest::x_capture("", 0, 0, kW, kH))
        for (uint32_t word : shot->words)
            out.push_back(word & 0xffffffu);
    return out;
}

// One round of the first test: args go to the X server's command line, and why is the text its log
// must hold when puts is false.
struct Server {
    const char *name;
    std::vector<std::string> args;
    bool puts; // whether the window takes puts
    const char *why;
};

TEST(WindowShmPut, PutsWhereTheServerHasSharedMemoryAndSaysWhyNotElsewhere) {
    const Server servers[] = {
        {"MIT-SHM", {}, true, ""},
        {"no MIT-SHM", {"-extension", "MIT-SHM"}, false, "no MIT-SHM 1.2"},
    };
    mwtest::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    for (const Server &s : servers) {
        SCOPED_TRACE(s.name);
        mwtest::XvfbServer x;
        // A skip leaves the whole test, including the rounds not yet run.
        if (!x.start(kW, kH, false, s.args)) GTEST_SKIP() << x.error();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_Window *window = SDL_CreateWindow("put", 0, 0, kW, kH, SDL_WINDOW_BORDERLESS);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        // Only the creation is captured, so the reason looked for below must have been written by
        // it.
        mwtest::StderrCapture err;
        mw_window_shm *shm = mw_window_shm_create(window);
        const std::string log = err.finish();
        EXPECT_EQ(shm != nullptr, s.puts) << log;
        if (!s.puts) {
            EXPECT_NE(log.find(s.why), std::string::npos) << log;
        }
        if (shm) {
            // Rows 4 bytes wider than the picture, from 16 bytes into the block.
            const size_t pitch = kW * 4 + 4, offset = 16;
            // Just large enough for the picture: 16 + 260 * 48 = 12496 bytes.
            auto block = mw_shared_block_new(offset + pitch * kH);
            ASSERT_NE(block, nullptr);
            std::vector<uint32_t> want(size_t(kW) * kH);
            for (size_t i = 0; i < want.size(); ++i) {
                // The multiplication scatters the colours, so a picture shifted by a pixel or a
                // row cannot match by chance of equal neighbours.
                want[i] = uint32_t(i * 2654435761u) & 0xffffffu;
                const uint32_t word = want[i] | uint32_t(i) << 24; // alpha is never shown
                // Goes by pitch and not by packed width: word 65 is row 1, column 1, at byte 16 +
                // 260 + 4 = 280.
                memcpy(block->data + offset + (i / kW) * pitch + (i % kW) * 4, &word, 4);
            }
            // Rows past the block's end are refused without turning the puts off.
            EXPECT_FALSE(
                mw_window_shm_put(shm, block, block->size - pitch * kH + 4, pitch, kW, kH));
            // A pitch of 252 bytes is shorter than a row of 64 * 4 = 256, so this is refused too.
            EXPECT_FALSE(mw_window_shm_put(shm, block, offset, kW * 4 - 4, kW, kH));
            std::vector<uint32_t> got;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // A put may come before the window is on the screen and then leave no trace, so it is
            // repeated for up to 2 seconds until the picture shows.
            do {
                SDL_PumpEvents();
                ASSERT_TRUE(mw_window_shm_put(shm, block, offset, pitch, kW, kH));
                got = screen_words();
                if (got == want) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } while (std::chrono::steady_clock::now() < until);
            EXPECT_EQ(got, want);
            // However many times the loop went round, the same block is attached once.
            EXPECT_EQ(mw_window_shm_attached(shm), 1u);
            // The block gone, the next put (of another block) detaches it.
            auto other = mw_shared_block_new(size_t(kW) * kH * 4);
            block.reset();
            // The count stays at 1 because the new block's attachment takes the place of the old
            // one's; 2 would mean the dead block was still attached.
            ASSERT_TRUE(mw_window_shm_put(shm, other, 0, kW * 4, kW, kH));
            EXPECT_EQ(mw_window_shm_attached(shm), 1u);
            // Nothing was written to this block, so the window turning black shows that the new
            // block's words arrived.
            EXPECT_EQ(screen_words(), std::vector<uint32_t>(want.size(), 0));
            // A put sent without waiting keeps its hold until it is settled: by the settle,
            // by the next put, or by the end.
            auto lent = mw_shared_block_new(size_t(kW) * kH * 4);
            ASSERT_NE(lent, nullptr);
            // Each word becomes 0x5a5a5a5a, which the capture reports as 0x5a5a5a.
            memset(lent->data, 0x5a, lent->size);
            auto hold = std::make_shared<int>(0);
            // The use count of hold shows who still has it: 2 while the put is under way, 1 when
            // only this test does.
            ASSERT_TRUE(mw_window_shm_put_start(shm, lent, 0, kW * 4, kW, kH, hold));
            EXPECT_TRUE(mw_window_shm_busy(shm));
            EXPECT_EQ(hold.use_count(), 2) << "held while the server reads it";
            EXPECT_TRUE(mw_window_shm_settle(shm));
            EXPECT_FALSE(mw_window_shm_busy(shm));
            EXPECT_EQ(hold.use_count(), 1) << "let go of once read";
            EXPECT_EQ(screen_words(), std::vector<uint32_t>(want.size(), 0x5a5a5au));
            ASSERT_TRUE(mw_window_shm_put_start(shm, other, 0, kW * 4, kW, kH, hold));
            // Passes no hold of its own, so a count of 1 afterwards can only mean that the earlier
            // put let go.
            ASSERT_TRUE(mw_window_shm_put_start(shm, lent, 0, kW * 4, kW, kH, nullptr));
            EXPECT_EQ(hold.use_count(), 1) << "the next put settles the one before";
            ASSERT_TRUE(mw_window_shm_put_start(shm, other, 0, kW * 4, kW, kH, hold));
            // Called with a put still under way: it must both release the hold and let the picture
            // reach the screen, as the next two checks ask.
            mw_window_shm_destroy(shm);
            EXPECT_EQ(hold.use_count(), 1) << "the end settles the put under way";
            EXPECT_EQ(screen_words(), std::vector<uint32_t>(want.size(), 0));
        }
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

// Rectangles of a picture go where they lie and nothing else changes; rectangles that reach
// outside the picture, or none, send nothing and leave the puts on.
TEST(WindowShmPut, PutsOnlyTheRectanglesAskedFor) {
    mwtest::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    mwtest::XvfbServer x;
    if (!x.start(kW, kH, false, {})) GTEST_SKIP() << x.error();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("put", 0, 0, kW, kH, SDL_WINDOW_BORDERLESS);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    mw_window_shm *shm = mw_window_shm_create(window);
    ASSERT_NE(shm, nullptr);
    const size_t pitch = kW * 4;
    // Makes a packed picture of one colour, with a pitch of 256 bytes and no offset.
    auto block = [&](uint32_t word) {
        auto b = mw_shared_block_new(pitch * kH);
        for (size_t i = 0; i < size_t(kW) * kH; ++i)
            memcpy(b->data + i * 4, &word, 4);
        return b;
    };
    auto grey = block(0x404040), white = block(0xffffff);
    std::vector<uint32_t> want(size_t(kW) * kH, 0x404040);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The rectangles need a known background, so the whole window is first made grey, again
    // repeated until the window is really on the screen.
    do {
        SDL_PumpEvents();
        ASSERT_TRUE(mw_window_shm_put(shm, grey, 0, pitch, kW, kH));
    } while (screen_words() != want && std::chrono::steady_clock::now() < until);
    ASSERT_EQ(screen_words(), want);

    // One at the first pixel, one inside, and one that is just the last pixel (63,47), so both
    // extreme corners are covered.
    const mw_pixel_rect rects[] = {{0, 0, 3, 2}, {10, 20, 5, 7}, {kW - 1, kH - 1, 1, 1}};
    for (const mw_pixel_rect &r : rects)
        for (uint32_t y = r.y; y < r.y + r.h; ++y)
            for (uint32_t x = r.x; x < r.x + r.w; ++x)
                want[size_t(y) * kW + x] = 0xffffff;
    auto hold = std::make_shared<int>(0);
    // The source is white everywhere, so a put that sent more than the rectangles would show as
    // white where grey is expected.
    ASSERT_TRUE(mw_window_shm_put_rects_start(shm, white, 0, pitch, kW, kH, rects, 3, hold));
    EXPECT_EQ(hold.use_count(), 2);
    EXPECT_TRUE(mw_window_shm_settle(shm));
    EXPECT_EQ(hold.use_count(), 1);
    EXPECT_EQ(screen_words(), want);

    // In turn: columns 62 to 64 where 63 is the last, row 48 where 47 is the last, no width, and
    // no height.
    const mw_pixel_rect outside[][1] = {
        {{kW - 2, 0, 3, 1}}, {{0, kH, 1, 1}}, {{0, 0, 0, 1}}, {{5, 5, 1, 0}}};
    for (const auto &r : outside)
        EXPECT_FALSE(mw_window_shm_put_rects_start(shm, white, 0, pitch, kW, kH, r, 1, hold));
    EXPECT_FALSE(mw_window_shm_put_rects_start(shm, white, 0, pitch, kW, kH, rects, 0, hold));
    EXPECT_FALSE(mw_window_shm_busy(shm));
    // A refused put must not keep the hold, or the lender would wait for a picture that was never
    // sent.
    EXPECT_EQ(hold.use_count(), 1);
    EXPECT_EQ(screen_words(), want);
    EXPECT_TRUE(mw_window_shm_put(shm, grey, 0, pitch, kW, kH)) << "the puts are still on";
    mw_window_shm_destroy(shm);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
