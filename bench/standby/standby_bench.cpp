// One frame of the ready window's answer animation at 5120 x 2880 on SDL's software renderer
// (straight alpha, the path Xvfb runs): the draw list built for the moment and drawn onto a 5K
// surface (the window fill, the card crop, the erase fills and line items, the ripple), the
// batch flushed. The card is laid out at the target's own scale (3.2), so its crop is
// 1280 x 893 pixels; the crops are plain premultiplied ARGB pictures, opaque with a band of
// soft edges where the text would be. Each result carries its time as a multiple of one memcpy
// of a whole 5K BGRA frame measured in the same run; the target is at most 6.
//
// Moment 0 is 0.07 s in: the old lines fading and rising. Moment 1 is 0.25 s in: the new lines
// coming up with the ripple around the pill.
//
// Beside it, the text pass at 5K: the ready card laid out for the 5120 x 2880 drawable (scale
// 10.3, a crop of about 4128 x 2880 pixels), drawn with Cairo and Pango into a zeroed bitmap and
// uploaded to the same software renderer (straightened there), as the draw pass does when its
// state key changes; against the same memcpy. Card 0 is the one-line card waiting for a Mac;
// card 1 the tallest, an update ready with its install button.
#include "bench/support/frame_copy.h"
#include "platform/ui/font.h"
#include "receiver/display/ready/card_crops.h"
#include "receiver/display/ready/ready_compose.h"
#include "receiver/display/ready/scene_renderer_ops.h"
#include "receiver/display/standby_model.h"
#include "receiver/display/standby_renderer.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 5120, kHeight = 2880;
constexpr double kMoments[] = {0.07, 0.25};

// A card-like picture: opaque, with rows of half-covered pixels where its lines of text sit.
std::vector<uint32_t> card_picture(int w, int h) {
    std::vector<uint32_t> px(size_t(w) * size_t(h), 0xFFFFFFFFu);
    for (int y = h / 2; y < h / 2 + h / 5; ++y)
        for (int x = w / 20; x < w - w / 20; ++x) {
            const uint32_t a = uint32_t((x * 7 + y * 3) % 256);
            px[size_t(y) * w + x] = a << 24 | (a / 5) << 16 | (a / 5) << 8 | (a / 5);
        }
    return px;
}

// The ripple strip: frame 0 empty, then rings growing around the pill, one frame a box tall.
std::vector<uint32_t> ripple_picture(int w, int box_h, int frames) {
    std::vector<uint32_t> px(size_t(w) * size_t(box_h) * frames, 0);
    const uint32_t green = 0xFF25985Au;
    for (int k = 1; k < frames; ++k) {
        const int inset = (frames - k) * (box_h / 2) / frames;
        for (int y = inset; y < box_h - inset; ++y)
            for (int x = inset; x < w - inset; ++x)
                if (y < inset + 2 || y >= box_h - inset - 2 || x < inset + 2 || x >= w - inset - 2)
                    px[(size_t(k) * box_h + y) * w + x] = green;
    }
    return px;
}

void BM_StandbyAnswerFrame(benchmark::State &state) {
    SDL_Surface *surface =
        SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer *renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    mw_scene_renderer *scene = mw_scene_renderer_create(renderer);
    auto done = [&] {
        mw_scene_renderer_destroy(scene);
        if (renderer) SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
    };
    if (!scene || mw_scene_renderer_premultiplied(scene)) {
        state.SkipWithError("no straight-alpha software renderer");
        done();
        return;
    }

    mw_scene_layout l;
    mw_scene_layout_reset(&l, kWidth, kHeight, 0);
    const float s = l.scale; // 3.2
    l.ui_scale = s;
    l.pixel_ratio = 1;
    const int card_w = int(std::ceil(400 * s)), card_h = int(std::ceil(279 * s));
    const float card_x = std::floor((kWidth - card_w) / 2.0f);
    const float card_y = std::floor((kHeight - card_h) / 2.0f);
    l.crop_count[1] = 1;
    l.crop[1][0] = {card_x, card_y, float(card_w), float(card_h)};
    l.new_line1 = {card_x + 24 * s, card_y + 132 * s, 300 * s, 20 * s};
    l.new_line2 = {card_x + 24 * s, card_y + 176 * s, 330 * s, 18 * s};
    l.old_line1 = {card_x + 24 * s, card_y + 132 * s, 260 * s, 20 * s};
    l.old_line2 = {card_x + 24 * s, card_y + 176 * s, 310 * s, 18 * s};
    // The pill (140 x 30 points) grown by 7 points, 23 rings.
    const int f = int(std::ceil(7 * s)), frames = f + 1;
    const int box_w = int(std::ceil(140 * s)) + 2 * f, box_h = int(std::ceil(30 * s)) + 2 * f;
    l.crop_count[2] = 2;
    l.crop[2][0] = l.crop[1][0];
    l.crop[2][1] = {0, 0, float(box_w), float(box_h * frames)};
    l.ripple_x = int(card_x + 24 * s) - f;
    l.ripple_y = card_y + 60 * s - f;
    l.ripple_w = float(box_w);
    l.ripple_h = float(box_h);
    l.ripple_frames = frames;

    const std::vector<uint32_t> card = card_picture(card_w, card_h);
    const std::vector<uint32_t> ripple = ripple_picture(box_w, box_h, frames);
    if (mw_scene_upload_crop(scene, 1, 0, card.data(), card_w, card_h, 4 * card_w) ||
        mw_scene_upload_crop(scene, 2, 0, card.data(), card_w, card_h, 4 * card_w) ||
        mw_scene_upload_crop(scene, 2, 1, ripple.data(), box_w, box_h * frames, 4 * box_w)) {
        state.SkipWithError("crop upload refused");
        done();
        return;
    }

    mw_scene_state st{};
    mw_scene_set_kind(&st, MW_SCENE_WINDOW, 0.0, 0);
    st.answer = {1, 1.0, 0.0, 1};
    const double now = 1.0 + kMoments[state.range(0)];
    mw_scene_item items[MW_SCENE_LIST_CAPACITY];
    int count = 0;
    auto frame = [&] {
        count = mw_scene_build(&st, &l, items, MW_SCENE_LIST_CAPACITY, now);
        mw_scene_draw(scene, items, count);
        SDL_RenderFlush(renderer);
        benchmark::DoNotOptimize(surface->pixels);
    };
    for (int i = 0; i < 3; ++i)
        frame();
    for (auto _ : state)
        frame();

    mwbench::count_per_frame_copy(state, "frame_per_memcpy");
    state.counters["items"] = count;
    done();
}

// Composed as the ready window composes them; the tallest card, 319 points, has an update
// ready to install and its button.
mw_ready_texts card_texts(int tallest) {
    mw_ready_facts f{};
    f.cable = 1;
    f.computer_name = "Studio iMac";
    f.language = "en";
    if (tallest) {
        f.cable = 0;
        f.update.state = 3;
        snprintf(f.update.version, sizeof f.update.version, "%s", "2.1");
    }
    mw_ready_texts t;
    mw_ready_compose_texts(&f, &t);
    return t;
}

void BM_StandbyTextPass(benchmark::State &state) {
    mw::ui::fontsLoadConfig(MW_SOURCE_DIR "/resources/shared/fonts.conf");
    SDL_Surface *surface =
        SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer *renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    const mw_ready_renderer_ops *ops = mw_ready_scene_renderer_ops();
    void *scene = renderer ? ops->create(renderer) : nullptr;
    auto done = [&] {
        if (scene) ops->destroy(scene);
        if (renderer) SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
    };
    if (!scene) {
        state.SkipWithError("no software renderer");
        done();
        return;
    }
    const mw_ready_texts t = card_texts(int(state.range(0)));
    mw_card_geometry g{};
    int laid_out = 0, uploaded = 0;
    double mpx = 0;
    auto pass = [&] {
        ops->release_screen(scene, MW_READY_SCREEN);
        uploaded = mw_ready_card_upload(ops, scene, MW_READY_SCREEN, kWidth, kHeight, &t, &g,
                                        &laid_out, &mpx);
    };
    for (int i = 0; i < 2; ++i)
        pass();
    if (laid_out < 1 || uploaded != laid_out) {
        state.SkipWithError("the card's crops were not all uploaded");
        done();
        return;
    }
    for (auto _ : state)
        pass();

    mwbench::count_per_frame_copy(state, "pass_per_memcpy");
    state.counters["crop_mpx"] = mpx;
    state.counters["lines"] = g.lines;
    done();
}

// On a shared machine the fastest of several repetitions says most about the work itself.
void two_cases_with_min(benchmark::internal::Benchmark *b) {
    b->DenseRange(0, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->ComputeStatistics("min", [](const std::vector<double> &v) {
            return *std::min_element(v.begin(), v.end());
        });
}

} // namespace

BENCHMARK(BM_StandbyAnswerFrame)->Apply(two_cases_with_min);
BENCHMARK(BM_StandbyTextPass)->Apply(two_cases_with_min);
