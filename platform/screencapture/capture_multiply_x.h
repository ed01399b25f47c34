// Capture multiply on X: band windows along the screen's edges that show what lies under them,
// multiplied pixel by pixel by a gain that spans the whole screen, so black stays black.
//
// A thread on a connection of its own redirects the root's children with Composite in automatic
// mode (the server keeps painting the screen as before), names the pixmap of each viewable
// top-level (again after it is mapped or resized) and follows Damage and the root's structure
// events. A band's frame is the root's background (`_XROOTPMAP_ID`, else black), then each
// viewable top-level bottom to top, those of depth 32 blended over; excluded windows and the
// bands themselves are skipped, so nothing feeds back. The frame is multiplied by the gain with
// Render: the gain, a small picture sampled bilinearly with its edges padded (texel centres at
// the centres of equal cells over the screen), is drawn once over each band and then masks the
// frame's copy to the band window per channel (component alpha). On the opaque frame that is
// PictOpMultiply's product in one pass instead of two, which pixman's blend takes four times
// as long over. Band windows are
// override-redirect, of the root's visual, with an empty input shape (clicks reach the window
// below), and raised again whenever a window is stacked above them.
//
// An X error about a window that went away is trapped per request and that window skipped for
// the frame. A broken connection or a refused request stops the stream for good (`failed`).
#pragma once

#include <cstdint>
#include <vector>

struct mw_xcm_band {
    int x = 0, y = 0, width = 0, height = 0; // root pixels, y downwards
};

// The gain: width × height texels, top row first, 16 bits each of red, green, blue and alpha.
struct mw_xcm_gain {
    int width = 0, height = 0;
    std::vector<uint16_t> rgba;
    // The caller's count of its gains, handed on unchanged: a program's renderer that keeps the
    // gain in a texture of its own rewrites it only when this moves.
    uint64_t serial = 0;
};

// How the frame is multiplied: Render's PictOpMultiply on the server, or on the CPU over shared
// memory (the frame read with XShmGetImage, multiplied, put back with XShmPutImage).
enum mw_xcm_path {
    MW_XCM_AUTO = 0, // Render where it is 0.11 or later, else the CPU
    MW_XCM_RENDER,
    MW_XCM_CPU,
};

// The CPU multiply: `words` holds width × height pixels of the visual's masks, rows `stride`
// words apart, the band's top-left at (origin_x, origin_y) on a screen_w × screen_h screen.
// Each pixel becomes its colour times the gain sampled bilinearly at its centre (clamped to the
// edge texels). The built-in one is `mw_xcm_multiply_cpu`; a program may give its own renderer.
struct mw_xcm_frame {
    uint32_t *words;
    int width, height, stride;
    int origin_x, origin_y, screen_w, screen_h;
    uint32_t red_mask, green_mask, blue_mask;
};
using mw_xcm_multiply_fn = void (*)(void *ctx, const mw_xcm_frame &frame, const mw_xcm_gain &gain);
void mw_xcm_multiply_cpu(void *ctx, const mw_xcm_frame &frame, const mw_xcm_gain &gain);

// Whether the display has what the backend needs: Composite 0.2 or later, Damage, Render, and
// either Render 0.11 or later (its multiply) or MIT-SHM. `display` null: $DISPLAY.
bool mw_xcm_available(const char *display);

struct mw_xcm;

// Starts the thread on its own connection; null when the backend (or the path asked for) is
// not available. `multiply` (null: the built-in) serves the CPU path.
mw_xcm *mw_xcm_create(const char *display, mw_xcm_path path = MW_XCM_AUTO,
                      mw_xcm_multiply_fn multiply = nullptr, void *ctx = nullptr);
// The path in use.
mw_xcm_path mw_xcm_path_of(const mw_xcm *m);
// Stops the thread, takes the band windows away and ends the connection.
void mw_xcm_destroy(mw_xcm *m);
// The bands to show (none: no windows), the gain and the windows to leave out of the frames.
// Bands whose rectangle did not change keep their windows. A gain whose texels do not fill
// width × height is refused (the old one stays).
bool mw_xcm_update(mw_xcm *m, const std::vector<mw_xcm_band> &bands, const mw_xcm_gain &gain,
                   const std::vector<unsigned long> &excluded);
// The stream stopped: the connection broke or the server refused a request.
bool mw_xcm_failed(const mw_xcm *m);
// The root is 30 bits deep.
bool mw_xcm_deep(const mw_xcm *m);
// Refreshes drawn so far (all bands once each), and the band windows of the last one.
uint64_t mw_xcm_frames(const mw_xcm *m);
std::vector<unsigned long> mw_xcm_band_windows(const mw_xcm *m);
