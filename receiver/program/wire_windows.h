// The receiver's windows as the core's windows table: the drawn pairing card (the terminal still
// shows the code and takes p, y and n lines, which reach the card), the permission alert over
// the picture, and the bridge's answers. The step-aside members stay unfilled here.
#pragma once

#include "receiver/base/neighbour_ops.h"

const mw_windows_ops *mw_wire_windows_ops(void);
// The picture window's frame for the display table (`d` an mw_disp).
int mw_wire_windows_picture_frame(void *d, int *x, int *y, int *width, int *height);
// The window layer's host (an mw_uikit_host) the cards live on; null before it goes.
void mw_wire_windows_attach(void *host);
// The permission alert's buttons: the missing pane (the share-input setting read again first),
// and Not Now for this session; both dismiss the alert.
void mw_permission_alert_allow(void);
void mw_permission_alert_not_now(void);
