/*
 * Compares and rewrites Bluetooth addresses, sorts input devices into kinds and copies text into
 * fixed buffers. Both address functions first reduce their input to 12 bare lower-case digits, so
 * spelling differences vanish before comparing or formatting. Nothing here keeps state, so the
 * calls need no order.
 */
#include "receiver/devices/bt_address.h"

#include "receiver/devices/bt_moves.h"

#include <cctype>
#include <cstring>

namespace {

int hex_digits(const char *s, char out[12]) {
    int n = 0;
    for (; s && *s; s++) {
        char c = *s;
        if (c == ' ' || c == '-' || c == ':') continue;
        // A thirteenth digit fails here, before out could overflow; too few digits fail at the
        // end, as does null.
        if (!isxdigit(static_cast<unsigned char>(c)) || n == 12) return -1;
        out[n++] = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return n == 12 ? 0 : -1;
}

bool contains(const char *name, const char *word) {
    if (!name) return false;
    size_t n = strlen(word);
    for (const char *p = name; *p; p++)
        if (strncasecmp(p, word, n) == 0) return true;
    return false;
}

int32_t by_name(const char *name) {
    if (contains(name, "trackpad")) return MW_BT_KIND_TRACKPAD;
    if (contains(name, "keyboard")) return MW_BT_KIND_KEYBOARD;
    if (contains(name, "mouse")) return MW_BT_KIND_MOUSE;
    return MW_BT_KIND_NONE;
}

} // namespace

bool mw_bt_address_equal(const char *a, const char *b) {
    char x[12], y[12];
    return hex_digits(a, x) == 0 && hex_digits(b, y) == 0 && memcmp(x, y, 12) == 0;
}

int mw_bt_address_format(const char *address, char *out, size_t size) {
    char d[12];
    if (size < 18 || hex_digits(address, d) != 0) return -1;
    for (int i = 0; i < 6; i++) {
        out[i * 3] = d[i * 2];
        out[i * 3 + 1] = d[i * 2 + 1];
        out[i * 3 + 2] = i == 5 ? '\0' : ':';
    }
    return 0;
}

int32_t mw_bt_device_kind(int major, int minor, const char *name) {
    if (major == 5) {
        // Tested first so that a keyboard with a built-in pointer (minor 0x30) counts as a
        // keyboard, which the moves refuse to touch.
        if (minor & 0x10) return MW_BT_KIND_KEYBOARD;
        if (minor & 0x20) {
            if ((minor & 0xF) == 5 || contains(name, "trackpad")) return MW_BT_KIND_TRACKPAD;
            return MW_BT_KIND_MOUSE;
        }
        if ((minor & 0xF) == 5) return MW_BT_KIND_TRACKPAD;
        return by_name(name);
    }
    if (major == 0 || major == 31) return by_name(name);
    return MW_BT_KIND_NONE;
}

void mw_bt_copy_cut(char *out, size_t max, const char *text) {
    size_t n = text ? strnlen(text, max) : 0;
    // Back off over continuation bytes when the cut falls inside a character.
    if (text && text[n] != '\0') {
        // text[n] is the first byte left out. With max 4 and "abcé" (61 62 63 C3 A9) it is A9, so
        // k steps back to C3 and three bytes are copied.
        size_t k = n;
        while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80)
            k--;
        n = k;
    }
    if (n) memcpy(out, text, n);
    out[n] = '\0';
}
