// Big-endian store for packet writers and the socket write that gives up after a 2 s stall.
#pragma once

#include <cstddef>
#include <cstdint>

void mw_put_be32(uint8_t *dst, uint32_t value);
int mw_net_send_stall_limited(int fd, const void *data, size_t len);
