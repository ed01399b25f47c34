/*
 * Keeps this receiver's pairing identity and the keys of its paired peers, in memory and in one
 * private text file. mw_pair_store_open drives the start: load, set a damaged or refused file
 * aside, make and save a new identity when none is there, then obey the forget switch. The file
 * ends in a SHA-256 over all lines before it, and the parser takes only what mw_pair_store_format
 * would write, so the two must change together. Additions are made on a copy that replaces the
 * caller's record once it is saved. Nothing here locks, so callers must not use one store from two
 * threads at once.
 */
#include "receiver/link/key_store.h"

#include "platform/crypto/crypto.h"
#include "receiver/base/atomic_write.h"
#include "receiver/base/clocks.h"
#include "receiver/link/pairing.h"
#include "receiver/link/sha256.h"
#include "shared/support_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kHeader[] = "mwpair 1";
const char kIdentity[] = "identity ";
const char kPeer[] = "peer ";
const char kCheck[] = "check ";
const char kForgetSwitch[] = "pairing-forget-macs";
constexpr size_t kIdentityLine = 9 + 64; // "identity " and the key
constexpr size_t kCheckLine = 6 + 64;
constexpr size_t kPeerKeyEnd = 5 + 64;
constexpr size_t kMaxNameHex = 2 * MW_PAIR_NAME_MAX;
constexpr unsigned kQuarantineTries = 1000; // copies set aside within one second

bool starts_with(const char *line, size_t len, const char *prefix) {
    size_t n = strlen(prefix);
    return len >= n && memcmp(line, prefix, n) == 0;
}

// Upper case is refused, as the writer makes lower case; each key thus has one spelling.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// 1 to 20 digits, no leading zero except "0" itself, at most 2^64 - 1.
bool parse_seconds(const char *p, size_t len, uint64_t *out) {
    if (len < 1 || len > 20 || (len > 1 && p[0] == '0')) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < len; i++) {
        if (p[i] < '0' || p[i] > '9') return false;
        uint64_t d = (uint64_t)(p[i] - '0');
        // Tested before multiplying, so v cannot wrap: after 1844674407370955161 a digit 5 still
        // fits and a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// "peer <key> <seconds> <name>": every field exactly as the writer makes it.
bool parse_peer(const char *line, size_t len, mw_pair_store *s) {
    // At least 4 characters follow the key: a space, one digit, a space and one character of name.
    if (len < kPeerKeyEnd + 4 || line[kPeerKeyEnd] != ' ' ||
        s->peer_count >= MW_PAIR_STORE_MAX_PEERS)
        return false;
    // Filled in place but not counted until the last step. After a failure the half-written entry
    // stays in the scratch record, which mw_pair_store_parse wipes.
    mw_pair_peer *p = &s->peers[s->peer_count];
    if (mw_pair_hex_decode(line + 5, 32, p->key) != 0) return false;
    const char *num = line + kPeerKeyEnd + 1;
    const char *end = line + len;
    const char *space = static_cast<const char *>(memchr(num, ' ', (size_t)(end - num)));
    if (!space || !parse_seconds(num, (size_t)(space - num), &p->paired_at)) return false;
    const char *field = space + 1;
    size_t field_len = (size_t)(end - field);
    // A lone "-" stands for an empty name. It cannot be mistaken for hex, which has at least two
    // digits.
    if (field_len == 1 && field[0] == '-') {
        p->name[0] = 0;
    } else {
        // The upper limit keeps the decoded name within raw.
        if (field_len < 2 || field_len > kMaxNameHex || field_len % 2) return false;
        uint8_t raw[MW_PAIR_NAME_MAX];
        size_t raw_len = field_len / 2;
        if (mw_pair_hex_decode(field, raw_len, raw) != 0) return false;
        // A name the cleaner would change was not written by this store.
        size_t n = mw_pair_name_clean(raw, raw_len, p->name);
        if (n != raw_len || memcmp(p->name, raw, raw_len) != 0) return false;
    }
    // A repeated key damages the file: lookups return the first match, so a second entry would
    // never be found.
    for (uint64_t i = 0; i < s->peer_count; i++)
        if (memcmp(s->peers[i].key, p->key, 32) == 0) return false;
    // The fingerprint is not in the file; it is worked out from the key on each load.
    mw_pair_fingerprint(p->key, p->fingerprint);
    s->peer_count++;
    return true;
}

int parse_into(const char *text, size_t len, mw_pair_store *s) {
    if (len < 1 || len > MW_PAIR_STORE_MAX_TEXT) return MW_PAIR_STORE_DAMAGED;
    size_t pos = 0;
    for (int line_no = 1; pos < len; line_no++) {
        const char *line = text + pos;
        const char *nl = static_cast<const char *>(memchr(line, '\n', len - pos));
        // Each line must end in a newline, the last one too, so a cut-off file is noticed.
        if (!nl) return MW_PAIR_STORE_DAMAGED;
        size_t n = (size_t)(nl - line);
        size_t next = pos + n + 1;
        if (line_no == 1) {
            if (n != sizeof kHeader - 1 || memcmp(line, kHeader, n) != 0)
                return MW_PAIR_STORE_DAMAGED;
        } else if (n < 5) {
            return MW_PAIR_STORE_DAMAGED;
        } else if (starts_with(line, n, kIdentity)) {
            if (line_no != 2 || n != kIdentityLine) return MW_PAIR_STORE_DAMAGED;
            uint8_t priv[32];
            if (mw_pair_hex_decode(line + 9, 32, priv) != 0) return MW_PAIR_STORE_DAMAGED;
            // The file holds the private key alone; the pair is rebuilt from it.
            mw_pair_keypair_from_private(&s->identity, priv);
            mw_crypto_wipe(priv, sizeof priv);
            s->has_identity = 1;
        } else if (starts_with(line, n, kPeer)) {
            if (!parse_peer(line, n, s)) return MW_PAIR_STORE_DAMAGED;
        } else if (starts_with(line, n, kCheck)) {
            // The check line must be the very last, with nothing behind it, and a text without an
            // identity is no store.
            if (n != kCheckLine || next != len || !s->has_identity) return MW_PAIR_STORE_DAMAGED;
            uint8_t want[32], got[32];
            if (mw_pair_hex_decode(line + 6, 32, want) != 0) return MW_PAIR_STORE_DAMAGED;
            // Covers the text up to the start of this line, the same bytes the formatter hashes
            // before it adds the line.
            mw_sha256(text, pos, got);
            return memcmp(want, got, 32) == 0 ? MW_PAIR_STORE_OK : MW_PAIR_STORE_DAMAGED;
        } else {
            return MW_PAIR_STORE_DAMAGED;
        }
        pos = next;
    }
    return MW_PAIR_STORE_DAMAGED; // no check line
}

// Appends to a bounded text; false once it no longer fits.
struct Writer {
    char *buf;
    size_t cap, len = 0;
    bool ok = true;
    void add(const char *s, size_t n) {
        // Once a piece does not fit, later ones are skipped too, so the caller tests ok once at
        // the end. As len never passes cap, the subtraction cannot wrap.
        if (!ok || cap - len < n) {
            ok = false;
            return;
        }
        memcpy(buf + len, s, n);
        len += n;
    }
    void add(const char *s) { add(s, strlen(s)); }
    void hex(const uint8_t *p, size_t n) {
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < n && ok; i++) {
            char two[2] = {digits[p[i] >> 4], digits[p[i] & 15]};
            add(two, 2);
        }
    }
};

int errno_code(int err) {
    // A bad path is the caller's mistake, anything else an I/O failure. mw_pair_store_add_peer
    // restores the old file for the latter alone.
    return err == ENAMETOOLONG || err == EINVAL ? MW_PAIR_STORE_ARG : MW_PAIR_STORE_IO;
}

// The folder that holds path: "." without a slash, "/" when the only slash is the first.
bool parent_dir(const char *path, char *dir, size_t size) {
    const char *slash = strrchr(path, '/');
    if (!slash) return snprintf(dir, size, ".") == 1;
    // "a/b/c" gives "a/b" and "/c" gives "/".
    size_t n = slash == path ? 1 : (size_t)(slash - path);
    if (n >= size) return false;
    memcpy(dir, path, n);
    dir[n] = 0;
    return true;
}

bool make_parent_dir(const char *path) {
    char dir[MW_PAIR_STORE_PATH_MAX];
    if (!parent_dir(path, dir, sizeof dir)) return false;
    // Makes the last folder of the path and no more; the ones above it must exist.
    return mkdir(dir, 0700) == 0 || errno == EEXIST;
}

// Why the folder that holds path must not hold the store, or null when it may (a missing folder
// may: it is made with 0700). Like a careful tool with a home folder, we take no key from, and
// put none into, a folder that someone else could swap files in.
const char *folder_refusal(const char *path, char *dir, size_t size) {
    if (!parent_dir(path, dir, size)) return "its name is too long";
    struct stat st;
    // lstat looks at the link itself; stat would follow it, and the link test below could not
    // work.
    if (lstat(dir, &st) != 0) return errno == ENOENT ? nullptr : "it cannot be examined";
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != geteuid()) return "it belongs to another user";
    // Looks at the write bits of group and others: 0755 passes, 0775 is refused.
    if ((st.st_mode & 022) != 0) return "other users can write to it";
    return nullptr;
}

// True when the store may be read from or written into the folder of path; else one line says
// which folder and why.
bool folder_trusted(const char *path) {
    char dir[MW_PAIR_STORE_PATH_MAX];
    const char *why = folder_refusal(path, dir, sizeof dir);
    if (!why) return true;
    fprintf(stderr, "[net] pairing: not using the key store folder \"%s\": %s\n", dir, why);
    return false;
}

void log_line(const char *text) {
    fprintf(stderr, "[net] pairing: %s\n", text);
}

void forget_macs_if_asked(mw_pair_store *store) {
    const char *home = getenv("HOME");
    char path[MW_PAIR_STORE_PATH_MAX], store_path[MW_PAIR_STORE_PATH_MAX];
    struct stat st;
    // The switch is a file in the support folder whose mere presence counts; its contents are not
    // read. Without an identity there is nothing to save, so it is left alone.
    if (!store->has_identity || mw_cfg_support_path(home, kForgetSwitch, path, sizeof path) != 0 ||
        lstat(path, &st) != 0 || mw_pair_store_path(store_path, sizeof store_path) != 0)
        return;
    mw_pair_store copy_store = *store;
    mw_pair_store *copy = &copy_store;
    mw_crypto_wipe(copy->peers, sizeof copy->peers);
    copy->peer_count = 0;
    // Saved before memory changes and before the switch is removed. If saving fails, the pins stay
    // and so does the switch, so the next open tries again.
    if (mw_pair_store_save(store_path, copy) != MW_PAIR_STORE_OK) {
        log_line("could not save forgotten pins; keeping existing pins");
    } else {
        mw_crypto_wipe(store, sizeof *store);
        *store = *copy;
        unlink(path);
        log_line("forgot every paired Mac (pairing-forget-macs); pair a Mac again");
    }
    mw_crypto_wipe(copy, sizeof *copy);
}

} // namespace

int mw_pair_hex_decode(const char *hex, size_t count, uint8_t *out) {
    if (!hex || (!out && count)) return -1;
    for (size_t i = 0; i < count; i++) {
        // The second digit is not read when the first is bad, so a terminated string that is too
        // short is not read past its end. On failure, out may already hold some bytes.
        int hi = hex_value(hex[2 * i]), lo = hi < 0 ? -1 : hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return -1;
        out[i] = (uint8_t)(hi << 4 | lo);
    }
    return 0;
}

int mw_pair_store_path(char *buf, size_t size) {
    const char *home = getenv("HOME");
    if (!home || !*home) return -1;
    return mw_cfg_support_path(home, MW_PAIR_STORE_FILE, buf, size) == 0 ? 0 : -1;
}

int mw_pair_store_parse(const uint8_t *text, size_t len, mw_pair_store *store) {
    if (!store) return MW_PAIR_STORE_ARG;
    // Parsed into a scratch record, so the caller gets a complete store or a cleared one, not the
    // part read before an error.
    mw_pair_store scratch;
    memset(&scratch, 0, sizeof scratch);
    int rc = text ? parse_into(reinterpret_cast<const char *>(text), len, &scratch)
                  : MW_PAIR_STORE_DAMAGED;
    mw_crypto_wipe(store, sizeof *store);
    if (rc == MW_PAIR_STORE_OK) *store = scratch;
    mw_crypto_wipe(&scratch, sizeof scratch);
    return rc;
}

int mw_pair_store_load(const char *path, mw_pair_store *store) {
    if (!store) return MW_PAIR_STORE_ARG;
    mw_crypto_wipe(store, sizeof *store);
    if (!path) return MW_PAIR_STORE_ARG;
    if (!folder_trusted(path)) return MW_PAIR_STORE_REFUSED;
    // Non-blocking so a FIFO in its place cannot hang start-up; fstat refuses it below.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return MW_PAIR_STORE_MISSING;
        // With O_NOFOLLOW, ELOOP is what open reports for a symbolic link at the end of the path.
        return errno == ELOOP ? MW_PAIR_STORE_REFUSED : MW_PAIR_STORE_IO;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return MW_PAIR_STORE_IO;
    }
    // Asked of the open descriptor, so the answer is about the very file that is read next. Group
    // and others may have no rights at all: 0600 passes, 0640 does not.
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        return MW_PAIR_STORE_REFUSED;
    }
    // One byte larger than the longest text, so an oversized file gives a length the parser
    // refuses instead of passing as a shortened one.
    uint8_t buf[MW_PAIR_STORE_MAX_TEXT + 1];
    size_t n = 0;
    int rc = MW_PAIR_STORE_OK;
    while (n < sizeof buf) {
        ssize_t r = read(fd, buf + n, sizeof buf - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            rc = MW_PAIR_STORE_IO;
            break;
        }
        if (r == 0) break;
        n += (size_t)r;
    }
    // Closing and wiping may change errno, and callers should see that of the read.
    int err = errno;
    close(fd);
    if (rc == MW_PAIR_STORE_OK) rc = mw_pair_store_parse(buf, n, store);
    mw_crypto_wipe(buf, sizeof buf);
    errno = err;
    return rc;
}

int mw_pair_store_format(const mw_pair_store *store, char *buf, size_t cap) {
    // Returns the text length, and the text has no terminating zero. Without an identity nothing
    // is written.
    if (!store || !buf || !store->has_identity || store->peer_count > MW_PAIR_STORE_MAX_PEERS)
        return MW_PAIR_STORE_ARG;
    Writer w{buf, cap};
    w.add(kHeader);
    w.add("\n");
    w.add(kIdentity);
    w.hex(store->identity.priv, 32);
    w.add("\n");
    for (uint64_t i = 0; i < store->peer_count; i++) {
        const mw_pair_peer &p = store->peers[i];
        char name[MW_PAIR_NAME_MAX + 1], seconds[24];
        // Cleaned again on the way out, because the parser refuses a name that cleaning would
        // change, and with it the whole file.
        size_t name_len = mw_pair_name_clean(p.name, strnlen(p.name, sizeof p.name), name);
        // Two spaces, at most 20 digits and the terminator take 23 of the 24 bytes.
        snprintf(seconds, sizeof seconds, " %llu ", (unsigned long long)p.paired_at);
        w.add(kPeer);
        w.hex(p.key, 32);
        w.add(seconds);
        if (name_len)
            w.hex(reinterpret_cast<const uint8_t *>(name), name_len);
        else
            w.add("-");
        w.add("\n");
    }
    uint8_t digest[32];
    // Must come before the check line is added. If the text did not fit, digest stays unset, and
    // w.hex reads none of it.
    if (w.ok) mw_sha256(buf, w.len, digest);
    w.add(kCheck);
    w.hex(digest, 32);
    w.add("\n");
    if (!w.ok) {
        // The private key may already be in the buffer.
        mw_crypto_wipe(buf, cap);
        return MW_PAIR_STORE_ARG;
    }
    return (int)w.len;
}

int mw_pair_store_save(const char *path, const mw_pair_store *store) {
    if (!path || !store) return MW_PAIR_STORE_ARG;
    if (!folder_trusted(path)) return MW_PAIR_STORE_REFUSED;
    char buf[MW_PAIR_STORE_MAX_TEXT];
    int n = mw_pair_store_format(store, buf, sizeof buf);
    if (n < 0) return MW_PAIR_STORE_ARG;
    // Mode 0600 is needed for reading it back, since mw_pair_store_load refuses a file open to
    // group or others.
    int rc = mw_atomic_write(path, buf, (size_t)n, 0600, MW_ATOMIC_SYNC_DIR);
    int err = errno;
    mw_crypto_wipe(buf, sizeof buf);
    errno = err;
    return rc == 0 ? MW_PAIR_STORE_OK : errno_code(err);
}

int mw_pair_store_quarantine(const char *path, uint64_t seconds) {
    if (!path) return MW_PAIR_STORE_ARG;
    char aside[MW_PAIR_STORE_PATH_MAX];
    // A second damaged file within the same second gets a counter rather than replacing the
    // first copy: both may be needed to find out what went wrong.
    for (unsigned k = 0;; k++) {
        // For the path "store" and second 50 the names are "store.bad-50", "store.bad-50-1",
        // "store.bad-50-2" and so on.
        int n =
            k == 0 ? snprintf(aside, sizeof aside, "%s.bad-%llu", path, (unsigned long long)seconds)
                   : snprintf(aside, sizeof aside, "%s.bad-%llu-%u", path,
                              (unsigned long long)seconds, k);
        if (n < 0 || (size_t)n >= sizeof aside) return MW_PAIR_STORE_ARG;
        struct stat st;
        // Only ENOENT proves a name free. Any other failure counts as taken, and the limit below
        // ends the search.
        if (lstat(aside, &st) != 0 && errno == ENOENT) break;
        if (k == kQuarantineTries) return MW_PAIR_STORE_IO;
    }
    return rename(path, aside) == 0 ? MW_PAIR_STORE_OK : MW_PAIR_STORE_IO;
}

int mw_pair_store_ensure_identity(mw_pair_store *store, mw_pair_random_fn random, void *ctx) {
    if (!store || !random) return MW_PAIR_STORE_ARG;
    // An existing identity is kept. A new one is in memory only until the caller saves it.
    if (store->has_identity) return MW_PAIR_STORE_OK;
    if (mw_pair_keypair_generate(&store->identity, random, ctx) != MW_PAIR_OK)
        return MW_PAIR_STORE_IO;
    store->has_identity = 1;
    return MW_PAIR_STORE_OK;
}

int mw_pair_store_add_peer(const char *path, mw_pair_store *store, const uint8_t key[32],
                           const char *name, uint64_t seconds) {
    if (!path || !store || !key || !store->has_identity) return MW_PAIR_STORE_ARG;
    mw_pair_store copy_store = *store;
    mw_pair_store *copy = &copy_store;
    int rc = MW_PAIR_STORE_OK;
    // A known key keeps its entry and gets the new name and time, so pairing again works even when
    // the store is full.
    mw_pair_peer *p = mw_pair_store_find_key(copy, key);
    if (!p) {
        if (copy->peer_count >= MW_PAIR_STORE_MAX_PEERS) {
            rc = MW_PAIR_STORE_FULL;
        } else {
            p = &copy->peers[copy->peer_count++];
            memset(p, 0, sizeof *p);
            memcpy(p->key, key, 32);
            mw_pair_fingerprint(p->key, p->fingerprint);
        }
    }
    if (rc == MW_PAIR_STORE_OK) {
        // A null name is stored as an empty one, and at most 256 bytes of a longer one are read.
        mw_pair_name_clean(name ? name : "", name ? strnlen(name, 256) : 0, p->name);
        p->paired_at = seconds;
        rc = mw_pair_store_save(path, copy);
        if (rc == MW_PAIR_STORE_OK) {
            mw_crypto_wipe(store, sizeof *store);
            *store = *copy;
        } else if (rc == MW_PAIR_STORE_IO) {
            // Put back the file that matches memory; report the first failure.
            int err = errno;
            mw_pair_store_save(path, store);
            errno = err;
        }
    }
    mw_crypto_wipe(copy, sizeof *copy);
    return rc;
}

bool mw_pair_store_remove_peer(mw_pair_store *store, const uint8_t key[32]) {
    mw_pair_peer *p = store && key ? mw_pair_store_find_key(store, key) : nullptr;
    if (!p) return false;
    size_t i = (size_t)(p - store->peers);
    // With 5 peers, removing index 1 moves the 3 behind it down and wipes slot 4. Pointers into
    // the list from earlier lookups may then show another peer. The file is not touched: the
    // caller saves.
    size_t after = (size_t)store->peer_count - i - 1;
    memmove(&store->peers[i], &store->peers[i + 1], after * sizeof *p);
    store->peer_count--;
    mw_crypto_wipe(&store->peers[store->peer_count], sizeof *p);
    return true;
}

mw_pair_peer *mw_pair_store_find_key(mw_pair_store *store, const uint8_t key[32]) {
    if (!store || !key) return nullptr;
    // The second bound keeps the scan inside the array even when the count is wrong. The result
    // points into the store and lasts no longer than the entry stays in place.
    for (uint64_t i = 0; i < store->peer_count && i < MW_PAIR_STORE_MAX_PEERS; i++)
        if (memcmp(store->peers[i].key, key, 32) == 0) return &store->peers[i];
    return nullptr;
}

mw_pair_peer *mw_pair_store_find_fingerprint(mw_pair_store *store, const uint8_t fp[8]) {
    if (!store || !fp) return nullptr;
    for (uint64_t i = 0; i < store->peer_count && i < MW_PAIR_STORE_MAX_PEERS; i++)
        if (memcmp(store->peers[i].fingerprint, fp, 8) == 0) return &store->peers[i];
    return nullptr;
}

bool mw_pair_store_lookup(void *store, const uint8_t fp[8], uint8_t key_out[32]) {
    // The untyped pointer must be a mw_pair_store. The key is copied out, so the caller holds no
    // pointer into the list.
    mw_pair_peer *p = mw_pair_store_find_fingerprint(static_cast<mw_pair_store *>(store), fp);
    if (!p || !key_out) return false;
    memcpy(key_out, p->key, 32);
    return true;
}

bool mw_pair_store_open(mw_pair_store *store) {
    if (!store) return false;
    char path[MW_PAIR_STORE_PATH_MAX];
    // Checked before loading, although mw_pair_store_load does it too: load gives the same code
    // for a refused folder and a refused file, and only the file may be set aside.
    if (mw_pair_store_path(path, sizeof path) != 0 || !folder_trusted(path)) {
        // No store rather than one someone else may have put there.
        mw_crypto_wipe(store, sizeof *store);
        return false;
    }
    int rc = mw_pair_store_load(path, store);
    if (rc == MW_PAIR_STORE_DAMAGED || rc == MW_PAIR_STORE_REFUSED) {
        log_line("invalid store; quarantining before making a new identity");
        // If the old file cannot be moved, opening fails, because saving a new identity would
        // replace it.
        if (mw_pair_store_quarantine(path, (uint64_t)(mw_perf_wall_ms() / 1000)) != 0) return false;
        rc = MW_PAIR_STORE_MISSING;
    }
    if (rc == MW_PAIR_STORE_MISSING) {
        // The folder must exist before the save. An identity that could not be saved is wiped, as
        // it would be gone at the next start and peers would meet a different one.
        if (!make_parent_dir(path) ||
            mw_pair_store_ensure_identity(store, mw_pair_random, nullptr) != 0 ||
            mw_pair_store_save(path, store) != 0) {
            mw_crypto_wipe(store, sizeof *store);
            return false;
        }
    } else if (rc != MW_PAIR_STORE_OK) {
        // A read error is no reason for a new identity: the file may be intact.
        return false;
    }
    // Comes last because it needs a loaded identity; if it fails, the store still opens with its
    // pins.
    forget_macs_if_asked(store);
    return store->has_identity != 0;
}

void mw_pair_store_wipe(mw_pair_store *store) {
    if (store) mw_crypto_wipe(store, sizeof *store);
}
