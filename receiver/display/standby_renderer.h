// The standby scene renderer: draws the standby scene's draw lists (standby_model.h) with the
// picture window's SDL renderer. It keeps the textures the ready window uploads (the crops of
// the three idle screens), knows whether the SDL renderer blends premultiplied alpha, and turns
// each draw item into a fill or a textured copy. Main thread, like the renderer it draws with.
//
// Uploaded pixels are premultiplied ARGB32 words (B, G, R, A bytes in memory). A renderer that
// refuses custom blend modes (SDL's software renderer) gets them straightened at upload and
// draws with SDL's own blend modes; one that takes them ("opengl") keeps them premultiplied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "receiver/display/standby_model.h"

struct SDL_Renderer;
struct SDL_Texture;

enum {
    MW_SCENE_SLOTS = 22,     // slot 0 is never a texture: an item with id 0 is a fill
    MW_SCENE_CROP_SLOT0 = 4, // crop c of idle screen s lives in slot 4 + 6 * s + c
};

// SDL_ScaleMode values, for callers that do not include SDL.
enum { MW_SCENE_SCALE_NEAREST = 0, MW_SCENE_SCALE_LINEAR = 1 };

struct mw_scene_slot {
    SDL_Texture *texture; // owned; null when empty
    int width, height;
};

struct mw_scene_renderer {
    SDL_Renderer *renderer; // not owned
    mw_scene_slot slot[MW_SCENE_SLOTS];
    int premultiplied; // the renderer took both custom blend modes
    int blend_over;    // SDL_BlendMode for items with blend 0
    int blend_add;     // SDL_BlendMode for items with blend 1
    int lean;          // scene detail: 1 lean, 0 full (both draw the standby alike)
};

// The slot of crop `crop` of idle screen `screen`, or -1 when either is out of range.
int mw_scene_crop_slot(int screen, int crop);

// Null without an SDL renderer or memory. Tries the premultiplied modes on a 1x1 texture and
// clears any SDL error that test leaves.
mw_scene_renderer *mw_scene_renderer_create(SDL_Renderer *renderer);
void mw_scene_renderer_destroy(mw_scene_renderer *r);
int mw_scene_renderer_premultiplied(const mw_scene_renderer *r);     // 0 for none
void mw_scene_renderer_set_detail(mw_scene_renderer *r, int detail); // 1 lean, else full

// Uploads a crop into its slot with nearest scaling; -1 unless screen < 3, crop < 6 and the size
// is positive, or when the upload fails (the slot is then empty).
int mw_scene_upload_crop(mw_scene_renderer *r, int screen, int crop, const void *pixels, int width,
                         int height, int row_bytes);
// Replaces slot 1..21 with a static ARGB8888 texture of the pixels; -1 (slot left empty) when
// SDL refuses, memory runs out, or the slot, size or row bytes are unusable.
int mw_scene_upload_texture(mw_scene_renderer *r, int slot, const void *pixels, int width,
                            int height, int row_bytes, int scale_mode);
// Empties one slot (1..21; others are ignored).
void mw_scene_release_slot(mw_scene_renderer *r, int slot);
// Empties the six crops of idle screen 0..2; other screens are ignored.
void mw_scene_release_screen(mw_scene_renderer *r, int screen);
// Moves a crop's texture to another crop, replacing what was there; nothing when both are the
// same or either is out of range.
void mw_scene_move_crop(mw_scene_renderer *r, int from_screen, int from_crop, int to_screen,
                        int to_crop);
// Moves all six crops of one idle screen onto another, leaving the source empty.
void mw_scene_move_screen(mw_scene_renderer *r, int from_screen, int to_screen);

// Draws the items in order and restores the renderer's draw colour and draw blend mode. The
// caller presents.
void mw_scene_draw(mw_scene_renderer *r, const mw_scene_item *items, int count);

// Premultiplied ARGB32 words to straight alpha: each colour channel becomes
// min(255, (c * 255 + A / 2) / A), a pixel with no alpha all zero; alpha is kept. dst is
// packed (4 * width bytes a row); src rows are src_row_bytes apart.
void mw_scene_straighten(uint8_t *dst, const uint8_t *src, int width, int height,
                         size_t src_row_bytes);

// The members of mw_disp_scene_ops that reach this renderer (ctx unused; scene_renderer is an
// mw_scene_renderer).
void *mw_scene_renderer_op_create(void *ctx, SDL_Renderer *renderer);
int mw_scene_renderer_op_premultiplied(void *ctx, void *scene_renderer);
void mw_scene_renderer_op_set_detail(void *ctx, void *scene_renderer, int full);
void mw_scene_renderer_op_destroy(void *ctx, void *scene_renderer);
