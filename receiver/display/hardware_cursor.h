// The Mac's cursor image as the system cursor over the picture window (main thread; SDL is
// only called there). Moves go through the screen layer's one warp (mw_screen_warp_pointer).
#pragma once

#include <cstdint>

struct SDL_Cursor;

// A colour cursor from straight-alpha pixels (bytes B, G, R, A; width × height), drawn at
// out_width × out_height with the hot spot given in that size. Null when it cannot be made.
SDL_Cursor *mw_hw_cursor_create(const uint8_t *bgra, int width, int height, int out_width,
                                int out_height, int hot_x, int hot_y);
void mw_hw_cursor_free(SDL_Cursor *cursor);
