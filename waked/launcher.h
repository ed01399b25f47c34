// The helper's own launcher: starts the receiver as the console user, never as root and never
// through a shell. A forked child leaves the daemon's session, takes the user's groups, group
// and user (each checked and read back), goes to the home folder and forks the receiver with
// the built environment; it reports once a close-on-exec pipe shows that the exec succeeded.
// The daemon waits for that child only (bounded), so the receiver is not its child.
#pragma once

#include "waked/launch.h"

// 0 when the receiver's exec succeeded, -1 otherwise. wait_ms bounds the wait for the child
// (0: 10 s).
int mw_waked_launch_as_user(const mw_waked_launch_req *req, int wait_ms);
// As an env launch hook (ctx unused).
int mw_waked_launcher(void *ctx, const mw_waked_launch_req *req);
