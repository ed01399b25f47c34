// The clipboard's text read in process, with a change count that moves whenever the clipboard
// gets a new owner or new text, so a poller reads the text only after it changed. The backend
// is chosen through a table: the X selection of the display (clipboard_x.h) in the programs, a
// modelled clipboard in unit tests. Main thread.
#pragma once

#include <cstddef>

struct mw_clipboard_backend {
    // The change count; -1 when there is no clipboard to watch.
    long (*change_count)(void *ctx);
    // The text, at most size - 1 bytes, zero-terminated (*len its byte count). 1 read (an
    // empty clipboard reads as ""), 0 when it could not be read (buf then empty).
    int (*read)(void *ctx, char *buf, size_t size, size_t *len);
    void *ctx;
};

// Installs a backend (copied); null goes back to the X selection of $DISPLAY, opened at its
// first use.
void mw_clipboard_backend_use(const mw_clipboard_backend *b);

long mw_clipboard_change_count(void);
// 1 read, 0 not (no clipboard, no answer in time, no text form); buf is always ended.
int mw_clipboard_read(char *buf, size_t size, size_t *len);

// The modelled clipboard: installs itself as the backend and starts empty with count 0. A set
// moves the count by one; failing reads answer 0; reads are counted.
void mw_clipboard_model_use(void);
void mw_clipboard_model_set(const char *text, size_t len);
void mw_clipboard_model_fail_reads(bool fail);
int mw_clipboard_model_reads(void);
