/*
 * Turns folder events and timer ticks into repeated scans of one folder, and ends after delivering
 * at most one path. make() records the names already present, then attaches an inotify descriptor
 * and a timer; both lead to handleEvents(), which drains events into seen_ and then scans. A scan
 * compares sizes with those the scan before it left in previous_, and a match ends the watch
 * through stop() before the owner's callback runs. Callbacks queued on the main queue hold self_
 * weakly, so dropping self_ is what disarms them.
 */
#include "main/calibrationflow/photo_arrival.h"

#include "main/calibrationflow/user_folders.h"
#include "platform/clock/clock.h"
#include "platform/imageio/imageio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvex {

namespace {

// More names than any Downloads folder holds; a scan stops listing there.
constexpr std::size_t kMaxEntries = 100'000;

} // namespace

std::unique_ptr<PhotoArrival> PhotoArrival::make(std::int64_t since,
                                                 std::function<void(std::filesystem::path)> onPhoto,
                                                 Environment environment) {
    if (!environment.mainQueue) return nullptr;
    std::optional<std::filesystem::path> folder =
        environment.folder ? environment.folder : downloadsFolder();
    if (!folder) return nullptr;
    std::unique_ptr<PhotoArrival> watch(new PhotoArrival());
    watch->folder_ = *folder;
    watch->since_ = since;
    watch->onPhoto_ = std::move(onPhoto);
    watch->queue_ = environment.mainQueue;
    watch->wallNow_ = environment.wallNow ? std::move(environment.wallNow)
                                          : std::function<std::int64_t()>(mw_clock_wall_ns);
    watch->lister_ = environment.lister ? std::move(environment.lister) : Lister(listFolder);
    // Names already here count as made at the start, whatever the folder events say later.
    if (std::optional<std::vector<Entry>> entries = watch->lister_(watch->folder_))
        for (const Entry &e : *entries)
            watch->seen_.emplace(e.url.filename().string(), since);
    if (environment.events) {
        // Failing to set up inotify is not fatal: fd_ stays -1, drainEvents() returns at once and
        // the timer's scans find new names by themselves.
        int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0 && inotify_add_watch(fd, watch->folder_.c_str(),
                                         IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO |
                                             IN_ONLYDIR) < 0) {
            ::close(fd);
            fd = -1;
        }
        watch->fd_ = fd;
    }
    watch->running_ = true;
    // The shared slot holds a raw pointer and does not keep the watch alive; a callback that can
    // lock it learns only that stop() has not run yet.
    watch->self_ = std::make_shared<PhotoArrival *>(watch.get());
    if (watch->fd_ >= 0) {
        std::weak_ptr<PhotoArrival *> weak = watch->self_;
        const std::int64_t id = mw_main_queue_add_reader(watch->queue_, watch->fd_, [weak] {
            std::shared_ptr<PhotoArrival *> self = weak.lock();
            if (self) (*self)->handleEvents(); // may end in onPhoto, which may destroy the watch
        });
        // Not on the main thread: the timer alone drives the scans.
        watch->reader_ = id > 0 ? id : 0;
    }
    watch->scheduleTimer();
    return watch;
}

PhotoArrival::~PhotoArrival() {
    stop();
}

void PhotoArrival::stop() {
    running_ = false;
    self_.reset();
    // Before the close, so the loop never polls a descriptor number that may be reused.
    if (reader_ > 0) mw_main_queue_remove_reader(queue_, reader_);
    reader_ = 0;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Each call arms one tick, and the tick arms the next. Nothing cancels a pending tick: after
// stop() or destruction it wakes once, fails to lock self_ and ends the chain.
void PhotoArrival::scheduleTimer() {
    std::weak_ptr<PhotoArrival *> weak = self_;
    mw_main_queue_after(queue_, kScanIntervalNs, [weak] {
        std::shared_ptr<PhotoArrival *> self = weak.lock();
        if (!self || !(*self)->running_) return;
        PhotoArrival *watch = *self;
        watch->scheduleTimer();
        watch->handleEvents(); // last: it may end in onPhoto, which may destroy the watch
    });
}

void PhotoArrival::handleEvents() {
    if (!running_) return;
    drainEvents();
    scan();
}

void PhotoArrival::drainEvents() {
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // The descriptor is non-blocking, so an empty event queue gives -1 with EAGAIN and ends
        // the loop instead of stalling the main thread.
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::int64_t now = wallNow_();
        std::size_t at = 0;
        while (at + sizeof(inotify_event) <= std::size_t(n)) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // Events vary in length: a header, then event.len bytes of name padded with NULs. With
            // a 16-byte header and a len of 16 for "a.jpg", the next event starts 32 bytes on, and
            // strnlen drops the padding.
            std::size_t next = at + sizeof(inotify_event) + event.len;
            if (next > std::size_t(n)) break;
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && event.len > 0) {
                const char *name = buffer + at + sizeof(inotify_event);
                std::string text(name, strnlen(name, event.len));
                // A name made (or moved in) again is new again.
                if (!text.empty()) seen_[text] = now;
            }
            at = next;
        }
    }
}

void PhotoArrival::scan() {
    if (!running_) return;
    std::optional<std::vector<Entry>> entries = lister_(folder_);
    if (!entries) return;
    std::vector<Candidate> candidates;
    for (const Entry &e : *entries) {
        std::int64_t created;
        if (e.created) {
            created = *e.created;
        } else {
            // No birth time kept: when this watch first saw the name.
            auto [it, fresh] = seen_.emplace(e.url.filename().string(), 0);
            // Emplacing 0 first means the clock is asked only for names not met before; a known
            // name keeps its earlier time.
            if (fresh) it->second = wallNow_();
            created = it->second;
        }
        // Strictly later than since_, so names that make() stored with since itself drop out here
        // unless an event has renewed them.
        if (!e.regular || created <= since_ || !e.image || !e.size) continue;
        candidates.push_back({e.url, created, *e.size});
    }
    const Candidate *chosen = nullptr;
    for (const Candidate &c : candidates) {
        auto before = previous_.find(c.url);
        // Two scans in a row must see the same non-zero size. Sizes 0, 300000, 300000 settle at
        // the third scan: the first is empty and the second differs from the stored 0.
        bool settled = c.size > 0 && before != previous_.end() && before->second == c.size;
        if (settled && (!chosen || c.created > chosen->created)) chosen = &c;
    }
    if (!chosen) {
        // Replaced whole, so a file missing from one listing must be seen twice again.
        previous_.clear();
        for (const Candidate &c : candidates)
            previous_.emplace(c.url, c.size);
        return;
    }
    std::filesystem::path url = chosen->url;
    // The callback is moved to a local because it may destroy this watch, and onPhoto_ with it,
    // while it is still running. No member is touched after it.
    std::function<void(std::filesystem::path)> deliver = std::move(onPhoto_);
    stop();
    if (deliver) deliver(std::move(url));
}

void PhotoArrival::touchDownloadsFolder() {
    if (std::optional<std::filesystem::path> folder = downloadsFolder()) listFolder(*folder);
}

std::optional<std::vector<PhotoArrival::Entry>>
PhotoArrival::listFolder(const std::filesystem::path &folder) {
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (dirent *d = ::readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        names.emplace_back(d->d_name);
        if (names.size() >= kMaxEntries) break;
    }
    // Name order, so a scan's order does not depend on the file system's hashing.
    std::sort(names.begin(), names.end());
    std::vector<Entry> entries;
    for (const std::string &name : names) {
        struct statx st {};
        // Names resolve against the open directory. A file that has vanished since readdir is
        // skipped without failing the listing.
        if (::statx(dirfd(dir), name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_TYPE | STATX_SIZE | STATX_BTIME, &st) != 0)
            continue;
        Entry e;
        e.url = folder / name;
        e.regular = (st.stx_mask & STATX_TYPE) && S_ISREG(st.stx_mode);
        if (st.stx_mask & STATX_SIZE) e.size = std::int64_t(st.stx_size);
        // The mask tells which fields the file system supplied; without a birth time, created
        // stays empty and scan() falls back to seen_.
        if (st.stx_mask & STATX_BTIME)
            e.created = std::int64_t(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec;
        std::optional<mw::imageio::ContentType> type = mw::imageio::contentTypeForPath(e.url);
        e.image = type && type->image;
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return entries;
}

} // namespace corvex
