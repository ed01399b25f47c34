/*
 * Carries a test's Mac side over TCP in two layers. Connection turns the byte stream into packets
 * through a Deframer, and MacSession runs the pairing on those packets and then passes inner
 * packets inside sealed ones. The session's calls have an order: connect, read_profile,
 * send_hello, one of the pairings, then sealed traffic. Reads work against a deadline fixed at the
 * start, so data that trickles in cannot stretch the wait.
 */
#include "tests/support/macpeer/mac_connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace macpeer {

namespace {

constexpr uint8_t kSealed = 0x51;
constexpr uint8_t kDisplayProfile = 0x11;
constexpr int kConnectMs = 5000;

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

Connection::~Connection() {
    close();
}

bool Connection::connect(const std::string &address, uint16_t port) {
    close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        close();
        return false;
    }
    // An address that drops what is sent to it would hold a blocking connect for minutes: the
    // connect waits at most kConnectMs, then the socket blocks again.
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    // The socket also turns writable when the connect fails, so SO_ERROR has to tell the two
    // apart.
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd_, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        rc = poll(&p, 1, kConnectMs) == 1 &&
                     getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0
                 ? 0
                 : -1;
    }
    if (rc != 0) {
        close();
        return false;
    }
    fcntl(fd_, F_SETFL, flags);
    int one = 1;
    // Small packets leave at once instead of being held back to be merged with later ones.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A reused object must not carry over the end, or half a packet, of its previous connection.
    ended_ = false;
    in_ = Deframer();
    return true;
}

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close() harmless: the number may belong to another file by then.
    fd_ = -1;
}

bool Connection::send(const Bytes &bytes) {
    const uint8_t *p = bytes.data();
    size_t n = bytes.size();
    // The kernel may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns
    // a closed peer into a false result instead of a SIGPIPE that would end the test.
    while (n > 0) {
        ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads what has arrived, waiting up to the bound for the first byte. False on an end.
bool Connection::fill(int bound_ms) {
    if (fd_ < 0 || ended_) return false;
    pollfd pf = {fd_, POLLIN, 0};
    int rc = poll(&pf, 1, bound_ms);
    // A timeout returns false as well but leaves ended_ alone; wait_closed() relies on that
    // difference.
    if (rc <= 0) return false;
    uint8_t buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        // Nothing was read, yet the connection lives: the caller loops and works out the time left
        // anew.
        if (n < 0 && errno == EINTR) return true;
        ended_ = true;
        return false;
    }
    in_.push(buf, static_cast<size_t>(n));
    return true;
}

// Packets already buffered are handed out first, without touching the socket.
bool Connection::read_packet(Packet &out, int bound_ms) {
    int64_t until = now_ms() + bound_ms;
    while (!in_.next(out)) {
        if (in_.bad()) return false;
        int64_t left = until - now_ms();
        // A bound of 0 still takes what has already arrived.
        if (left < 0 || !fill(static_cast<int>(left))) return false;
    }
    return true;
}

// Empties the deframer before it looks at ended_, so packets that came just ahead of the close
// land in `dropped`. Unlike read_packet(), a bound of 0 reads nothing from the socket.
bool Connection::wait_closed(int bound_ms) {
    int64_t until = now_ms() + bound_ms;
    for (;;) {
        Packet p;
        while (in_.next(p))
            dropped.push_back(p);
        if (ended_) return true;
        int64_t left = until - now_ms();
        if (left <= 0) return false;
        if (!fill(static_cast<int>(left)) && !ended_) return false;
    }
}

MacSession::MacSession(Identity me, bool want_aes) : me_(std::move(me)), want_aes_(want_aes) {}

bool MacSession::read_profile() {
    Packet p;
    if (!conn_.read_packet(p) || p.type != kDisplayProfile) return false;
    profile_ = p.text();
    return true;
}

bool MacSession::send_hello(const std::string &extra) {
    hello_ = hello_text(me_.name, want_aes_, extra);
    // The hash covers the hello as sent and the profile as received, so read_profile() has to come
    // first.
    pairing_ = std::make_unique<Pairing>(me_, negotiation_hash(hello_, profile_), want_aes_);
    return conn_.send(frame(0x10, hello_));
}

// Feeds one packet to the pairing and sends whatever it answers. -1 stands for no packet or a
// failed send, and last_step_ keeps the result either way.
int MacSession::read_step(int bound_ms) {
    Packet p;
    if (!conn_.read_packet(p, bound_ms)) return last_step_ = -1;
    Bytes reply;
    last_step_ = pairing_->step(p, &reply, nullptr);
    if (!reply.empty() && !conn_.send(reply)) return last_step_ = -1;
    return last_step_;
}

int MacSession::pair_kk(const Bytes &receiver_public) {
    Bytes first = pairing_->start_kk(receiver_public);
    if (first.empty() || !conn_.send(first)) return -1;
    return read_step(kBoundMs);
}

int MacSession::pair_xx_to_code() {
    Bytes first = pairing_->start_xx();
    if (first.empty() || !conn_.send(first)) return -1;
    int r = read_step(kBoundMs); // message 1 in, message 2 out
    // Any other result means that the exchange did not go on as planned, so no reveal is awaited.
    if (r != MW_PAIR_STEP_NONE) return r;
    return read_step(kBoundMs); // the reveal
}

bool MacSession::confirm_code() {
    Bytes seen = pairing_->confirm();
    return !seen.empty() && conn_.send(seen);
}

int MacSession::await_pairing_end() {
    return read_step(kBoundMs);
}

// Seals the whole run of framed packets in one go, so several inner packets can share one sealing.
bool MacSession::send_inner_stream(const Bytes &framed_packets) {
    return pairing_->seal_into(framed_packets.data(), framed_packets.size(), sealed_) &&
           !sealed_.empty() && conn_.send(sealed_);
}

bool MacSession::send_inner(uint8_t type, const Bytes &payload) {
    frame_into(type, payload.data(), payload.size(), framed_);
    return send_inner_stream(framed_);
}

bool MacSession::send_inner(uint8_t type, const std::string &payload) {
    frame_into(type, reinterpret_cast<const uint8_t *>(payload.data()), payload.size(), framed_);
    return send_inner_stream(framed_);
}

// Sealed and inner packets need not line up: the plaintext goes through a deframer of its own,
// which keeps what is left over for the next call. One deadline covers all the sealed packets read
// on the way.
bool MacSession::read_inner(Packet &out, int bound_ms) {
    int64_t until = now_ms() + bound_ms;
    while (!inner_.next(out)) {
        if (inner_.bad()) return false;
        int64_t left = until - now_ms();
        Packet p;
        if (left < 0 || !conn_.read_packet(p, static_cast<int>(left))) return false;
        if (p.type != kSealed) return false;
        Bytes plain;
        last_step_ = pairing_->step(p, nullptr, &plain);
        if (last_step_ != MW_PAIR_STEP_PLAINTEXT) return false;
        inner_.push(plain.data(), plain.size());
    }
    return true;
}

} // namespace macpeer
