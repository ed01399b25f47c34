// The probes' window-list image: what is on screen in a rectangle of global points (origin at the
// first screen's top left, y downwards), every on-screen window included, at the display's pixel
// density. A probe looks the entry up once and keeps it; where there is none, every capture it
// makes gives no image.
//
// On X the entry reads the root window (the screen is at one pixel a point); tests install the
// model compositor's capture instead, or an entry without a reader to stand for a system that
// has none.
#pragma once

#include "platform/screencapture/screen_capture.h"

struct mw_window_list_image {
    // False when no image comes; `out` is then left as it was.
    bool (*read)(void *ctx, double x, double y, double width, double height,
                 mw_screen_image *out) = nullptr;
    void *ctx = nullptr;
    explicit operator bool() const { return read != nullptr; }
};

// Every lookup from now on gives `entry` (a null reader: there is none).
void mw_window_list_image_install(mw_window_list_image entry);
// Lookups go back to the system's entry.
void mw_window_list_image_use_system(void);
// The installed entry; else the X root's of `display` (null: $DISPLAY) when that display
// opens now; else none.
mw_window_list_image mw_window_list_image_lookup(const char *display);
// One capture through an entry: false without a reader, for an empty or non-finite rectangle,
// or when no image comes.
bool mw_window_list_image_capture(const mw_window_list_image &entry, double x, double y,
                                  double width, double height, mw_screen_image *out);
