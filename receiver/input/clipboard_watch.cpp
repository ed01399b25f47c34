#include "receiver/input/clipboard_watch.h"

#include "platform/pasteboard/clipboard_text.h"

int mw_clipboard_take_local_change(long *seen, char *buf, size_t size, long *count) {
    if (buf && size) buf[0] = '\0';
    if (!seen || !buf || size == 0) return 0;
    long now = mw_clipboard_change_count();
    if (count) *count = now;
    if (now < 0 || now == *seen) return 0;
    *seen = now;
    return mw_clipboard_read(buf, size, nullptr);
}

void mw_clipboard_watch_reset(long *seen) {
    if (seen) *seen = -1;
}

void mw_clipboard_mark_seen(long *seen) {
    if (seen) *seen = mw_clipboard_change_count();
}
