// Feeds and archives signed at test time with keys made per test.
#pragma once

#include "platform/crypto/base64.h"

#include <sodium.h>

#include <string>
#include <vector>

namespace mwtest {

struct FeedKey {
    uint8_t pub[32];
    uint8_t sec[64];
    FeedKey() { crypto_sign_keypair(pub, sec); }

    std::string sign_b64(const void *data, size_t len) const {
        uint8_t sig[64];
        crypto_sign_detached(sig, nullptr, static_cast<const uint8_t *>(data), len, sec);
        return b64(sig, 64);
    }
    std::string pub_b64() const { return b64(pub, 32); }

    // The document followed by its signature trailer.
    std::string signed_feed(const std::string &doc) const {
        return doc + "<!-- sparkle-signatures:\nedSignature: " + sign_b64(doc.data(), doc.size()) +
               "\nlength: " + std::to_string(doc.size()) + "\n-->\n";
    }

    static std::string b64(const uint8_t *p, size_t n) {
        std::string s((n + 2) / 3 * 4 + 1, '\0');
        long w = mw_crypto_base64_encode(p, n, s.data(), s.size());
        s.resize((size_t)w);
        return s;
    }
};

inline std::vector<uint8_t> bytes_of(const std::string &s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace mwtest
