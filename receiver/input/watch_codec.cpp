/*
 * Packs and unpacks the watch message; encoding and decoding share one validity check, so what
 * cannot be sent is not accepted either.
 */
#include "receiver/input/watch_codec.h"

#include "receiver/base/stall_write.h"

namespace {

// From the iMac a reason goes with kind 5 and with no other, and the mode is 0. From the Mac the
// reason is 0 and a mode may go with kinds 1 and 2.
bool valid(const mw_watch_msg &m) {
    if (m.token == 0 || m.value == 0 || m.mode > 4 || m.reason > 6) return false;
    if (m.direction == MW_WATCH_FROM_IMAC)
        return m.mode == 0 && m.kind >= 1 && m.kind <= 6 && ((m.reason != 0) == (m.kind == 5));
    if (m.direction == MW_WATCH_FROM_MAC)
        return m.kind >= 1 && m.kind <= 5 && m.reason == 0 && (m.kind <= 2 || m.mode == 0);
    return false;
}

} // namespace

int mw_watch_msg_encode(const mw_watch_msg *m, uint8_t out[MW_WATCH_MSG_BYTES]) {
    if (!m || !out || !valid(*m)) return -1;
    out[0] = 1;
    out[1] = m->kind;
    out[2] = m->mode;
    out[3] = m->reason;
    mw_put_be32(out + 4, static_cast<uint32_t>(m->token >> 32));
    mw_put_be32(out + 8, static_cast<uint32_t>(m->token));
    mw_put_be32(out + 12, m->value);
    return 0;
}

int mw_watch_msg_decode(int direction, const uint8_t *b, size_t len, mw_watch_msg *out) {
    if (!b || !out || len != MW_WATCH_MSG_BYTES || b[0] != 1) return -1;
    mw_watch_msg m{};
    m.direction = direction;
    m.kind = b[1];
    m.mode = b[2];
    m.reason = b[3];
    for (int i = 0; i < 8; i++)
        m.token = m.token << 8 | b[4 + i];
    for (int i = 0; i < 4; i++)
        m.value = m.value << 8 | b[12 + i];
    // `out` is written after this check, so a refused message leaves it alone.
    if (!valid(m)) return -1;
    *out = m;
    return 0;
}
