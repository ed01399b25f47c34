// The signed manifest that stands in for a code signature: "Contents/BundleManifest" lists every
// other path of the bundle, sorted by its bytes, one JSON object a line with its type ("file",
// "dir", "link"), its permission bits in octal, the SHA-256 of a file's bytes or of a link's
// target text, and the link's target; "Contents/BundleManifest.sig" holds the 64-byte Ed25519
// signature of the manifest's bytes.
//
// Checking makes the manifest of the tree again (walked with lstat, nothing followed) and
// compares it byte for byte with the signed one, so nothing of the signed text is parsed and
// any extra, missing or changed path fails.
#pragma once

#include <stdint.h>
#include <string>

#define MW_BUNDLE_MANIFEST_PATH "Contents/BundleManifest"
#define MW_BUNDLE_MANIFEST_SIG_PATH "Contents/BundleManifest.sig"
// The Info.plist key that pins the signer: Base64 of its 32-byte public key.
#define MW_BUNDLE_SIGNING_KEY "MWBundleSigningKey"

struct mw_manifest_limits {
    uint32_t entries = 65536;
    uint32_t path_bytes = 4096;
};

// The manifest of the tree at app. False with the reason when the tree holds something no
// manifest may list: another type, a set-id or sticky bit, a link absolute or leading out, a
// name that is not UTF-8, or more than the limits.
bool mw_bundle_manifest_make(const std::string &app, std::string *text, std::string *why,
                             const mw_manifest_limits &limits = {});

// Writes the manifest and its signature by the key made from the 32-byte seed. 0 or -1.
int mw_bundle_manifest_sign(const std::string &app, const uint8_t seed[32], std::string *why);

// 1 when the manifest is signed by pub and is exactly the tree's, else 0 with the reason.
int mw_bundle_manifest_verify(const std::string &app, const uint8_t pub[32], std::string *why,
                              const mw_manifest_limits &limits = {});

// The signer pinned by the bundle's Info.plist; false when it is missing or not 32 bytes.
bool mw_bundle_signing_key(const std::string &app, uint8_t pub[32]);

// The public key of a seed.
void mw_bundle_public_key(const uint8_t seed[32], uint8_t pub[32]);
