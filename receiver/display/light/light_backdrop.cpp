/*
 * Runs a full-screen cover window: puts it up, fades it in and out, takes it down and blends its
 * layers over the picture beneath. The window is reached through a table of callbacks, and its
 * content hangs under one root layer with the backdrop at the bottom. mw_light_backdrop_up makes
 * the window and root; until it has succeeded, mw_light_put_up does nothing. Delayed steps go
 * through the main queue and remember the generation they were set under, so a step that a later
 * change has outdated does nothing. Animations and settle times are read on the same clock.
 */
#include "receiver/display/light/light_backdrop.h"

#include "platform/ui/render.h"
#include "platform/ui/surface.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using mw::ui::Animation;
using mw::ui::Colour;
using mw::ui::Layer;
using mw::ui::Rect;
using mw::ui::Transaction;

constexpr double kFadeTail = 0.05; // a fade's end is acted on this long after it
constexpr double kGuardFade = 0.3; // the guard's own fade
// Sixteen notes, the first after 80 ms and the others 120 ms apart, put the last one about 1.9 s
// after the watch starts.
constexpr int kMoveNotesMax = 16;
constexpr int64_t kMoveFirstNs = 80 * MW_NS_PER_MS;
constexpr int64_t kMoveEveryNs = 120 * MW_NS_PER_MS;
constexpr size_t kNoteListCap = 220;
// The longest entry is 70 characters: a separator of 2, an owner of 47, " at level " with 10 and a
// number of up to 11. Adding one only while the list is shorter than 150 keeps the list below
// kNoteListCap.
constexpr size_t kNoteEntryRoom = 70;

// x × a / 255 rounded, for x and a in 0..255 (x × a + 128 is below 2^16): (t + t / 256) / 256.
uint32_t mul255(uint32_t x, uint32_t a) {
    // For x 200 and a 128, t is 25728; adding t >> 8, which is 100, gives 25828, and the last
    // shift gives 100, the rounded value of 100.39.
    const uint32_t t = x * a + 128;
    return (t + (t >> 8)) >> 8;
}

// Premultiplied "over" of a layer pixel, its channels first scaled by `alpha` (0-255), onto the
// opaque underlay: each channel = layer + underlay × (1 − layer alpha), rounded, at most 255.
// An opaque layer pixel at full alpha comes out as it is, a clear one as the underlay.
uint32_t over_pixel(uint32_t s, uint32_t u, uint32_t alpha) {
    // The pixel is premultiplied, so a fade has to scale its colour channels along with its alpha.
    // At alpha 255, half-clear red 0x80800000 over blue 0xFF0000FF keeps 127 of the blue and gives
    // 0xFF80007F.
    if (alpha != 255)
        s = mul255(s >> 24, alpha) << 24 | mul255((s >> 16) & 0xFF, alpha) << 16 |
            mul255((s >> 8) & 0xFF, alpha) << 8 | mul255(s & 0xFF, alpha);
    const uint32_t keep = 255 - (s >> 24);
    uint32_t px = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8)
        px |= std::min(((s >> shift) & 0xFF) + mul255((u >> shift) & 0xFF, keep), 255u) << shift;
    return px;
}

#if defined(__SSE2__)
// mul255 on eight 16-bit lanes.
__m128i mul255_16(__m128i x, __m128i a) {
    // The largest sum is 255 × 255 + 128 + 254 = 65407, which still fits an unsigned 16-bit lane.
    // The shifts must be the logical ones, since such values have the top bit set.
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, a), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}
#endif

// A row of them; four pixels at a time in 16-bit lanes where the processor has SSE2, with the
// same arithmetic (a saturating add is the "at most 255").
void over_row(const uint32_t *src, const uint32_t *under, uint32_t *dst, int n, uint32_t alpha) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi32(255);
    const __m128i fade = _mm_set1_epi16(short(alpha)), opaque = _mm_set1_epi32(int(0xFF000000u));
    for (; x + 4 <= n; x += 4) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x));
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i *>(under + x));
        // Most of a cover's layers are clear or opaque: those come out exactly as the underlay
        // or as they are, without the arithmetic.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, zero)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), _mm_or_si128(u, opaque));
            continue;
        }
        // This shortcut holds only at full alpha: during a fade an opaque layer pixel lets the
        // underlay through and needs the arithmetic below.
        if (alpha == 255 &&
            _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, opaque), opaque)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), s);
            continue;
        }
        if (alpha != 255)
            s = _mm_packus_epi16(mul255_16(_mm_unpacklo_epi8(s, zero), fade),
                                 mul255_16(_mm_unpackhi_epi8(s, zero), fade));
        __m128i keep = _mm_sub_epi32(full, _mm_srli_epi32(s, 24));
        // Each pixel needs the same factor in four 16-bit lanes. This step fills two of them, and
        // unpacking keep with itself below doubles that to four.
        keep = _mm_or_si128(keep, _mm_slli_epi32(keep, 16)); // in both halves of each pixel
        const __m128i lo = mul255_16(_mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi32(keep, keep));
        const __m128i hi = mul255_16(_mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi32(keep, keep));
        const __m128i out = _mm_or_si128(_mm_adds_epu8(s, _mm_packus_epi16(lo, hi)), opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), out);
    }
#endif
    // Finishes the last one to three pixels of the row, or does the whole row where SSE2 is not
    // compiled in.
    for (; x < n; ++x)
        dst[x] = over_pixel(src[x], under[x], alpha);
}

// Changes without implicit animations.
struct NoActions {
    // As a member, the transaction is open before the constructor's body turns actions off, and it
    // lasts until the enclosing scope ends. Layer changes must therefore stay inside that scope.
    Transaction tx;
    NoActions() { Transaction::setDisableActions(true); }
};

int64_t ns_of(double seconds) {
    // Zero, negative and not-a-number delays all become 0.
    if (!(seconds > 0)) return 0;
    return static_cast<int64_t>(std::llround(seconds * 1e9));
}

// Without a queue the step is dropped, not run at once. The steps queued in this file hold b as a
// bare pointer, so b must outlive them.
void after(mw_light_backdrop *b, double seconds, std::function<void()> step) {
    if (b->queue) mw_main_queue_after(b->queue, ns_of(seconds), std::move(step));
}

// The layer is made once and kept in b when it is taken out of the tree. A later call puts the
// same layer back at index 0, beneath whatever content has been added since.
void set_backdrop(mw_light_backdrop *b, int on, uint32_t colour) {
    if (on) {
        if (!b->backdrop) {
            // Drawn first among the root's layers: the bottom of the cover.
            b->backdrop = Layer::make(MW_LIGHT_BACKDROP_NAME);
            b->backdrop->setActionsEnabled(false);
        }
        b->backdrop->setBackgroundColor(Colour::hex(colour, 1));
        b->colour = colour & 0xFFFFFFu;
        b->backdrop->setFrame(b->root->bounds());
        if (b->backdrop->superlayer() != b->root.get()) b->root->insertSublayer(b->backdrop, 0);
    } else if (b->backdrop) {
        b->backdrop->removeAnimation(MW_LIGHT_FADE_KEY);
        b->backdrop->removeFromSuperlayer();
    }
    b->backdrop_on = on ? 1 : 0;
}

void guard(mw_light_backdrop *b) {
    // Putting the cover up, holding it, dropping its backdrop, fading it out or taking it away
    // raises the generation, so this step acts only if none of those happened in the meantime.
    const int gen = b->generation;
    after(b, MW_LIGHT_GUARD_S, [b, gen] {
        if (b->generation != gen || !b->up || !b->backdrop_on) return;
        fprintf(stderr,
                "[light] the backdrop stayed up %.0f s with nothing taking it down: fading it out "
                "(the iMac is never left dark)\n",
                MW_LIGHT_GUARD_S);
        mw_light_fade_out_curve(b, 0, kGuardFade);
    });
}

void stand_alone(mw_light_backdrop *b) {
    b->parent = nullptr;
    b->behaviour = MW_LIGHT_BEHAVIOUR_ALONE;
    b->level = MW_LIGHT_LEVEL;
}

void become_child(mw_light_backdrop *b) {
    b->behaviour = MW_LIGHT_BEHAVIOUR_CHILD;
    b->parent = b->picture;
    fprintf(stderr,
            "[light] the covering window is the picture's window's child: on its Space, over it\n");
}

bool op_visible(const mw_light_backdrop *b) {
    // A callback that is not set counts as not visible.
    return b->ops.visible && b->ops.visible(b->ops.ctx);
}
bool op_seen(const mw_light_backdrop *b) {
    return b->ops.seen && b->ops.seen(b->ops.ctx);
}
void order_front(mw_light_backdrop *b) {
    if (b->ops.order_front) b->ops.order_front(b->ops.ctx);
}

// Each step queues the next one, so at most one is pending per run. The run number ends a chain
// left over from an earlier watch, even if a new watch is already on.
void move_watch_fire(mw_light_backdrop *b, int run) {
    after(b, static_cast<double>(b->move_notes == 0 ? kMoveFirstNs : kMoveEveryNs) / 1e9, [b, run] {
        if (b->move_watch_run != run || !b->move_watch_on) return;
        mw_light_note(b, "during macOS's move");
        if (++b->move_notes >= kMoveNotesMax) {
            b->move_watch_on = 0;
            return;
        }
        move_watch_fire(b, run);
    });
}

} // namespace

uint32_t mw_light_plain_cover_colour(int night) {
    return night ? MW_LIGHT_PLAIN_COVER_NIGHT : MW_LIGHT_PLAIN_COVER_DAY;
}

void mw_light_backdrop_init(mw_light_backdrop *b, const mw_light_window_ops *ops,
                            mw_main_queue *queue) {
    *b = mw_light_backdrop{};
    if (ops) b->ops = *ops;
    b->queue = queue;
}

double mw_light_now(const mw_light_backdrop *b) {
    // With a queue, its own clock is used, so that fades and the delayed steps that end them are
    // measured alike.
    const int64_t ns = b->queue ? mw_main_queue_now_ns(b->queue) : mw_clock_monotonic_ns();
    return static_cast<double>(ns) / 1e9;
}

Animation mw_light_opacity_animation(int soft, double from, double to, double duration,
                                     double begin) {
    Animation a = Animation::basic("opacity", from, to, duration);
    a.fillMode = mw::ui::FillMode::both;
    a.removedOnCompletion = false;
    a.timing =
        soft ? mw::ui::TimingFunction{0.45, 0, 0.2, 1} : mw::ui::TimingFunction{0.42, 0, 0.58, 1};
    a.beginTime = begin;
    return a;
}

// Returns the root for the caller to add its layers to, or null if there is no screen, no area or
// no window. The frame and scale are applied only while the cover is down; a cover already up
// keeps its size.
mw::ui::Layer *mw_light_backdrop_up(mw_light_backdrop *b, const void *picture) {
    mw_light_rect frame{};
    double scale = 1;
    if (!b->ops.screen_of || !b->ops.screen_of(b->ops.ctx, picture, &frame, &scale)) return nullptr;
    if (frame.w <= 0 || frame.h <= 0) return nullptr;
    // A null picture leaves the one from an earlier call in place.
    if (picture) b->picture = picture;
    if (!b->made) {
        if (!b->ops.make || !b->ops.make(b->ops.ctx, frame)) return nullptr;
        b->root = Layer::make("mw.light");
        b->root->setActionsEnabled(false);
        b->made = true;
    }
    if (!b->up) {
        NoActions tx;
        if (b->ops.set_frame) b->ops.set_frame(b->ops.ctx, frame);
        b->root->setFrame(Rect::make(0, 0, frame.w, frame.h));
        b->root->setContentsScale(scale > 0 ? scale : 1);
        if (b->backdrop) b->backdrop->setFrame(b->root->bounds()); // it follows the root's size
    }
    return b->root.get();
}

// What happens depends on the state before the call. A cover that was down fades in as a whole
// through the root. One that was up but clear stays whole, and only its new backdrop fades in. One
// up on a backdrop keeps its opacity, unless it was fading out and is turned back.
void mw_light_put_up(mw_light_backdrop *b, int backdrop, uint32_t colour, int plain,
                     double fade_in) {
    if (!b->made) return;
    const double f = std::isfinite(fade_in) ? fade_in : 0;
    b->generation++;
    b->plain = plain ? 1 : 0;
    const double now = mw_light_now(b);
    const bool was_up = b->up != 0;
    const bool had_backdrop = b->backdrop_on != 0;
    const bool both = was_up && had_backdrop;
    {
        NoActions tx;
        Layer &root = *b->root;
        if (both && b->fading_out) {
            // A running fade-out turns back smoothly from where it is.
            const double o = root.presentation(now).opacity;
            // The way back takes time in proportion to the opacity still missing: caught at 0.25
            // with a fade-in of 0.4 s, it needs 0.3 s.
            const double rest = f > 0 ? (1 - o) * f : 0;
            root.removeAnimation(MW_LIGHT_FADE_KEY);
            root.setOpacity(1);
            if (rest > 0)
                root.addAnimation(mw_light_opacity_animation(0, o, 1, rest, now),
                                  MW_LIGHT_FADE_KEY);
            b->settle_time = now + rest + MW_LIGHT_SETTLE_S;
        } else if (!both) {
            root.removeAnimation(MW_LIGHT_FADE_KEY);
            if (was_up) {
                root.setOpacity(1);
                b->settle_time = now + (backdrop && f > 0 ? f : 0) + MW_LIGHT_SETTLE_S;
            } else {
                if (b->backdrop) b->backdrop->removeAnimation(MW_LIGHT_FADE_KEY);
                root.setOpacity(1);
                if (f > 0)
                    root.addAnimation(mw_light_opacity_animation(0, 0, 1, f, now),
                                      MW_LIGHT_FADE_KEY);
                b->settle_time = now + std::max(f, 0.0) + MW_LIGHT_SETTLE_S;
            }
        } else if (!backdrop) {
            root.removeAnimation(MW_LIGHT_FADE_KEY);
            root.setOpacity(1);
        }
        set_backdrop(b, backdrop, colour);
        // had_backdrop was read before set_backdrop changed the flag; reading backdrop_on here
        // would miss the change from clear to backed.
        if (f > 0 && backdrop && was_up && !had_backdrop)
            b->backdrop->addAnimation(mw_light_opacity_animation(0, 0, 1, f, now),
                                      MW_LIGHT_FADE_KEY);
    }
    // Set before mw_light_arrange, which makes the window a child only while the cover is up.
    b->up = 1;
    b->fading_out = 0;
    mw_light_arrange(b);
    if (!was_up || !op_visible(b)) order_front(b);
    // A clear cover gets no guard. The generation was raised above, so a guard from an earlier
    // call no longer acts.
    if (backdrop) guard(b);
    fprintf(stderr, "[light] up over the whole screen (%s%s)\n",
            plain      ? "the plain cover"
            : backdrop ? "on its backdrop"
                       : "clear",
            both    ? ", over the cover already up"
            : f > 0 ? ", fading in"
                    : "");
}

void mw_light_up(mw_light_backdrop *b, int backdrop, uint32_t colour, double fade_in) {
    mw_light_put_up(b, backdrop, colour, 0, fade_in);
}

void mw_light_backdrop_reset(mw_light_backdrop *b, uint32_t colour, double fade_in) {
    if (!b->made) return;
    {
        NoActions tx;
        // Works on a copy of the list, because removing a layer changes the root's own list during
        // the loop. The backdrop stays in the tree, so the screen stays covered while the content
        // goes.
        std::vector<mw::ui::LayerRef> layers = b->root->sublayers();
        for (const auto &layer : layers)
            if (layer != b->backdrop) layer->removeFromSuperlayer();
    }
    mw_light_put_up(b, 1, colour, 1, fade_in);
}

void mw_light_backdrop_hold(mw_light_backdrop *b, uint32_t colour) {
    if (!b->up) return;
    // Raising the generation cancels a pending fade-out's end or backdrop drop; without that, an
    // older step could still take the held cover away.
    b->generation++;
    {
        NoActions tx;
        b->root->removeAnimation(MW_LIGHT_FADE_KEY);
        b->root->setOpacity(1);
        set_backdrop(b, 1, colour);
    }
    b->settle_time = mw_light_now(b) + MW_LIGHT_SETTLE_S;
    b->fading_out = 0;
    guard(b);
}

void mw_light_drop_backdrop_after(mw_light_backdrop *b, double seconds) {
    if (!b->up || !b->backdrop_on) return;
    // Besides marking this drop, the new generation retires the guard, which has nothing to do
    // once the backdrop is gone.
    const int gen = ++b->generation;
    auto drop = [b, gen] {
        if (b->generation != gen || !b->up) return;
        NoActions tx;
        set_backdrop(b, 0, b->colour);
    };
    if (seconds > 0)
        after(b, seconds, drop);
    else
        drop();
}

void mw_light_fade_out_curve(mw_light_backdrop *b, int soft, double seconds) {
    if (!b->up) return;
    // Zero, negative and not-a-number lengths take the cover away at once, without an animation.
    if (!(seconds > 0)) {
        mw_light_away(b);
        return;
    }
    const int gen = ++b->generation;
    {
        NoActions tx;
        b->root->addAnimation(mw_light_opacity_animation(soft, 1, 0, seconds, mw_light_now(b)),
                              MW_LIGHT_FADE_KEY);
        // The root's own opacity is set to the end value, so the cover stays clear if the
        // animation goes before mw_light_away runs.
        b->root->setOpacity(0);
    }
    b->fading_out = 1;
    fprintf(stderr, "[light] fading out over %.1f s%s\n", seconds, soft ? " (Soft)" : "");
    // If the cover is put up or held again before this runs, the generation differs and the window
    // stays.
    after(b, seconds + kFadeTail, [b, gen] {
        if (b->generation == gen) mw_light_away(b);
    });
}

void mw_light_fade_out(mw_light_backdrop *b, double seconds) {
    mw_light_fade_out_curve(b, 0, seconds);
}

void mw_light_fade_out_soft(mw_light_backdrop *b, double seconds) {
    mw_light_fade_out_curve(b, 1, seconds);
}

void mw_light_away(mw_light_backdrop *b) {
    b->generation++;
    if (!b->made) return;
    // The window is detached from the picture's window and ordered out before the root goes back
    // to opacity 1, so a cover that has faded out does not show whole again. The content layers
    // are removed too, and the caller has to add them anew for the next time.
    if (b->parent) stand_alone(b);
    if (b->ops.order_out) b->ops.order_out(b->ops.ctx);
    {
        NoActions tx;
        b->root->removeAnimation(MW_LIGHT_FADE_KEY);
        b->root->setOpacity(1);
        std::vector<mw::ui::LayerRef> layers = b->root->sublayers();
        for (const auto &layer : layers)
            layer->removeFromSuperlayer();
    }
    const bool was_up = b->up != 0;
    b->fading_out = 0;
    b->backdrop_on = 0;
    b->up = 0;
    if (was_up) fprintf(stderr, "[light] away\n");
}

int mw_light_is_up(const mw_light_backdrop *b) {
    return b->up;
}

int mw_light_fading_out(const mw_light_backdrop *b) {
    return b->up && b->fading_out;
}

int mw_light_settled(const mw_light_backdrop *b) {
    // The settle time lies MW_LIGHT_SETTLE_S after the end of the fade-in, so a cover that is
    // still fading in does not count as settled.
    return b->up && b->backdrop_on && !b->fading_out && mw_light_now(b) >= b->settle_time;
}

int mw_light_backdrop_colour(const mw_light_backdrop *b, uint32_t *colour) {
    // The colour is written even when the result is 0; it is then the last one used.
    if (colour) *colour = b->colour;
    return b->up && b->backdrop_on && !b->fading_out;
}

double mw_light_fade_out_time(const mw_light_backdrop *b) {
    return b->plain ? 0.2 : 0.3;
}

double mw_light_opacity_now(const mw_light_backdrop *b) {
    if (!b->root) return 0;
    return b->root->presentation(mw_light_now(b)).opacity;
}

int mw_light_opaque_at(const mw_light_backdrop *b, double now) {
    if (!b->up || !b->backdrop_on || !b->root || !b->backdrop ||
        b->backdrop->superlayer() != b->root.get() || b->root->fadeAt(now))
        return 0;
    const mw::ui::LayerProperties root = b->root->presentation(now);
    // The backdrop's animations run in its parent's time, so the media time is first turned into
    // the root's local time.
    const double t = b->root->localTime(now);
    // A backdrop smaller than the root or with a colour that is partly clear gives 0, as does
    // opacity below 1 on either layer.
    const mw::ui::LayerProperties back = b->backdrop->presentation(t);
    const bool whole =
        back.bounds.width() >= root.bounds.width() && back.bounds.height() >= root.bounds.height();
    return !root.hidden && root.opacity >= 1 && !back.hidden && back.opacity >= 1 &&
                   back.backgroundColor.a >= 1 && whole && !b->backdrop->fadeAt(t)
               ? 1
               : 0;
}

void mw_light_arrange(mw_light_backdrop *b) {
    if (!b->made) return;
    const bool child = b->picture && !b->moving && b->up && b->ops.picture_full_screen &&
                       b->ops.picture_full_screen(b->ops.ctx, b->picture);
    // A change of picture first detaches the window from the old one and then attaches it to the
    // new one, if that is full screen and no move is under way. When nothing has changed, neither
    // branch runs and nothing is logged.
    if (b->parent && (b->parent != b->picture || !child)) {
        stand_alone(b);
        fprintf(stderr,
                "[light] the covering window stands alone again (off the picture's window)\n");
        if (child) become_child(b);
    } else if (!b->parent && child) {
        become_child(b);
    }
}

void mw_light_space_check(mw_light_backdrop *b, const char *text) {
    if (!b->made || !b->up) return;
    // Read before order_front, which can change the answer; the log is about the state that was
    // found.
    const bool was_seen = op_visible(b) && op_seen(b);
    mw_light_arrange(b);
    order_front(b);
    if (!was_seen)
        fprintf(stderr,
                "[light] %s: the covering window was not on the Space in view: put over it "
                "again\n",
                text ? text : "");
}

void mw_light_note(mw_light_backdrop *b, const char *text) {
    if (!b->made) return;
    mw_light_window_entry entries[64];
    int count = 0;
    // The count is clamped to the array, so a callback reporting more than 64 windows or a
    // negative number cannot carry the loop past its end.
    if (b->ops.windows_front_to_back)
        count = std::clamp(b->ops.windows_front_to_back(b->ops.ctx, entries, 64), 0, 64);
    std::string list;
    int in_front = 0;
    bool found = false;
    for (int i = 0; i < count; ++i) {
        if (entries[i].is_cover) {
            found = true;
            break;
        }
        in_front++;
        if (list.size() + kNoteEntryRoom < kNoteListCap) {
            char entry[80];
            // Ends the name inside its buffer even if the callback filled it to the last byte.
            entries[i].owner[sizeof entries[i].owner - 1] = 0;
            snprintf(entry, sizeof entry, "%s%.47s at level %d", list.empty() ? "" : ", ",
                     entries[i].owner[0] ? entries[i].owner : "?", entries[i].level);
            list += entry;
        }
    }
    const double opacity = mw_light_opacity_now(b);
    const int shown = op_visible(b) ? 1 : 0; // no Spaces on X: shown is on the one in view
    const int seen = op_seen(b) ? 1 : 0;
    const char *t = text ? text : "";
    if (found)
        fprintf(stderr,
                "[light] %s: the covering window is on screen with %d in front of it%s%s (on the "
                "Space in view %d, seen %d, backdrop %d, opacity %.2f%s)\n",
                t, in_front, list.empty() ? "" : ": ", list.c_str(), shown, seen, b->backdrop_on,
                opacity, b->parent ? ", the picture's window's child" : "");
    else
        fprintf(stderr,
                "[light] %s: the covering window is NOT among the %d windows on screen (up %d, "
                "on the Space in view %d, seen %d, backdrop %d, opacity %.2f)\n",
                t, count, b->up, shown, seen, b->backdrop_on, opacity);
}

void mw_light_move_watch(mw_light_backdrop *b, int on) {
    // The run is raised when switching off as well, so a step already queued finds another number
    // and stops.
    b->move_watch_run++;
    b->move_watch_on = 0;
    if (!on || !b->made) return;
    b->move_watch_on = 1;
    b->move_notes = 0;
    move_watch_fire(b, b->move_watch_run);
}

void mw_light_set_moving(mw_light_backdrop *b, int on) {
    // While a move is on, the window stands alone; once it ends, mw_light_arrange can make it a
    // child again.
    b->moving = on ? 1 : 0;
    mw_light_arrange(b);
}

void mw_light_compose(const mw_light_backdrop *b, const uint32_t *underlay, uint32_t *out, int w,
                      int h, int pitch, double now, std::unique_ptr<mw::ui::Surface> *scratch) {
    // pitch counts pixels, not bytes, and applies to both underlay and out. With no area or a
    // pitch below the width, out is left untouched.
    if (w <= 0 || h <= 0 || pitch < w) return;
    if (!b->root || !b->up) {
        for (int y = 0; y < h; ++y)
            memcpy(out + size_t(y) * size_t(pitch), underlay + size_t(y) * size_t(pitch),
                   size_t(w) * 4);
        return;
    }
    std::unique_ptr<mw::ui::Surface> own;
    std::unique_ptr<mw::ui::Surface> &kept = scratch ? *scratch : own;
    // A surface passed in through scratch is kept between calls and replaced only when the size
    // changes, which saves an allocation per frame.
    if (!kept || kept->width() != w || kept->height() != h)
        kept = std::make_unique<mw::ui::Surface>(w, h, 1);
    mw::ui::Surface &surface = *kept;
    // The root's own opacity (the cover's fades) is applied here, as the layers are composed,
    // rather than through a group the size of the screen.
    const double opacity = mw::ui::renderLayerTreeWithoutRootOpacity(*b->root, surface, now);
    // The opacity becomes a whole number from 0 to 255: 0.5 gives 127.5, which lround takes to
    // 128.
    const auto alpha = uint32_t(std::lround(std::clamp(opacity, 0.0, 1.0) * 255));
    // Cairo may still hold back drawing, so it has to be flushed before the pixels are read
    // directly. Its stride is in bytes, unlike pitch.
    cairo_surface_flush(surface.cairo());
    const unsigned char *data = cairo_image_surface_get_data(surface.cairo());
    const int stride = cairo_image_surface_get_stride(surface.cairo());
    const int sw = std::min(w, surface.width()), sh = std::min(h, surface.height());
    for (int y = 0; y < h; ++y) {
        const uint32_t *under = underlay + size_t(y) * size_t(pitch);
        uint32_t *dst = out + size_t(y) * size_t(pitch);
        const int n = y < sh ? sw : 0;
        if (n > 0)
            over_row(reinterpret_cast<const uint32_t *>(data + size_t(y) * size_t(stride)), under,
                     dst, n, alpha);
        // Pixels the surface does not reach show the underlay, made opaque like the blended ones.
        for (int x = n; x < w; ++x)
            dst[x] = under[x] | 0xFF000000u;
    }
}
