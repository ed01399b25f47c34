// Window moves stepped by the kit: a 60 Hz main-loop timer moves a window's frame from where
// it was to a target, after a delay, by an ease (kind 1) over 240 ms or a critically damped
// spring (any other kind) over 535 ms. Frames are whole points and are set only when the
// rounded frame changes; the last frame is the target exactly. Main thread.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"

#include <memory>

// Moves the window to `target`: in full motion (policy 0) over time, otherwise at once.
// Any move under way stops first; policy 2 with the current frame stops a move where it is.
void mw_imac_motion_move_window(mw::ui::Application &app,
                                const std::shared_ptr<mw::ui::Window> &window, int kind, int policy,
                                double delay, const mw::ui::Rect &target);
bool mw_imac_motion_window_moving(const mw::ui::Window *window);
// The frame the window moves to; its own frame when still; a zero rectangle for none.
mw::ui::Rect mw_imac_motion_window_target(const mw::ui::Window *window);
void mw_imac_motion_window_stop(const mw::ui::Window *window);
// One step at media time `now` (the timer's work).
void mw_imac_motion_window_tick(const mw::ui::Window *window, double now);

// The moves' progress curves, `elapsed` in ms from the move's start.
double mw_imac_motion_ease_progress(double elapsed_ms);
double mw_imac_motion_spring_progress(double elapsed_ms);
