// The local time stamp that event lines carry right after their tag.
#pragma once

// "HH:MM:SS.mmm" of the local time now. The text lives in a buffer of the calling thread,
// valid until that thread's next call.
const char *mw_main_time_stamp(void);
