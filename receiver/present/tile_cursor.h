// The Mac's cursor over the tile picture, as this machine's own (hardware) cursor: the Mac's
// cursor image made the system cursor, the Mac's positions placed, smoothed or predicted, and
// the local pointer. The rules (payload, smoother, predictor, local-pointer filter) live in
// their own files; this ties them to the presenter and to the system through one table.
//
// Threads: images, states, the system-cursor switch and the local pointer on the main thread;
// the cursor lane, the presented handlers and the cursor pacer may call the placing functions
// from their own threads. Everything shared is under the presenter's cursor_lock or atomic,
// and every move of the pointer goes through the table's one warp.
#pragma once

#include "receiver/link/clock_sync.h"
#include "receiver/present/cursor_predictor.h"
#include "receiver/present/cursor_smoother.h"
#include "receiver/present/present_helpers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct mw_tile_presenter;

// What the hardware cursor needs of the system. Every member is set (see the none table).
struct mw_tile_cursor_ops {
    // A system cursor from straight-alpha pixels (B, G, R, A; width × height), shown at
    // out_width × out_height with the hot spot given in that size. Null when it cannot be
    // made. Main thread.
    void *(*make)(void *ctx, const uint8_t *bgra, int width, int height, int out_width,
                  int out_height, int hot_x, int hot_y);
    // Makes a cursor current; null puts the system's arrow back. Main thread.
    void (*set)(void *ctx, void *cursor);
    void (*release)(void *ctx, void *cursor);
    // Hides (1) or shows (0) the system cursor over the picture. Main thread.
    void (*hide)(void *ctx, int hide);
    // The screen the cursor moves over, in the warp's coordinates. 0, or -1 when unknown.
    int (*screen)(void *ctx, int *x, int *y, int *width, int *height);
    // Pixels per point of that screen, and the cursor scale the user asked for (1: none).
    double (*pixels_per_point)(void *ctx);
    double (*cursor_scale)(void *ctx);
    // Moves the pointer to (x, y). Any thread: the backend lets one move run at a time.
    int (*warp)(void *ctx, int x, int y);
    void *ctx;
};
// Nothing behind it: no cursor can be made, no screen is known, nothing moves.
const mw_tile_cursor_ops *mw_tile_cursor_ops_none(void);

// The presenter's cursor state (member `cursor` of mw_tile_presenter).
struct mw_tile_cursor {
    const mw_tile_cursor_ops *ops = nullptr; // null: none
    std::atomic<int> system_cursor{0};       // this machine's own cursor is in use
    std::atomic<int> cursor_hidden{0};       // the presenter hid the system cursor (main thread)
    void *mac_cursor = nullptr;              // made from the Mac's image (main thread)
    // The Mac's last image and the cursor scale it was made at: a new scale (the iMac's cursor
    // set large or normal) makes it again at the next report (main thread).
    std::vector<uint8_t> image;
    double made_scale = 0;
    // The screen the cursor moves over, taken at each visible report.
    std::atomic<int> screen_x{0}, screen_y{0}, screen_width{0}, screen_height{0};

    // Under cursor_lock.
    mw_clock_offset clock{};
    int mac_width = 0, mac_height = 0; // the predictor's samples' Mac screen
    mw_cursor_smoother smoother;
    int session_smoothing = 0;
    std::atomic<int> smoothing_now{0};
    bool smoother_fed = false;
    int smoother_width = 0, smoother_height = 0;
    mw_cursor_predictor predictor;
    std::atomic<uint64_t> generation{0};
    mw_local_pointer local_pointer;
    std::atomic<int> local_pointer_on{0};
    bool local_notice_done = false;
    double local_report_at = 0; // media time, s
    int logged_smoothing = -1;
    std::atomic<uint32_t> drag_sync_changes{0}; // the drag-sync switch changed under this presenter
};

// Installs the system table (null: none). Main thread, before the first report.
void mw_tile_cursor_use(mw_tile_presenter *presenter, const mw_tile_cursor_ops *ops);
// Lets go of the Mac's cursor image and puts the arrow back (main thread; presenter teardown).
void mw_tile_cursor_release(mw_tile_presenter *presenter);

// Packet 0x25. 0, or -1 (a refused image keeps the previous one).
int mw_tile_take_cursor_image(mw_tile_presenter *presenter, const uint8_t *payload, size_t length);
// A cursor state from the Mac: the tip at (x, y) of a width × height screen, in Mac pixels.
void mw_tile_show_mac_cursor(mw_tile_presenter *presenter, int x, int y, int width, int height,
                             int visible);
// 1 when the hardware cursor may be moved now (it is moved when x and y are not negative).
int mw_tile_warp_system_cursor(mw_tile_presenter *presenter, int x, int y, int width, int height);
void mw_tile_set_system_cursor(mw_tile_presenter *presenter, int on);
int mw_tile_hardware_cursor_on(mw_tile_presenter *presenter);

// Smoothing: the Mac's "pointerSmoothingMs" (0 at session end), and the switch's re-apply.
void mw_cursor_set_smoothing(mw_tile_presenter *presenter, int ms);
void mw_cursor_apply_smoothing(mw_tile_presenter *presenter, int force);
int mw_cursor_smoothing_active(mw_tile_presenter *presenter);
// 1 when the position went to the smoother (the pacer then places it).
int mw_cursor_smoother_take(mw_tile_presenter *presenter, double x, double y, int width,
                            int height);
// 1 when the predictor is ready (the presents and the pacer then place the cursor).
int mw_cursor_predictor_take(mw_tile_presenter *presenter, int kind, uint64_t event_us,
                             uint8_t buttons, double x, double y, int width, int height);
// A new clock offset from the sender (also for the latency figures); a zeroed record at
// session end.
void mw_tile_take_clock_offset(mw_tile_presenter *presenter, const mw_clock_offset *clock);

// The local pointer: this machine's mouse moves the cursor at once.
void mw_local_pointer_set(mw_tile_presenter *presenter, int on);
void mw_local_pointer_move(mw_tile_presenter *presenter, double dx, double dy);
void mw_local_pointer_touch(mw_tile_presenter *presenter);
int mw_local_pointer_take_mac_position(mw_tile_presenter *presenter, int x, int y, int width,
                                       int height);
// Every main-loop pass while the local pointer is on.
void mw_local_pointer_report(mw_tile_presenter *presenter);

// The one checked move of the hardware cursor, for every caller: only while the Mac's cursor
// is in use, the hardware cursor is on, the picture shows, the cursor is not hidden and the
// screen is known; (x, y) of a frame_width × frame_height Mac screen, not negative. 1 when it
// moved. The caller may hold cursor_lock.
int mw_tile_cursor_move(mw_tile_presenter *presenter, double x, double y, int frame_width,
                        int frame_height);
// Raised on every reset of the predictor; a present keeps the value it saw at its issue.
uint64_t mw_tile_cursor_generation(mw_tile_presenter *presenter);
// The cursor move at a present (the presented handlers): the predictor's place for the frame
// captured at capture_ns, when the generation is still the issue's. 1 when it moved.
int mw_cursor_predict_for_present(mw_tile_presenter *presenter, uint64_t capture_ns,
                                  uint64_t generation, double presented);

// The cursor pacer's hooks (the thread and its timing are the presentation threads'):
// whether it has work, one placing before a refresh, and the idle reset.
struct mw_tile_cursor_pace_memory {
    bool sent = false; // a position was sent since the last idle
    bool have_last = false;
    int last_x = 0, last_y = 0;
    uint64_t generation = 0;
};
// The hardware cursor is on and the smoothing applies, or drag sync is on.
int mw_tile_cursor_pace_active(mw_tile_presenter *presenter);
// Places the cursor for the refresh at refresh_wall_ms (wall-clock ms; period_ms one refresh):
// the smoother's place, or the predictor's while it drives. 1 when the cursor moved.
int mw_tile_cursor_pace_step(mw_tile_presenter *presenter, double refresh_wall_ms, double period_ms,
                             mw_tile_cursor_pace_memory *memory);
// While not active: the smoother restarts (keeping its smoothing) when a position was sent.
void mw_tile_cursor_pace_idle(mw_tile_presenter *presenter, mw_tile_cursor_pace_memory *memory);
// Fills the presentation threads' cursor pacer hooks with this presenter's cursor: the same
// placing as mw_tile_cursor_pace_step, with cursor_lock held by the pacer (presenter creation).
struct mw_tile_cursor_hooks;
void mw_tile_cursor_pace_hooks(mw_tile_presenter *presenter, mw_tile_cursor_hooks *hooks);

// The diagnostic switches' cursor members: a "cursor-pace" change applies the smoothing at once;
// a drag-sync change restarts the predictor (switching off mid-drag first puts the cursor at the
// Mac's last place) and is counted. Fills ctx, cursor_pace and drag_sync only; the caller installs
// them (mw_diag_set_hooks) and removes them before the presenter goes.
struct mw_diag_hooks;
void mw_tile_cursor_diag_hooks(mw_tile_presenter *presenter, mw_diag_hooks *hooks);
