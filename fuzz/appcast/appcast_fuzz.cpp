// The update feed's reader on any bytes: once as they come (the trailer decides), and once
// signed here with the fuzzer's own key, so the walk over rss, channel and items is reached.
// Every record it fills must be terminated and bounded, the choice in range, the notes inside
// the input.
#include "receiver/upkeep/appcast.h"
#include "receiver/upkeep/update_proof.h"
#include "receiver/upkeep/xml_scan.h"

#include "platform/crypto/base64.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void check_record(const mw_appcast &f, const uint8_t *data, size_t len) {
    if (f.count < 0 || f.count > MW_APPCAST_MAX_ITEMS) abort();
    if (f.count > 0 && f.status != MW_APPCAST_OK) abort();
    for (int i = 0; i < f.count; i++) {
        const mw_update_item &it = f.items[i];
        if (!memchr(it.build, 0, sizeof it.build) || !memchr(it.version, 0, sizeof it.version) ||
            !memchr(it.archive, 0, sizeof it.archive) || !memchr(it.page, 0, sizeof it.page) ||
            !memchr(it.min_system, 0, sizeof it.min_system))
            abort();
        if (!it.build[0] || !it.version[0]) abort();
        if (it.archive_ok && (!it.archive[0] || it.length == 0 || it.length > (512u << 20)))
            abort();
        char notes[4096];
        size_t n = mw_appcast_item_notes(data, len, &it, notes, sizeof notes);
        if (n >= sizeof notes || notes[n] != 0) abort();
    }
    mw_appcast_host host{"1", "12.0.0", 1};
    int c = mw_appcast_choose(&f, &host);
    if (c < -1 || c >= f.count) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static uint8_t pub[32], sec[64];
    static bool made = [] {
        uint8_t seed[32] = {7};
        return crypto_sign_seed_keypair(pub, sec, seed) == 0;
    }();
    if (!made) abort();
    static auto feed = std::make_unique<mw_appcast>();

    mw_appcast_parse(data, size, pub, feed.get());
    check_record(*feed, data, size);

    if (size <= 4096) {
        uint8_t sig[64];
        crypto_sign_detached(sig, nullptr, data, size, sec);
        char b64[100];
        mw_crypto_base64_encode(sig, 64, b64, sizeof b64);
        std::string signed_feed(reinterpret_cast<const char *>(data), size);
        signed_feed += std::string("<!-- sparkle-signatures:\nedSignature: ") + b64 +
                       "\nlength: " + std::to_string(size) + "\n-->\n";
        const uint8_t *p = reinterpret_cast<const uint8_t *>(signed_feed.data());
        int st = mw_appcast_parse(p, signed_feed.size(), pub, feed.get());
        // The input may hold a marker of its own; only then may the proof fail.
        if (st == MW_APPCAST_BAD_SIGNATURE && !memmem(data, size, "<!-- sparkle-signatures:\n", 25))
            abort();
        if (st == MW_APPCAST_UNSIGNED) abort();
        check_record(*feed, p, signed_feed.size());
    }

    uint8_t out[64];
    long n = mw_base64_decode(reinterpret_cast<const char *>(data), size, out, sizeof out);
    if (n > 64) abort();
    return 0;
}
