// This machine's trackpad settings in the running receiver: the Mac's choices written into the
// user's preferences and onto the X pointer devices that take them, this machine's own put back
// when the Mac stops asking, when input control leaves "receiverMaster", at exit, and at the
// next launch after a crash. The jobs are short and run on the main thread. Natural scrolling
// for the input messages is read from the same preferences.
#pragma once

#include "receiver/input/trackpad_sync.h"

struct mw_receiver;
struct mw_input_post;

struct mw_trackpad_glue {
    mw_trackpad_sync sync;
    mw_trackpad_prefs prefs{};
    bool three_finger_logged = false;
    bool push_to_x = true; // the X devices follow the preferences
};

// Uses the preferences store unless prefs already has a read; restores what a crashed run left
// behind, then hooks the posting's trackpad calls and the natural-scroll read.
void mw_trackpad_glue_setup(mw_trackpad_glue *g, mw_receiver *r, mw_input_post *post);
// At exit: this machine's own entries back.
void mw_trackpad_glue_exit(mw_trackpad_glue *g);
