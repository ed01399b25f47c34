// Connections waiting for their turn at the session. The receiver serves one connection at a
// time; while the one being served is not yet secure, the others wait here rather than in the
// kernel's queue, where a flood of idle connects would leave a sender no room at all. Every
// peer address takes its turn: the next served is the newest connection of the address served
// longest ago (one never served first; among equals the one with fewer waiting), so a peer that
// holds the session until its deadline and connects again waits behind the others, and one
// sender is not kept behind a flood from another address. A full room closes the oldest
// connection of the address that holds the most; a connection waits at most the time the
// caller gives.
// Main thread only.
#pragma once

#include <cstdint>

#define MW_LOBBY_MAX 16
#define MW_LOBBY_ADDRESSES 32

struct mw_lobby_entry {
    int fd;
    uint32_t peer;  // IPv4 address, network order; 0 for another family
    uint64_t since; // ms
};

struct mw_lobby_turn {
    uint32_t peer;
    uint64_t served; // ms
};

struct mw_lobby {
    mw_lobby_entry entry[MW_LOBBY_MAX];
    int count;
    mw_lobby_turn turn[MW_LOBBY_ADDRESSES]; // the addresses served last, oldest dropped first
    int turns;
};

// Takes the connection. When the room is full, one is closed first and its peer goes to
// *dropped (when given): 1 then, else 0.
int mw_lobby_admit(mw_lobby *l, int fd, uint64_t now, uint32_t *dropped);
// Closes the connections that waited longer than wait_ms and those whose peer has gone away;
// the number of connections closed for waiting too long.
int mw_lobby_expire(mw_lobby *l, uint64_t now, uint64_t wait_ms);
// The next connection to serve, taken out of the room with its address noted as served now; -1
// when none waits. *peer gets its address when given.
int mw_lobby_next(mw_lobby *l, uint64_t now, uint32_t *peer);
// Closes every waiting connection (shutdown).
void mw_lobby_close_all(mw_lobby *l);
