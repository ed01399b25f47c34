/*
 * Keeps the sender's keys in a small text file, one line per key: a word, then the key in hex.
 * load makes and checks the folder, opens the file and checks that too before reading from it;
 * save writes a temporary file and renames it over the old one. State carries the path from one to
 * the other, so load has to succeed before save has a place to write.
 */
#include "tools/test-sender/sender_state.h"

#include "platform/crypto/crypto.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sender_state {
namespace {

std::string hex(const uint8_t *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Needs at least 2 * n characters and ignores what follows, so the newline fgets leaves does not
// matter: 32 bytes need 64 characters, and a full key line offers 65. On false, out may already be
// partly filled.
bool unhex(const char *text, uint8_t *out, size_t n) {
    if (strlen(text) < 2 * n) return false;
    for (size_t i = 0; i < n; i++) {
        unsigned v;
        if (sscanf(text + 2 * i, "%2x", &v) != 1) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Ours alone: owned by this user and writable by nobody else; a link is never taken.
bool private_to_us(const std::string &path, bool folder, std::string *error) {
    struct stat st;
    // lstat reports on a link itself, so a link counts as neither folder nor plain file below and
    // is refused.
    if (lstat(path.c_str(), &st) != 0) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        *error = path + (folder ? " is not a folder" : " is not a plain file");
        return false;
    }
    if (st.st_uid != geteuid()) {
        *error = path + " belongs to another user";
        return false;
    }
    // A folder may be readable by others, so 0755 passes; a file may give them nothing, so 0640
    // fails on 0640 & 0077 = 0040.
    const mode_t others = folder ? (S_IWGRP | S_IWOTH) : (S_IRWXG | S_IRWXO);
    if (st.st_mode & others) {
        *error = path + (folder ? " can be written by others (chmod 700 it)"
                                : " can be read by others (chmod 600 it)");
        return false;
    }
    return true;
}

} // namespace

bool load(const char *home, State *out, std::string *error) {
    *out = State{};
    if (!home || home[0] != '/') {
        *error = "HOME is not set: there is no private place for the sender's key";
        return false;
    }
    const std::string dir = std::string(home) + "/.local/state/marlowave-test-sender";
    // The levels below HOME are made as needed; only the last one holds the key.
    for (size_t at = dir.find('/', strlen(home) + 1);; at = dir.find('/', at + 1)) {
        // With HOME as /home/u the passes make /home/u/.local, then /home/u/.local/state, then the
        // whole path, when find gives npos and substr takes everything.
        std::string partial = dir.substr(0, at);
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = partial + ": " + strerror(errno);
            return false;
        }
        if (at == std::string::npos) break;
    }
    if (!private_to_us(dir, true, error)) return false;
    out->path = dir + "/state";
    int fd = open(out->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // The path is already set and both keys are empty, so the caller can fill in priv and call
        // save.
        if (errno == ENOENT) return true; // a first run
        *error = out->path + ": " + strerror(errno);
        return false;
    }
    FILE *f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        *error = out->path + ": " + strerror(errno);
        return false;
    }
    if (!private_to_us(out->path, false, error)) {
        fclose(f);
        return false;
    }
    char line[256];
    while (fgets(line, sizeof line, f)) {
        uint8_t key[32];
        if (strncmp(line, "identity ", 9) == 0 && unhex(line + 9, key, 32))
            out->priv.assign(key, key + 32);
        if (strncmp(line, "receiver ", 9) == 0 && unhex(line + 9, key, 32))
            out->receiver.assign(key, key + 32);
        mw_crypto_wipe(key, sizeof key);
    }
    mw_crypto_wipe(line, sizeof line);
    fclose(f);
    return true;
}

bool save(const State &s, std::string *error) {
    // The temporary file sits in the same folder because rename can only replace a file within one
    // file system.
    const std::string tmp = s.path + ".tmp." + std::to_string(getpid());
    unlink(tmp.c_str()); // an earlier run of this process id left it; the folder is ours
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = tmp + ": " + strerror(errno);
        return false;
    }
    std::string text = "identity " + hex(s.priv.data(), s.priv.size()) + "\n";
    if (!s.receiver.empty()) text += "receiver " + hex(s.receiver.data(), s.receiver.size()) + "\n";
    bool ok = fchmod(fd, 0600) == 0 && // whatever the umask
              write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fsync(fd) == 0;
    // The error is put into words before close, which may change errno.
    if (!ok) *error = tmp + ": " + strerror(errno);
    close(fd);
    mw_crypto_wipe(text.data(), text.size());
    if (ok && rename(tmp.c_str(), s.path.c_str()) != 0) {
        *error = s.path + ": " + strerror(errno);
        ok = false;
    }
    if (!ok) unlink(tmp.c_str());
    return ok;
}

} // namespace sender_state
