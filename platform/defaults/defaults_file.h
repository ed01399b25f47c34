// The files behind the defaults store: a bounded whole-file read that reports which version of
// the file it saw, an atomic replace (temporary file, flush, rename, folder flush) and the lock
// that keeps two writers of one preferences folder from interleaving.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace mw {

// Largest preferences file read; anything bigger is treated as unreadable.
inline constexpr std::size_t kDefaultsFileMax = 16u << 20;

// Which version of a file was seen. A replace by rename always changes the inode; the times and
// size catch a rewrite in place.
struct DefaultsFileIdentity {
    bool exists = false;
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::timespec mtime{}, ctime{};
    bool operator==(const DefaultsFileIdentity &o) const;
};

// The identity of the file at path now (exists false when there is none).
DefaultsFileIdentity defaultsFileIdentity(const std::string &path);

// Reads the whole file. 0 with the bytes and the identity of what was read; -ENOENT when there
// is no file; -EFBIG beyond kDefaultsFileMax; another negative errno on a failed read.
int defaultsFileRead(const std::string &path, std::string &bytes, DefaultsFileIdentity &seen);

// Stages of a replace, reported to a test observer: "written" (bytes in the temporary file, not
// yet flushed) and "flushed" (flushed, not yet renamed).
using DefaultsWriteObserver = std::function<void(std::string_view stage)>;

// Replaces path with bytes so that a reader sees the old file or the new one, never a mixture,
// and a crash at any point leaves one of the two. 0 or a negative errno.
int defaultsFileReplace(const std::string &folder, const std::string &name, std::string_view bytes,
                        const DefaultsWriteObserver &observer);

// Removes temporary files that a replace of <name> left behind when its process died. Only
// safe while holding the folder lock, since every writer holds it while its temporary exists.
void defaultsFileRemoveStale(const std::string &folder, const std::string &name);

// Exclusive lock on a preferences folder, shared by every process using it; released when the
// holder ends, also when it is killed. The wait is bounded.
class DefaultsFolderLock {
  public:
    explicit DefaultsFolderLock(const std::string &folder, int waitMs = 2000);
    ~DefaultsFolderLock();
    DefaultsFolderLock(const DefaultsFolderLock &) = delete;
    DefaultsFolderLock &operator=(const DefaultsFolderLock &) = delete;
    // 0 when held, else a negative errno (-ETIMEDOUT when another writer kept it).
    int status() const { return status_; }

  private:
    int fd_ = -1;
    int status_ = 0;
};

// Creates the folder and its parents (mode 0700 for new ones). 0 or a negative errno.
int defaultsMakeFolder(const std::string &folder);

} // namespace mw
