// Pictures put straight from shared memory into an X window (MIT-SHM 1.2, the memory's file
// descriptor handed to the server), on the window's own X connection: the server reads the
// words where they lie, so a picture in shared memory reaches the window without a copy into a
// window surface first. Each block is attached once and detached once it is gone. Main thread
// (the window's), and only while the window lives.
#pragma once

#include "platform/display/pixel_rect.h"
#include "platform/memory/shared_block.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>

struct mw_window_shm;

// Null, after logging why, where the window cannot take such puts: not an X window, a server
// on another machine (descriptors do not cross a network), no MIT-SHM 1.2, or a window whose
// pixels are not 32-bit words of the BGRA picture's byte order.
mw_window_shm *mw_window_shm_create(SDL_Window *window);
// Detaches every block; before the window goes. With the server gone, only frees.
void mw_window_shm_destroy(mw_window_shm *shm, bool server_gone = false);
// The X window the puts go to.
unsigned long mw_window_shm_window(const mw_window_shm *shm);
// Puts width x height BGRA words of the block (from `offset` on, rows `pitch` bytes apart) at
// the window's top-left corner, and returns once the server has read them, so the block may be
// written again. False when nothing was put (the block's bounds, an attach or put the server
// refused, a lost connection; a refusal is logged once and turns the puts off): the caller
// draws the picture another way.
bool mw_window_shm_put(mw_window_shm *shm, const std::shared_ptr<const mw_shared_block> &block,
                       size_t offset, size_t pitch, uint32_t width, uint32_t height);
// The same put sent without waiting for the server: `hold` (the picture's owner, say) is kept
// until the put is settled, which mw_window_shm_settle does (and the next put, and the end).
// Meanwhile the calling thread goes on while the server reads the words. False when nothing
// was sent; an error the server answers later shows at the settle.
bool mw_window_shm_put_start(mw_window_shm *shm,
                             const std::shared_ptr<const mw_shared_block> &block, size_t offset,
                             size_t pitch, uint32_t width, uint32_t height,
                             std::shared_ptr<const void> hold);
// The same, of the given rectangles of the picture only, each put where it lies in the window:
// the rest of the window keeps what it showed. False with nothing sent when there are none or
// one lies outside the picture.
bool mw_window_shm_put_rects_start(mw_window_shm *shm,
                                   const std::shared_ptr<const mw_shared_block> &block,
                                   size_t offset, size_t pitch, uint32_t width, uint32_t height,
                                   const mw_pixel_rect *rects, size_t count,
                                   std::shared_ptr<const void> hold);
// Waits until the server has read the put under way, if any, and lets go of its hold. False
// when that put failed (the server refused it, or the connection was lost): the picture it
// carried did not reach the window.
bool mw_window_shm_settle(mw_window_shm *shm);
// A put is under way: sent, not yet settled (tests).
bool mw_window_shm_busy(const mw_window_shm *shm);
// Blocks attached now (tests).
size_t mw_window_shm_attached(const mw_window_shm *shm);
