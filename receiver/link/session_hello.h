// Reading the pairing fields of the Mac's hello, and the negotiation hash that binds the Noise
// handshake to the hello and the display profile exactly as both sides saw them.
#pragma once

#include <cstddef>
#include <cstdint>

// Index of the value of the first member named `name` (exact bytes, no unescaping) in the
// top-level object: the first non-blank character after its colon, or len when only blanks
// follow. -1 when there is none, or when a string is not terminated.
long mw_json_find_member(const char *text, size_t len, const char *name);
// Copies text into out with the value of every member that reads as `name` once its escapes are
// undone, at any depth, emptied to "". Its length, or -1 when such a member's value is not a
// string, a string is not terminated or out is too small.
long mw_json_copy_blanking(const char *text, size_t len, const char *name, char *out, size_t cap);
// The value of "pairing": 1 to 9 digits without a leading zero (except 0 itself), followed by a
// blank, "," or "}". 0 when missing or malformed.
uint32_t mw_session_hello_pairing(const char *text, size_t len);
// "pairingAES" is the single character 1, followed by a blank, "," or "}".
bool mw_session_hello_wants_aes(const char *text, size_t len);
// SHA-256 of "Marlowave negotiation 2", the hello's length (u32 big-endian), the hello, the
// profile's length (u32 big-endian) and the profile.
void mw_pair_negotiation_hash(const void *hello, size_t hello_len, const void *profile,
                              size_t profile_len, uint8_t out[32]);
