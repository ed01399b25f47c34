/*
 * Loads the nudge key from its hexadecimal file, or makes a random one and saves it.
 * mw_nudge_key_load tries read_key first, and either way hands the key back both as raw bytes and
 * as the text made by to_hex. The local buffers that held the text are wiped after use.
 */
#include "receiver/program/nudge_key.h"

#include "platform/crypto/crypto.h"
#include "receiver/base/atomic_write.h"
#include "shared/support_file.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool read_key(const char *path, uint8_t key[MW_NUDGE_KEY_BYTES]) {
    int fd = mw_support_open(path, MW_SUPPORT_FILE_MAX);
    if (fd < 0) return false;
    char text[2 * MW_NUDGE_KEY_BYTES];
    size_t got = 0;
    // read may deliver less than asked, so it is repeated until 32 characters, the end or an
    // error; a newline after them is not read.
    while (got < sizeof text) {
        ssize_t n = read(fd, text + got, sizeof text - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    bool ok = got == sizeof text;
    for (size_t i = 0; ok && i < MW_NUDGE_KEY_BYTES; i++) {
        int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        // key may be partly filled by now; the caller overwrites it with a new one.
        if (hi < 0 || lo < 0) ok = false;
        else key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    mw_crypto_wipe(text, sizeof text);
    return ok;
}

void to_hex(const uint8_t key[MW_NUDGE_KEY_BYTES], char *hex) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < MW_NUDGE_KEY_BYTES; i++) {
        hex[2 * i] = digits[key[i] >> 4];
        hex[2 * i + 1] = digits[key[i] & 15];
    }
    hex[2 * MW_NUDGE_KEY_BYTES] = 0;
}

} // namespace

int mw_nudge_key_load(const char *path, uint8_t key[MW_NUDGE_KEY_BYTES], char *hex,
                      size_t hex_size) {
    if (hex_size < 2 * MW_NUDGE_KEY_BYTES + 1) return -1;
    hex[0] = 0;
    if (read_key(path, key)) {
        to_hex(key, hex);
        return 0;
    }
    mw_crypto_random(key, MW_NUDGE_KEY_BYTES);
    char line[2 * MW_NUDGE_KEY_BYTES + 1];
    to_hex(key, line);
    // The newline takes the place of the closing zero, so all 33 bytes go to the file.
    line[2 * MW_NUDGE_KEY_BYTES] = '\n';
    int rc = mw_atomic_write(path, line, sizeof line, 0600, 0);
    mw_crypto_wipe(line, sizeof line);
    if (rc != 0) {
        mw_crypto_wipe(key, MW_NUDGE_KEY_BYTES);
        return -1;
    }
    to_hex(key, hex);
    return 0;
}
