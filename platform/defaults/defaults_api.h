// Plain functions on the standard per-user defaults store, for the receiver's C-style code.
// Each returns 0 or a negative errno: -ENOENT when the key is absent, -ENOMSG when its value is
// of another type, -EINVAL for a bad domain or key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bytes of a data item.
int mw_defaults_read_data(const char *domain, const char *key, std::vector<std::uint8_t> *out);
// A boolean, a number (not zero is on) or a YES/NO text; *out is 1 or 0.
int mw_defaults_read_bool(const char *domain, const char *key, int *out);
// A number as an integer (reals cut toward zero) or a boolean as 1 or 0.
int mw_defaults_read_int(const char *domain, const char *key, int *out);
int mw_defaults_write_int(const char *domain, const char *key, int value);
int mw_defaults_write_data(const char *domain, const char *key, const void *bytes, size_t len);
int mw_defaults_write_bool(const char *domain, const char *key, int value);
// A number (an integer widened) as a real.
int mw_defaults_read_real(const char *domain, const char *key, double *out);
int mw_defaults_write_real(const char *domain, const char *key, double value);
// A text into out (cap counts the NUL): -ENOSPC, out emptied, when it does not fit whole.
int mw_defaults_read_text(const char *domain, const char *key, char *out, size_t cap);
int mw_defaults_write_text(const char *domain, const char *key, const char *value);
int mw_defaults_remove(const char *domain, const char *key);
// Forget what was read of the domain, so the next read sees the file as it is now.
void mw_defaults_synchronize(const char *domain);
