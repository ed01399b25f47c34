// Lent pictures in shared memory (a flipped drawable of the tile presenter) go from that memory
// straight to the X window where nothing is drawn over them: no copy into the window's surface,
// the screen exactly the picture, and the lent hold let go only once the server has read it.
// Where something is drawn over the picture, the window draws as before.
#include "window_fixture.h"

#include "platform/display/picture_layer.h"
#include "platform/display/window_shm_put.h"
#include "platform/memory/shared_block.h"
#include "receiver/display/window_events.h"
#include "tests/support/xcapture/x_capture.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mwtest {
namespace {

constexpr int kW = 1280, kH = 720;

void push_wake(void *ctx) {
    SDL_Event e{};
    e.type = *static_cast<Uint32 *>(ctx);
    SDL_PushEvent(&e);
}

std::vector<uint32_t> screen_words() {
    std::vector<uint32_t> out;
    if (auto shot = x_capture("", 0, 0, kW, kH))
        for (uint32_t word : shot->words)
            out.push_back(word & 0xffffffu);
    return out;
}

// Words unlike their neighbours in every channel; the alpha byte varies and is never shown.
std::vector<uint32_t> pattern(uint32_t seed) {
    std::vector<uint32_t> words(size_t(kW) * kH);
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t x = uint32_t(i % kW), y = uint32_t(i / kW);
        const uint32_t r = (x * 7 + y + seed) & 255, g = (y * 3 + x / 256 + seed * 5) & 255,
                       b = (x + seed * 11) & 255;
        words[i] = uint32_t(i * 31) << 24 | r << 16 | g << 8 | b;
    }
    return words;
}

std::vector<uint32_t> opaque(std::vector<uint32_t> words) {
    for (uint32_t &w : words)
        w &= 0xffffffu;
    return words;
}

// The words lent from a block of shared memory, from `offset` on, rows `pitch` bytes apart;
// `keep` is the lent hold (null: the block itself).
std::shared_ptr<mw_picture_bgra> lent_picture(const std::vector<uint32_t> &words, size_t offset,
                                              size_t pitch,
                                              std::shared_ptr<const void> keep = nullptr,
                                              std::shared_ptr<mw_shared_block> block = nullptr) {
    if (!block) block = mw_shared_block_new(offset + pitch * kH);
    if (!block) return nullptr;
    memset(block->data, 0xee, block->size);
    for (int y = 0; y < kH; ++y)
        memcpy(block->data + offset + size_t(y) * pitch, words.data() + size_t(y) * kW,
               size_t(kW) * 4);
    auto p = std::make_shared<mw_picture_bgra>();
    p->width = kW;
    p->height = kH;
    p->lent = block->data + offset;
    p->lent_pitch = pitch;
    p->keep = keep ? keep : block;
    p->shm = block;
    p->shm_offset = offset;
    return p;
}

class SharedPutTest : public WindowTest {
  protected:
    void TearDown() override {
        if (d_) mw_disp_attach_layer(d_, nullptr, 0);
        if (d_) mw_disp_destroy(d_);
        d_ = nullptr;
        if (layer_) mw_picture_layer_destroy(layer_);
        WindowTest::TearDown();
    }

    // The software renderer full screen, showing a first picture of its own memory.
    void start() {
        ScopedEnv driver("MW_RECEIVER_RENDER_DRIVER", "software");
        mw_screen_use(nullptr);
        ASSERT_NE(make(1), nullptr);
        mw_disp_show(d_, 1);
        static Uint32 type = SDL_RegisterEvents(1);
        layer_ = mw_picture_layer_create(push_wake, &type);
        mw_disp_attach_layer(d_, layer_, type);
        auto first = std::make_shared<mw_picture_bgra>();
        first->width = kW;
        first->height = kH;
        first_ = pattern(99);
        first->pixels.resize(first_.size() * 4);
        memcpy(first->pixels.data(), first_.data(), first->pixels.size());
        mw_picture_layer_set_hidden(layer_, false);
        mw_picture_layer_set_bgra(layer_, first);
        ASSERT_TRUE(settle([&] {
            mw_disp_poll_events(d_);
            int ow = 0, oh = 0;
            SDL_GetRendererOutputSize(d_->renderer, &ow, &oh);
            return d_->stats.uploads >= 1 && ow == kW && oh == kH;
        }));
        mw_disp_present_picture(d_); // the frame after the window went full screen
        ASSERT_TRUE(d_->software);
        ASSERT_TRUE(settle([&] { return screen_words() == opaque(first_); }));
    }

    // Hands the picture to the layer and lets the window draw it.
    bool show(std::shared_ptr<mw_picture_bgra> p, const std::vector<uint32_t> &want) {
        const int64_t direct = d_->stats.direct_draws;
        mw_picture_layer_set_bgra(layer_, std::move(p));
        return settle([&] {
            mw_disp_poll_events(d_);
            return d_->stats.direct_draws > direct && screen_words() == want;
        });
    }

    // The window's own surface still holds the first picture: nothing was copied into it.
    bool surface_untouched() {
        SDL_Surface *s = SDL_GetWindowSurface(d_->window);
        if (!s || s->w != kW || s->h != kH) return false;
        for (int y : {0, kH / 2, kH - 1}) {
            const auto *row = reinterpret_cast<const uint32_t *>(
                static_cast<const uint8_t *>(s->pixels) + size_t(y) * size_t(s->pitch));
            for (int x = 0; x < kW; ++x)
                if ((row[x] & 0xffffffu) != (first_[size_t(y) * kW + x] & 0xffffffu)) return false;
        }
        return true;
    }

    mw_picture_layer *layer_ = nullptr;
    std::vector<uint32_t> first_;
};

struct Read {
    int calls = 0;
    std::vector<uint32_t> words; // a 5 x 3 rectangle at (600, 400)
};

void read_frame(void *ctx, int, int, int, int, mw_disp_frame_read_fn read, void *read_ctx) {
    auto *r = static_cast<Read *>(ctx);
    r->calls++;
    r->words.assign(15, 0);
    if (read(read_ctx, 600, 400, 5, 3, r->words.data(), 5) != 0) r->words.clear();
}

// Rows tight or wider than the picture, from the block's start or further in: the screen is the
// picture word for word, the window's surface never had it, and the frame hook reads the
// picture the put shows. Each block goes from the server once it is gone.
TEST_F(SharedPutTest, ALentPictureInSharedMemoryIsPutToTheWindowExactly) {
    StderrCapture err;
    start();
    Read read;
    mw_disp_set_frame_hook(d_, read_frame, &read);
    const struct {
        size_t offset, pitch;
    } layouts[] = {{0, kW * 4}, {4096, kW * 4 + 64}, {12, kW * 4 + 4}, {0, kW * 4}};
    uint32_t seed = 1;
    for (const auto &l : layouts) {
        SCOPED_TRACE("offset " + std::to_string(l.offset) + ", pitch " + std::to_string(l.pitch));
        const std::vector<uint32_t> words = pattern(seed++);
        const int64_t puts = d_->stats.shm_puts, presents = d_->stats.presents;
        const int64_t uploads = d_->stats.uploads;
        ASSERT_TRUE(show(lent_picture(words, l.offset, l.pitch), opaque(words)));
        // Every present of it a put (a window event may ask for one more).
        EXPECT_GE(d_->stats.shm_puts - puts, 1);
        EXPECT_EQ(d_->stats.shm_puts - puts, d_->stats.presents - presents);
        EXPECT_EQ(d_->stats.uploads - uploads, 1);
        EXPECT_TRUE(surface_untouched());
        ASSERT_EQ(read.words.size(), 15u);
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(read.words[size_t(i)] & 0xffffffu,
                      words[size_t(400 + i / 5) * kW + 600 + i % 5] & 0xffffffu);
        // The picture before this one is gone: its block is detached at this put.
        EXPECT_EQ(mw_window_shm_attached(d_->shm), 1u);
    }
    EXPECT_EQ(d_->shm_state, 1) << err.finish();
    mw_disp_set_frame_hook(d_, nullptr, nullptr);
}

struct Square {
    bool on = false;
};

// An opaque red 8 x 8 square at the top-left corner while on.
int square_overlay(void *ctx, uint32_t *words, int w, int h, int pitch, int) {
    if (!static_cast<Square *>(ctx)->on) return 0;
    for (int y = 0; y < h; ++y)
        memset(words + size_t(y) * size_t(pitch), 0, size_t(w) * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            words[size_t(y) * size_t(pitch) + size_t(x)] = 0xffff0000u;
    return 1;
}

// A scene drawn over the picture, or the window's own cursor, sends the picture the old way
// (copied into the window's surface, whole, so no row of an earlier put's picture is left
// stale there); with nothing over it, the next picture is put again.
TEST_F(SharedPutTest, WhatIsDrawnOverThePictureTakesTheWindowsOwnDraw) {
    StderrCapture err;
    start();
    Square square;
    mw_disp_set_overlay(d_, square_overlay, &square);
    uint32_t seed = 20;
    ASSERT_TRUE(show(lent_picture(pattern(seed), 0, kW * 4), opaque(pattern(seed))));
    EXPECT_EQ(d_->stats.shm_puts, 1);
    enum Over { kScene, kCursor };
    for (Over over : {kScene, kCursor}) {
        SCOPED_TRACE(over == kScene ? "a scene" : "the cursor");
        const std::vector<uint32_t> words = pattern(++seed);
        std::vector<uint32_t> want = opaque(words);
        if (over == kScene) {
            square.on = true;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    want[size_t(y) * kW + size_t(x)] = 0xff0000u;
        } else {
            mw_disp_set_cursor(d_, 0, 0, kW, kH, 1, 0, 0); // drawn at the top-left corner
        }
        const int64_t puts = d_->stats.shm_puts;
        mw_picture_layer_set_bgra(layer_, lent_picture(words, 0, kW * 4));
        std::vector<uint32_t> got;
        ASSERT_TRUE(settle([&] {
            mw_disp_poll_events(d_);
            got = screen_words();
            return got.size() == want.size() && got.back() == want.back();
        }));
        EXPECT_EQ(d_->stats.shm_puts, puts);
        // Every row below the corner is this picture's: nothing stale from the put before.
        size_t differ = 0;
        for (size_t i = size_t(64) * kW; i < want.size(); ++i)
            differ += got[i] != want[i];
        EXPECT_EQ(differ, 0u);
        if (over == kScene) {
            EXPECT_EQ(got, want);
        }
        square.on = false;
        mw_disp_set_cursor(d_, 0, 0, kW, kH, 0, 0, 0);
        // Nothing over the next picture: put again.
        const std::vector<uint32_t> next = pattern(++seed);
        ASSERT_TRUE(show(lent_picture(next, 0, kW * 4), opaque(next)));
        EXPECT_EQ(d_->stats.shm_puts, puts + 1);
    }
    mw_disp_set_overlay(d_, nullptr, nullptr);
    EXPECT_EQ(d_->shm_state, 1) << err.finish();
}

// The lent hold overwrites its memory as soon as it is let go of (as a panel draws into a
// drawable given back). The picture is replaced while its put is under way: the hold goes only
// once the put is settled, after the server has read the picture, so the screen shows it
// unspoilt.
struct Replace {
    mw_picture_layer *layer = nullptr;
    std::shared_ptr<mw_picture_bgra> next;
};

void replace_picture(void *ctx, int, int, int, int, mw_disp_frame_read_fn, void *) {
    auto *r = static_cast<Replace *>(ctx);
    if (r->next) mw_picture_layer_set_bgra(r->layer, std::move(r->next));
}

TEST_F(SharedPutTest, TheLentHoldGoesOnlyAfterTheServerHasReadThePicture) {
    StderrCapture err;
    start();
    const std::vector<uint32_t> words = pattern(40), next = pattern(41);
    auto block = mw_shared_block_new(size_t(kW) * kH * 4);
    ASSERT_NE(block, nullptr);
    auto released = std::make_shared<std::atomic<int>>(0);
    // The hold: when it goes, its drawable is drawn into again.
    std::shared_ptr<const void> hold(block.get(), [block, released](const void *) {
        memset(block->data, 0, block->size);
        released->fetch_add(1);
    });
    ASSERT_TRUE(show(lent_picture(words, 0, kW * 4, hold, block), opaque(words)));
    hold.reset();
    EXPECT_EQ(released->load(), 0) << "the layer still shows it";
    // A present of the resting picture (as a cursor move asks) during which a newer picture
    // replaces it: the put's own reference is the last one.
    Replace replace{layer_, lent_picture(next, 0, kW * 4)};
    mw_disp_set_frame_hook(d_, replace_picture, &replace);
    const int64_t puts = d_->stats.shm_puts;
    mw_disp_present_picture(d_);
    mw_disp_set_frame_hook(d_, nullptr, nullptr);
    EXPECT_EQ(d_->stats.shm_puts, puts + 1);
    // The present does not wait for the server: the put's own hold keeps the picture until
    // the put is settled (the loop's next pass does that first).
    EXPECT_EQ(released->load(), 0) << "held while the put is under way";
    EXPECT_TRUE(mw_window_shm_settle(d_->shm));
    EXPECT_EQ(released->load(), 1) << "let go of once read";
    EXPECT_EQ(screen_words(), opaque(words));
    EXPECT_EQ(d_->shm_state, 1) << err.finish();
}

// A later frame of the run the window shows is put only where it changed, and not at all when
// nothing did. Whatever may have spoilt the window since (an event of the window's, a draw of
// its own) or a picture the run does not reach puts the next picture whole. Each picture's
// words differ everywhere, so the screen tells what was put.
TEST_F(SharedPutTest, OnlyWhatChangedSinceTheWindowsPictureIsPut) {
    StderrCapture err;
    start();
    uint64_t frame = 1;
    uint32_t seed = 50;
    std::vector<uint32_t> screen = pattern(seed);
    auto first = lent_picture(screen, 0, kW * 4);
    first->frame = frame;
    ASSERT_TRUE(show(first, opaque(screen)));
    // The next frame in the run, saying `changed` changed since `after` (0: the frame before).
    auto next = [&](std::vector<mw_pixel_rect> changed, uint64_t after = 0) {
        const std::vector<uint32_t> words = pattern(++seed);
        auto p = lent_picture(words, 0, kW * 4);
        p->after = after ? after : frame;
        p->frame = ++frame;
        p->changed = std::move(changed);
        return std::make_pair(p, words);
    };

    const std::vector<mw_pixel_rect> rects = {{100, 200, 300, 40}, {0, kH - 1, kW, 1}};
    auto [two, words] = next(rects);
    for (const mw_pixel_rect &r : rects)
        for (uint32_t y = r.y; y < r.y + r.h; ++y)
            for (uint32_t x = r.x; x < r.x + r.w; ++x)
                screen[size_t(y) * kW + x] = words[size_t(y) * kW + x];
    int64_t puts = d_->stats.shm_puts, partial = d_->stats.shm_partial_puts;
    ASSERT_TRUE(show(two, opaque(screen)));
    EXPECT_EQ(d_->stats.shm_partial_puts - partial, d_->stats.shm_puts - puts);
    EXPECT_GE(d_->stats.shm_partial_puts - partial, 1);

    auto same = next({}).first;
    partial = d_->stats.shm_partial_puts;
    ASSERT_TRUE(show(same, opaque(screen)));
    EXPECT_GE(d_->stats.shm_partial_puts - partial, 1);

    enum Break { kWindowEvent, kOwnDraw, kOtherRun };
    for (Break what : {kWindowEvent, kOwnDraw, kOtherRun}) {
        SCOPED_TRACE(what == kWindowEvent ? "a window event"
                     : what == kOwnDraw   ? "a draw of the window's own"
                                          : "a picture of another run");
        if (what == kWindowEvent) {
            SDL_Event e{};
            e.type = SDL_WINDOWEVENT;
            e.window.event = SDL_WINDOWEVENT_EXPOSED;
            e.window.windowID = SDL_GetWindowID(d_->window);
            SDL_PushEvent(&e);
        } else if (what == kOwnDraw) {
            mw_disp_fill(d_, 0, 0, 1);
        }
        auto [p, whole] = next({{0, 0, 1, 1}}, what == kOtherRun ? frame + 100 : 0);
        puts = d_->stats.shm_puts;
        partial = d_->stats.shm_partial_puts;
        ASSERT_TRUE(show(p, opaque(whole)));
        EXPECT_GE(d_->stats.shm_puts - puts, 1);
        EXPECT_EQ(d_->stats.shm_partial_puts, partial);
        screen = whole;
    }

    // Uncovered while the picture stands still (a menu over it gone, say): what the server
    // left there is drawn over at once, not at a next frame that may never come.
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(d_->window, &wm));
    Display *dpy = wm.info.x11.display;
    GC gc = XCreateGC(dpy, wm.info.x11.window, 0, nullptr);
    XSetForeground(dpy, gc, 0x00ff00);
    XFillRectangle(dpy, wm.info.x11.window, gc, 10, 10, 200, 100);
    XFreeGC(dpy, gc);
    XSync(dpy, False);
    ASSERT_NE(screen_words(), opaque(screen));
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_EXPOSED;
    e.window.windowID = SDL_GetWindowID(d_->window);
    SDL_PushEvent(&e);
    puts = d_->stats.shm_puts;
    partial = d_->stats.shm_partial_puts;
    ASSERT_TRUE(settle([&] {
        mw_disp_poll_events(d_);
        return screen_words() == opaque(screen);
    }));
    EXPECT_EQ(d_->stats.shm_puts - puts, 1);
    EXPECT_EQ(d_->stats.shm_partial_puts, partial);
    EXPECT_EQ(d_->shm_state, 1) << err.finish();
}

} // namespace
} // namespace mwtest
