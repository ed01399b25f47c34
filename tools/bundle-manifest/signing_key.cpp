/*
 * Reads the signing seed from a Base64 key file, or makes a development one when its file does not
 * exist yet. A named key wins and is never created here. A new seed goes to a temporary file that
 * is then linked to its final name, and a signer that loses the race for that name takes the
 * winner's seed.
 */
#include "tools/bundle-manifest/signing_key.h"

#include "platform/bundle/bundle_info.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/crypto.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool mw_signing_key_read(const std::string &path, uint8_t seed[32], std::string *why) {
    std::string text;
    if (!mw_bundle_read_file(path, 4096, &text)) {
        *why = "cannot read the key file " + path;
        return false;
    }
    const char *ws = " \t\r\n";
    size_t a = text.find_first_not_of(ws), b = text.find_last_not_of(ws);
    // An empty or blank file becomes an empty string here, which the length check below refuses.
    text = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
    uint8_t out[48];
    if (mw_crypto_base64_decode(text.data(), text.size(), out, sizeof out) != 32) {
        *why = "the key file " + path + " does not hold a Base64 32-byte seed";
        return false;
    }
    memcpy(seed, out, 32);
    mw_crypto_wipe(out, sizeof out);
    return true;
}

bool mw_signing_key_load(const std::string &named, const std::string &dev_path, uint8_t seed[32],
                         bool *made, std::string *why) {
    *made = false;
    if (!named.empty()) return mw_signing_key_read(named, seed, why);
    if (dev_path.empty()) {
        *why = "no key: set MW_BUNDLE_SIGNING_KEY or give a development key path";
        return false;
    }
    if (access(dev_path.c_str(), F_OK) == 0) return mw_signing_key_read(dev_path, seed, why);
    // Written whole under a name of its own, then linked into place: signers that start at once
    // (two bundles in one build) all end with the one key, and none reads it half written.
    mw_crypto_random(seed, 32);
    char text[64];
    mw_crypto_base64_encode(seed, 32, text, sizeof text);
    std::string part = dev_path + ".XXXXXX";
    int fd = mkostemp(part.data(), O_CLOEXEC); // 0600
    size_t len = strlen(text);
    // 32 bytes make 44 Base64 characters, so there is room for the line end. It takes the place of
    // the closing zero, which is why the write goes by len.
    text[len++] = '\n';
    bool ok = fd >= 0 && write(fd, text, len) == ssize_t(len);
    if (fd >= 0 && close(fd) != 0) ok = false;
    mw_crypto_wipe(text, sizeof text);
    int err = errno; // of the write or close, when one failed
    // Unlike a rename, link fails with EEXIST when the name is taken, so a key made meanwhile is
    // not replaced.
    bool linked = ok && link(part.c_str(), dev_path.c_str()) == 0;
    if (ok && !linked) err = errno;
    // Drops just the temporary name; after a link the file lives on under dev_path.
    if (fd >= 0) unlink(part.c_str());
    if (ok && !linked && err == EEXIST) {
        mw_crypto_wipe(seed, 32);
        return mw_signing_key_read(dev_path, seed, why); // another signer's, made meanwhile
    }
    if (!linked) {
        mw_crypto_wipe(seed, 32);
        *why = "cannot write the development key " + dev_path + ": " + strerror(err);
        return false;
    }
    *made = true;
    return true;
}
