// Sealed datagrams of the UDP cursor lane (which also carries the clock echo) once a
// connection is secure: each datagram is sealed with the pairing's lane key for its direction,
// carries its own 64-bit counter and is checked against a 64-counter replay window.
//
// Wire form, integers big-endian: "MWE1", cipher byte (1 AES-256-GCM, 2 ChaCha20-Poly1305),
// three zero bytes, the counter (8 bytes), then the plain datagram (1 to 64 bytes) sealed with
// nonce = counter and AD = these 16 header bytes, tag last.
//
// The lane thread seals and opens while the main thread installs or clears the keys; every
// operation holds the lane's lock for its whole duration.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#define MW_LANE_HEADER_BYTES 16
#define MW_LANE_PLAIN_MAX 64
#define MW_LANE_OVERHEAD 32 // header and tag

struct mw_crypto_aead; // platform/crypto: one key's schedule

struct mw_lane_state {
    pthread_mutex_t lock;
    uint8_t send_key[32];
    uint8_t recv_key[32];
    uint64_t send_counter;     // counter of the next sealed datagram
    uint64_t highest_received; // highest counter accepted
    uint64_t window;           // bit i: counter highest_received - i was accepted
    uint32_t keyed;
    uint32_t aes; // AES-256-GCM when set, else ChaCha20-Poly1305
    // Each key's schedule from mw_lane_set_keys to mw_lane_clear; null (the key schedule made per
    // datagram) when the backend could not make one.
    mw_crypto_aead *sealer, *opener;
};

// Zeroes the state and sets up its lock; mw_lane_destroy releases the lock after wiping.
void mw_lane_init(mw_lane_state *lane);
void mw_lane_destroy(mw_lane_state *lane);

int mw_lane_seal(mw_lane_state *lane, const uint8_t *datagram, size_t len, uint8_t *out, size_t cap,
                 size_t *out_len);
int mw_lane_unseal(mw_lane_state *lane, const uint8_t *sealed, size_t len, uint8_t *out, size_t cap,
                   size_t *out_len);
void mw_lane_set_keys(mw_lane_state *lane, const uint8_t send_key[32], const uint8_t recv_key[32],
                      bool aes);
void mw_lane_clear(mw_lane_state *lane);
bool mw_lane_keyed(mw_lane_state *lane);
