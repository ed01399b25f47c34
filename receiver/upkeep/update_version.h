// Dotted build numbers as the update feed writes them (1 to 8 parts of 1 to 18 digits) and the
// https rule for the addresses it names.
#pragma once

#include <stdint.h>

#define MW_VERSION_PARTS 8

// 1 when text is a valid dotted version.
int mw_version_valid(const char *text);
// Fills parts (missing ones 0); 1 when valid, else 0.
int mw_version_parse(const char *text, uint64_t parts[MW_VERSION_PARTS]);
// 1 when both are valid, with *order -1, 0 or +1 (a below, equal to, above b; missing parts
// count as 0, so 1.2 equals 1.2.0); 0 otherwise, *order untouched.
int mw_version_compare(const char *a, const char *b, int *order);

// 1 when text starts "https://" with a host character after it and holds only printable ASCII
// other than quotes, "<", ">", backslash and backquote.
int mw_url_is_https(const char *text);
