// The tile presenter shown in the picture window: flipped frames become the layer's picture.
#include "receiver/present/tile_way.h"
#include "receiver/present/window_bridge.h"

#include "receiver/present/first_present.h"

#include "platform/display/picture_layer.h"
#include "platform/memory/shared_block.h"
#include "platform/video/video_frame.h"
#include "tests/support/tilestream/packet_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

struct Case {
    const char *name;
    uint32_t word; // one pixel, repeated
    bool deep;
    uint8_t y, cb, cr;
};

TEST(TileWindow, FlippedPixelsBecomeVideoRangeNv12) {
    const Case cases[] = {
        {"white", 0xffffffffu, false, 235, 128, 128},
        {"black", 0xff000000u, false, 16, 128, 128},
        {"red", 0xffff0000u, false, 81, 90, 240},
        {"deep white", 0xc0000000u | (1023u << 20) | (1023u << 10) | 1023u, true, 235, 128, 128},
        {"deep black", 0xc0000000u, true, 16, 128, 128},
    };
    for (const Case &c : cases) {
        // An odd size: the last column and row have chroma of their own.
        const uint32_t w = 5, h = 3;
        std::vector<uint32_t> px(w * h, c.word);
        std::vector<uint8_t> y(w * h), uv(((w + 1) / 2) * 2 * ((h + 1) / 2));
        mw_tile_window_to_nv12(reinterpret_cast<const uint8_t *>(px.data()), w, h, c.deep, y.data(),
                               w, uv.data(), (w + 1) / 2 * 2);
        for (uint8_t v : y)
            EXPECT_EQ(v, c.y) << c.name;
        for (size_t i = 0; i < uv.size(); i += 2) {
            EXPECT_EQ(uv[i], c.cb) << c.name;
            EXPECT_EQ(uv[i + 1], c.cr) << c.name;
        }
    }
}

// The conversion works in fixed point: against the matrix in doubles, every code of a mixed
// picture (odd size, so the lone last row and column average fewer pixels) is within one.
TEST(TileWindow, MixedPixelsMatchTheMatrixWithinOneCode) {
    for (const bool deep : {false, true}) {
        const uint32_t w = 7, h = 5;
        const double top = deep ? 1023 : 255;
        std::vector<uint32_t> px(w * h);
        std::vector<double> r(w * h), g(w * h), b(w * h);
        for (uint32_t i = 0; i < w * h; ++i) {
            const uint32_t cr = (i * 97 + 13) % uint32_t(top + 1),
                           cg = (i * 61 + 200) % uint32_t(top + 1),
                           cb = (i * 29 + 71) % uint32_t(top + 1);
            px[i] = deep ? 0xc0000000u | cr << 20 | cg << 10 | cb
                         : 0xff000000u | cr << 16 | cg << 8 | cb;
            r[i] = cr / top;
            g[i] = cg / top;
            b[i] = cb / top;
        }
        const uint32_t cw = (w + 1) / 2 * 2;
        std::vector<uint8_t> y(w * h), uv(cw * ((h + 1) / 2));
        mw_tile_window_to_nv12(reinterpret_cast<const uint8_t *>(px.data()), w, h, deep, y.data(),
                               w, uv.data(), cw);
        // A picture this small is standard definition: the 601 matrix, video range.
        const double kr = 0.299, kb = 0.114, kg = 1 - kr - kb;
        auto luma = [&](uint32_t i) { return kr * r[i] + kg * g[i] + kb * b[i]; };
        for (uint32_t i = 0; i < w * h; ++i)
            EXPECT_NEAR(y[i], 16 + 219 * luma(i), 1.0) << (deep ? "deep " : "") << "pixel " << i;
        for (uint32_t by = 0; by < h; by += 2)
            for (uint32_t bx = 0; bx < w; bx += 2) {
                double cb = 0, cr = 0;
                int n = 0;
                for (uint32_t yy = by; yy < std::min(by + 2, h); ++yy)
                    for (uint32_t xx = bx; xx < std::min(bx + 2, w); ++xx, ++n) {
                        const uint32_t i = yy * w + xx;
                        cb += (b[i] - luma(i)) / (2 * (1 - kb));
                        cr += (r[i] - luma(i)) / (2 * (1 - kr));
                    }
                const uint8_t *out = &uv[by / 2 * cw + bx];
                EXPECT_NEAR(out[0], 128 + 224 * cb / n, 1.0) << "block " << bx << "," << by;
                EXPECT_NEAR(out[1], 128 + 224 * cr / n, 1.0) << "block " << bx << "," << by;
            }
    }
}

// A 10-bit frame narrows to the nearest 8-bit code of each channel, opaque.
TEST(TileWindow, DeepFramesNarrowToTheNearestEightBitCode) {
    struct Deep {
        uint32_t code10;
        uint8_t code8;
    };
    const Deep cases[] = {{0, 0},     {1, 0},      {2, 0},      {3, 1},
                          {512, 128}, {1019, 254}, {1022, 255}, {1023, 255}};
    std::vector<uint32_t> px;
    for (const Deep &c : cases) // blue, green and red each a different case
        px.push_back(0xc0000000u | c.code10 << 20 | cases[7 - (&c - cases)].code10 << 10 |
                     c.code10);
    std::vector<uint8_t> out;
    mw_tile_window_to_bgra8(reinterpret_cast<const uint8_t *>(px.data()), 4, 2, out);
    ASSERT_EQ(out.size(), 4u * 2 * 4);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i * 4], cases[i].code8) << "blue " << cases[i].code10;
        EXPECT_EQ(out[i * 4 + 1], cases[7 - i].code8) << "green " << cases[7 - i].code10;
        EXPECT_EQ(out[i * 4 + 2], cases[i].code8) << "red " << cases[i].code10;
        EXPECT_EQ(out[i * 4 + 3], 255);
    }
}

// Pixels of a layer picture that differ from the picture sent (alpha aside).
size_t differing(const mw_picture_bgra &got, const tilestream::Picture &sent) {
    size_t differ = 0;
    for (uint32_t y = 0; y < got.height; ++y)
        for (uint32_t x = 0; x < got.width; ++x) {
            uint32_t word;
            std::memcpy(&word, got.bytes() + y * got.pitch() + x * 4, 4);
            differ += (word & 0xffffffu) != (sent.words[y * got.width + x] & 0xffffffu);
        }
    return differ;
}

// A tile window on a picture layer with no window behind it, its log in a temporary file.
struct Shown {
    mw_picture_layer *layer = mw_picture_layer_create(nullptr, nullptr);
    FILE *log = std::tmpfile();
    mw_tile_window *window = nullptr;
    Shown() {
        mw_tile_presenter_config c;
        c.log = log;
        c.home = "";
        window = mw_tile_window_create(layer, &c, 0);
    }
    void close_window() {
        mw_tile_window_destroy(window);
        window = nullptr;
    }
    ~Shown() {
        close_window();
        mw_picture_layer_destroy(layer);
        std::fclose(log);
    }
    Shown(const Shown &) = delete;
    Shown &operator=(const Shown &) = delete;
};

// Frame n of a 64 × 32 stream: mixed pixels, different in every frame.
tilestream::Picture frame(uint32_t n) {
    tilestream::Picture pic(64, 32);
    for (size_t i = 0; i < pic.words.size(); ++i)
        pic.words[i] =
            tilestream::bgra_word(uint8_t(i * 7 + n * 31), uint8_t(n * 53), uint8_t(i / 3 + n));
    return pic;
}

// Waits (bounded: the panel ticks on the real clock) until the window was handed `n` pictures.
bool pictures_reach(mw_tile_window *w, uint64_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (mw_tile_window_pictures(w) < n && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return mw_tile_window_pictures(w) >= n;
}

// A picture the window still reads keeps its drawable: however many frames the presenter
// draws meanwhile, none lands in it. Once let go, its surface serves again, and the window
// keeps the last picture as its own when the presenter goes.
TEST(TileWindow, APictureTheWindowHoldsIsNeverDrawnInto) {
    Shown rig;
    mw_picture_layer *layer = rig.layer;
    mw_tile_window *w = rig.window;
    ASSERT_NE(w, nullptr);
    mw_tile_presenter *p = mw_tile_window_presenter(w);
    mw_tile_window_update(p, 1);
    mw_tile_intake *intake = mw_tile_presenter_intake(p);
    auto send = [&](uint32_t n) {
        const auto packet =
            tilestream::PacketBuilder(64, 32, 32).sequence(n).all_tiles_from(frame(n), 1).build();
        return mw_tile_take_packet(intake, packet.bytes.data(), packet.bytes.size()) == 0;
    };
    ASSERT_TRUE(send(1));
    ASSERT_TRUE(pictures_reach(w, 1));
    mw_picture_layer_content held;
    mw_picture_layer_take(layer, &held);
    ASSERT_NE(held.bgra, nullptr);
    ASSERT_EQ(differing(*held.bgra, frame(1)), 0u);
    // More frames than the panel has drawables, each waited for, while the first is held.
    uint32_t n = 2;
    for (; n <= 8; ++n) {
        const uint64_t before = mw_tile_window_pictures(w);
        ASSERT_TRUE(send(n));
        ASSERT_TRUE(pictures_reach(w, before + 1)) << "frame " << n;
    }
    EXPECT_EQ(differing(*held.bgra, frame(1)), 0u);
    mw_picture_layer_content_clear(&held);
    // The newest frame is the layer's picture once the panel shows it.
    mw_picture_layer_content latest;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        mw_picture_layer_take(layer, &latest);
        if (latest.bgra && differing(*latest.bgra, frame(n - 1)) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_NE(latest.bgra, nullptr);
    EXPECT_EQ(differing(*latest.bgra, frame(n - 1)), 0u);
    mw_picture_layer_content_clear(&latest);
    EXPECT_EQ(mw_tile_window_copies(w), 0u);

    rig.close_window();
    mw_picture_layer_take(layer, &latest);
    ASSERT_NE(latest.bgra, nullptr);
    EXPECT_EQ(latest.bgra->lent, nullptr);
    EXPECT_EQ(differing(*latest.bgra, frame(n - 1)), 0u);
    mw_picture_layer_content_clear(&latest);
}

// What the presenter has copied into snapshots, the frames it dropped before copying, and the
// presents it issued.
struct Spent {
    uint64_t copies = 0, drops = 0, issues = 0;
};

Spent spent(mw_tile_presenter *p) {
    Spent s;
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        s.copies = p->snapshots.copies;
        s.drops = p->snapshots.drops;
    }
    std::lock_guard<std::mutex> lock(p->stats_lock);
    s.issues = p->stats.issues;
    return s;
}

// While the window has yet to take its picture, the frames that come are planned but not
// presented, and each newer one replaces the last: a frame replaced so (also by the first band
// of a frame in two) is never copied; only the frame whose present is issued once the window
// is free is, and it shows exactly. The window never gets a picture that is not a whole frame,
// even when it frees between the bands of the newest one.
TEST(TileWindow, FramesReplacedWhileTheWindowDrawsAreNeverCopied) {
    Shown rig;
    mw_tile_window *w = rig.window;
    ASSERT_NE(w, nullptr);
    mw_tile_presenter *p = mw_tile_window_presenter(w);
    mw_tile_window_update(p, 1);
    mw_tile_intake *intake = mw_tile_presenter_intake(p);
    auto take = [&](const tilestream::Packet &packet) {
        return mw_tile_take_packet(intake, packet.bytes.data(), packet.bytes.size()) == 0;
    };
    auto builder = [&](uint32_t n) {
        tilestream::PacketBuilder b(64, 32, 32);
        b.sequence(n).all_tiles_from(frame(n), 1);
        return b;
    };
    ASSERT_TRUE(take(builder(1).build()));
    // The window's picture stays untaken from here: the window is busy.
    ASSERT_TRUE(pictures_reach(w, 1));
    const Spent before = spent(p);
    constexpr uint32_t kLast = 8;
    for (uint32_t n = 2; n < kLast; ++n)
        ASSERT_TRUE(take(builder(n).build())) << "frame " << n;
    const std::vector<tilestream::Packet> bands = builder(kLast).build_bands(2);
    ASSERT_EQ(bands.size(), 2u);
    ASSERT_TRUE(take(bands[0]));
    // The window takes its picture while the newest frame is half written.
    mw_picture_layer_content shown;
    mw_picture_layer_take(rig.layer, &shown);
    mw_picture_layer_content_clear(&shown);
    auto whole_frame = [&](const mw_picture_bgra &got) {
        for (uint32_t n = 1; n <= kLast; ++n)
            if (differing(got, frame(n)) == 0) return true;
        return false;
    };
    auto watch = [&](std::chrono::milliseconds span, bool until_last) {
        const auto until = std::chrono::steady_clock::now() + span;
        do {
            mw_picture_layer_take(rig.layer, &shown);
            if (shown.bgra && shown.picture_changed) {
                EXPECT_TRUE(whole_frame(*shown.bgra)) << "the window got a torn picture";
                if (until_last && differing(*shown.bgra, frame(kLast)) == 0) return true;
            }
            mw_picture_layer_content_clear(&shown);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    };
    watch(std::chrono::milliseconds(200), false);
    ASSERT_TRUE(take(bands[1]));
    EXPECT_TRUE(watch(std::chrono::seconds(20), true)) << "the newest frame never showed";
    const Spent after = spent(p);
    // Every frame after the first was copied for a present, or dropped uncopied; on a machine
    // that keeps the planner waiting past its bound, a frame may be presented while the
    // window is busy, but never copied without a present.
    EXPECT_EQ(after.copies - before.copies + after.drops - before.drops, kLast - 1);
    EXPECT_LE(after.copies - before.copies, after.issues - before.issues);
    EXPECT_GE(after.copies - before.copies, 1u);
    EXPECT_EQ(mw_tile_window_copies(w), 0u);
}

TEST(TileWindow, TilePacketsReachThePictureLayer) {
    Shown rig;
    mw_picture_layer *layer = rig.layer;
    mw_tile_window *w = rig.window;
    ASSERT_NE(w, nullptr);
    mw_tile_presenter *p = mw_tile_window_presenter(w);
    EXPECT_EQ(p->showing.load(), 0); // until the session's first picture
    mw_tile_window_update(p, 1);
    // Mixed pixels: the layer's picture is the flipped frame itself, word for word.
    tilestream::Picture sent(64, 32);
    for (size_t i = 0; i < sent.words.size(); ++i)
        sent.words[i] = tilestream::bgra_word(uint8_t(i * 7), uint8_t(i * 13 + 5), uint8_t(i / 3));
    const auto packet =
        tilestream::PacketBuilder(64, 32, 32).sequence(1).all_tiles_from(sent, 1).build();
    ASSERT_EQ(mw_tile_take_packet(mw_tile_presenter_intake(mw_tile_window_presenter(w)),
                                  packet.bytes.data(), packet.bytes.size()),
              0);
    // The panel ticks on the real clock: wait (bounded) for the first picture.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mw_tile_window_pictures(w) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(mw_tile_window_pictures(w), 1u);
    mw_picture_layer_content content;
    mw_picture_layer_take(layer, &content);
    ASSERT_NE(content.bgra, nullptr);
    EXPECT_EQ(content.picture, nullptr);
    EXPECT_FALSE(content.hidden);
    EXPECT_EQ(content.bgra->width, 64u);
    EXPECT_EQ(content.bgra->height, 32u);
    ASSERT_TRUE(content.bgra->whole());
    EXPECT_EQ(differing(*content.bgra, sent), 0u);
    // An 8-bit frame is lent where it lies: the bridge copied nothing.
    EXPECT_NE(content.bgra->lent, nullptr);
    EXPECT_EQ(mw_tile_window_copies(w), 0u);
    // ...in shared memory, which the window can have its X server read where it lies.
    ASSERT_NE(content.bgra->shm, nullptr);
    EXPECT_EQ(content.bgra->shm->data + content.bgra->shm_offset, content.bgra->lent);
    EXPECT_GE(content.bgra->shm->size - content.bgra->shm_offset,
              content.bgra->lent_pitch * content.bgra->height);
    mw_picture_layer_content_clear(&content);

    // The view hidden (the Mac's screens asleep) hides the layer and hands nothing on; the
    // session's end puts it away the same way.
    mw_tile_hide_picture(p, 1);
    mw_picture_layer_take(layer, &content);
    EXPECT_TRUE(content.hidden);
    mw_picture_layer_content_clear(&content);
    mw_tile_hide_picture(p, 0);
    mw_picture_layer_take(layer, &content);
    EXPECT_FALSE(content.hidden);
    mw_picture_layer_content_clear(&content);
    mw_tile_window_update(p, 0);
    mw_picture_layer_take(layer, &content);
    EXPECT_TRUE(content.hidden);
    mw_picture_layer_content_clear(&content);
}

// Each lent picture names its frame and what changed since the picture handed on before it, so
// the window can ask the layer what changed since the frame it shows: every pixel that differs
// lies in the answer, and a frame that changed one tile answers little more than that tile.
TEST(TileWindow, EachPictureSaysWhatChangedSinceAnEarlierOne) {
    Shown rig;
    mw_tile_window *w = rig.window;
    ASSERT_NE(w, nullptr);
    mw_tile_presenter *p = mw_tile_window_presenter(w);
    mw_tile_window_update(p, 1);
    constexpr uint32_t kW = 128, kH = 64, kTile = 32;
    tilestream::Picture sent(kW, kH);
    for (size_t i = 0; i < sent.words.size(); ++i)
        sent.words[i] = tilestream::bgra_word(uint8_t(i * 7), uint8_t(i * 13 + 5), uint8_t(i / 3));
    auto take = [&](const tilestream::Packet &packet) {
        return mw_tile_take_packet(mw_tile_presenter_intake(p), packet.bytes.data(),
                                   packet.bytes.size()) == 0;
    };
    // The layer's picture once it is the one sent, its words copied out (the lent drawable
    // goes back at once).
    struct Seen {
        std::shared_ptr<const mw_picture_bgra> picture;
        std::vector<uint32_t> words;
        uint64_t run = 0; // the layer's run of the picture's frame
    };
    auto seen = [&]() {
        Seen out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            out.picture = mw_picture_layer_peek_bgra(rig.layer);
            if (out.picture && differing(*out.picture, sent) == 0) break;
            out.picture.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < until);
        if (!out.picture) return out;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                uint32_t word;
                std::memcpy(&word, out.picture->bytes() + y * out.picture->pitch() + x * 4, 4);
                out.words.push_back(word & 0xffffffu);
            }
        auto named = std::make_shared<mw_picture_bgra>();
        named->width = kW;
        named->height = kH;
        named->frame = out.picture->frame;
        out.picture = named;
        std::vector<mw_pixel_rect> unused;
        mw_picture_layer_changed_rects(rig.layer, 0, 0, *named, 0, &unused, &out.run);
        return out;
    };
    ASSERT_TRUE(
        take(tilestream::PacketBuilder(kW, kH, kTile).sequence(1).all_tiles_from(sent, 1).build()));
    Seen before = seen();
    ASSERT_NE(before.picture, nullptr);
    EXPECT_NE(before.picture->frame, 0u);
    for (uint32_t n = 2; n <= 7; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const uint32_t column = n % 4, row = n % 2;
        for (uint32_t y = row * kTile; y < (row + 1) * kTile; ++y)
            for (uint32_t x = column * kTile; x < (column + 1) * kTile; ++x)
                sent.words[y * kW + x] = tilestream::bgra_word(uint8_t(n * 40), uint8_t(x), 9);
        ASSERT_TRUE(take(tilestream::PacketBuilder(kW, kH, kTile)
                             .sequence(n)
                             .tile_from(sent, column, row, 1)
                             .build()));
        Seen now = seen();
        ASSERT_NE(now.picture, nullptr);
        ASSERT_NE(now.picture->frame, 0u);
        std::vector<mw_pixel_rect> rects;
        EXPECT_EQ(now.run, before.run) << "one run";
        ASSERT_TRUE(mw_picture_layer_changed_rects(rig.layer, before.run, before.picture->frame,
                                                   *now.picture, 16, &rects));
        uint64_t area = 0;
        for (const mw_pixel_rect &r : rects)
            area += uint64_t(r.w) * r.h;
        EXPECT_LE(area, uint64_t(kTile) * kTile);
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                if (before.words[y * kW + x] == now.words[y * kW + x]) continue;
                bool inside = false;
                for (const mw_pixel_rect &r : rects)
                    inside |= x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                ASSERT_TRUE(inside) << "(" << x << ", " << y << ") changed outside";
            }
        before = std::move(now);
    }
    EXPECT_EQ(mw_tile_window_copies(w), 0u);
}

} // namespace

namespace {

TEST(TileQuiesce, AGpuWaitThatNeverEndsFailsWithinItsBound) {
    mw_display *display = mw_display_create_offscreen(nullptr);
    FILE *log = std::tmpfile();
    mw_tile_presenter_config c;
    c.display = display;
    c.log = log;
    c.home = "";
    mw_tile_presenter *p = mw_tile_presenter_create(&c);
    ASSERT_NE(p, nullptr);
    mw_gpu_event *never = mw_gpu_event_new(p->device);
    mw_gpu_command_buffer *stuck = mw_gpu_command_buffer_new(p->queue);
    mw_gpu_encode_wait_event(stuck, never, 1);
    mw_gpu_commit(stuck);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mw_tile_quiesce(p), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    mw_tile_quiesce_done(p);
    mw_gpu_event_signal(never, 1); // let the queue go before teardown
    mw_gpu_wait_until_completed(stuck, 10 * MW_NS_PER_SEC);
    mw_gpu_command_buffer_release(stuck);
    mw_gpu_event_release(never);
    mw_tile_presenter_destroy(p);
    mw_display_destroy(display);
    std::fflush(log);
    std::rewind(log);
    char line[256];
    bool seen = false;
    while (std::fgets(line, sizeof line, log))
        seen = seen || std::strstr(line, "[tile] quiesce: GPU queue still busy after 2000 ms");
    EXPECT_TRUE(seen);
    std::fclose(log);
}

TEST(TileFirstPresent, ADrawableIsPresentedOnceWhoeverAsks) {
    mw_display *display = mw_display_create_offscreen(nullptr);
    mw_gpu_device *device = mw_gpu_device_create(nullptr);
    mw_display_layer *layer = mw_display_layer_create(display, device);
    FILE *log = std::tmpfile();
    mw_drawable *d = mw_display_next_drawable(layer);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(mw_present_audit_first_present(d, "issue", log));
    EXPECT_FALSE(mw_present_audit_first_present(d, "first picture", log));
    EXPECT_STREQ(mw_present_first_caller(nullptr, mw_drawable_id(d)), "issue");
    std::fflush(log);
    std::rewind(log);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    EXPECT_NE(std::strstr(line, "presented again by first picture (first by issue): not presented "
                                "twice"),
              nullptr);
    mw_drawable_release(d);
    mw_display_layer_destroy(layer);
    mw_gpu_device_destroy(device);
    mw_display_destroy(display);
    std::fclose(log);
}

} // namespace
