// The main loop's screen-state steps, in the loop's order: the panel refresher, the full-screen
// check and wait, the standby blank, the hand-over hold's release, the ready window and the
// hand-over, the standby scene. Each keeps its own period. Main thread only.
#pragma once

#include "receiver/session/receiver.h"

void mw_step_panel_refresher(mw_receiver *r);
void mw_step_fullscreen_check(mw_receiver *r);
void mw_step_fullscreen_wait(mw_receiver *r);
void mw_step_standby_blank(mw_receiver *r);
void mw_step_handover_release(mw_receiver *r);
// What the way in is told of this session, and its once-a-pass upkeep.
mw_way_session_facts mw_way_session_of(mw_receiver *r);
void mw_step_way_in(mw_receiver *r);
// The way in holds the stream's first picture back: it is started only when this is false.
bool mw_way_in_holds(mw_receiver *r);
// Five seconds after an un-blank: the panel may have turned auto-brightness off only once it
// woke, so the follow-up looks again and logs what the panel now says.
void mw_step_unblank_follow_up(mw_receiver *r);
void mw_step_aside(mw_receiver *r);
void mw_step_handover(mw_receiver *r);
// The wait (ms) the standby drawing asks for; -1 when it did not draw.
int mw_step_standby_scene(mw_receiver *r);

// Why full screen waits: "the display is asleep", "the screen is locked", or null.
const char *mw_fullscreen_wait_reason(mw_receiver *r);
bool mw_fullscreen_wait_any(mw_receiver *r);
bool mw_fullscreen_waits(mw_receiver *r);
