// The receive buffer and packet framer of the TCP wire protocol: a 4-byte big-endian length
// (type byte plus payload, 1 to 0x4000000), a type byte and the payload. Bytes go in through
// reserve + commit (read straight from a socket) or append; every complete packet is handed to
// the callback in place, its payload followed by a zero byte while the callback runs.
//
// A buffer belongs to the one thread that frames it. The callback must neither free nor
// re-initialise the buffer that is calling it.
#pragma once

#include <cstddef>
#include <cstdint>

#define MW_NET_PKT_LEN_MAX 0x4000000u     // largest length field of any packet
#define MW_NET_PKT_PAIRING_LEN_MAX 65554u // pairing (0x50) and sealed (0x51) packets
#define MW_NET_PKT_SEALED_LEN_MAX 65536u  // sealed (0x51) packets
#define MW_NET_RXBUF_FIRST_CAPACITY 65536u

using mw_net_packet_fn = void (*)(uint8_t type, const uint8_t *payload, size_t len, void *user);

// Framed packets are not moved out of the way: `data` steps past them, and the unfinished
// packet moves to the front of the allocation only when a reservation would not fit behind it.
struct mw_net_rxbuf {
    uint8_t *data;   // bytes not yet framed, from the start of the first unfinished packet
    size_t used;     // valid bytes in data
    size_t capacity; // allocated bytes from data on; capacity >= used + 1 whenever data exists
    size_t reserved; // byte count of the last reservation, cleared by the next commit
    mw_net_packet_fn callback;
    void *user;
    uint8_t *base; // the allocation, data - base bytes before data (framed, no longer needed)
    size_t first_capacity; // of the first allocation; 0: MW_NET_RXBUF_FIRST_CAPACITY
};

void mw_net_rxbuf_init(mw_net_rxbuf *b, mw_net_packet_fn callback, void *user);
// The same with a first allocation of first_capacity bytes (rounded up to what the first
// reservation needs). Several reservations' worth makes the move of an unfinished packet rare:
// it happens once the reservations have filled the space behind it.
void mw_net_rxbuf_init_sized(mw_net_rxbuf *b, mw_net_packet_fn callback, void *user,
                             size_t first_capacity);
void mw_net_rxbuf_free(mw_net_rxbuf *b);
// Bytes of the whole allocation (from base), for wiping it.
size_t mw_net_rxbuf_allocated(const mw_net_rxbuf *b);
// Room for n more bytes behind the valid ones; the write address, or null (size overflow, no
// memory: the old storage and contents are kept).
uint8_t *mw_net_rxbuf_reserve(mw_net_rxbuf *b, size_t n);
// Commits n bytes written at the reserved place and delivers every complete packet. -1 on a
// commit the reservation does not cover or a bad length field: the connection is over.
int mw_net_frame_packets(mw_net_rxbuf *b, size_t n);
// reserve + copy + frame.
int mw_net_rxbuf_append(mw_net_rxbuf *b, const void *bytes, size_t n);
