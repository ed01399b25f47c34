// Screen recording: whether this process may record the screen (the preflight check, which
// never prompts), and a rectangle of what the screen shows, for the probes.
//
// On X whoever can open the display can read it: access is granted whenever the display opens.
// A test double stands in front of that: when MW_SCREEN_CAPTURE_ACCESS_FILE names a file, its
// first word decides ("granted" allows, anything else or no file denies). The file is read at
// every call, so a child started before a grant sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#define MW_SCREEN_CAPTURE_ACCESS_ENV "MW_SCREEN_CAPTURE_ACCESS_FILE"

// Whether the screen may be recorded now. `display` names the X display (null: $DISPLAY).
bool mw_screen_capture_allowed(const char *display);

// What the screen shows, as words 0xAARRGGBB (alpha always 0xff), the top row first.
struct mw_screen_image {
    int width = 0, height = 0;
    std::vector<uint32_t> words;
    uint32_t at(int x, int y) const { return words[size_t(y) * size_t(width) + size_t(x)]; }
};

// The rectangle at (x, y) of the root window, in its pixels (y downwards): through shared
// memory (MIT-SHM) where the server offers it, else XGetImage. False when the display does
// not open, the rectangle is empty or does not lie inside the screen, or no image comes;
// `out` is then left as it was. Each call uses a connection of its own; any thread.
bool mw_screen_image_read(const char *display, int x, int y, int width, int height,
                          mw_screen_image *out);
// The same without shared memory, as a server without MIT-SHM answers.
bool mw_screen_image_read_plain(const char *display, int x, int y, int width, int height,
                                mw_screen_image *out);
