/*
 * Reads, replaces and locks preferences files with plain POSIX calls, returning failures as
 * negative errno values. A writer holds DefaultsFolderLock around defaultsFileRemoveStale and
 * defaultsFileReplace, because the cleanup would otherwise delete the temporary file of a writer
 * still at work. Readers need no lock: the rename swaps in a complete file, and the identity taken
 * during a read lets a caller tell later whether the path still leads to that version.
 */
#include "platform/defaults/defaults_file.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mw {

namespace {

constexpr std::string_view kTempSuffix = ".tmp";

// Closes its descriptor on scope exit, so early error returns need no cleanup of their own. A
// negative number means nothing is owned.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

DefaultsFileIdentity identityOf(const struct stat &st) {
    DefaultsFileIdentity id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.mtime = st.st_mtim;
    id.ctime = st.st_ctim;
    return id;
}

bool sameTime(const std::timespec &a, const std::timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Loops because write may take only part of the bytes. On failure errno is left for the caller to
// turn into a return code.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string tempName(const std::string &name) {
    std::random_device rd;
    char tag[32];
    std::snprintf(tag, sizeof tag, ".%08x%08x", rd(), rd());
    return name + tag + std::string(kTempSuffix);
}

// Must stay in step with tempName: for the name a.plist a match has 7 + 1 + 16 + 4 = 28
// characters. The length test comes first because the indexing after it relies on it.
bool isTempOf(std::string_view entry, std::string_view name) {
    // <name>.<16 hex digits>.tmp
    if (entry.size() != name.size() + 1 + 16 + kTempSuffix.size()) return false;
    if (entry.substr(0, name.size()) != name || entry[name.size()] != '.') return false;
    if (entry.substr(entry.size() - kTempSuffix.size()) != kTempSuffix) return false;
    for (char c : entry.substr(name.size() + 1, 16))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

bool DefaultsFileIdentity::operator==(const DefaultsFileIdentity &o) const {
    if (exists != o.exists) return false;
    if (!exists) return true;
    return dev == o.dev && ino == o.ino && size == o.size && sameTime(mtime, o.mtime) &&
           sameTime(ctime, o.ctime);
}

DefaultsFileIdentity defaultsFileIdentity(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return identityOf(st);
}

int defaultsFileRead(const std::string &path, std::string &bytes, DefaultsFileIdentity &seen) {
    bytes.clear();
    seen = {};
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return -errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -errno;
    if (!S_ISREG(st.st_mode)) return -EINVAL;
    if (static_cast<std::uint64_t>(st.st_size) > kDefaultsFileMax) return -EFBIG;
    // Comes from the open descriptor, so it describes the file being read even if the path is
    // replaced meanwhile.
    seen = identityOf(st);
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = -errno;
            bytes.clear();
            return err;
        }
        // The file shrank after fstat; the resize below drops the part that was never filled.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return 0;
}

int defaultsFileReplace(const std::string &folder, const std::string &name, std::string_view bytes,
                        const DefaultsWriteObserver &observer) {
    // Creation, rename, cleanup and the last flush all go through this descriptor, so they act on
    // one folder even if its path changes.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return -errno;
    std::string temp = tempName(name);
    Fd out(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return -errno;
    // The argument -errno is evaluated before unlinkat can change errno.
    auto fail = [&](int err) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return err;
    };
    if (!writeAll(out.get(), bytes)) return fail(-errno);
    if (observer) observer("written");
    // Flushing before the rename keeps a crash from leaving the final name on a file whose bytes
    // never reached the disk.
    if (::fsync(out.get()) != 0) return fail(-errno);
    // Closed by hand because close can report a write error too. The release comes first so that
    // the destructor does not close the same number again.
    if (::close(out.release()) != 0) return fail(-errno);
    if (observer) observer("flushed");
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) return fail(-errno);
    // The rename is only durable once the folder itself is on disk.
    if (::fsync(dir.get()) != 0) return -errno;
    return 0;
}

void defaultsFileRemoveStale(const std::string &folder, const std::string &name) {
    Fd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) return;
    // closedir closes the descriptor given to fdopendir, so the scan gets a duplicate and dirFd
    // stays open for unlinkat.
    int scanFd = ::dup(dirFd.get());
    if (scanFd < 0) return;
    DIR *dir = ::fdopendir(scanFd);
    if (!dir) {
        ::close(scanFd);
        return;
    }
    while (struct dirent *entry = ::readdir(dir)) {
        if (isTempOf(entry->d_name, name)) ::unlinkat(dirFd.get(), entry->d_name, 0);
    }
    ::closedir(dir);
}

DefaultsFolderLock::DefaultsFolderLock(const std::string &folder, int waitMs) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        status_ = -errno;
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // A blocking flock could wait without end, so the lock is polled every 2 ms until the
        // deadline. One attempt is made even when waitMs is 0.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            status_ = -errno;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            status_ = -ETIMEDOUT;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd_);
    fd_ = -1;
}

DefaultsFolderLock::~DefaultsFolderLock() {
    if (fd_ >= 0) ::close(fd_); // closing drops the lock
}

int defaultsMakeFolder(const std::string &folder) {
    if (folder.empty()) return -EINVAL;
    std::string path;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" gives "/a", then "/a/b".
        pos = folder.find('/', pos + 1);
        path = folder.substr(0, pos);
        if (path.empty()) continue;
        // EEXIST is normal for parents and when another process creates the folder first. It also
        // comes back for a plain file, hence the S_ISDIR test at the end.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -errno;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return -errno;
    return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

} // namespace mw
