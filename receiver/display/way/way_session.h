// The way in, session side: once a main-loop pass while a Mac is connected it decides who
// lights the way in (the tile presenter's hand-over rise or its plain cover, else the display's
// own cover), holds the stream's first picture back until the way has decided or the sheet
// fills the screen, and gives up after 4000 ms when the display never begins a way in. It also
// makes the connecting title the presenter shows. Main thread; times are ms of the core's clock.
//
// The presenter is reached through its way-in operations (given by the core); the display side
// through the way record (way_in.h), whose session fields this keeps.
#pragma once

#include "receiver/display/way/way_in.h"

#include <cstddef>
#include <cstdint>

#define MW_WAY_TITLE_SIZE 384
#define MW_WAY_GIVE_UP_MS 4000u

// The presenter's way-in operations, each given the presenter.
struct mw_way_presenter_ops {
    // Arms the hand-over for the next first picture with the way colour and connecting title.
    void (*arm)(void *presenter, uint32_t colour, const char *title);
    void (*cover_at_once)(void *presenter);
    // 1 when its plain cover went up; 1 when its hand-over rise began.
    int (*cover)(void *presenter);
    int (*hand_over_rise)(void *presenter);
    // 1 when the picture already sits under a cover the presenter keeps.
    int (*covered)(void *presenter);
    // The picture's window is in its Space; the window stays a window; the session ended.
    void (*space)(void *presenter);
    void (*windowed)(void *presenter);
    void (*session_ended)(void *presenter);
};

// What the core tells of its session.
struct mw_way_session_in {
    mw_disp *display;
    mw_way *way;
    int socket; // negative: no connection
    int connected;
    const char *sender_name; // null or empty: none
    int picture_waiting;     // a first picture was received and is held back
    int stream_active;
    void *presenter; // null: no tile presenter
    const mw_way_presenter_ops *presenter_ops;
};

void mw_way_in_session_tick(const mw_way_session_in *in, uint64_t now_ms);
// The core starts the stream's first picture only when these are not both 1.
int mw_way_in_pending(const mw_way_session_in *in);
int mw_way_in_holds_picture(const mw_way_session_in *in);
// The presenter's connecting title, at most MW_WAY_TITLE_SIZE - 1 bytes of whole characters.
void mw_way_connecting_title(const mw_way_session_in *in, char out[MW_WAY_TITLE_SIZE]);
