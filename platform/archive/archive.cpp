#include "platform/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct ReaderCloser {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriterCloser {
    void operator()(archive *a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderCloser>;
using Writer = std::unique_ptr<archive, WriterCloser>;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// The name's steps, or false when one is empty (but a folder's trailing slash), "." or "..".
bool split_name(const std::string &name, std::vector<std::string> *steps) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string step = name.substr(start, end - start);
        bool last = end == name.size();
        if (step.empty() && !(last && !steps->empty())) return false;
        if (step == "." || step == "..") return false;
        if (!step.empty()) steps->push_back(step);
        start = end + 1;
    }
    return !steps->empty();
}

std::string join(const std::vector<std::string> &steps, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        if (i) out += '/';
        out += steps[i];
    }
    return out;
}

// What one pass knows of the entries so far: every name written and which of them are links.
struct Seen {
    std::set<std::string> names, links;
    uint32_t entries = 0;
};

Reader open_reader(int fd) {
    Reader r(archive_read_new());
    if (!r) return r;
    // The central directory is what every unzip tool trusts; the local headers are not read for
    // names, so an archive cannot show one tree to one reader and another tree to us.
    archive_read_support_format_zip_seekable(r.get());
    if (lseek(fd, 0, SEEK_SET) != 0 || archive_read_open_fd(r.get(), fd, 64 * 1024) != ARCHIVE_OK)
        r.reset();
    return r;
}

// Checks one header; the reason on refusal.
const char *check_entry(archive_entry *e, const mw_archive_limits &lim, Seen *seen) {
    if (++seen->entries > lim.entries) return "too many entries";
    const char *raw = archive_entry_pathname(e);
    if (!raw || !*raw) return "an entry without a name";
    std::string name(raw);
    if (name.size() > lim.path_bytes) return "a name too long";
    if (name[0] == '/') return "an absolute name";
    std::vector<std::string> steps;
    if (!split_name(name, &steps)) return "a name with an empty, \".\" or \"..\" step";
    if (archive_entry_hardlink(e)) return "a hard link";
    mode_t type = archive_entry_filetype(e);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return "an entry that is not a file, folder or link";
    if (archive_entry_perm(e) & 07000) return "a set-id or sticky entry";
    if (type == AE_IFREG && archive_entry_size_is_set(e) &&
        static_cast<uint64_t>(archive_entry_size(e)) > lim.bytes)
        return "an entry larger than the archive may unpack";
    for (size_t i = 1; i < steps.size(); i++)
        if (seen->links.count(join(steps, i))) return "a path through a link";
    std::string key = join(steps, steps.size());
    if (!seen->names.insert(key).second) return "a name written twice";
    if (type == AE_IFLNK) {
        const char *target = archive_entry_symlink(e);
        if (!target || strlen(target) > lim.path_bytes || !mw_archive_link_inside(key, target))
            return "a link that leaves the folder";
        seen->links.insert(key);
    }
    return nullptr;
}

// Every header, nothing written: most refusals cost no disk at all.
const char *scan(int fd, const mw_archive_limits &lim) {
    Reader r = open_reader(fd);
    if (!r) return "not a zip archive";
    Seen seen;
    archive_entry *e;
    int st;
    while ((st = archive_read_next_header(r.get(), &e)) == ARCHIVE_OK) {
        if (const char *why = check_entry(e, lim, &seen)) return why;
    }
    return st == ARCHIVE_EOF ? nullptr : "a damaged archive";
}

const char *copy_data(archive *r, archive *w, const mw_archive_limits &lim, uint64_t *written) {
    const void *buf;
    size_t size;
    la_int64_t offset;
    for (;;) {
        int st = archive_read_data_block(r, &buf, &size, &offset);
        if (st == ARCHIVE_EOF) return nullptr;
        if (st != ARCHIVE_OK) return "a damaged entry";
        if (size > lim.bytes - *written) return "more bytes than the archive may unpack";
        *written += size;
        if (archive_write_data_block(w, buf, size, offset) != ARCHIVE_OK)
            return "an entry that could not be written";
    }
}

// Writes the entries relative to the folder. Runs on a thread of its own whose working folder
// is its own (CLONE_FS), since libarchive's secure flags only hold for relative names.
const char *extract(int zip_fd, int dir_fd, const mw_archive_limits &lim) {
    if (unshare(CLONE_FS) != 0 || fchdir(dir_fd) != 0) return "no folder to unpack into";
    Reader r = open_reader(zip_fd);
    Writer w(archive_write_disk_new());
    if (!r || !w) return "not a zip archive";
    archive_write_disk_set_options(
        w.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_PERM);
    Seen seen;
    uint64_t written = 0;
    archive_entry *e;
    int st;
    while ((st = archive_read_next_header(r.get(), &e)) == ARCHIVE_OK) {
        if (const char *why = check_entry(e, lim, &seen)) return why;
        // Only the type and the permission bits go to disk.
        archive_entry_set_mode(e, archive_entry_filetype(e) | (archive_entry_perm(e) & 0777));
        archive_entry_acl_clear(e);
        archive_entry_xattr_clear(e);
        archive_entry_set_fflags(e, 0, 0);
        if (archive_write_header(w.get(), e) != ARCHIVE_OK)
            return "an entry that could not be written";
        if (archive_entry_filetype(e) == AE_IFREG)
            if (const char *why = copy_data(r.get(), w.get(), lim, &written)) return why;
        if (archive_write_finish_entry(w.get()) != ARCHIVE_OK)
            return "an entry that could not be written";
    }
    if (st != ARCHIVE_EOF) return "a damaged archive";
    if (archive_write_close(w.get()) != ARCHIVE_OK) return "an entry that could not be written";
    return nullptr;
}

} // namespace

int mw_archive_link_inside(const std::string &name, const std::string &target) {
    if (target.empty() || target[0] == '/') return 0;
    std::vector<std::string> at;
    if (!split_name(name, &at)) return 0;
    at.pop_back(); // the link's own folder
    // ".." only before the first named step: those climb real folders (no entry lies under a
    // link), while a ".." after a name could climb out of whatever that name links to.
    bool named = false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        std::string step = target.substr(start, end - start);
        if (step == "..") {
            if (named || at.empty()) return 0;
            at.pop_back();
        } else if (!step.empty() && step != ".") {
            named = true;
        }
        start = end + 1;
    }
    return 1;
}

int mw_archive_unzip(const char *zip, const char *into, const mw_archive_limits &limits,
                     std::string *why) {
    auto fail = [why](const char *reason) {
        if (why) *why = reason;
        return -1;
    };
    if (!zip || !into) return fail("no archive or folder");
    Fd zf, df;
    zf.fd = open(zip, O_RDONLY | O_CLOEXEC);
    if (zf.fd < 0) return fail("the archive could not be opened");
    df.fd = open(into, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (df.fd < 0) return fail("no folder to unpack into");
    if (const char *reason = scan(zf.fd, limits)) return fail(reason);
    const char *reason = nullptr;
    std::thread worker([&] { reason = extract(zf.fd, df.fd, limits); });
    worker.join();
    return reason ? fail(reason) : 0;
}
