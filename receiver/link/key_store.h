// The pairing key store: the receiver's own static identity and the Macs it is paired with
// (at most 16), kept in "pairing-v1.txt" in the Application Support folder.
//
// The file is checked strictly when loaded (owner, permissions, no symbolic link, size, line
// grammar, a SHA-256 check line); a file that is not exactly what the writer produces is
// refused whole. It is rewritten atomically with mode 0600. Only the main thread touches the
// store.
//
// File, ASCII lines ending in a line feed, lower-case hex, at most 8192 bytes:
//   mwpair 1
//   identity <64 hex: private key>
//   peer <64 hex: key> <paired-at seconds> <name as hex, or "-">     (0 to 16 lines)
//   check <64 hex: SHA-256 of every byte before this line>
#pragma once

#include "receiver/link/noise.h"

#include <stddef.h>
#include <stdint.h>

#define MW_PAIR_STORE_FILE "pairing-v1.txt"
#define MW_PAIR_STORE_MAX_PEERS 16
#define MW_PAIR_STORE_MAX_TEXT 8192
#define MW_PAIR_STORE_PATH_MAX 1024

enum {
    MW_PAIR_STORE_OK = 0,
    MW_PAIR_STORE_MISSING = -1, // no such file
    MW_PAIR_STORE_DAMAGED = -2, // the parser refused it
    MW_PAIR_STORE_REFUSED = -3, // symbolic link, not a regular file, wrong owner or mode
    MW_PAIR_STORE_IO = -4,      // read or write error (errno kept)
    MW_PAIR_STORE_FULL = -5,    // 16 Macs are stored already
    MW_PAIR_STORE_ARG = -6,     // missing argument, or a name or text that does not fit
};

struct mw_pair_peer {
    uint8_t key[32];        // the Mac's static public key; unique within the store
    uint8_t fingerprint[8]; // first 8 bytes of SHA-256(key)
    uint64_t paired_at;     // seconds since 1970
    char name[64 + 1];      // cleaned; may be empty
};

struct mw_pair_store {
    uint32_t has_identity;
    mw_pair_keypair identity;
    uint64_t peer_count;
    mw_pair_peer peers[MW_PAIR_STORE_MAX_PEERS]; // the first peer_count, in file order
};

int mw_pair_store_path(char *buf, size_t size);
int mw_pair_store_load(const char *path, mw_pair_store *store);
int mw_pair_store_parse(const uint8_t *text, size_t len, mw_pair_store *store);
int mw_pair_store_format(const mw_pair_store *store, char *buf, size_t cap);
int mw_pair_store_save(const char *path, const mw_pair_store *store);
int mw_pair_store_quarantine(const char *path, uint64_t seconds);
int mw_pair_store_ensure_identity(mw_pair_store *store, mw_pair_random_fn random, void *ctx);
int mw_pair_store_add_peer(const char *path, mw_pair_store *store, const uint8_t key[32],
                           const char *name, uint64_t seconds);
bool mw_pair_store_remove_peer(mw_pair_store *store, const uint8_t key[32]);
mw_pair_peer *mw_pair_store_find_key(mw_pair_store *store, const uint8_t key[32]);
mw_pair_peer *mw_pair_store_find_fingerprint(mw_pair_store *store, const uint8_t fp[8]);
// The pairing exchange's look-up function; store is a mw_pair_store.
bool mw_pair_store_lookup(void *store, const uint8_t fp[8], uint8_t key_out[32]);
// Start-up: load, or set a bad file aside and make a new identity; honour the forget switch.
// True when pairing is usable (the store holds an identity).
bool mw_pair_store_open(mw_pair_store *store);
void mw_pair_store_wipe(mw_pair_store *store);
int mw_pair_hex_decode(const char *hex, size_t count, uint8_t *out);
