/*
 * Checks Ed25519 signatures by streaming the message through one SHA-512 state. Both checks keep
 * the same order: start with signature and key, feed the message bytes, finish with the same
 * signature and key. The archive check also counts the bytes it reads and asks for the signature's
 * verdict only when the count equals the announced size. Null arguments, failed reads and a wrong
 * size end in 0.
 */
#include "receiver/upkeep/update_proof.h"

#include "platform/crypto/base64.h"
#include "platform/crypto/ed25519.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

// The digest takes any length, but pieces keep each call bounded as the signing tools do.
constexpr size_t kPiece = 1u << 30;
constexpr size_t kChunk = 65536;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void hash_in_pieces(mw_sha512_state *st, const uint8_t *p, size_t len) {
    while (len) {
        size_t n = len < kPiece ? len : kPiece;
        mw_crypto_sha512_update(st, p, n);
        p += n;
        len -= n;
    }
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            // close may overwrite errno, so the value from before the cleanup is put back.
            int saved = errno;
            close(fd);
            errno = saved;
        }
    }
};

} // namespace

long mw_base64_decode(const char *text, size_t len, uint8_t *out, size_t cap) {
    if (!text || !out || len == 0) return -1;
    size_t a = 0, b = len;
    while (a < b && is_blank(text[a]))
        a++;
    while (b > a && is_blank(text[b - 1]))
        b--;
    // Text of blanks alone is a failure, not an empty result.
    if (a == b) return -1;
    return mw_crypto_base64_decode(text + a, b - a, out, cap);
}

int mw_ed25519_check(const uint8_t sig[64], const uint8_t pub[32], const void *msg, size_t len) {
    if (!sig || !pub || (!msg && len)) return 0;
    mw_sha512_state st;
    mw_crypto_ed25519_start(&st, sig, pub);
    hash_in_pieces(&st, static_cast<const uint8_t *>(msg), len);
    return mw_crypto_ed25519_finish(&st, sig, pub);
}

int mw_update_archive_check(const char *path, uint64_t expected, const uint8_t sig[64],
                            const uint8_t pub[32]) {
    if (!path || !sig || !pub || expected == 0 || expected > MW_UPDATE_ARCHIVE_MAX) return 0;
    Fd f;
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer; reading a
    // regular file is unaffected.
    f.fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f.fd < 0) return 0;
    std::vector<uint8_t> buf;
    try {
        buf.resize(kChunk);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    mw_sha512_state st;
    mw_crypto_ed25519_start(&st, sig, pub);
    uint64_t total = 0;
    bool failed = false;
    for (;;) {
        ssize_t n = read(f.fd, buf.data(), kChunk);
        if (n < 0) {
            // A signal that arrived before any data is no failure, so the read is repeated.
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (n == 0) break;
        total += (uint64_t)n;
        // Past the announced size nothing more is read or hashed.
        if (total > expected) break;
        hash_in_pieces(&st, buf.data(), (size_t)n);
    }
    if (failed || total != expected) {
        // The digest state is finished on this path too; its result is dropped, since the read or
        // the size has already decided.
        uint8_t scrap[MW_SHA512_BYTES];
        mw_crypto_sha512_final(&st, scrap);
        return 0;
    }
    return mw_crypto_ed25519_finish(&st, sig, pub);
}
