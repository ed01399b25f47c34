// This machine's clipboard as the input service watches it: a provider of the pasteboard's
// change count and text (the X selection, or the modelled clipboard in tests), the writer of
// the Mac's text, and a watcher that reads the text only when the change count moved past the
// one last taken. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct mw_pasteboard_ops {
    // The change count; below 0 when there is no clipboard to watch.
    long (*change_count)(void *ctx);
    // The text as UTF-8, at most size - 1 bytes and never half a character, always ended; an
    // empty clipboard reads as "". 1 read, 0 not (no buffer, or no answer from the owner).
    int (*read_text)(void *ctx, char *buf, size_t size);
    void *ctx;
};

struct mw_clipboard_watch {
    long seen = -1;
    bool has_seen = false;
    uint64_t polls = 0;
    uint64_t reads = 0;
};

// The process's provider over platform/pasteboard's backend in use.
const mw_pasteboard_ops *mw_pasteboard_ops_get(void);

// Puts text (null: an empty one) on the clipboard through the clipboard tool, which keeps
// owning it after this process ends. 0 done, else the tool's status or a negative errno.
int mw_pasteboard_write_text(const char *text);

// Counts a poll; 1 with the text in buf when the count moved past the one last taken (or none
// was taken yet). A text that cannot be read takes the count as well, so an owner that never
// answers holds the loop up once per change, not at every poll. 0 when nothing moved, there
// is no clipboard, the read failed or an argument is missing (buf then empty).
int mw_clipboard_take_local_change(mw_clipboard_watch *w, const mw_pasteboard_ops *p, char *buf,
                                   size_t size);

// Forgets the count last taken: the next poll reads the text again.
void mw_clipboard_watch_reset(mw_clipboard_watch *w);
// Takes the clipboard's current count without reading it (after this machine wrote the text).
void mw_clipboard_mark_seen(mw_clipboard_watch *w, const mw_pasteboard_ops *p);
