// The 16-byte watch message of watching on the iMac: from the Mac (0x3C) and from the iMac
// (0x3D), big-endian: version 1, kind, mode, reason, token (8, not 0), value (4, not 0).
#pragma once

#include <cstddef>
#include <cstdint>

#define MW_WATCH_MSG_BYTES 16
enum { MW_WATCH_FROM_MAC = 0, MW_WATCH_FROM_IMAC = 1 };

struct mw_watch_msg {
    int direction;
    uint8_t kind, mode, reason;
    uint64_t token;
    uint32_t value;
};

// 0, or -1 for a message that may not go in that direction (nothing written).
int mw_watch_msg_encode(const mw_watch_msg *m, uint8_t out[MW_WATCH_MSG_BYTES]);
// 0, or -1 for any other length, version or combination.
int mw_watch_msg_decode(int direction, const uint8_t *bytes, size_t len, mw_watch_msg *out);
