// The UDP cursor lane: the Mac's cursor samples as small datagrams on UDP 54321, and the clock
// probes answered at once on the lane's own thread. Once a connection is secure, datagrams
// arrive sealed ("MWE1") and probes are answered sealed, through hooks the core installs.
//
// Cursor datagram, big-endian: magic "MWC1" (28 bytes), "MWC2" or "MWC3" (36 bytes); sequence
// (4), x, y, width, height (2 each; width and height not 0, x <= width, y <= height), flags (1,
// bit 0 visible), state byte (1, kind 3 only), generation (2), sent at in ms (8), and for kinds
// 2 and 3 the sample time in us (8).
//
// A plain cursor datagram goes to the admission hook too, when one is set; the secure session
// admits only sealed datagrams, so once paired a plain one is dropped and counted in the lane.
//
// One lane per process at a time. The receiver stops it at shutdown, before the presenter its
// callback reaches goes. The hooks may be replaced at any time; the lane thread takes each hook
// together with its context for every datagram.
#pragma once

#include <cstddef>
#include <cstdint>

#define MW_LANE_PORT 54321
#define MW_LANE_DATAGRAM_MAX 128

struct mw_lane_cursor {
    uint32_t sequence;
    uint16_t x, y, width, height;
    bool visible;
    uint64_t sent_at;     // the sender's wall clock, ms
    uint64_t sample_time; // the sender's sample time, us (0 for kind 1)
    uint8_t state;        // for the pointer predictor (0 unless kind 3)
    uint8_t kind;         // 1 to 3
    bool sealed;          // the datagram arrived sealed
    uint16_t generation;
};

// source: IPv4 address in network byte order.
using mw_lane_cursor_fn = void (*)(const mw_lane_cursor *sample, uint32_t source, void *user);
using mw_lane_admit_fn = bool (*)(uint32_t source, bool sealed, void *ctx);
// Opens or seals one datagram into out; 0 on success.
using mw_lane_crypt_fn = int (*)(void *ctx, const uint8_t *in, size_t len, uint8_t *out, size_t cap,
                                 size_t *out_len);

// Opens the lane on the port (0: any free port), tied to the interface when the index is not 0,
// and starts its receive thread. 0, or -1 (also when the lane runs already).
int mw_lane_start(uint16_t port, unsigned ifindex, mw_lane_cursor_fn callback, void *user);
// Stops the receive thread (it looks every 100 ms), joins it and closes the socket; the lane may
// be started again. Nothing happens when no lane runs. Not while the callback runs on the lane.
void mw_lane_stop(void);
// Plain cursor datagrams the admission hook refused (once paired only sealed ones count).
uint64_t mw_lane_plain_refused(void);
// The port the lane is bound to; 0 before it started.
uint16_t mw_lane_port(void);

void mw_lane_set_admit_hook(mw_lane_admit_fn hook, void *ctx);
void mw_lane_set_seal_hooks(mw_lane_crypt_fn unseal, mw_lane_crypt_fn seal, void *ctx);

int mw_lane_decode_cursor(const uint8_t *bytes, size_t len, mw_lane_cursor *out);
// The source is the connected sender (peer set, not 0) and the lane is open.
bool mw_lane_peer_matches(uint32_t source, uint32_t peer, bool lane_open);
