// A scene table for the picture window that answers from fields a test sets and records what
// the window asked: shield changes, idle resets, draw passes, install clicks.
#pragma once

#include "receiver/display/disp_scene_ops.h"

#include <vector>

namespace mwtest {

struct RecordingDispScenes {
    // Answers.
    int way_in_takes = 0;
    int borderless = 0;
    int kind = MW_SCENE_NONE;
    int cursor_hidden = 0;
    int draw_result = -1;
    int make_renderer = 0; // 1: renderer_create answers a non-null handle
    int premultiplied = 1;

    // Records.
    int shield = -1; // last shield call: 1 up, 0 down, -1 never
    std::vector<int> shield_calls;
    int resets = 0;
    int draws = 0;
    int installs = 0;
    int detail_full = -1;
    int renderer_destroyed = 0;

    mw_disp_scene_ops ops() { return ops_for(this); }
    static mw_disp_scene_ops ops_for(RecordingDispScenes *self);
};

} // namespace mwtest
