/*
 * Sends watch replies over the open session socket and permits watching only when both given
 * values equal exactly 1.
 */
#include "receiver/session/watch_msg.h"

#include "receiver/base/packet_types.h"
#include "receiver/session/dispatch.h"

int mw_watch_send(mw_receiver *r, const uint8_t msg[MW_WATCH_MSG_BYTES]) {
    if (r->sock < 0) return -1;
    return mw_main_send_typed(r, MW_PKT_WATCH_REPLY, msg, MW_WATCH_MSG_BYTES);
}

bool mw_watch_allowed(int enabled, int hello_value) {
    return enabled == 1 && hello_value == 1;
}
