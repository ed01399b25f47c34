// The 16-byte watch message of watching on the iMac: from the Mac (0x3C) and from the iMac
// (0x3D), big-endian: version 1, kind, mode, reason, token (8, not 0), value (4, not 0).
#pragma once

#include <cstddef>
#include <cstdint>

struct mw_receiver;

#define MW_WATCH_MSG_BYTES 16
enum { MW_WATCH_FROM_MAC = 0, MW_WATCH_FROM_IMAC = 1 };

struct mw_watch_msg {
    int direction;
    uint8_t kind, mode, reason;
    uint64_t token;
    uint32_t value;
};

int mw_watch_msg_encode(const mw_watch_msg *m, uint8_t out[MW_WATCH_MSG_BYTES]);
int mw_watch_msg_decode(int direction, const uint8_t *bytes, size_t len, mw_watch_msg *out);
// Frames and sends a reply (0x3D) while a connection is open; the send result, -1 without one.
int mw_watch_send(mw_receiver *r, const uint8_t msg[MW_WATCH_MSG_BYTES]);
bool mw_watch_allowed(int enabled, int hello_value);
