// Standard Base64 (RFC 4648, "+" and "/", "=" padding), decoded strictly: nothing but the
// alphabet, a length that is a multiple of 4, padding only at the end of the last group. Callers
// that allow whitespace around a value trim it first.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The decoded size, or -1 (empty text, a stray character, bad padding, or a result over cap or
// over 2^31 - 1 bytes). Nothing is written on failure found before decoding starts; a character
// outside the alphabet may leave part of out written.
long mw_crypto_base64_decode(const char *text, size_t len, uint8_t *out, size_t cap);

// Encodes with padding; writes 4 * ceil(len / 3) characters and a NUL. The characters written,
// or -1 when cap cannot hold them and the NUL.
long mw_crypto_base64_encode(const uint8_t *data, size_t len, char *out, size_t cap);
