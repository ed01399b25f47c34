/*
 * Builds and reads the datagrams of the UDP lane: cursor samples, clock probes with their replies,
 * and the sealed envelope around a datagram. LaneSocket is bound to loopback; to() must set the
 * destination before send(), and key() the keys before seal() or open(). Sealing and sending are
 * separate steps, so a test can alter, repeat or reorder what goes out.
 */
#include "tests/support/macpeer/mac_lane.h"

#include "platform/crypto/crypto.h"
#include "receiver/link/noise.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace macpeer {

// kind must be 1, 2 or 3, as it picks the magic. Kind 1 has no sample time and takes 28 bytes; the
// others take 36.
Bytes cursor_datagram(const CursorSample &s) {
    static const char *kMagic[] = {"MWC1", "MWC2", "MWC3"};
    Bytes d(kMagic[s.kind - 1], kMagic[s.kind - 1] + 4);
    put_be32(d, s.sequence);
    put_be16(d, s.x);
    put_be16(d, s.y);
    put_be16(d, s.width);
    put_be16(d, s.height);
    d.push_back(s.visible ? 1 : 0);
    d.push_back(s.state);
    put_be16(d, s.generation);
    put_be64(d, s.sent_at);
    if (s.kind != 1) put_be64(d, s.sample_time);
    return d;
}

Bytes clock_probe(uint64_t data8, uint32_t data4) {
    Bytes d{'M', 'W', 'T', '1'};
    put_be64(d, data8);
    put_be32(d, data4);
    return d;
}

bool read_probe_reply(const Bytes &d, ProbeReply *out) {
    // 32 bytes are the magic, the two echoed values at the offsets clock_probe() gave them, then
    // t2 and t3. On a mismatch `out` stays untouched.
    if (d.size() != 32 || memcmp(d.data(), "MWT2", 4) != 0) return false;
    out->data8 = get_be64(d.data() + 4);
    out->data4 = get_be32(d.data() + 12);
    out->t2 = get_be64(d.data() + 16);
    out->t3 = get_be64(d.data() + 24);
    return true;
}

LaneSocket::LaneSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("no UDP socket");
    // The port is left at 0, so the kernel picks a free one, and getsockname() below learns which.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        throw std::runtime_error("cannot bind the lane socket");
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
    port_ = ntohs(sa.sin_port);
}

LaneSocket::~LaneSocket() {
    if (fd_ >= 0) close(fd_);
    mw_crypto_wipe(send_key_, sizeof send_key_);
    mw_crypto_wipe(recv_key_, sizeof recv_key_);
}

void LaneSocket::to(const char *address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address, &sa.sin_addr);
    memcpy(dest_, &sa, sizeof sa);
}

bool LaneSocket::send(const Bytes &datagram) {
    ssize_t n = sendto(fd_, datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr *>(dest_), sizeof(sockaddr_in));
    return n == static_cast<ssize_t>(datagram.size());
}

bool LaneSocket::receive(Bytes &out, int bound_ms) {
    pollfd pf = {fd_, POLLIN, 0};
    // An empty datagram still counts as received and leaves `out` empty; one longer than 256 bytes
    // is cut there.
    if (poll(&pf, 1, bound_ms) <= 0) return false;
    uint8_t buf[256];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return false;
    out.assign(buf, buf + n);
    return true;
}

void LaneSocket::key(const uint8_t send_key[32], const uint8_t recv_key[32], bool aes) {
    memcpy(send_key_, send_key, 32);
    memcpy(recv_key_, recv_key, 32);
    aes_ = aes;
    // New keys start a new numbering: the next seal() uses counter 0.
    counter_ = 0;
}

// The 16-byte header holds the magic, the cipher (1 for AES, else 2), three zeros and the counter,
// and is authenticated with the payload. With the 16-byte tag, 10 plain bytes make 42. A failed
// seal gives an empty result.
Bytes LaneSocket::seal_at(const Bytes &plain, uint64_t counter) {
    Bytes header{'M', 'W', 'E', '1', static_cast<uint8_t>(aes_ ? 1 : 2), 0, 0, 0};
    put_be64(header, counter);
    Bytes out(header);
    out.resize(16 + plain.size() + 16);
    size_t n = 0;
    if (mw_pair_aead_seal_at(aes_, send_key_, counter, header.data(), header.size(), plain.data(),
                             plain.size(), out.data() + 16, out.size() - 16, &n) != 0)
        return {};
    out.resize(16 + n);
    return out;
}

Bytes LaneSocket::seal(const Bytes &plain) {
    return seal_at(plain, counter_++);
}

bool LaneSocket::open(const Bytes &sealed, Bytes &plain) {
    // Header and tag alone take 32 bytes, so at least one byte of payload is required.
    if (sealed.size() <= 32 || memcmp(sealed.data(), "MWE1", 4) != 0) return false;
    if (sealed[4] != (aes_ ? 1 : 2) || sealed[5] || sealed[6] || sealed[7]) return false;
    // The counter comes from the datagram itself, so datagrams can be opened in whatever order
    // they arrive.
    uint64_t counter = get_be64(sealed.data() + 8);
    plain.resize(sealed.size() - 32);
    size_t n = 0;
    if (mw_pair_aead_open_at(aes_, recv_key_, counter, sealed.data(), 16, sealed.data() + 16,
                             sealed.size() - 16, plain.data(), plain.size(), &n) != 0)
        return false;
    plain.resize(n);
    return true;
}

} // namespace macpeer
