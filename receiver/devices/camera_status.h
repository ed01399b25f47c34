// Whether the Mac may use this machine's camera, told as a short JSON text whose generation
// moves on each change. A thread looks every 2 s while enabled. Access to the device nodes is
// the permission here (the video group, the seat's access list): a node that opens is
// "allowed", nodes that all refuse are "refused", none is "none"; "notAsked" never comes, as
// nothing here asks the user.
#pragma once

#include "platform/camera/camera.h"

#include <cstddef>
#include <cstdint>

#define MW_CAMERA_STATUS_TEXT_MAX 63

enum mw_camera_state : int {
    MW_CAMERA_STATE_ALLOWED = 1,
    MW_CAMERA_STATE_NOT_ASKED = 2,
    MW_CAMERA_STATE_REFUSED = 3,
    MW_CAMERA_STATE_NONE = 4,
};

// "allowed", "notAsked", "refused", "none"; null for another code.
const char *mw_camera_state_name(int code);
// The code for what the cameras allow.
int mw_camera_state_of(mw_camera_access access);

struct mw_camera_status;

// The backend is asked for its access once a round; it must outlive the record.
mw_camera_status *mw_camera_status_new(const mw_camera_backend *backend);
// Stops the thread first. Null is allowed.
void mw_camera_status_free(mw_camera_status *status);

// Starts the thread (once; later calls do nothing). 0, or -1 when it could not start.
int mw_camera_status_start(mw_camera_status *status);
// Stops and joins it; it may be started again.
void mw_camera_status_stop(mw_camera_status *status);
// On from off forces a fresh look and empties the text; every call wakes the thread.
void mw_camera_status_enable(mw_camera_status *status, bool on);
uint64_t mw_camera_status_generation(const mw_camera_status *status);
// The text's length, copied with its terminator when it is shorter than size; else 0 and an
// empty string. *generation (may be null) gets the text's generation.
size_t mw_camera_status_read(mw_camera_status *status, char *buf, size_t size,
                             uint64_t *generation);
// Looks the thread has taken (for tests that wait for one).
uint64_t mw_camera_status_rounds(mw_camera_status *status);
