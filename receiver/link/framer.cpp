/*
 * Collects the bytes of a stream and cuts them into packets. mw_net_rxbuf_reserve gives the place
 * to write, and mw_net_frame_packets commits the bytes and calls the callback for each complete
 * packet; each commit needs its own reservation. The state is one allocation at base, with data
 * moving forward through it, and data + capacity stays at the end of that allocation.
 */
#include "receiver/link/framer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kTypePairing = 0x50;
constexpr uint8_t kTypeSealed = 0x51;
constexpr size_t kHeader = 5; // length and type

uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// -1 when the header must end the connection (the lines are part of the log's vocabulary).
int check_header(uint32_t len, uint8_t type) {
    // The length counts the type byte, so 0 is impossible; it would also make the payload length
    // len - 1 wrap around.
    if (len == 0 || len > MW_NET_PKT_LEN_MAX) {
        fprintf(stderr, "[net] bad pkt_len=%u\n", len);
        return -1;
    }
    if ((type == kTypePairing || type == kTypeSealed) && len > MW_NET_PKT_PAIRING_LEN_MAX) {
        fprintf(stderr, "[net] bad pkt_len=%u for pairing packet 0x%02x\n", len, type);
        return -1;
    }
    // Sealed packets have the tighter limit: a length of 65540 passes the test above and ends
    // here, without a log line.
    if (type == kTypeSealed && len > MW_NET_PKT_SEALED_LEN_MAX) return -1;
    return 0;
}

} // namespace

void mw_net_rxbuf_init(mw_net_rxbuf *b, mw_net_packet_fn callback, void *user) {
    if (!b) return;
    // Overwrites the pointers without freeing, so a buffer that holds storage must go through
    // mw_net_rxbuf_free first.
    b->data = nullptr;
    b->used = 0;
    b->capacity = 0;
    b->reserved = 0;
    b->callback = callback;
    b->user = user;
    b->base = nullptr;
    b->first_capacity = 0;
}

void mw_net_rxbuf_init_sized(mw_net_rxbuf *b, mw_net_packet_fn callback, void *user,
                             size_t first_capacity) {
    mw_net_rxbuf_init(b, callback, user);
    if (b) b->first_capacity = first_capacity;
}

void mw_net_rxbuf_free(mw_net_rxbuf *b) {
    if (!b) return;
    free(b->base);
    mw_net_rxbuf_init(b, nullptr, nullptr);
}

size_t mw_net_rxbuf_allocated(const mw_net_rxbuf *b) {
    return b && b->base ? b->capacity + size_t(b->data - b->base) : 0;
}

uint8_t *mw_net_rxbuf_reserve(mw_net_rxbuf *b, size_t n) {
    if (!b) return nullptr;
    // Written as subtractions so the check itself cannot overflow. The extra byte in need is for
    // the zero behind the last payload.
    if (b->used > SIZE_MAX - 1 || n > SIZE_MAX - 1 - b->used) return nullptr;
    size_t need = b->used + n + 1;
    if (!b->data || b->capacity < need) {
        const size_t total = mw_net_rxbuf_allocated(b);
        size_t cap = total                ? total
                     : b->first_capacity ? b->first_capacity
                                         : MW_NET_RXBUF_FIRST_CAPACITY;
        // Doubles until it fits: a need of 100001 bytes turns 65536 into 131072.
        while (cap < need) {
            if (cap > SIZE_MAX / 2) return nullptr;
            cap *= 2;
        }
        // The unfinished packet goes to the front: the only time its bytes move.
        if (b->data != b->base) {
            memmove(b->base, b->data, b->used);
            b->data = b->base;
            // The space of the framed packets counts again, which may be enough without growing.
            b->capacity = total;
        }
        if (cap != total || !b->base) {
            auto *grown = static_cast<uint8_t *>(realloc(b->base, cap));
            if (!grown) return nullptr;
            b->base = b->data = grown;
            b->capacity = cap;
        }
    }
    b->reserved = n;
    return b->data + b->used;
}

int mw_net_frame_packets(mw_net_rxbuf *b, size_t n) {
    if (!b) return -1;
    if (n == 0) return 0;
    size_t r = b->reserved;
    // A reservation is spent by one commit, even a refused one.
    b->reserved = 0;
    if (!b->data || n > r || b->used >= b->capacity || n > b->capacity - b->used - 1) return -1;
    b->used += n;
    if (b->used < kHeader) return 0;

    size_t p = 0;
    for (;;) {
        // The header is judged as soon as it is here, before its payload arrives.
        uint32_t len = be32(b->data + p);
        uint8_t type = b->data[p + 4];
        // Earlier packets of this commit were already delivered and data has not moved past them,
        // so going on after this failure would deliver them twice.
        if (check_header(len, type) != 0) return -1;
        if (b->used - p - 4 < len) break;
        size_t e = p + 4 + len; // < capacity: used + 1 <= capacity
        // This byte may be the first of the next packet's length, so it is put back after the
        // callback.
        uint8_t saved = b->data[e];
        b->data[e] = 0;
        if (b->callback) b->callback(type, b->data + p + kHeader, len - 1, b->user);
        b->data[e] = saved;
        p = e;
        // A header needs 5 bytes, and the next pass reads all of them.
        if (b->used - p <= 4) break;
    }
    if (p > 0) {
        if (b->used > p) {
            b->data += p;
            b->capacity -= p;
            b->used -= p;
        } else {
            // Nothing left over: the next bytes start at the front again, for free.
            b->capacity += size_t(b->data - b->base);
            b->data = b->base;
            b->used = 0;
        }
    }
    return 0;
}

int mw_net_rxbuf_append(mw_net_rxbuf *b, const void *bytes, size_t n) {
    if (n == 0) return 0;
    if (!bytes) return -1;
    uint8_t *dst = mw_net_rxbuf_reserve(b, n);
    if (!dst) return -1;
    memcpy(dst, bytes, n);
    return mw_net_frame_packets(b, n);
}
