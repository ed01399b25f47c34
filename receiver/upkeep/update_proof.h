// What proves an update: strict Base64 for the key and signatures, Ed25519 over a message in
// memory (the feed's trailer) and over an archive file that must also have exactly the announced
// size. Nothing here logs; the updater words the failures.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The largest archive the updater accepts (512 MiB).
#define MW_UPDATE_ARCHIVE_MAX 536870912ull

// Decodes standard Base64 after trimming spaces, tabs, CR and LF at both ends (none may stand
// inside). The decoded size, or -1. Callers demand an exact size (32 for a key, 64 for a
// signature).
long mw_base64_decode(const char *text, size_t len, uint8_t *out, size_t cap);

// 1 when sig is a valid Ed25519 signature of the message under pub, else 0. A null sig or key,
// or a null message with a length, gives 0; an empty message is allowed.
int mw_ed25519_check(const uint8_t sig[64], const uint8_t pub[32], const void *msg, size_t len);

// 1 when the file at path holds exactly expected bytes and sig signs them under pub, else 0.
// The file is streamed through a 64 KiB buffer, never held whole; an expected size of 0 or over
// MW_UPDATE_ARCHIVE_MAX fails before the file is opened.
int mw_update_archive_check(const char *path, uint64_t expected, const uint8_t sig[64],
                            const uint8_t pub[32]);
