// The packet framer against arbitrary byte streams cut into arbitrary pieces. The first bytes
// choose the piece sizes; every delivered payload is read whole, and must end at a zero byte.
#include "receiver/link/framer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Seen {
    size_t packets = 0;
    size_t bytes = 0;
    uint32_t sum = 0;
};

void on_packet(uint8_t type, const uint8_t *p, size_t len, void *user) {
    auto *seen = static_cast<Seen *>(user);
    if (p[len] != 0) abort();
    for (size_t i = 0; i < len; ++i)
        seen->sum += p[i];
    seen->sum += type;
    seen->packets++;
    seen->bytes += len + 5;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    // Piece sizes come from a small table picked by the first byte.
    static const size_t sizes[] = {1, 2, 3, 4, 5, 7, 64, 4096, 65536};
    const size_t n_sizes = sizeof sizes / sizeof sizes[0];
    uint8_t pick = data[0];
    bool reserve_path = data[1] & 1;
    data += 2;
    size -= 2;

    Seen seen;
    mw_net_rxbuf buf;
    mw_net_rxbuf_init(&buf, on_packet, &seen);
    size_t off = 0;
    int rc = 0;
    while (off < size && rc == 0) {
        size_t n = sizes[pick % n_sizes];
        pick = static_cast<uint8_t>(pick * 31 + 7);
        if (n > size - off) n = size - off;
        if (reserve_path) {
            uint8_t *w = mw_net_rxbuf_reserve(&buf, n);
            if (!w) abort();
            memcpy(w, data + off, n);
            rc = mw_net_frame_packets(&buf, n);
        } else {
            rc = mw_net_rxbuf_append(&buf, data + off, n);
        }
        off += n;
        if (buf.data && buf.used + 1 > buf.capacity) abort();
    }
    // Whatever was delivered plus what waits is never more than what came in.
    if (rc == 0 && seen.bytes + buf.used != size) abort();
    mw_net_rxbuf_free(&buf);
    return 0;
}
