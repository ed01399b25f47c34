#include "receiver/base/pasteboard_tools.h"

#include "platform/pasteboard/pasteboard.h"

#include <cstring>

int mw_pb_copy(const char *text) {
    int r = mw_pasteboard_copy(text ? text : "", text ? strlen(text) : 0);
    // A tool that never ran did not copy anything: that is a failure, not success.
    return r < 0 ? -1 : r;
}

int mw_pb_paste(char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    return mw_pasteboard_paste(buf, size, nullptr) == 0 ? 1 : 0;
}
