#include "tools/ui-look/ready_scenes.h"

#include "platform/ui/surface.h"
#include "receiver/display/ready/card_crops.h"
#include "receiver/display/ready/card_drawing.h"
#include "receiver/display/ready/ready_compose.h"
#include "receiver/display/ready/scene_renderer_ops.h"
#include "receiver/display/standby_model.h"
#include "receiver/display/standby_renderer.h"

#include <SDL.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace uilook {
namespace {

using namespace mw::ui;

constexpr double kW = 400, kH = 351; // the tallest card: three lines and a button

// The card's texts as the ready window composes them from what it knows (English: the tool
// loads no language tables).
mw_ready_texts cardTexts(const std::string &variant, bool dark) {
    mw_ready_facts f{};
    f.cable = 1;
    f.dark = dark ? 1 : 0;
    f.computer_name = "Studio iMac";
    f.language = "en";
    if (variant == "2-lines") {
        f.mac_state = 1;
        f.sender_name = "Ann's MacBook Pro";
    } else if (variant == "3-lines") {
        f.trackpad_line =
            "Your trackpad is still with the Mac. Press its button once and it comes back here, "
            "or switch it off and on again; if that does not help, plug it into this iMac with "
            "its cable for a moment and unplug it again.";
    } else if (variant == "no-cable") {
        f.cable = 0;
    } else if (variant == "reconnecting") {
        f.reconnecting = 1;
    } else if (variant == "updating") {
        f.update.state = 1;
        f.update.progress = 0.42;
    } else if (variant == "install") {
        f.cable = 0;
        f.update.state = 3;
        std::snprintf(f.update.version, sizeof f.update.version, "%s", "2.1");
    }
    mw_ready_texts t;
    mw_ready_compose_texts(&f, &t);
    return t;
}

// Variants: "1-line", "2-lines", "3-lines", "no-cable", "updating", "install".
LayerRef readyCardScene(const SceneOptions &o) {
    bool dark = o.appearance == Appearance::dark;
    mw_ready_texts t = cardTexts(o.variant, dark);
    int wpx = int(std::lround(kW * o.scale)), hpx = int(std::lround(kH * o.scale));
    auto pixels = std::make_shared<Surface>(wpx, hpx, o.scale);
    mw_card_geometry g{};
    if (mw_card_layout(MW_CARD_READY, wpx, hpx, &t, &g) > 0) {
        cairo_t *cr = cairo_create(pixels->cairo());
        cairo_translate(cr, g.crop[0].x, g.crop[0].y);
        mw_card_draw_crop(cr, MW_CARD_READY, 0, &t, &g);
        cairo_destroy(cr);
        cairo_surface_mark_dirty(pixels->cairo());
    }
    int bg = mw_scene_kind_colour(MW_SCENE_WINDOW, dark ? 1 : 0);
    LayerRef root = Layer::make("ready window");
    root->setActionsEnabled(false);
    root->setFrame(Rect::make(0, 0, kW, kH));
    root->setBackgroundColor(Colour::hex(uint32_t(bg)));
    LayerRef card = Layer::make("card");
    card->setActionsEnabled(false);
    card->setFrame(Rect::make(0, 0, kW, kH));
    card->setContents(Image::fromSurface(pixels));
    root->addSublayer(card);
    return root;
}

// The standby scene as the picture window shows it: drawn by the scene renderer on SDL's
// software renderer (straight alpha, as under Xvfb) into a surface the size of the window.
constexpr double kStandbyW = 400, kStandbyH = 279; // the ready window with a one-line card

struct SdlCanvas {
    SDL_Surface *surface = nullptr;
    SDL_Renderer *renderer = nullptr;
    mw_scene_renderer *scene = nullptr;
    SdlCanvas(int w, int h) {
        surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
        scene = renderer ? mw_scene_renderer_create(renderer) : nullptr;
    }
    ~SdlCanvas() {
        mw_scene_renderer_destroy(scene);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
    }
    SdlCanvas(const SdlCanvas &) = delete;
    SdlCanvas &operator=(const SdlCanvas &) = delete;
};

// Variants, each at --time seconds:
//   "window"   the ready window, settled;
//   "answer"   the cable comes in at 0: the card answers after its delay, rippling round its pill;
//   "line"     the line changes at 0 with the cable in (to "Reconnecting…"), in place;
//   "dark"     the dark fill while a Mac connects, the window asked back at 0;
//   "dark-after-picture"  the same after a session whose picture took the window.
// --dark is the dark appearance, and night for the dark fill.
LayerRef standbyScene(const SceneOptions &o) {
    bool dark = o.appearance == Appearance::dark;
    const int w = int(std::lround(kStandbyW * o.scale)), h = int(std::lround(kStandbyH * o.scale));
    auto pixels = std::make_shared<Surface>(w, h, o.scale);
    SdlCanvas sdl(w, h);
    if (!sdl.scene) {
        std::fprintf(stderr, "ui-look: no software renderer for the standby scene (%s)\n",
                     SDL_GetError());
    } else {
        mw_scene_layout layout;
        mw_scene_layout_reset(&layout, w, h, dark ? 1 : 0);
        mw_scene_state state{};
        const std::string &v = o.variant.empty() ? std::string("window") : o.variant;
        const bool answer = v == "answer" || v == "line";
        mw_ready_texts card = cardTexts(v == "answer" ? "no-cable" : "1-line", dark);
        mw_card_geometry g{};
        int laid_out = 0;
        double mpx = 0;
        mw_ready_card_upload(mw_ready_scene_renderer_ops(), sdl.scene, MW_READY_SCREEN, w, h, &card,
                             &g, &laid_out, &mpx);
        mw_ready_card_to_layout(&g, &layout);
        int requested = MW_SCENE_WINDOW;
        if (v == "dark" || v == "dark-after-picture") {
            mw_scene_set_kind(&state, MW_SCENE_DARK, 0, v == "dark-after-picture" ? 1 : 0);
        } else {
            mw_scene_set_kind(&state, MW_SCENE_WINDOW, 0, 0);
        }
        if (answer) {
            // The card as it was stays as the outgoing copy; the new one is drawn over it.
            const int was_cable = card.cable;
            mw_ready_card_to_outgoing(mw_ready_scene_renderer_ops(), sdl.scene, &layout);
            card = cardTexts(v == "line" ? "reconnecting" : "1-line", dark);
            mw_ready_card_upload(mw_ready_scene_renderer_ops(), sdl.scene, MW_READY_SCREEN, w, h,
                                 &card, &g, &laid_out, &mpx);
            mw_ready_card_to_layout(&g, &layout);
            const char *reason = nullptr;
            state.answer =
                mw_ready_answer_begin(mw_ready_scene_renderer_ops(), sdl.scene, card.cable,
                                      was_cable, &g.pill, &layout, 0, &reason);
        }
        mw_scene_tick(&state, requested, o.time);
        mw_scene_item items[MW_SCENE_LIST_CAPACITY];
        int n = mw_scene_build(&state, &layout, items, MW_SCENE_LIST_CAPACITY, o.time);
        mw_scene_draw(sdl.scene, items, n);
        SDL_RenderFlush(sdl.renderer);
        // Every pixel is covered by the opaque fill: ARGB8888 words are Cairo's ARGB32.
        cairo_surface_flush(pixels->cairo());
        auto *dst = cairo_image_surface_get_data(pixels->cairo());
        const int stride = cairo_image_surface_get_stride(pixels->cairo());
        for (int y = 0; y < h; ++y)
            std::memcpy(dst + size_t(y) * stride,
                        static_cast<const uint8_t *>(sdl.surface->pixels) +
                            size_t(y) * sdl.surface->pitch,
                        size_t(w) * 4);
        cairo_surface_mark_dirty(pixels->cairo());
    }
    LayerRef root = Layer::make("standby");
    root->setActionsEnabled(false);
    root->setFrame(Rect::make(0, 0, kStandbyW, kStandbyH));
    root->setContents(Image::fromSurface(pixels));
    return root;
}

} // namespace

std::vector<Scene> readyScenes() {
    return {
        {"ready-card",
         "the receiver's ready window card (--dark for dark)",
         {kW, kH},
         readyCardScene,
         {"1-line", "2-lines", "3-lines", "no-cable", "updating", "install"}},
        {"standby",
         "the receiver's standby scene at --time: the ready window, its answers, the dark fill",
         {kStandbyW, kStandbyH},
         standbyScene,
         {"window", "answer", "line", "dark", "dark-after-picture"}},
    };
}

} // namespace uilook
