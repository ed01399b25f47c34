/*
 * Reads a property list of limited size and hands out its dictionary, one string from it, or a
 * bundle's identifier. Each function builds on the one before it, and a failure at any stage comes
 * back as no value, false or -1 with the caller's output untouched.
 */
#include "shared/bundle_info.h"

#include "platform/defaults/plist_codec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole file when it is a regular file within the cap, of an accepted owner.
bool read_capped(const char *path, const uint32_t *owner, std::string *out) {
    // O_NONBLOCK keeps the open from waiting when the path turns out to be a FIFO.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // The tests use the open descriptor, so they describe the very file that is read below, even
    // if the path is replaced meanwhile. An empty file fails.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              (!owner || st.st_uid == *owner || st.st_uid == 0) && st.st_size > 0 &&
              st.st_size <= MW_PLIST_CAP;
    if (ok) {
        out->assign(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < out->size()) {
            ssize_t n = read(fd, out->data() + got, out->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A file that shrank after fstat, or a read error, leaves got short and fails the whole
        // read.
        ok = got == out->size();
    }
    close(fd);
    return ok;
}

} // namespace

std::optional<mw::DefaultsDictionary> mw_plist_read(const char *path, const uint32_t *owner) {
    std::string bytes;
    if (!path || !read_capped(path, owner, &bytes)) return std::nullopt;
    return mw::plistDecodeDictionaryAnyForm(bytes);
}

bool mw_plist_string(const char *path, const uint32_t *owner, const char *key, std::string *out) {
    auto dict = mw_plist_read(path, owner);
    if (!dict) return false;
    auto it = dict->find(key);
    if (it == dict->end() || !it->second.asString()) return false;
    *out = *it->second.asString();
    return true;
}

bool mw_bundle_id_read(const char *app, std::string *id) {
    char path[1200];
    // snprintf returns the length it needed, so 1200 or more means the path was cut.
    if (!app || snprintf(path, sizeof path, "%s/Contents/Info.plist", app) >= int(sizeof path))
        return false;
    return mw_plist_string(path, nullptr, "CFBundleIdentifier", id);
}

int mw_bundle_id_of(const char *app, char *out, size_t size) {
    std::string id;
    // The terminator needs a byte too: a size of 5 takes an identifier of at most 4 characters.
    if (!mw_bundle_id_read(app, &id) || id.size() >= size) return -1;
    memcpy(out, id.c_str(), id.size() + 1);
    return 0;
}
