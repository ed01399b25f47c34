/*
 * Holds accepted sockets in an array in order of arrival, beside a small table of when each recent
 * address was served. Admission appends, making space first when the array is full; expiry and
 * selection remove through the same helper, which closes the gap and hands back the descriptor.
 * Whoever removes an entry must therefore close that descriptor or pass it on. Selection reads the
 * table and then updates it, which is what makes addresses take turns.
 */
#include "receiver/link/lobby.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint32_t peer_of(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0 || ss.ss_family != AF_INET)
        return 0;
    return reinterpret_cast<const sockaddr_in *>(&ss)->sin_addr.s_addr;
}

// When the address was served last; 0 when never (or forgotten).
uint64_t served_at(const mw_lobby *l, uint32_t peer) {
    for (int i = 0; i < l->turns; ++i)
        if (l->turn[i].peer == peer) return l->turn[i].served;
    return 0;
}

// Reuses the address's row if it has one, so an address never fills two rows; a forgotten address
// counts as never served.
void note_served(mw_lobby *l, uint32_t peer, uint64_t now) {
    int at = -1;
    for (int i = 0; i < l->turns && at < 0; ++i)
        if (l->turn[i].peer == peer) at = i;
    if (at < 0) {
        if (l->turns < MW_LOBBY_ADDRESSES) {
            at = l->turns++;
        } else {
            at = 0; // the one served longest ago goes
            for (int i = 1; i < l->turns; ++i)
                if (l->turn[i].served < l->turn[at].served) at = i;
        }
    }
    l->turn[at].peer = peer;
    l->turn[at].served = now + 1; // 0 stays "never"
}

int waiting_from(const mw_lobby *l, uint32_t peer) {
    int n = 0;
    for (int i = 0; i < l->count; ++i)
        if (l->entry[i].peer == peer) ++n;
    return n;
}

// Takes entry i out, keeping the others in their order of arrival.
int take(mw_lobby *l, int i) {
    int fd = l->entry[i].fd;
    for (int j = i + 1; j < l->count; ++j)
        l->entry[j - 1] = l->entry[j];
    --l->count;
    return fd;
}

// Peeking leaves a waiting byte for the session to read. Zero means the peer closed its sending
// side; "nothing yet" and an interrupted call count as still present.
bool peer_gone(int fd) {
    char byte;
    ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

} // namespace

int mw_lobby_admit(mw_lobby *l, int fd, uint64_t now, uint32_t *dropped) {
    if (!l || fd < 0) return 0;
    int closed = 0;
    if (l->count >= MW_LOBBY_MAX) {
        // The oldest connection of the address holding the most (entries are in arrival order).
        int victim = 0, most = 0;
        for (int i = 0; i < l->count; ++i) {
            int n = waiting_from(l, l->entry[i].peer);
            // Strictly greater keeps the earliest entry on a tie: with A, B, B, A waiting, the
            // first A is the victim.
            if (n > most) {
                most = n;
                victim = i;
            }
        }
        if (dropped) *dropped = l->entry[victim].peer;
        close(take(l, victim));
        closed = 1;
    }
    l->entry[l->count++] = mw_lobby_entry{fd, peer_of(fd), now};
    return closed;
}

int mw_lobby_expire(mw_lobby *l, uint64_t now, uint64_t wait_ms) {
    if (!l) return 0;
    int expired = 0;
    for (int i = 0; i < l->count;) {
        const mw_lobby_entry &e = l->entry[i];
        // The first test keeps the unsigned subtraction from wrapping when now is behind since. A
        // wait of exactly wait_ms is not late.
        bool late = now >= e.since && now - e.since > wait_ms;
        if (late || peer_gone(e.fd)) {
            if (late) ++expired;
            // The next entry slides into slot i, so i must not advance; e refers to that slot and
            // is not used afterwards.
            close(take(l, i));
        } else {
            ++i;
        }
    }
    return expired;
}

int mw_lobby_next(mw_lobby *l, uint64_t now, uint32_t *peer) {
    if (!l || l->count == 0) return -1;
    int best = -1, best_waiting = 0;
    uint64_t best_served = 0;
    for (int i = 0; i < l->count; ++i) {
        uint64_t served = served_at(l, l->entry[i].peer);
        int waiting = waiting_from(l, l->entry[i].peer);
        // Later entries are newer: on equal terms the newest wins.
        if (best < 0 || served < best_served ||
            (served == best_served && waiting <= best_waiting)) {
            // Example: A was served at 100 (stored as 101), B has two waiting and C one, neither
            // served. B and C beat A with 0, and C beats B with fewer waiting.
            best = i;
            best_served = served;
            best_waiting = waiting;
        }
    }
    uint32_t who = l->entry[best].peer;
    if (peer) *peer = who;
    note_served(l, who, now);
    return take(l, best);
}

void mw_lobby_close_all(mw_lobby *l) {
    if (!l) return;
    for (int i = 0; i < l->count; ++i)
        close(l->entry[i].fd);
    // The record of turns stays, so earlier service still counts if the room is used again.
    l->count = 0;
}
