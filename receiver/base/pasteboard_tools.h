// The two pasteboard tools: hand text to the system clipboard and read it back, through the
// clipboard's command-line tools.
#pragma once

#include <cstddef>

// 0 when the copy tool took the text; its exit status when it failed; -1 when it could not be
// started, was killed or hung.
int mw_pb_copy(const char *text);
// 1 with the clipboard's text in buf (at most size - 1 bytes, zero-terminated), 0 for a null
// buf, a size of 0 or a tool that could not be run (buf then empty when it has room).
int mw_pb_paste(char *buf, size_t size);
