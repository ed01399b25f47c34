// bundle-manifest sign <app> [--dev-key FILE]   signs the finished bundle (the last build step)
// bundle-manifest public [--dev-key FILE]       prints the signer's public key for Info.plist
// bundle-manifest pin <app> [--dev-key FILE]    writes that key into the app's Info.plist
// bundle-manifest verify <app>                  checks the bundle under the key it pins
//
// The key is the file MW_BUNDLE_SIGNING_KEY names; without it a development key is made once at
// the --dev-key path (in the build folder), and a line says so.
#include "platform/bundle/bundle_manifest.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/crypto.h"
#include "tools/bundle-manifest/plist_pin.h"
#include "tools/bundle-manifest/signing_key.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    fprintf(stderr, "usage: bundle-manifest sign <app> [--dev-key FILE]\n"
                    "       bundle-manifest public [--dev-key FILE]\n"
                    "       bundle-manifest pin <app> [--dev-key FILE]\n"
                    "       bundle-manifest verify <app>\n");
    return 2;
}

bool load(const std::string &dev, uint8_t seed[32]) {
    const char *named = getenv("MW_BUNDLE_SIGNING_KEY");
    bool made = false;
    std::string why;
    if (!mw_signing_key_load(named ? named : "", dev, seed, &made, &why)) {
        fprintf(stderr, "bundle-manifest: %s\n", why.c_str());
        return false;
    }
    if (made)
        fprintf(stderr,
                "bundle-manifest: made a development signing key at %s; set "
                "MW_BUNDLE_SIGNING_KEY for releases\n",
                dev.c_str());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    std::string verb = argv[1], app, dev;
    for (int i = 2; i < argc; i++) {
        if (!strcmp(argv[i], "--dev-key") && i + 1 < argc)
            dev = argv[++i];
        else if (app.empty() && argv[i][0] != '-')
            app = argv[i];
        else
            return usage();
    }
    if (verb == "verify" && !app.empty()) {
        uint8_t pub[32];
        std::string why;
        if (!mw_bundle_signing_key(app, pub)) {
            fprintf(stderr, "bundle-manifest: %s pins no signer (MWBundleSigningKey)\n",
                    app.c_str());
            return 1;
        }
        if (!mw_bundle_manifest_verify(app, pub, &why)) {
            fprintf(stderr, "bundle-manifest: %s: %s\n", app.c_str(), why.c_str());
            return 1;
        }
        return 0;
    }
    uint8_t seed[32];
    if ((verb == "public" && app.empty()) || (verb == "pin" && !app.empty())) {
        if (!load(dev, seed)) return 1;
        uint8_t pub[32];
        char text[64];
        mw_bundle_public_key(seed, pub);
        mw_crypto_wipe(seed, sizeof seed);
        mw_crypto_base64_encode(pub, sizeof pub, text, sizeof text);
        if (verb == "public") {
            printf("%s\n", text);
            return 0;
        }
        std::string why;
        if (!mw_info_plist_pin(app, text, &why)) {
            fprintf(stderr, "bundle-manifest: %s\n", why.c_str());
            return 1;
        }
        return 0;
    }
    if (verb == "sign" && !app.empty()) {
        if (!load(dev, seed)) return 1;
        std::string why;
        int rc = mw_bundle_manifest_sign(app, seed, &why);
        mw_crypto_wipe(seed, sizeof seed);
        if (rc != 0) {
            fprintf(stderr, "bundle-manifest: %s: %s\n", app.c_str(), why.c_str());
            return 1;
        }
        return 0;
    }
    return usage();
}
