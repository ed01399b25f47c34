// The picture and cursor layers of a window, as data: any thread (a decoder thread showing a
// video picture, the main thread placing the cursor) fills them under the layer's lock; only
// the window's main thread draws them, uploading the newest picture once into its renderer's
// streaming texture (NV12 for video, BGRA for pictures already in the window's own pixel
// order). The layer itself never calls SDL.
//
// Wake-up: the first change after the main thread last took the layer calls the wake
// function once (the window makes it push one SDL user event); later changes are coalesced
// until the next take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display/pixel_rect.h"
#include "platform/video/video_frame.h"

struct mw_picture_layer;
struct mw_shared_block;

using mw_picture_layer_wake_fn = void (*)(void *ctx);

struct mw_picture_cursor {
    bool visible = false;
    // The arrow's tip as a fraction of the picture's area, (0, 0) the top-left corner.
    double x = 0, y = 0;
    // Premultiplied RGBA, rows of width * 4 bytes; its size in window points is
    // width / scale by height / scale.
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
    double scale = 1;
};

// A picture already in the window's pixel order: BGRA8 words (alpha not shown), rows of
// width * 4 bytes. It reaches the glass as it is, with no colour conversion on either side,
// so a picture drawn as exact pixels stays exact. Shared: the producer keeps a reference and
// writes the memory again once the window has let go of it.
// The words are `pixels`, or memory another owner lends (`lent`, rows `lent_pitch` bytes apart),
// readable and unchanged while `keep` lives: a flipped drawable the window reads where it lies.
// Lent words may lie in shared memory (`shm`, from `shm_offset` on), which the window can have
// its X server read where they lie.
struct mw_picture_bgra {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    const uint8_t *lent = nullptr;
    size_t lent_pitch = 0;
    std::shared_ptr<const void> keep;
    std::shared_ptr<const mw_shared_block> shm;
    size_t shm_offset = 0;
    // The producer's name for the frame the words show (0: none), and what changed since the
    // picture it handed on before this one: the pixels in `changed` may differ from frame
    // `after`'s words, the others do not (after 0: unknown). A window that shows an earlier
    // frame of the same run need only be given what changed since
    // (mw_picture_layer_changed_rects).
    uint64_t frame = 0, after = 0;
    std::vector<mw_pixel_rect> changed;

    const uint8_t *bytes() const { return lent ? lent : pixels.data(); }
    size_t pitch() const { return lent ? lent_pitch : size_t(width) * 4; }
    // Whether the words cover width x height.
    bool whole() const {
        if (lent) return lent_pitch >= size_t(width) * 4;
        return pixels.size() >= size_t(width) * height * 4;
    }
};

// What the main thread takes: the newest picture (one reference for the caller, null for
// none) and whether it is new since the last take, the cursor, and whether the layer shows.
struct mw_picture_layer_content {
    mw_vframe *picture = nullptr;
    std::shared_ptr<const mw_picture_bgra> bgra; // set instead of picture for a BGRA picture
    bool picture_changed = false;
    bool hidden = true;
    mw_picture_cursor cursor;
    uint64_t generation = 0; // counts changes
};

mw_picture_layer *mw_picture_layer_create(mw_picture_layer_wake_fn wake, void *wake_ctx);
void mw_picture_layer_destroy(mw_picture_layer *layer);

// Producer side, any thread. set_picture takes over one reference of the picture (null
// clears the layer); the picture it replaces is released outside the lock.
void mw_picture_layer_set_picture(mw_picture_layer *layer, mw_vframe *picture);
// The same for a BGRA picture; either kind replaces the other.
void mw_picture_layer_set_bgra(mw_picture_layer *layer,
                               std::shared_ptr<const mw_picture_bgra> picture);
void mw_picture_layer_set_hidden(mw_picture_layer *layer, bool hidden);
void mw_picture_layer_set_cursor(mw_picture_layer *layer, bool visible, double x, double y);
void mw_picture_layer_set_cursor_image(mw_picture_layer *layer, const uint8_t *rgba, uint32_t width,
                                       uint32_t height, double scale);

// Main thread: copies the content out (the picture retained) and re-arms the wake-up.
void mw_picture_layer_take(mw_picture_layer *layer, mw_picture_layer_content *out);
// Any thread: the newest picture as an opaque BGRA copy in `pixels` (NV12 converted with the
// window's own matrix, lent words copied), without taking it from the window. False with `out`
// untouched when there is none.
bool mw_picture_layer_copy_bgra(mw_picture_layer *layer, mw_picture_bgra *out);
// Any thread: a picture of lent memory in the layer becomes a copy of its own, so its lender
// may go (the window keeps showing it). Answers whether there was one.
bool mw_picture_layer_own_lent(mw_picture_layer *layer);
// Any thread: the newest BGRA picture (a reference), without taking it; null for none.
std::shared_ptr<const mw_picture_bgra> mw_picture_layer_peek_bgra(mw_picture_layer *layer);
// Any thread: the pixels of `to`, a picture set in the layer, that may differ from frame `from`
// of run `from_run` (a picture set earlier), gathered over every picture set since that one
// into `out` (empty: none; more than `capacity` rectangles become the one around them all).
// *run (optional) is told the run `to` belongs to, 0 when the layer keeps no such picture: a
// run is the pictures set one after another by one producer, and frame names mean something
// only within their run. False when the layer cannot tell: `from` is not of `to`'s run (a
// picture without a frame, a video picture or another producer's picture came between them),
// or was set too long ago.
bool mw_picture_layer_changed_rects(mw_picture_layer *layer, uint64_t from_run, uint64_t from,
                                    const mw_picture_bgra &to, size_t capacity,
                                    std::vector<mw_pixel_rect> *out, uint64_t *run = nullptr);
// Any thread: whether a picture was set that the main thread has not taken yet.
bool mw_picture_layer_untaken(mw_picture_layer *layer);
// Releases what take handed out.
void mw_picture_layer_content_clear(mw_picture_layer_content *content);
// Wake-ups asked so far (tests).
uint64_t mw_picture_layer_wakes(const mw_picture_layer *layer);
