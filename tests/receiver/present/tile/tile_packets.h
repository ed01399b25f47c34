// Packets the frame-kind tests send: whole frames, every n-th tile, and a one-row scroll, on
// 16-pixel tiles.
#pragma once

#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/tilestream/picture.h"

#include <cstdint>

namespace presenttest {

inline constexpr uint32_t kPacketTile = 16;

inline tilestream::Packet whole(const tilestream::Picture &p, uint32_t seq, uint8_t format = 1) {
    return tilestream::PacketBuilder(p.width, p.height, kPacketTile)
        .sequence(seq)
        .all_tiles_from(p, format)
        .build();
}

// Every `stride`-th tile of `p`.
inline tilestream::Packet some(const tilestream::Picture &p, uint32_t stride, uint32_t seq,
                               uint8_t format = 1) {
    tilestream::PacketBuilder b(p.width, p.height, kPacketTile);
    b.sequence(seq);
    const tilestream::Geometry &g = b.geometry();
    for (uint32_t i = 0; i < g.columns() * g.rows(); i += stride)
        b.tile_from(p, i % g.columns(), i / g.columns(), format);
    return b.build();
}

// The picture moves up by one tile row; the bottom row comes new from `fresh`.
inline tilestream::Packet scroll_up(const tilestream::Picture &fresh, uint32_t seq,
                                    uint8_t format = 1) {
    tilestream::PacketBuilder b(fresh.width, fresh.height, kPacketTile);
    b.sequence(seq);
    const tilestream::Geometry &g = b.geometry();
    for (uint32_t r = 0; r < g.rows(); ++r)
        for (uint32_t c = 0; c < g.columns(); ++c) {
            if (r + 1 < g.rows())
                b.copy(c, r, 0, int32_t(kPacketTile));
            else
                b.tile_from(fresh, c, r, format);
        }
    return b.build();
}

} // namespace presenttest
