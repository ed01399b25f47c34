// The receiver's TCP sockets: listening on all addresses or on one address tied to one
// interface, and accepting a connection. Every socket returned is non-blocking.
#pragma once

#define MW_NET_PORT 54321
// Connections the kernel holds while the receiver is busy: a sender waits in the queue behind a
// few stray connects instead of being refused.
#define MW_NET_BACKLOG 16

// Listening socket on address:port (IPv4 text; null means any address), tied to the interface
// with that index when it is not 0. -1 on failure, with a line on standard error.
int mw_net_listen_addr(unsigned short port, unsigned ifindex, const char *address);
int mw_net_listen(unsigned short port, unsigned ifindex);
// On every address of the interface with that index (not 0), tied to it or not at all: -1,
// without a line, when it cannot be had.
int mw_net_listen_quiet(unsigned short port, unsigned ifindex);
// Whether the socket is tied to the interface with that index (and it is not 0).
bool mw_net_tied_to(int fd, unsigned ifindex);
// One waiting connection, non-blocking and tuned for the stream; -1 when none is waiting.
int mw_net_accept(int listener);
