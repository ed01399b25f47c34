/*
 * Supplies a scene table that draws nothing: actions are written as text lines into calls, and
 * results come from the fields a test has set. Handles are addresses of static ints, so a caller
 * can test them for null and pass them back, but they lead to no state. Live counts go up when a
 * handle is given out and down when it is returned. Plain queries such as backdrop_state, and also
 * rise_layers, add no line. The table points at the recorder, which must outlive its use.
 */
#include "tests/support/tilescenes/recording_tile_scenes.h"

#include <cstdarg>
#include <cstdio>

namespace mwtest {

namespace {

RecordingTileScenes *self(void *ctx) {
    return static_cast<RecordingTileScenes *>(ctx);
}

// Only the addresses matter. They are shared by every recorder, so the live counts, not the
// handles, tell instances apart.
int g_backdrop, g_layers, g_rise, g_rise_layers, g_hud;

// The attribute makes the compiler check each format against its arguments; it sits on a separate
// declaration because GCC refuses it there on a definition.
void note(void *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
void note(void *ctx, const char *format, ...) {
    char line[160];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 159 characters plus the terminator, which can shorten a long rise_over
    // line.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    self(ctx)->calls.emplace_back(line);
}

void *layers_if(void *ctx, bool ok) {
    // A refusal returns before the count, since the caller then has nothing to remove.
    if (!ok) return nullptr;
    ++self(ctx)->live_layers;
    return &g_layers;
}

} // namespace

int RecordingTileScenes::count(const std::string &prefix) const {
    int n = 0;
    // Plain prefix matching: "rise" counts rise_over and rise_tick alike, "relight_gpu sunset"
    // narrows to one kind, and an empty prefix counts every line.
    for (const std::string &c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

mw_tile_scene_ops RecordingTileScenes::ops_for(RecordingTileScenes *s) {
    mw_tile_scene_ops o{};
    o.backdrop_up = [](void *c, void *, double scale) -> void * {
        note(c, "backdrop_up %.1f", scale);
        return self(c)->backdrop ? &g_backdrop : nullptr;
    };
    o.backdrop_show = [](void *c, int kind, uint32_t colour, double fade) {
        note(c, "backdrop_show %d 0x%06x %.2f", kind, colour, fade);
    };
    o.backdrop_reset = [](void *c, uint32_t colour, double fade) {
        note(c, "backdrop_reset 0x%06x %.2f", colour, fade);
    };
    o.backdrop_hold = [](void *c, uint32_t colour) { note(c, "backdrop_hold 0x%06x", colour); };
    o.backdrop_later = [](void *c, double delay) { note(c, "backdrop_later %.2f", delay); };
    o.backdrop_hold_elapsed = [](void *c) { return self(c)->hold_elapsed; };
    o.backdrop_state = [](void *c) { return self(c)->backdrop_up_now; };
    o.backdrop_away = [](void *c) { note(c, "backdrop_away"); };
    o.backdrop_fade_off = [](void *c, double t) { note(c, "backdrop_fade_off %.2f", t); };
    o.backdrop_fade_sky = [](void *c, double t) { note(c, "backdrop_fade_sky %.2f", t); };
    // Unnamed parameters do not reach the line, so a test cannot check them from calls.
    o.relight_gpu_begin = [](void *c, void *, void *, int sunset, int night, double wisp,
                             double) -> void * {
        note(c, "relight_gpu %s %d %.2f", sunset ? "sunset" : "sunrise", night, wisp);
        return layers_if(c, self(c)->relight_gpu);
    };
    o.relight_build_layers = [](void *c, void *, void *, int sunset, int reduced, int night,
                                double wisp, double) -> void * {
        note(c, "relight_layers %s %d %d %.2f", sunset ? "sunset" : "sunrise", reduced, night,
             wisp);
        return layers_if(c, self(c)->relight_layers);
    };
    o.sheet_fade_layers = [](void *c, void *, void *, uint32_t colour, double) -> void * {
        note(c, "sheet_fade 0x%06x", colour);
        return layers_if(c, self(c)->sheet_fade);
    };
    o.remove_layers = [](void *c, void *layers) {
        note(c, "remove_layers");
        // Any pointer is noted, but only the two layer handles lower the count, so a null leaves
        // it alone.
        if (layers == &g_layers || layers == &g_rise_layers) --self(c)->live_layers;
    };
    o.drop_reveal_mask = [](void *c, void *) { note(c, "drop_reveal_mask"); };
    o.rise_over = [](void *c, void *, void *, int night, double wisp, uint32_t sheet,
                     const char *line, double scale, double) -> void * {
        note(c, "rise_over %d %.2f 0x%06x \"%s\" %.1f", night, wisp, sheet, line ? line : "",
             scale);
        if (!self(c)->rise) return nullptr;
        ++self(c)->live_rises;
        return &g_rise;
    };
    o.rise_gpu = [](void *c, void *) { return self(c)->rise_on_gpu; };
    o.rise_layers = [](void *c, void *) -> void * {
        // Counts on every call, whatever rise is passed: two calls need two removals to bring
        // live_layers back.
        ++self(c)->live_layers;
        return &g_rise_layers;
    };
    o.rise_tick = [](void *c, void *, double t) { note(c, "rise_tick %.2f", t); };
    o.rise_picture_at = [](void *c, void *, double t) { note(c, "rise_picture_at %.2f", t); };
    o.rise_end = [](void *c, void *) { return self(c)->rise_end_at; };
    o.rise_release = [](void *c, void *) {
        note(c, "rise_release");
        // The handle is not compared, so a second release of one rise drives live_rises below
        // zero.
        --self(c)->live_rises;
    };
    o.hud_make = [](void *c, int dark, double w, double h) -> void * {
        note(c, "hud_make %d %.0fx%.0f", dark, w, h);
        return self(c)->hud ? &g_hud : nullptr;
    };
    o.hud_update = [](void *c, void *, int dark, double level, double, double) {
        note(c, "hud_update %d %.2f", dark, level);
    };
    o.hud_hide = [](void *c, void *) { note(c, "hud_hide"); };
    o.cover_colour = [](void *c, int night, uint32_t *colour) {
        // On -1 the caller's colour is left as it was.
        if (!self(c)->colours) return -1;
        *colour = night ? self(c)->night_colour : self(c)->day_colour;
        return 0;
    };
    o.ctx = s;
    return o;
}

} // namespace mwtest
