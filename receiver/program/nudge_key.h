// The nudge key: 16 bytes kept in the support file "nudge-key" as 32 lowercase hexadecimal
// characters. A file that does not start with 16 readable pairs is replaced by a new key.
#pragma once

#include <cstddef>
#include <cstdint>

#define MW_NUDGE_KEY_BYTES 16

// Reads the key from path, or makes a new one and writes it (mode 0600, atomically). hex gets
// the 32 characters and a zero (at least 33 bytes). 0, or -1 when a new key could not be written
// (the listener then stays off).
int mw_nudge_key_load(const char *path, uint8_t key[MW_NUDGE_KEY_BYTES], char *hex, size_t hex_size);
