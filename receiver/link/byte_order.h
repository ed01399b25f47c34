// Big-endian loads and stores of the wire formats (32-bit stores: mw_put_be32 of the core).
#pragma once

#include "receiver/base/stall_write.h"

#include <cstdint>

inline uint16_t mw_get_be16(const uint8_t *p) {
    // The bytes are promoted to int before the shift, so no bits are lost: 0x12 0x34 gives 0x1234.
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t mw_get_be32(const uint8_t *p) {
    // Each shifted byte is widened first; as a plain int, 0x80 shifted left by 24 would run into
    // the sign bit.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline uint64_t mw_get_be64(const uint8_t *p) {
    return uint64_t{mw_get_be32(p)} << 32 | mw_get_be32(p + 4);
}

inline void mw_put_be16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void mw_put_be64(uint8_t *p, uint64_t v) {
    mw_put_be32(p, static_cast<uint32_t>(v >> 32));
    mw_put_be32(p + 4, static_cast<uint32_t>(v));
}
