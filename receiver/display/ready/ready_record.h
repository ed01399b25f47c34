// The ready window's record, shared by its draw pass, its answer, its fitting and its pacing.
// Private to receiver/display/ready.
#pragma once

#include "receiver/display/ready/card_drawing.h"
#include "receiver/display/ready/ready_ops.h"
#include "receiver/display/ready/ready_window.h"

#include <atomic>
#include <stdint.h>

struct mw_display_link;

enum {
    // 2048 rather than 768 bytes: a title and a line at their caps with the labels and
    // the name run past it, and a cut key would miss a change at its end.
    MW_READY_SNAPSHOT_SIZE = 2048,
    MW_READY_STATE_KEY_SIZE = 1024,
};

struct mw_ready_window {
    mw_ready_deps deps;
    mw_disp_scene_ops rest; // the members that are not the ready window's, with their own ctx
    int64_t start_ns;       // on deps.clock
    mw_scene_state scene;
    mw_scene_layout layout;
    mw_card_geometry card;
    int cursor_hidden;

    int appearance_known;
    uint32_t appearance_ticks;
    int drawable_width, drawable_height;
    int dropped; // the idle screen was dropped: the next visible pass fills first
    char state_key[MW_READY_STATE_KEY_SIZE];
    int text_failed;
    uint32_t text_failed_ticks;
    int name_known;
    uint32_t name_ticks;
    char computer_name[MW_READY_NAME_SIZE];
    char snapshot[MW_SCENE_SCREENS][MW_READY_SNAPSHOT_SIZE];
    char structure[MW_READY_SNAPSHOT_SIZE];
    int cable_at_draw;
    int extra_height;
    int requested_height;

    mw_scene_item last[MW_SCENE_LIST_CAPACITY];
    int last_count; // -1 forces a redraw

    mw_display *panel;
    int own_panel;
    mw_display_link *link;
    int link_running;
    std::atomic<int64_t> link_now_ns{0};
    std::atomic<int64_t> link_out_ns{0};
    std::atomic<int64_t> link_period_ns{0};
    std::atomic<uint32_t> link_ticks{0};
    uint32_t ticks_seen;
    int64_t next_frame_us;
    int vsync_on_here;
    int vsync_before;

    int text_passes;
    int draws;
};

// Shared steps.
int64_t mw_ready_clock_ns(const mw_ready_window *rw);
double mw_ready_scene_time(const mw_ready_window *rw, const mw_disp *d);
void mw_ready_log(const mw_ready_window *rw, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void mw_ready_force_redraw(mw_ready_window *rw, mw_disp *d);
void mw_ready_release_screen(mw_ready_window *rw, mw_disp *d, int screen);
// Stops the answer and releases idle screen 2.
void mw_ready_stop_answer(mw_ready_window *rw, mw_disp *d);
// Stops the link and gives vsync back.
void mw_ready_stop_pacing(mw_ready_window *rw, mw_disp *d);
// Pacing, then the draw list: the wait in milliseconds.
int mw_ready_pace_and_draw(mw_ready_window *rw, mw_disp *d, double now);
