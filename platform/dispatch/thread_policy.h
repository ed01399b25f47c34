// The scheduling policy of a thread of our own: the time-constraint policy a refresh-locked
// thread asks for, given here as SCHED_FIFO at a low priority. Taken only when the caller's
// switch asks for it and the process may (RLIMIT_RTPRIO or CAP_SYS_NICE); never a deadline
// policy.
#pragma once

// Moves the calling thread to SCHED_FIFO at `priority` (clamped to 1..10). 0 on success, else
// -1 with *why ("not permitted", "unsupported").
int mw_thread_set_fifo(int priority, const char **why);
