// What the tile presenter asks of the display's scenes, through one table so the picture's way
// in and way back work before the scenes are built: the light backdrop (one window over the
// whole screen), the relights over the first and last picture, the hand-over rise, the sheet
// fade, the reveal mask, the brightness HUD and the way plan's cover colours.
//
// Layers, rises and windows are the scenes' own handles. The "none" table refuses every call
// (no backdrop, no relight, no rise, no HUD, no colour), so the presenter takes its fallbacks
// and the picture shows at once.
#pragma once

#include <cstdint>

struct mw_tile_scene_ops {
    // --- light backdrop ---
    // Puts the backdrop up over the window's screen with the contents scale; its layer, or
    // null when it cannot be.
    void *(*backdrop_up)(void *ctx, void *window, double contents_scale);
    // Shows it in a colour (0xRRGGBB), fading in over the seconds (0: at once).
    void (*backdrop_show)(void *ctx, int kind, uint32_t colour, double fade);
    // Clears its scene layers and puts it up plain.
    void (*backdrop_reset)(void *ctx, uint32_t colour, double fade);
    // Holds it opaque (its safety fade starts after 12 s).
    void (*backdrop_hold)(void *ctx, uint32_t colour);
    // Its delayed step, the seconds from now.
    void (*backdrop_later)(void *ctx, double delay);
    // 1 when the hold time after the last show has passed.
    int (*backdrop_hold_elapsed)(void *ctx);
    // 1 while it is up.
    int (*backdrop_state)(void *ctx);
    void (*backdrop_away)(void *ctx);
    // Fades it out over the seconds (at once for 0), plain or as the soft sky.
    void (*backdrop_fade_off)(void *ctx, double seconds);
    void (*backdrop_fade_sky)(void *ctx, double seconds);

    // --- relights and the sheet fade: their layers, or null when none could be drawn ---
    void *(*relight_gpu_begin)(void *ctx, void *host, void *picture, int sunset, int night,
                               double wisp, double t);
    void *(*relight_build_layers)(void *ctx, void *host, void *picture, int sunset, int reduced,
                                  int night, double wisp, double t);
    void *(*sheet_fade_layers)(void *ctx, void *host, void *picture, uint32_t colour, double t);
    // Takes scene layers off their host and releases them.
    void (*remove_layers)(void *ctx, void *layers);
    // Removes the reveal mask from the picture layer.
    void (*drop_reveal_mask)(void *ctx, void *picture);

    // --- the hand-over rise ---
    // A rise over the host with the picture, or null.
    void *(*rise_over)(void *ctx, void *host, void *picture, int night, double wisp, uint32_t sheet,
                       const char *line, double scale, double t);
    int (*rise_gpu)(void *ctx, void *rise); // 1 when it draws on the GPU
    void *(*rise_layers)(void *ctx, void *rise);
    void (*rise_tick)(void *ctx, void *rise, double t);
    void (*rise_picture_at)(void *ctx, void *rise, double t);
    double (*rise_end)(void *ctx, void *rise); // +inf while it holds
    void (*rise_release)(void *ctx, void *rise);

    // --- brightness HUD over the picture ---
    void *(*hud_make)(void *ctx, int dark, double width, double height);
    void (*hud_update)(void *ctx, void *hud, int dark, double level, double width, double height);
    void (*hud_hide)(void *ctx, void *hud); // ends the panel: not used after

    // --- the way plan's colours ---
    // The cover colour for day (0) or night (1): 0 and the colour, or -1.
    int (*cover_colour)(void *ctx, int night, uint32_t *colour);

    void *ctx;
};

// The table that refuses everything; every member is set, so callers call without checks.
const mw_tile_scene_ops *mw_tile_scene_ops_none(void);
