/*
 * Builds a text listing of an app folder, signs it with Ed25519, and checks it by building the
 * listing again and comparing. Signing and checking share one builder, so its output has to depend
 * on the tree alone: sorted entries, a fixed field order and one way of escaping. Changing the
 * form of a line makes every manifest signed earlier fail. The tree walk gathers entries, limits
 * and the failure reason in one shared state, and the listing leaves out the manifest and its
 * signature, which could not describe themselves.
 */
#include "platform/bundle/bundle_manifest.h"

#include "platform/archive/archive.h"
#include "platform/bundle/bundle_info.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/ed25519.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// 64 << 20 is 67,108,864 bytes; a manifest above that is reported as if there were none.
constexpr off_t kManifestCap = 64 << 20;

struct Entry {
    std::string path, line;
};

// Shared by every level of the recursion: the entry limit therefore counts the whole tree, and the
// level that fails sets the reason, which the levels above pass on unchanged.
struct Walk {
    mw_manifest_limits lim;
    std::vector<Entry> entries;
    std::string why;
};

bool utf8_ok(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length. 0 marks bytes that cannot start a character:
        // continuation bytes, 0xC0 and 0xC1 (overlong forms only) and everything from 0xF5 up.
        size_t len = c < 0x80                 ? 1
                     : c >= 0xC2 && c <= 0xDF ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
        if (!len || s.size() - i < len) return false;
        // The mask keeps the payload bits of the lead byte. For E2 82 AC, len is 3 and the mask
        // 0x0F, so cp goes 0x2, 0x82, 0x20AC.
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; k++) {
            unsigned b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3F);
        }
        // Refuses characters coded in more bytes than they need, values past the last code point,
        // and UTF-16 surrogates.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string json_text(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string hex(const uint8_t *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

bool hash_file(int dfd, const char *name, const struct stat &st, uint8_t out[32]) {
    int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat now;
    // The inode and device must match the earlier stat, so a file replaced between the two calls
    // fails instead of being hashed under the other one's mode.
    bool ok = fstat(fd, &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev &&
              S_ISREG(now.st_mode);
    mw_sha256_state s;
    mw_crypto_sha256_init(&s);
    std::vector<uint8_t> buf(64 * 1024);
    while (ok) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        mw_crypto_sha256_update(&s, buf.data(), size_t(n));
    }
    // The digest is finished even after a read error; callers may use it only when the result is
    // true.
    mw_crypto_sha256_final(&s, out);
    close(fd);
    return ok;
}

bool is_manifest(const std::string &rel) {
    return rel == MW_BUNDLE_MANIFEST_PATH || rel == MW_BUNDLE_MANIFEST_SIG_PATH;
}

// Takes ownership of fd: closedir releases it, or the explicit close does when fdopendir fails.
// Each folder on the current branch keeps one descriptor open, and path_bytes bounds how deep that
// goes.
bool walk(Walk *w, int fd, const std::string &prefix) {
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        w->why = "a folder could not be read";
        return false;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        // The names are copied because a dirent is valid only until the next readdir on the same
        // stream.
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
    }
    int dfd = dirfd(d);
    bool ok = true;
    for (const std::string &n : names) {
        std::string rel = prefix.empty() ? n : prefix + "/" + n;
        // rel is relative to the app folder, so a file of the same name elsewhere in the tree is
        // still listed. The skip comes before the limit check, so these two do not count.
        if (is_manifest(rel)) continue;
        if (w->entries.size() >= w->lim.entries) {
            w->why = "too many paths";
            ok = false;
            break;
        }
        if (rel.size() > w->lim.path_bytes || !utf8_ok(rel)) {
            w->why = "a path too long or not UTF-8: " + rel;
            ok = false;
            break;
        }
        struct stat st;
        if (fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            w->why = "a path vanished: " + rel;
            ok = false;
            break;
        }
        // The mode printed below holds just the lower nine bits, so the three upper ones would
        // vanish from the listing unnoticed; a path that has them is refused instead.
        if (st.st_mode & 07000) {
            w->why = "a set-id or sticky path: " + rel;
            ok = false;
            break;
        }
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 0777));
        std::string line = "{\"path\":" + json_text(rel);
        uint8_t digest[32];
        if (S_ISREG(st.st_mode)) {
            if (!hash_file(dfd, n.c_str(), st, digest)) {
                w->why = "a file could not be read: " + rel;
                ok = false;
                break;
            }
            line += ",\"type\":\"file\",\"mode\":\"" + std::string(mode) + "\",\"sha256\":\"" +
                    hex(digest, 32) + "\"}";
        } else if (S_ISLNK(st.st_mode)) {
            // One byte more than the limit, because readlinkat cuts silently: with a limit of
            // 4096, a result of 4097 shows that the target is too long.
            std::vector<char> target(size_t(w->lim.path_bytes) + 1);
            ssize_t len = readlinkat(dfd, n.c_str(), target.data(), target.size());
            std::string t = len > 0 ? std::string(target.data(), size_t(len)) : std::string();
            if (len <= 0 || size_t(len) > w->lim.path_bytes || !utf8_ok(t) ||
                !mw_archive_link_inside(rel, t)) {
                w->why = "a link that leaves the app: " + rel;
                ok = false;
                break;
            }
            mw_crypto_sha256(digest, t.data(), t.size());
            line += ",\"type\":\"link\",\"mode\":\"" + std::string(mode) + "\",\"sha256\":\"" +
                    hex(digest, 32) + "\",\"target\":" + json_text(t) + "}";
        } else if (S_ISDIR(st.st_mode)) {
            line += ",\"type\":\"dir\",\"mode\":\"" + std::string(mode) + "\"}";
            // A folder is entered before its contents and then skips the push at the end of the
            // loop, which would list it twice.
            w->entries.push_back({rel, line});
            // Opened relative to the parent and without following links, so a folder replaced by a
            // link since the stat makes the walk fail.
            int sub = openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                w->why = "a folder could not be read: " + rel;
                ok = false;
                break;
            }
            // sub now belongs to the called walk, so it is not closed here even on failure.
            if (!walk(w, sub, rel)) {
                ok = false;
                break;
            }
            continue;
        } else {
            w->why = "a path that is not a file, folder or link: " + rel;
            ok = false;
            break;
        }
        w->entries.push_back({rel, line});
    }
    closedir(d);
    return ok;
}

bool write_file(const std::string &path, const void *data, size_t len) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // fchmod sets the exact mode, since the umask trims the mode given to open and an existing
    // file would keep its old one. A short write counts as a failure, and so does an error that
    // only shows at close.
    bool ok = fchmod(fd, 0644) == 0 && write(fd, data, len) == ssize_t(len);
    return close(fd) == 0 && ok;
}

} // namespace

bool mw_bundle_manifest_make(const std::string &app, std::string *text, std::string *why,
                             const mw_manifest_limits &limits) {
    Walk w;
    w.lim = limits;
    int fd = open(app.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = "the app is not a folder";
        return false;
    }
    if (!walk(&w, fd, "")) {
        if (why) *why = w.why;
        return false;
    }
    // Strings compare as unsigned bytes, so the order depends on neither the locale nor the order
    // readdir returned: "a-b" (0x2D) comes before "a/b" (0x2F). Paths are unique, so no ties can
    // vary.
    std::sort(w.entries.begin(), w.entries.end(),
              [](const Entry &a, const Entry &b) { return a.path < b.path; });
    std::string out = "{\"format\":1,\"entries\":[\n";
    for (size_t i = 0; i < w.entries.size(); i++)
        out += w.entries[i].line + (i + 1 < w.entries.size() ? ",\n" : "\n");
    // *text is replaced only at this point, so a failed build leaves the caller's string as it
    // was.
    out += "]}\n";
    *text = std::move(out);
    return true;
}

void mw_bundle_public_key(const uint8_t seed[32], uint8_t pub[32]) {
    uint8_t sec[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pub, sec, seed);
    // sodium_memzero is used because a plain memset of a buffer that is never read again may be
    // optimised away.
    sodium_memzero(sec, sizeof sec);
}

// Builds with the default limits. Adding the two files afterwards changes no listed line, since a
// folder's line carries its mode but no times or sizes. No folder is created here, so "Contents"
// must already exist.
int mw_bundle_manifest_sign(const std::string &app, const uint8_t seed[32], std::string *why) {
    std::string text;
    if (!mw_bundle_manifest_make(app, &text, why)) return -1;
    uint8_t pub[32], sec[crypto_sign_SECRETKEYBYTES], sig[64];
    if (sodium_init() < 0 || crypto_sign_seed_keypair(pub, sec, seed) != 0) {
        if (why) *why = "no signing key";
        return -1;
    }
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                         sec);
    sodium_memzero(sec, sizeof sec);
    if (!write_file(app + "/" MW_BUNDLE_MANIFEST_PATH, text.data(), text.size()) ||
        !write_file(app + "/" MW_BUNDLE_MANIFEST_SIG_PATH, sig, sizeof sig)) {
        if (why) *why = "the manifest could not be written";
        return -1;
    }
    return 0;
}

int mw_bundle_manifest_verify(const std::string &app, const uint8_t pub[32], std::string *why,
                              const mw_manifest_limits &limits) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return 0;
    };
    std::string signed_text, sig, now;
    if (!mw_bundle_read_file(app + "/" MW_BUNDLE_MANIFEST_PATH, kManifestCap, &signed_text))
        return fail("no manifest");
    // The cap of 64 refuses a longer file and the size test a shorter one, so the verifier gets
    // exactly the length it reads.
    if (!mw_bundle_read_file(app + "/" MW_BUNDLE_MANIFEST_SIG_PATH, 64, &sig) || sig.size() != 64)
        return fail("no manifest signature");
    // The signature is checked before the tree is walked, so a manifest that fails it costs no
    // hashing of the app's files.
    if (!mw_crypto_ed25519_verify(reinterpret_cast<const uint8_t *>(sig.data()), pub,
                                  signed_text.data(), signed_text.size()))
        return fail("the manifest is not signed by this key");
    std::string reason;
    if (!mw_bundle_manifest_make(app, &now, &reason, limits)) return fail(reason);
    if (now != signed_text) return fail("the files are not the ones the manifest lists");
    return 1;
}

bool mw_bundle_signing_key(const std::string &app, uint8_t pub[32]) {
    std::string text = mw_bundle_info_text(app, MW_BUNDLE_SIGNING_KEY);
    const char *ws = " \t\r\n";
    size_t a = text.find_first_not_of(ws), b = text.find_last_not_of(ws);
    // Trims white space around the value in the property list. In "\n AB= \n", a is 2 and b is 4,
    // which leaves three characters; text of nothing but white space becomes empty.
    text = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
    uint8_t out[48];
    // pub is written only after a decode to exactly 32 bytes, so it keeps its content on failure.
    if (mw_crypto_base64_decode(text.data(), text.size(), out, sizeof out) != 32) return false;
    memcpy(pub, out, 32);
    return true;
}
