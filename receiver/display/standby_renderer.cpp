/*
 * Turns the standby's draw list into SDL draw calls and owns the textures that list refers to.
 * Creation tests the custom blend modes once, and that answer decides both how pixels are stored
 * at upload and how a texture is tinted when drawn, so it must not change while textures exist.
 * Uploads, moves and releases work on one slot table, in which a texture belongs to a single slot.
 * The op functions at the end offer the same calls through untyped pointers.
 */
#include "receiver/display/standby_renderer.h"

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// Crops are card-sized; a texture beyond this is a caller's mistake, not a picture.
constexpr int kMaxSide = 16384;

bool crop_in_range(int screen, int crop) {
    return screen >= 0 && screen < MW_SCENE_SCREENS && crop >= 0 && crop < MW_SCENE_CROPS;
}

// Slot 0 stands for a fill, so textures may use 1 to 21.
bool slot_in_range(int slot) {
    return slot >= 1 && slot < MW_SCENE_SLOTS;
}

// Destroying and zeroing go together, so no slot is left with a dangling pointer and emptying an
// empty slot does nothing.
void empty_slot(mw_scene_slot &s) {
    if (s.texture) SDL_DestroyTexture(s.texture);
    s = {};
}

// 0..255 from an item's alpha; anything that is not a number draws nothing.
int alpha_byte(float alpha) {
    // Written as a negation because NaN fails every comparison and so lands here too.
    if (!(alpha > 0.0f)) return 0;
    if (alpha >= 1.0f) return 255;
    // Rounds to nearest: 0.5 gives 127.5 and becomes 128.
    return int(std::lround(double(alpha) * 255.0));
}

bool finite(float a, float b, float c, float d) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// Fraction of a texture side to whole pixels, kept well inside int.
int to_pixels(float fraction, int side) {
    // The result must fit an int before lround's value is converted. The caller has already turned
    // away fractions that are not finite.
    double v = double(fraction) * side;
    if (v > 1e9) v = 1e9;
    if (v < -1e9) v = -1e9;
    return int(std::lround(v));
}

void draw_fill(SDL_Renderer *renderer, const mw_scene_item &it, int d) {
    // A full fill replaces the target with no blending. An alpha byte of 0 still takes the blend
    // path and leaves the target as it was.
    SDL_SetRenderDrawBlendMode(renderer, d == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, it.r, it.g, it.b, Uint8(d));
    const SDL_FRect rect{it.x, it.y, it.w, it.h};
    SDL_RenderFillRectF(renderer, &rect);
}

void draw_texture(const mw_scene_renderer &r, const mw_scene_item &it, int d) {
    // Relies on mw_scene_draw having checked that the id is below MW_SCENE_SLOTS.
    const mw_scene_slot &s = r.slot[it.id];
    if (!s.texture || d == 0) return;
    if (!finite(it.u, it.v, it.uw, it.vh)) return;
    SDL_SetTextureBlendMode(s.texture, SDL_BlendMode(it.blend == 1 ? r.blend_add : r.blend_over));
    SDL_SetTextureAlphaMod(s.texture, Uint8(d));
    // With r 200 and d 128 the premultiplied tint is (25600 + 127) / 255 = 100; adding 127 makes
    // the division round to nearest. Straight pixels need no such scaling, since the blend mode
    // applies the alpha to the colour.
    if (r.premultiplied) {
        // The texture's colours already carry its alpha; the tint must carry the item's too.
        SDL_SetTextureColorMod(s.texture, Uint8((it.r * d + 127) / 255),
                               Uint8((it.g * d + 127) / 255), Uint8((it.b * d + 127) / 255));
    } else {
        SDL_SetTextureColorMod(s.texture, it.r, it.g, it.b);
    }
    SDL_Rect source;
    const SDL_Rect *src = nullptr;
    // A null source means the whole texture to SDL, so the usual full copy skips the rounding
    // below.
    if (!(it.u == 0.0f && it.v == 0.0f && it.uw == 1.0f && it.vh == 1.0f)) {
        source.x = to_pixels(it.u, s.width);
        source.y = to_pixels(it.v, s.height);
        source.w = to_pixels(it.uw, s.width);
        source.h = to_pixels(it.vh, s.height);
        // A thin strip can round to nothing: 0.004 of 100 pixels is 0.4, which becomes 0. One
        // pixel is kept so that it still draws.
        if (source.w <= 0) source.w = 1;
        if (source.h <= 0) source.h = 1;
        src = &source;
    }
    const SDL_FRect dst{it.x, it.y, it.w, it.h};
    // An angle that is not finite is drawn unrotated. The null centre makes SDL turn the copy
    // about the middle of dst.
    if (it.angle != 0.0f && std::isfinite(it.angle))
        SDL_RenderCopyExF(r.renderer, s.texture, src, &dst, it.angle, nullptr, SDL_FLIP_NONE);
    else
        SDL_RenderCopyF(r.renderer, s.texture, src, &dst);
}

} // namespace

int mw_scene_crop_slot(int screen, int crop) {
    // Screen 2, crop 5 gives 4 + 12 + 5 = 21, the last slot of the table.
    return crop_in_range(screen, crop) ? MW_SCENE_CROP_SLOT0 + MW_SCENE_CROPS * screen + crop : -1;
}

mw_scene_renderer *mw_scene_renderer_create(SDL_Renderer *renderer) {
    if (!renderer) return nullptr;
    // The zeroed memory is the valid starting state: every slot empty, straight alpha, full
    // detail.
    auto *r = static_cast<mw_scene_renderer *>(calloc(1, sizeof(mw_scene_renderer)));
    if (!r) return nullptr;
    r->renderer = renderer;
    r->blend_over = SDL_BLENDMODE_BLEND;
    r->blend_add = SDL_BLENDMODE_ADD;
    // The source factor is ONE because premultiplied colours already carry their alpha; SDL's own
    // blend mode would multiply by it a second time.
    const SDL_BlendMode over = SDL_ComposeCustomBlendMode(
        SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD,
        SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
    // Additive colour that leaves the destination's alpha as it was.
    const SDL_BlendMode add = SDL_ComposeCustomBlendMode(
        SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE, SDL_BLENDOPERATION_ADD, SDL_BLENDFACTOR_ZERO,
        SDL_BLENDFACTOR_ONE, SDL_BLENDOPERATION_ADD);
    // SDL reports an unsupported mode when it is set on a texture, so a throwaway one is needed.
    // Both modes must be accepted, because pixels are stored in one form and drawn with either
    // mode.
    SDL_Texture *probe =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, 1);
    if (probe && SDL_SetTextureBlendMode(probe, over) == 0 &&
        SDL_SetTextureBlendMode(probe, add) == 0) {
        r->premultiplied = 1;
        r->blend_over = over;
        r->blend_add = add;
    }
    if (probe) SDL_DestroyTexture(probe);
    // A refusal here is the answer, not a fault; later SDL error texts must not carry it.
    SDL_ClearError();
    return r;
}

void mw_scene_renderer_destroy(mw_scene_renderer *r) {
    if (!r) return;
    // Call this before the SDL renderer is destroyed: SDL frees a renderer's textures along with
    // it, and these pointers would then be stale.
    for (auto &s : r->slot)
        empty_slot(s);
    free(r);
}

int mw_scene_renderer_premultiplied(const mw_scene_renderer *r) {
    return r ? r->premultiplied : 0;
}

void mw_scene_renderer_set_detail(mw_scene_renderer *r, int detail) {
    if (r) r->lean = detail == 1 ? 1 : 0;
}

void mw_scene_straighten(uint8_t *dst, const uint8_t *src, int width, int height,
                         size_t src_row_bytes) {
    for (int y = 0; y < height; ++y) {
        const uint8_t *in = src + size_t(y) * src_row_bytes;
        uint8_t *out = dst + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            // Alpha is the fourth byte in memory. Zero gets its own branch below, which also keeps
            // it out of the division.
            const unsigned a = in[3];
            if (a == 255) {
                out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
            } else if (a == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
            } else {
                for (int c = 0; c < 3; ++c) {
                    // Colour 64 at alpha 128 gives (16320 + 64) / 128 = 128. A colour larger than
                    // its alpha, which proper premultiplied data does not have, would pass 255:
                    // 200 at alpha 100 gives 510, hence the clamp.
                    const unsigned v = (in[c] * 255u + a / 2) / a;
                    out[c] = uint8_t(v > 255 ? 255 : v);
                }
                out[3] = uint8_t(a);
            }
        }
    }
}

int mw_scene_upload_texture(mw_scene_renderer *r, int slot, const void *pixels, int width,
                            int height, int row_bytes, int scale_mode) {
    if (!r || !slot_in_range(slot)) return -1;
    mw_scene_slot &s = r->slot[slot];
    // The old texture goes before the other arguments are checked, so a failure from here on
    // leaves the slot empty instead of showing an outdated picture.
    empty_slot(s);
    // The side limit is tested before 4 * width is computed, which keeps that product within int.
    if (!pixels || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        row_bytes < 4 * width)
        return -1;
    SDL_Texture *t = SDL_CreateTexture(r->renderer, SDL_PIXELFORMAT_ARGB8888,
                                       SDL_TEXTUREACCESS_STATIC, width, height);
    if (!t) return -1;
    int failed;
    if (r->premultiplied) {
        failed = SDL_UpdateTexture(t, nullptr, pixels, row_bytes);
    } else {
        // The scratch copy is freed on every way out of this block. SDL copies the pixels during
        // the update, so it need not live longer.
        std::unique_ptr<uint8_t, decltype(&free)> straight(
            static_cast<uint8_t *>(malloc(size_t(width) * size_t(height) * 4)), &free);
        if (!straight) {
            SDL_DestroyTexture(t);
            return -1;
        }
        mw_scene_straighten(straight.get(), static_cast<const uint8_t *>(pixels), width, height,
                            size_t(row_bytes));
        failed = SDL_UpdateTexture(t, nullptr, straight.get(), 4 * width);
    }
    if (failed) {
        SDL_DestroyTexture(t);
        return -1;
    }
    SDL_SetTextureScaleMode(t, scale_mode == MW_SCENE_SCALE_LINEAR ? SDL_ScaleModeLinear
                                                                   : SDL_ScaleModeNearest);
    // The slot takes ownership only after every step that can fail, which is why the failure paths
    // above destroy the texture themselves.
    s = {t, width, height};
    return 0;
}

int mw_scene_upload_crop(mw_scene_renderer *r, int screen, int crop, const void *pixels, int width,
                         int height, int row_bytes) {
    // A size that is not positive returns here, before the slot is emptied.
    if (!crop_in_range(screen, crop) || width <= 0 || height <= 0) return -1;
    return mw_scene_upload_texture(r, mw_scene_crop_slot(screen, crop), pixels, width, height,
                                   row_bytes, MW_SCENE_SCALE_NEAREST);
}

void mw_scene_release_slot(mw_scene_renderer *r, int slot) {
    if (r && slot_in_range(slot)) empty_slot(r->slot[slot]);
}

void mw_scene_release_screen(mw_scene_renderer *r, int screen) {
    if (!r || screen < 0 || screen >= MW_SCENE_SCREENS) return;
    for (int c = 0; c < MW_SCENE_CROPS; ++c)
        empty_slot(r->slot[mw_scene_crop_slot(screen, c)]);
}

void mw_scene_move_crop(mw_scene_renderer *r, int from_screen, int from_crop, int to_screen,
                        int to_crop) {
    const int from = mw_scene_crop_slot(from_screen, from_crop);
    const int to = mw_scene_crop_slot(to_screen, to_crop);
    if (!r || from < 0 || to < 0 || from == to) return;
    // The target's own texture is destroyed first, then the pointer moves, then the source is
    // cleared. If the source kept it, both slots would destroy the same texture later.
    empty_slot(r->slot[to]);
    r->slot[to] = r->slot[from];
    r->slot[from] = {};
}

void mw_scene_move_screen(mw_scene_renderer *r, int from_screen, int to_screen) {
    // Crop 0 merely serves to range-check the screens. Equal screens must return here, or the
    // release below would destroy the crops about to be moved.
    if (!r || from_screen == to_screen || !crop_in_range(from_screen, 0) ||
        !crop_in_range(to_screen, 0))
        return;
    mw_scene_release_screen(r, to_screen);
    for (int c = 0; c < MW_SCENE_CROPS; ++c)
        mw_scene_move_crop(r, from_screen, c, to_screen, c);
}

void mw_scene_draw(mw_scene_renderer *r, const mw_scene_item *items, int count) {
    if (!r || !items || count <= 0) return;
    Uint8 cr = 0, cg = 0, cb = 0, ca = 0;
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    SDL_GetRenderDrawColor(r->renderer, &cr, &cg, &cb, &ca);
    SDL_GetRenderDrawBlendMode(r->renderer, &mode);
    for (int i = 0; i < count; ++i) {
        const mw_scene_item &it = items[i];
        // A bad item is skipped by itself and the rest of the list still draws. Source fractions
        // are checked later, since a fill does not use them.
        if (it.id >= MW_SCENE_SLOTS || !finite(it.x, it.y, it.w, it.h)) continue;
        const int d = alpha_byte(it.alpha);
        if (it.id == 0)
            draw_fill(r->renderer, it, d);
        else
            draw_texture(*r, it, d);
    }
    SDL_SetRenderDrawColor(r->renderer, cr, cg, cb, ca);
    SDL_SetRenderDrawBlendMode(r->renderer, mode);
}

void *mw_scene_renderer_op_create(void *, SDL_Renderer *renderer) {
    return mw_scene_renderer_create(renderer);
}

int mw_scene_renderer_op_premultiplied(void *, void *scene_renderer) {
    return mw_scene_renderer_premultiplied(static_cast<mw_scene_renderer *>(scene_renderer));
}

void mw_scene_renderer_op_set_detail(void *, void *scene_renderer, int full) {
    // The sense is reversed between the two calls: full 1 becomes detail 0, and full 0 becomes
    // detail 1, lean.
    mw_scene_renderer_set_detail(static_cast<mw_scene_renderer *>(scene_renderer), full ? 0 : 1);
}

void mw_scene_renderer_op_destroy(void *, void *scene_renderer) {
    mw_scene_renderer_destroy(static_cast<mw_scene_renderer *>(scene_renderer));
}
