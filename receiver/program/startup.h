// The receiver program: start-up in its fixed order, the main loop, and shutdown in its fixed
// order ending with "[main] bye". The services of neighbours that are not part of the core come
// through mw_program_ops; an absent member leaves that service out (no decoder, no window).
#pragma once

#include "platform/clock/clock.h"
#include "receiver/base/neighbour_ops.h"
#include "receiver/program/main_loop.h"

#include <cstddef>
#include <cstdint>

struct mw_program_ops {
    // The picture window: null with the reason in err when there is no display to show it on.
    void *(*disp_create)(bool windowed, char *err, size_t err_size, void *ctx);
    void (*disp_show)(void *display, void *ctx);
    void (*disp_destroy)(void *display, void *ctx);
    bool (*disp_poll_events)(void *display, void *ctx); // true: quit asked
    void (*disp_wait_event)(void *display, int ms, void *ctx);
    // The window layer beside the picture window: made right after it on the loop's clock
    // (null: none, the program runs without), pumped once a pass (the longest the loop may
    // then wait in ms, -1 no bound), destroyed before the picture window.
    void *(*layer_create)(void *display, const mw_clock *clock, void *ctx);
    int (*layer_pump)(void *layer, void *ctx);
    void (*layer_destroy)(void *layer, void *display, void *ctx);
    // The decoder: false when it cannot be made.
    bool (*dec_create)(mw_receiver *r, void *ctx);
    void (*dec_destroy)(mw_receiver *r, void *ctx);
    // Closes the sound device.
    void (*audio_close)(mw_receiver *r, void *ctx);
    // Extra steps (the media and light parts) after the receiver record is set up and before
    // the loop; and their stop before the record goes.
    void (*services_start)(mw_receiver *r, void *ctx);
    void (*services_stop)(mw_receiver *r, void *ctx);
    // The socket reader's wake event: registered once at start-up (0: none), then pushed from
    // the reader thread.
    uint32_t (*wake_register)(void *ctx);
    bool (*wake_push)(uint32_t type);
    // The main queue once it is made, and null again once the loop is over.
    void (*main_queue_ready)(mw_main_queue *queue, void *ctx);
    // The window system's own step, once a pass before the queue's work (the light's frames).
    void (*run_loop_once)(void *display, void *ctx);
    // Records each step's name (tests).
    void (*step)(const char *name, void *ctx);
    void *ctx;
};

struct mw_program {
    mw_program_ops ops{};
    mw_neighbours neighbours{};
    unsigned short port = 54321;
    const mw_clock *clock = nullptr; // the program's one clock; null: the real one
    int card_input_fd = 0;           // the terminal card's answers (standard input)
};

// Runs the whole program; the exit status (0, or 1 when the display, the decoder or the
// listening socket cannot be made, or when the display went away).
int mw_receiver_program(int argc, char **argv, const mw_program *p);

// The status permission line in the language in use, with the states the permission watch took
// over, or asked of the system while it has none yet.
void mw_status_permission_line(mw_receiver *r);
