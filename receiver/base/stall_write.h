// Big-endian store for packet writers and the socket write that gives up after a 2 s stall.
#pragma once

#include <cstddef>
#include <cstdint>

void mw_put_be32(uint8_t *dst, uint32_t value);

// Writes all of data to the non-blocking fd, waiting 1 ms whenever the socket is full. 0 when
// everything was written; -1 when the socket stayed full for 2 s (logged) or the write failed.
// Bytes already written stay written: callers treat -1 as a broken connection.
int mw_net_send_stall_limited(int fd, const void *data, size_t len);
