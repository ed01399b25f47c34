/*
 * Makes signed app bundles and release feeds for update tests. A Key comes first: make_app or
 * copy_app writes a bundle whose Info.plist by default names that key and signs its manifest, and
 * release_feed then signs a zip the caller supplies and wraps it in a feed that is itself signed.
 * The rest are helpers for files, for finding running programs and for comparing folders. A bundle
 * that cannot be signed throws, while read_file answers a file it cannot open with an empty
 * string.
 */
#include "tests/support/updatekit/update_kit.h"

#include "platform/bundle/bundle_manifest.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sodium.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace updatekit {
namespace fs = std::filesystem;

Key::Key() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    randombytes_buf(seed, sizeof seed);
    mw_bundle_public_key(seed, pub);
}

std::string Key::pub_b64() const {
    char out[64];
    sodium_bin2base64(out, sizeof out, pub, sizeof pub, sodium_base64_VARIANT_ORIGINAL);
    return out;
}

std::string Key::sign_file(const std::string &path) const {
    return sign(read_file(path));
}

std::string Key::sign(const std::string &data) const {
    uint8_t pk[32], sk[64], sig[64];
    // The secret key is rebuilt from the seed at each call. Ed25519 signing is deterministic, so
    // the same data gives the same 64 bytes.
    crypto_sign_seed_keypair(pk, sk, seed);
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                         sk);
    return std::string(reinterpret_cast<char *>(sig), 64);
}

// Signature and length cover doc alone, not the comment appended after it: for a doc of 500 bytes
// the block starts at byte 500 and says length 500.
std::string Key::signed_feed(const std::string &doc) const {
    std::string feed = doc;
    feed.append("<!-- sparkle-signatures:\nedSignature: ").append(base64(sign(doc)));
    feed.append("\nlength: ").append(std::to_string(doc.size())).append("\n-->\n");
    return feed;
}

std::string base64(const std::string &bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const uint8_t *>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the closing NUL, which the string's contents must not include: 64
    // bytes give 89, cut to 88 characters.
    out.resize(out.size() - 1);
    return out;
}

std::string read_file(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

void write_file(const std::string &path, const std::string &data, unsigned mode) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    // fopen creates files under the umask, so the exact mode has to be set afterwards.
    chmod(path.c_str(), mode);
}

void write_info_plist(const std::string &app, const AppRecipe &recipe, const Key &key) {
    // A signer in the recipe lets the plist name another key than the one that signs. Recipe
    // values go into the XML unescaped, so they must hold no ampersand or angle bracket.
    std::string signer = recipe.signer_b64.empty() ? key.pub_b64() : recipe.signer_b64;
    std::string feed;
    if (!recipe.feed_url.empty())
        feed += "<key>SUFeedURL</key><string>" + recipe.feed_url + "</string>\n";
    if (!recipe.feed_key_b64.empty())
        feed += "<key>SUPublicEDKey</key><string>" + recipe.feed_key_b64 + "</string>\n";
    write_file(app + "/Contents/Info.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "<key>CFBundleIdentifier</key><string>" +
                   recipe.identifier +
                   "</string>\n"
                   "<key>CFBundleVersion</key><string>" +
                   recipe.build +
                   "</string>\n"
                   "<key>CFBundleShortVersionString</key><string>" +
                   recipe.version +
                   "</string>\n"
                   "<key>CFBundleExecutable</key><string>" +
                   recipe.executable +
                   "</string>\n"
                   "<key>MWBundleSigningKey</key><string>" +
                   signer + "</string>\n" + feed + "</dict>\n</plist>\n");
}

std::string make_app(const std::string &dir, const std::string &name, const AppRecipe &recipe,
                     const Key &key) {
    std::string app = dir + "/" + name + ".app";
    fs::create_directories(app + "/Contents/MacOS");
    fs::create_directories(app + "/Contents/Resources/en.lproj");
    write_info_plist(app, recipe, key);
    write_file(app + "/Contents/MacOS/" + recipe.executable,
               "#!/bin/sh\necho build " + recipe.build + "\n", 0755);
    write_file(app + "/Contents/Resources/en.lproj/words.txt", "hello\n");
    // The target is relative to the link's own folder, so the link still works once the bundle is
    // copied or moved.
    fs::create_symlink("en.lproj/words.txt", app + "/Contents/Resources/words.txt");
    std::string why;
    if (mw_bundle_manifest_sign(app, key.seed, &why) != 0)
        throw std::runtime_error("signing " + app + ": " + why);
    return app;
}

void copy_app(const std::string &src, const std::string &dst, const AppRecipe &recipe,
              const Key &key) {
    fs::create_directories(fs::path(dst).parent_path());
    // Links are copied as links; following them would put a plain file in their place.
    fs::copy(src, dst, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Replaces the copied plist, which is why the bundle is signed again below; the program file
    // stays as it was in src.
    write_info_plist(dst, recipe, key);
    std::string why;
    if (mw_bundle_manifest_sign(dst, key.seed, &why) != 0)
        throw std::runtime_error("signing " + dst + ": " + why);
}

std::string release_feed(const std::string &zip, const std::string &zip_url,
                         const std::string &build, const std::string &description, const Key &key) {
    const std::string version = "1." + build;
    return key.signed_feed("<rss><channel><item><title>" + version + "</title><sparkle:version>" +
                           build + "</sparkle:version><sparkle:shortVersionString>" + version +
                           "</sparkle:shortVersionString><description>" + description +
                           "</description><enclosure url=\"" + zip_url + "\" length=\"" +
                           std::to_string(fs::file_size(zip)) + "\" sparkle:edSignature=\"" +
                           base64(key.sign_file(zip)) + "\"/></item></channel></rss>");
}

// Compares the exe link of the processes under /proc, so program must be an absolute path with its
// links resolved, and a running script counts as its interpreter. Processes that end meanwhile or
// whose link may not be read are skipped.
std::vector<pid_t> running(const std::string &program, pid_t not_pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        char buf[PATH_MAX];
        ssize_t n = readlink((e.path() / "exe").c_str(), buf, sizeof buf - 1);
        if (n <= 0) continue;
        buf[n] = 0;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        if (program == buf && pid != not_pid) out.push_back(pid);
    }
    return out;
}

// Gives one record per entry with its relative path, mode and link target or contents, sorted
// because directory order is not fixed, so equal trees give equal strings wherever they stand.
// Times and owners are left out.
std::string snapshot(const std::string &dir) {
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st;
        lstat(it->path().c_str(), &st);
        std::string line =
            it->path().lexically_relative(dir).string() + " " + std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode))
            line += "-> " + fs::read_symlink(it->path()).string();
        else if (S_ISREG(st.st_mode))
            line += read_file(it->path());
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (auto &l : lines)
        out += l + "\n";
    return out;
}

std::string temp_folder(const char *tag) {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mw-" + tag + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own NUL.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
    return buf.data();
}

// Errors are dropped, so clean-up can run on a folder that is already gone.
void remove_all(const std::string &path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

} // namespace updatekit
