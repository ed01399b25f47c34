/*
 * Serves reads from a per-domain cache and sends each change through a locked read-modify-write of
 * the domain's file. A read compares the file's present identity with the cached one and decodes
 * the file again when they differ or the cached copy is too young to rely on. set and remove are
 * small callbacks run by update, which starts from the file rather than the cache and stores the
 * result in the cache afterwards. mutex_ guards the cache between threads, while the folder lock
 * keeps out other processes.
 */
#include "platform/defaults/defaults_store.h"

#include "platform/defaults/plist_codec.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace mw {

namespace {

// A file changed again within the file system's time granularity of its last write could keep
// size and times; such a recent file is read again rather than trusted from the cache.
constexpr std::time_t kRacyWindowSeconds = 2;

bool validKey(std::string_view key) {
    return !key.empty() && key.find('\0') == std::string_view::npos;
}

// Content that does not decode counts as a domain without keys, for reads and for updates alike.
DefaultsDictionary decodeOrEmpty(std::string_view bytes) {
    auto dict = plistDecodeDomain(bytes);
    return dict ? std::move(*dict) : DefaultsDictionary{};
}

} // namespace

DefaultsStore::DefaultsStore(std::string folder, Options options)
    : folder_(std::move(folder)), options_(std::move(options)) {
    while (folder_.size() > 1 && folder_.back() == '/')
        folder_.pop_back();
}

DefaultsStore &DefaultsStore::standard() {
    // The language runs this initialisation once even when several threads arrive together, so
    // HOME is looked up only on first use.
    static DefaultsStore store(standardFolder());
    return store;
}

std::string DefaultsStore::standardFolder() {
    std::string home;
    if (const char *h = std::getenv("HOME"); h && *h) {
        home = h;
    } else {
        struct passwd pw {};
        struct passwd *found = nullptr;
        char buf[4096];
        if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
            *found->pw_dir)
            home = found->pw_dir;
    }
    // get, copyDomain and update test for an empty folder before they touch a file.
    if (home.empty()) return {};
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home + "/Library/Preferences";
}

bool DefaultsStore::validDomain(std::string_view domain) {
    // The longest temporary name is 200 + 6 for ".plist" + 21 for the tag and suffix = 227 bytes,
    // below the usual limit of 255. Refusing a leading dot also excludes "..".
    if (domain.empty() || domain.size() > 200 || domain.front() == '.') return false;
    for (char c : domain) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string DefaultsStore::pathOf(std::string_view domain) const {
    return folder_ + "/" + std::string(domain) + ".plist";
}

// Call with mutex_ held. The pointer leads into cache_, so callers copy what they need before they
// unlock.
const DefaultsDictionary *DefaultsStore::freshLocked(std::string_view domain) {
    std::string path = pathOf(domain);
    DefaultsFileIdentity now = defaultsFileIdentity(path);
    auto it = cache_.find(domain);
    if (it != cache_.end() && it->second.identity == now) {
        // With mtime 100, a copy read at 102 is read again because 100 + 2 >= 102, while one read
        // at 103 is served from the cache. Each reread renews readAt, so an unchanged file soon
        // settles.
        bool racy = now.exists && now.mtime.tv_sec + kRacyWindowSeconds >= it->second.readAt;
        if (!racy) return &it->second.values;
    }
    Cached fresh;
    fresh.readAt = std::time(nullptr);
    std::string bytes;
    int rc = defaultsFileRead(path, bytes, fresh.identity);
    // A missing file is cached as an empty domain, so later lookups cost one stat until the file
    // appears.
    if (rc == -ENOENT) {
        fresh.identity = {};
    } else if (rc != 0) {
        cache_.erase(std::string(domain));
        return nullptr;
    } else {
        fresh.values = decodeOrEmpty(bytes);
    }
    auto [slot, inserted] = cache_.insert_or_assign(std::string(domain), std::move(fresh));
    (void)inserted;
    return &slot->second.values;
}

std::optional<DefaultsValue> DefaultsStore::get(std::string_view domain, std::string_view key) {
    if (folder_.empty() || !validDomain(domain) || !validKey(key)) return std::nullopt;
    std::lock_guard lock(mutex_);
    const DefaultsDictionary *values = freshLocked(domain);
    if (!values) return std::nullopt;
    auto it = values->find(key);
    if (it == values->end()) return std::nullopt;
    return it->second;
}

DefaultsDictionary DefaultsStore::copyDomain(std::string_view domain) {
    if (folder_.empty() || !validDomain(domain)) return {};
    std::lock_guard lock(mutex_);
    const DefaultsDictionary *values = freshLocked(domain);
    return values ? *values : DefaultsDictionary{};
}

int DefaultsStore::set(std::string_view domain, std::string_view key, DefaultsValue value) {
    if (!validKey(key)) return -EINVAL;
    return update(domain, [&](DefaultsDictionary &values) {
        values.insert_or_assign(std::string(key), std::move(value));
        return true;
    });
}

int DefaultsStore::remove(std::string_view domain, std::string_view key) {
    if (!validKey(key)) return -EINVAL;
    return update(domain, [&](DefaultsDictionary &values) {
        auto it = values.find(key);
        if (it == values.end()) return false;
        values.erase(it);
        return true;
    });
}

// change runs with mutex_ and the folder lock held, so it must not call back into the same store:
// the mutex is not recursive. The write observer is under the same rule.
int DefaultsStore::update(std::string_view domain,
                          const std::function<bool(DefaultsDictionary &)> &change) {
    if (folder_.empty()) return -ENOENT;
    if (!validDomain(domain)) return -EINVAL;
    std::lock_guard lock(mutex_);
    if (int rc = defaultsMakeFolder(folder_); rc != 0) return rc;
    DefaultsFolderLock folderLock(folder_, options_.lockWaitMs);
    if (folderLock.status() != 0) return folderLock.status();

    std::string name = std::string(domain) + ".plist";
    std::string path = pathOf(domain);
    defaultsFileRemoveStale(folder_, name);

    std::string bytes;
    DefaultsFileIdentity seen;
    DefaultsDictionary values;
    int rc = defaultsFileRead(path, bytes, seen);
    if (rc == 0) {
        values = decodeOrEmpty(bytes);
    } else if (rc != -ENOENT) {
        return rc;
    }
    // Nothing to write counts as success, so removing an absent key returns 0.
    if (!change(values)) return 0;

    auto encoded = plistEncodeDomain(values);
    if (!encoded) return -EINVAL;
    if (encoded->size() > kDefaultsFileMax) return -EFBIG;
    rc = defaultsFileReplace(folder_, name, *encoded, options_.writeObserver);
    // The replace can fail after its rename, when the folder flush fails, so the cached copy may
    // no longer match the file.
    if (rc != 0) {
        cache_.erase(std::string(domain));
        return rc;
    }
    Cached fresh;
    // Taken while the folder lock is still held, so no other writer using the lock can slip a
    // newer file under these values.
    fresh.identity = defaultsFileIdentity(path);
    fresh.readAt = std::time(nullptr);
    fresh.values = std::move(values);
    cache_.insert_or_assign(std::string(domain), std::move(fresh));
    return 0;
}

void DefaultsStore::synchronize(std::string_view domain) {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(domain);
    if (it != cache_.end()) cache_.erase(it);
}

std::optional<bool> DefaultsDomain::boolValue(std::string_view key) const {
    auto value = get(key);
    return value ? value->asBool() : std::nullopt;
}

} // namespace mw
