// This machine's clipboard as the input service watches it: the text is read only when the
// clipboard's change count moved past the one last taken. Main thread.
#pragma once

#include <cstddef>

// 1 with the text in buf (at most size - 1 bytes) when the count moved past *seen; *seen takes
// the new count (*count too, when not null). A text that cannot be read takes the count as
// well, so an owner that never answers holds the loop up once per change, not at every poll.
// 0 when nothing moved, there is no clipboard or the read failed (buf then empty).
int mw_clipboard_take_local_change(long *seen, char *buf, size_t size, long *count);

// Forgets the count last taken: the next poll reads the text again.
void mw_clipboard_watch_reset(long *seen);
// Takes the clipboard's current count without reading it (after this machine wrote the text).
void mw_clipboard_mark_seen(long *seen);
