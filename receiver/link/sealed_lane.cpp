/*
 * Seals and opens small datagrams with one key per direction, and keeps the counters that make
 * nonces unique and replays detectable. Keys must be installed first; before that, and after a
 * clear, sealing and opening return -1. A received datagram passes format checks, then the cipher
 * and window checks, then authentication, and its counter is recorded only if it opened.
 * Installing keys restarts the counters and the window together.
 */
#include "receiver/link/sealed_lane.h"

#include "platform/crypto/crypto.h"
#include "receiver/link/noise.h"

#include <string.h>

namespace {

const uint8_t kMagic[4] = {'M', 'W', 'E', '1'};
constexpr uint8_t kCipherAes = 1;
constexpr uint8_t kCipherChaCha = 2;
constexpr uint64_t kWindowBits = 64;

// Holds the lane's lock for a scope, so every early return releases it. Copying is deleted because
// a copy would unlock a second time.
struct Locked {
    explicit Locked(mw_lane_state *lane) : m(&lane->lock) { pthread_mutex_lock(m); }
    ~Locked() { pthread_mutex_unlock(m); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    pthread_mutex_t *m;
};

uint8_t cipher_byte(const mw_lane_state *lane) {
    return lane->aes ? kCipherAes : kCipherChaCha;
}

// Counter c passes when nothing was received yet, when it is new, or when it falls inside the
// window and was not seen.
bool fresh_counter(const mw_lane_state *lane, uint64_t c) {
    // An empty window means nothing was accepted yet, since accepting sets bit 0. With highest
    // 100, counter 40 has age 60 and is looked up at bit 60; counter 36 has age 64 and is refused
    // before the shift could exceed the word.
    if (lane->window == 0 || c > lane->highest_received) return true;
    uint64_t age = lane->highest_received - c;
    return age < kWindowBits && !(lane->window >> age & 1);
}

void accept_counter(mw_lane_state *lane, uint64_t c) {
    if (lane->window == 0) {
        lane->highest_received = c;
        lane->window = 1;
    } else if (c > lane->highest_received) {
        // With highest 10 and window 1, accepting 13 shifts by 3 and gives binary 1001: bit 0 is
        // 13, bit 3 is 10. A jump of 64 or more drops the old bits outright, because shifting a
        // 64-bit value that far is undefined.
        uint64_t shift = c - lane->highest_received;
        lane->window = shift >= kWindowBits ? 0 : lane->window << shift;
        lane->window |= 1;
        lane->highest_received = c;
    } else {
        // The caller has run fresh_counter under the same lock, so this shift is below 64.
        lane->window |= uint64_t(1) << (lane->highest_received - c);
    }
}

void drop_contexts(mw_lane_state *lane) {
    mw_crypto_aead_free(lane->sealer);
    mw_crypto_aead_free(lane->opener);
    lane->sealer = lane->opener = nullptr;
}

} // namespace

void mw_lane_init(mw_lane_state *lane) {
    memset(lane, 0, sizeof *lane);
    pthread_mutex_init(&lane->lock, nullptr);
}

void mw_lane_destroy(mw_lane_state *lane) {
    mw_lane_clear(lane);
    pthread_mutex_destroy(&lane->lock);
}

int mw_lane_seal(mw_lane_state *lane, const uint8_t *datagram, size_t len, uint8_t *out, size_t cap,
                 size_t *out_len) {
    if (!lane || !datagram || !out || !out_len || len < 1 || len > MW_LANE_PLAIN_MAX ||
        cap < len + MW_LANE_OVERHEAD)
        return -1;
    Locked hold(lane);
    // The last counter value is never used, so no counter ever repeats under one key.
    if (!lane->keyed || lane->send_counter == UINT64_MAX) return -1;
    // Bytes 5 to 7 stay zero, and mw_lane_unseal refuses a datagram where they are not.
    uint8_t header[MW_LANE_HEADER_BYTES] = {0};
    memcpy(header, kMagic, sizeof kMagic);
    header[4] = cipher_byte(lane);
    for (int i = 0; i < 8; i++)
        header[8 + i] = (uint8_t)(lane->send_counter >> (56 - 8 * i));
    size_t n = 0;
    if (mw_pair_aead_seal_at(lane->aes != 0, lane->send_key, lane->send_counter, header,
                             sizeof header, datagram, len, out + MW_LANE_HEADER_BYTES,
                             cap - MW_LANE_HEADER_BYTES, &n, lane->sealer) != MW_PAIR_OK)
        return -1;
    memcpy(out, header, sizeof header);
    *out_len = MW_LANE_HEADER_BYTES + n;
    // Advanced under the same lock that covered its use, so two sealing threads cannot share a
    // nonce.
    lane->send_counter++;
    return 0;
}

int mw_lane_unseal(mw_lane_state *lane, const uint8_t *sealed, size_t len, uint8_t *out, size_t cap,
                   size_t *out_len) {
    if (!lane || !sealed || !out || !out_len || len <= MW_LANE_OVERHEAD) return -1;
    if (memcmp(sealed, kMagic, sizeof kMagic) != 0 || sealed[5] || sealed[6] || sealed[7] ||
        (sealed[4] != kCipherAes && sealed[4] != kCipherChaCha))
        return -1;
    Locked hold(lane);
    if (!lane->keyed || sealed[4] != cipher_byte(lane)) return -1;
    uint64_t c = 0;
    for (int i = 0; i < 8; i++)
        c = c << 8 | sealed[8 + i];
    if (!fresh_counter(lane, c)) return -1;
    size_t n = 0;
    if (mw_pair_aead_open_at(lane->aes != 0, lane->recv_key, c, sealed, MW_LANE_HEADER_BYTES,
                             sealed + MW_LANE_HEADER_BYTES, len - MW_LANE_HEADER_BYTES, out, cap,
                             &n, lane->opener) != MW_PAIR_OK)
        return -1;
    // Recorded after authentication; otherwise a forged datagram with a huge counter would push
    // the window past the genuine ones.
    accept_counter(lane, c);
    *out_len = n;
    return 0;
}

void mw_lane_set_keys(mw_lane_state *lane, const uint8_t send_key[32], const uint8_t recv_key[32],
                      bool aes) {
    Locked hold(lane);
    drop_contexts(lane);
    lane->sealer = mw_crypto_aead_new(aes ? 1 : 0, 1, send_key);
    lane->opener = mw_crypto_aead_new(aes ? 1 : 0, 0, recv_key);
    memcpy(lane->send_key, send_key, sizeof lane->send_key);
    memcpy(lane->recv_key, recv_key, sizeof lane->recv_key);
    lane->keyed = 1;
    lane->aes = aes ? 1 : 0;
    // Restarting at 0 requires a send key not used before, or nonces would repeat under it.
    lane->send_counter = 0;
    lane->highest_received = 0;
    lane->window = 0;
}

void mw_lane_clear(mw_lane_state *lane) {
    Locked hold(lane);
    drop_contexts(lane);
    mw_crypto_wipe(lane->send_key, sizeof lane->send_key);
    mw_crypto_wipe(lane->recv_key, sizeof lane->recv_key);
    lane->send_counter = 0;
    lane->highest_received = 0;
    lane->window = 0;
    lane->keyed = 0;
}

bool mw_lane_keyed(mw_lane_state *lane) {
    Locked hold(lane);
    return lane->keyed != 0;
}
