/*
 * Supplies a complete table of do-nothing scene operations, so a presenter without scenes can run
 * the same calls as one with them. A single constant instance is built on first use and its
 * address is handed out; callers share it and must not free it. Nothing in it touches its
 * arguments, so a null context, window or handle is fine.
 */
#include "receiver/present/tile_scene_ops.h"

#include <limits>

namespace {

// The value-initialised table starts with null pointers and a null ctx; an operation added to the
// struct needs an entry here too, or an unchecked call through it would crash.
mw_tile_scene_ops make_none() {
    mw_tile_scene_ops s{};
    s.backdrop_up = [](void *, void *, double) -> void * { return nullptr; };
    s.backdrop_show = [](void *, int, uint32_t, double) {};
    s.backdrop_reset = [](void *, uint32_t, double) {};
    s.backdrop_hold = [](void *, uint32_t) {};
    s.backdrop_later = [](void *, double) {};
    // Answers 1, hold time over, so a caller waiting on it can go on although no backdrop was
    // shown.
    s.backdrop_hold_elapsed = [](void *) { return 1; };
    s.backdrop_state = [](void *) { return 0; };
    s.backdrop_away = [](void *) {};
    s.backdrop_fade_off = [](void *, double) {};
    s.backdrop_fade_sky = [](void *, double) {};
    s.relight_gpu_begin = [](void *, void *, void *, int, int, double, double) -> void * {
        return nullptr;
    };
    s.relight_build_layers = [](void *, void *, void *, int, int, int, double, double) -> void * {
        return nullptr;
    };
    s.sheet_fade_layers = [](void *, void *, void *, uint32_t, double) -> void * {
        return nullptr;
    };
    s.remove_layers = [](void *, void *) {};
    s.drop_reveal_mask = [](void *, void *) {};
    s.rise_over = [](void *, void *, void *, int, double, uint32_t, const char *, double,
                     double) -> void * { return nullptr; };
    s.rise_gpu = [](void *, void *) { return 0; };
    s.rise_layers = [](void *, void *) -> void * { return nullptr; };
    s.rise_tick = [](void *, void *, double) {};
    s.rise_picture_at = [](void *, void *, double) {};
    // Infinity is the table's value for a rise that still holds.
    s.rise_end = [](void *, void *) { return std::numeric_limits<double>::infinity(); };
    s.rise_release = [](void *, void *) {};
    s.hud_make = [](void *, int, double, double) -> void * { return nullptr; };
    s.hud_update = [](void *, void *, int, double, double, double) {};
    s.hud_hide = [](void *, void *) {};
    // Returns -1 without writing the colour, so the caller's variable keeps its old value.
    s.cover_colour = [](void *, int, uint32_t *) { return -1; };
    return s;
}

// Made on first use, so a copy taken while another file's statics are made is filled in.
const mw_tile_scene_ops &none_ops() {
    static const mw_tile_scene_ops none = make_none();
    return none;
}

} // namespace

const mw_tile_scene_ops *mw_tile_scene_ops_none(void) {
    return &none_ops();
}
