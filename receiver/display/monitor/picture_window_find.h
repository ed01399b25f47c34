// Finding the picture window among this process's windows: the largest mapped top-level window
// of at least 40000 square pixels that is not the cover. The cover (and the move hold's fill)
// place themselves past the window manager (override-redirect), which the picture window never
// does; the small windows of the interface are under the size.
//
// Each find reads the X window list (this process's windows by _NET_WM_PID). A newly found
// window is watched on the screen layer's connection, so its changes come back as events.
// Main thread only.
#pragma once

#include "platform/display/window_list.h"

constexpr long MW_PICTURE_WINDOW_MIN_AREA = 40000;

struct mw_picture_window_facts {
    unsigned long window; // the X window, 0 when none was found
    int x, y, width, height;
    int viewable; // 0 while the window manager hides it (another desktop, minimised)
    int windows;  // this process's top-level windows that were looked at
};

// The index in the list of the picture window among the windows of process pid, or -1.
int mw_picture_window_pick(const mw_window_info *list, int count, int pid);
// 1 with the facts of the picture window, 0 when there is none (the facts then name no window
// but still count the windows).
int mw_picture_window_find(mw_picture_window_facts *out);
// The window the last find named (0: none), without looking again.
unsigned long mw_picture_window_last_found(void);
