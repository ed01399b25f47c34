// CorVex's feed reader on any bytes: once as they come (the trailer decides), and once signed
// here with the fuzzer's own key, so the XML walk over the items is reached. Every release it
// keeps must have a dotted build and a version, and the choice must be one of them.
#include "main/updater/update_feed.h"

#include <sodium.h>

#include <cstdlib>
#include <string>

namespace {

struct Signer {
    unsigned char pub[32], sec[64];
    Signer() {
        unsigned char seed[32] = {7};
        crypto_sign_seed_keypair(pub, sec, seed);
    }
};

void check(const corvex::UpdateFeed::State &s) {
    using Kind = corvex::UpdateFeed::State::Kind;
    if (s.kind == Kind::releases && s.releases.empty()) abort();
    if (s.kind != Kind::releases && !s.releases.empty()) abort();
    for (const auto &r : s.releases) {
        if (!corvex::UpdateFeed::dottedVersion(r.build) || r.version.empty()) abort();
        if (r.installable() && (r.length == 0 || r.signature.size() != 64)) abort();
    }
    auto c = corvex::UpdateFeed::choose(s.releases, "1", "12.0.0", false);
    if (c && corvex::UpdateFeed::compareVersions(c->build, "1") != 1) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Signer signer;
    corvex::UpdateFeed::PublicKey key;
    std::copy(std::begin(signer.pub), std::end(signer.pub), key.begin());
    std::string doc(reinterpret_cast<const char *>(data), size);
    check(corvex::UpdateFeed::read(doc, key));
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, data, size, signer.sec);
    char b64[sodium_base64_ENCODED_LEN(64, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, sig, 64, sodium_base64_VARIANT_ORIGINAL);
    std::string feed = doc;
    feed.append("<!-- sparkle-signatures:\nedSignature: ").append(b64);
    feed.append("\nlength: ").append(std::to_string(size)).append("\n-->\n");
    check(corvex::UpdateFeed::read(feed, key));
    return 0;
}
