// The light backdrop: the receiver's cover over the whole screen, above every window, whose root
// layer hosts what covers the screen while the picture changes hands. Its colour backdrop layer
// keeps the screen covered while the layers above come and go.
//
// Two rules keep it safe to use from many places: every change counts the generation up, and a
// delayed step (a fade's end, a backdrop drop, the guard) acts only when the generation has not
// moved since it was scheduled; and the never-dark guard fades the cover out 12 s after it last
// went up on its backdrop or was held, when nothing changed it meanwhile.
//
// Time is the main queue's clock (the media clock: monotonic in the program, virtual in tests);
// delayed steps go on that queue. The window itself is reached through a table, so the cover's
// behaviour runs without a display. Main thread only.
#pragma once

#include "platform/dispatch/main_queue.h"
#include "platform/ui/animation.h"
#include "platform/ui/layer.h"
#include "platform/ui/surface.h"

#include <cstdint>
#include <memory>

// The plain cover's colours, day and night (0xRRGGBB).
#define MW_LIGHT_PLAIN_COVER_DAY 0x14100Cu
#define MW_LIGHT_PLAIN_COVER_NIGHT 0x0E0B08u
// The level and behaviours the cover records: the screen saver level; standing alone (joins
// all Spaces, stationary, out of the window cycle, beside full screen) or as the picture
// window's child (out of the cycle, beside full screen).
#define MW_LIGHT_LEVEL 1000
#define MW_LIGHT_BEHAVIOUR_ALONE 337
#define MW_LIGHT_BEHAVIOUR_CHILD 320
#define MW_LIGHT_GUARD_S 12.0
#define MW_LIGHT_SETTLE_S 0.034
#define MW_LIGHT_FADE_KEY "mw.light.fade"
#define MW_LIGHT_BACKDROP_NAME "mw.light.backdrop"

uint32_t mw_light_plain_cover_colour(int night);

struct mw_light_rect {
    int x, y, w, h;
};

// One window on screen, for the note.
struct mw_light_window_entry {
    char owner[48]; // "?" when unknown
    int level;
    int is_cover;
};

// What the cover asks of the window system. A null member does nothing or answers no.
struct mw_light_window_ops {
    // The screen under the picture window (null: the main screen) and its scale; false: none.
    bool (*screen_of)(void *ctx, const void *picture, mw_light_rect *frame, double *scale);
    // Makes the window once, hidden, over the frame; false when it could not be made.
    bool (*make)(void *ctx, mw_light_rect frame);
    void (*set_frame)(void *ctx, mw_light_rect frame);
    // Shows the window above every other one (raised again when shown).
    void (*order_front)(void *ctx);
    void (*order_out)(void *ctx);
    bool (*visible)(void *ctx); // shown
    bool (*seen)(void *ctx);    // shown and not wholly covered by another window
    bool (*picture_full_screen)(void *ctx, const void *picture);
    // The windows on screen front to back, at most max; the count written.
    int (*windows_front_to_back)(void *ctx, mw_light_window_entry *out, int max);
    void *ctx;
};

struct mw_light_backdrop {
    mw_light_window_ops ops{};
    mw_main_queue *queue = nullptr;
    bool made = false;
    mw::ui::LayerRef root;
    mw::ui::LayerRef backdrop;
    const void *picture = nullptr; // the picture window last given (never owned)
    int up = 0, backdrop_on = 0, fading_out = 0, moving = 0, plain = 0;
    double settle_time = 0;
    uint32_t colour = 0;
    int generation = 0;
    // The window's place, recorded: its level, behaviour and the window it is a child of.
    int level = MW_LIGHT_LEVEL;
    int behaviour = MW_LIGHT_BEHAVIOUR_ALONE;
    const void *parent = nullptr;
    // The move watch: its current run (a newer one ends the older) and its notes so far.
    int move_watch_run = 0;
    int move_watch_on = 0;
    int move_notes = 0;
};

// The queue's clock is the cover's time. Its delayed steps point at the cover, so the cover
// lives until the queue is destroyed.
void mw_light_backdrop_init(mw_light_backdrop *b, const mw_light_window_ops *ops,
                            mw_main_queue *queue);
// Media seconds now.
double mw_light_now(const mw_light_backdrop *b);

// Prepares the cover over the picture window's screen without showing it: the root layer, or
// null without a screen or window.
mw::ui::Layer *mw_light_backdrop_up(mw_light_backdrop *b, const void *picture);
// Puts the cover up, on its backdrop in the colour or clear, fading in over fade_in s (not at
// all when not positive).
void mw_light_up(mw_light_backdrop *b, int backdrop, uint32_t colour, double fade_in);
void mw_light_put_up(mw_light_backdrop *b, int backdrop, uint32_t colour, int plain,
                     double fade_in);
// Removes every layer but the backdrop and puts the plain cover up.
void mw_light_backdrop_reset(mw_light_backdrop *b, uint32_t colour, double fade_in);
// Turns a fading or clear cover back into an opaque one on its backdrop.
void mw_light_backdrop_hold(mw_light_backdrop *b, uint32_t colour);
void mw_light_drop_backdrop_after(mw_light_backdrop *b, double seconds);
void mw_light_fade_out(mw_light_backdrop *b, double seconds);
void mw_light_fade_out_soft(mw_light_backdrop *b, double seconds);
void mw_light_fade_out_curve(mw_light_backdrop *b, int soft, double seconds);
void mw_light_away(mw_light_backdrop *b);

int mw_light_is_up(const mw_light_backdrop *b);
int mw_light_fading_out(const mw_light_backdrop *b);
int mw_light_settled(const mw_light_backdrop *b);
int mw_light_backdrop_colour(const mw_light_backdrop *b, uint32_t *colour);
double mw_light_fade_out_time(const mw_light_backdrop *b);
// The root layer's opacity as shown now.
double mw_light_opacity_now(const mw_light_backdrop *b);
// 1 when the cover as shown at `now` hides all beneath it: up on its whole, opaque backdrop,
// nothing of it fading.
int mw_light_opaque_at(const mw_light_backdrop *b, double now);

void mw_light_arrange(mw_light_backdrop *b);
void mw_light_space_check(mw_light_backdrop *b, const char *text);
void mw_light_note(mw_light_backdrop *b, const char *text);
void mw_light_move_watch(mw_light_backdrop *b, int on);
void mw_light_set_moving(mw_light_backdrop *b, int on);

// A fade of the opacity, kept after it ends, on the standard curve (0.42, 0, 0.58, 1) or the
// soft one (0.45, 0, 0.2, 1), beginning at begin (media seconds).
mw::ui::Animation mw_light_opacity_animation(int soft, double from, double to, double duration,
                                             double begin);

// One frame of the cover: the underlay (opaque BGRA words, w × h, row pitch in words) with the
// layer tree as shown at `now` composed over it, into out (w × h, same pitch). The layers are
// drawn into `scratch` (made again only when null or of another size), kept between frames.
void mw_light_compose(const mw_light_backdrop *b, const uint32_t *underlay, uint32_t *out, int w,
                      int h, int pitch, double now,
                      std::unique_ptr<mw::ui::Surface> *scratch = nullptr);
