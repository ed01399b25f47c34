// Keys, bundles and archives for the update tests, all made at test time.
#pragma once

#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace updatekit {

// An Ed25519 key pair from a fresh random seed.
struct Key {
    uint8_t seed[32];
    uint8_t pub[32];
    Key();
    std::string pub_b64() const;
    // The 64-byte signature of a file's bytes (an archive as a feed would sign it).
    std::string sign_file(const std::string &path) const;
    // The 64-byte signature of the bytes.
    std::string sign(const std::string &data) const;
    // The document followed by its signed-feed trailer (signature and byte count in a comment).
    std::string signed_feed(const std::string &doc) const;
};

std::string base64(const std::string &bytes);

// A feed of one release: build "<build>", version "1.<build>", the archive at zip served from
// zip_url, signed with key.
std::string release_feed(const std::string &zip, const std::string &zip_url,
                         const std::string &build, const std::string &description, const Key &key);

struct AppRecipe {
    std::string identifier = "com.example.display";
    std::string build = "100";
    std::string version = "1.0";
    std::string executable = "display";
    std::string signer_b64;   // "MWBundleSigningKey"; empty: the signing key's own
    std::string feed_url;     // "SUFeedURL"; empty: none written
    std::string feed_key_b64; // "SUPublicEDKey"; empty: none written
};

// Writes "<dir>/<name>.app" with an Info.plist, a program (a shell script), a resource, a
// folder and a link inside, then signs its manifest with key. The app's path.
std::string make_app(const std::string &dir, const std::string &name, const AppRecipe &recipe,
                     const Key &key);
// Copies the app (links as links, modes kept) to dst, writes recipe's Info.plist into the copy
// and signs it again with key.
void copy_app(const std::string &src, const std::string &dst, const AppRecipe &recipe,
              const Key &key);
void write_info_plist(const std::string &app, const AppRecipe &recipe, const Key &key);

// The bytes and mode of every path under dir, one line each, sorted: two trees compare equal
// exactly when their snapshots do.
std::string snapshot(const std::string &dir);

// The processes whose program is this file, other than not_pid.
std::vector<pid_t> running(const std::string &program, pid_t not_pid);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data, unsigned mode = 0644);

// A fresh folder under the system's temporary folder; removed with remove_all.
std::string temp_folder(const char *tag);
void remove_all(const std::string &path);

} // namespace updatekit
