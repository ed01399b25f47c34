// The nap guard of watching on the iMac: the lease the wake helper echoes, in the console
// user's receiver folder. Kept apart from the input service's headers, whose watch lease is
// another record of the same name.
#pragma once

// on: 0 held and echoed, 1 written and awaiting the echo, -1 failed; off: 0 or -1.
int mw_watch_host_guard_set(bool on);
bool mw_watch_host_guard_held(void);
