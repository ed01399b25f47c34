/*
 * Tells the receiver when the local clipboard has new text by comparing its change count with the
 * last one seen, so the text is read just when the count moved. The clipboard is reached through a
 * small table of functions, with the platform's own as the ready-made one.
 */
#include "receiver/input/clipboard_watch.h"

#include "platform/pasteboard/clipboard_text.h"
#include "platform/pasteboard/pasteboard.h"
#include "receiver/base/text_read.h"

#include <cstring>

namespace {

long backend_count(void *) {
    return mw_clipboard_change_count();
}

int backend_read(void *, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    size_t len = 0;
    if (mw_clipboard_read(buf, size, &len) != 1) {
        buf[0] = '\0';
        return 0;
    }
    // The backend cuts at the byte budget; the Mac's JSON reader refuses half a character.
    buf[mw_utf8_whole_length(buf, strnlen(buf, size - 1))] = '\0';
    return 1;
}

const mw_pasteboard_ops kBackend = {backend_count, backend_read, nullptr};

} // namespace

const mw_pasteboard_ops *mw_pasteboard_ops_get(void) {
    return &kBackend;
}

int mw_pasteboard_write_text(const char *text) {
    // Null is written as empty text.
    const char *t = text ? text : "";
    return mw_pasteboard_copy(t, strlen(t));
}

int mw_clipboard_take_local_change(mw_clipboard_watch *w, const mw_pasteboard_ops *p, char *buf,
                                   size_t size) {
    if (buf && size) buf[0] = '\0';
    if (!w || !p || !p->change_count || !p->read_text || !buf || size == 0) return 0;
    w->polls++;
    long now = p->change_count(p->ctx);
    // A negative count reports nothing and leaves the last seen count as it was.
    if (now < 0 || (w->has_seen && now == w->seen)) return 0;
    // Stored before the read, so a change without readable text is tried once and not at every
    // poll.
    w->seen = now;
    w->has_seen = true;
    if (p->read_text(p->ctx, buf, size) != 1) {
        buf[0] = '\0';
        return 0;
    }
    w->reads++;
    return 1;
}

// After this, the next valid count is taken as a change even if the clipboard is the same.
void mw_clipboard_watch_reset(mw_clipboard_watch *w) {
    if (!w) return;
    w->seen = -1;
    w->has_seen = false;
}

void mw_clipboard_mark_seen(mw_clipboard_watch *w, const mw_pasteboard_ops *p) {
    if (!w || !p || !p->change_count) return;
    // Counts the present content as seen, so the next take skips it. A negative count leaves
    // nothing seen.
    w->seen = p->change_count(p->ctx);
    w->has_seen = w->seen >= 0;
}
