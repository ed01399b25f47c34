// User-defaults domains: one property-list file per domain, "<folder>/<domain>.plist", the
// standard folder being ~/Library/Preferences. Every process that uses a domain goes through
// this store; a write replaces the file atomically under a folder lock, and a read notices when
// another process has replaced or rewritten the file and reads it again.
//
// Thread-safe. Errors are negative errno values: -EINVAL for a bad domain or key (a domain is
// a file name: letters, digits, '.', '-', '_', not starting with '.'), -ETIMEDOUT when another
// writer held the folder lock too long, else what the file system reported.
#pragma once

#include "platform/defaults/defaults_file.h"
#include "platform/defaults/defaults_value.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mw {

struct DefaultsStoreOptions {
    DefaultsWriteObserver writeObserver; // tests: see each stage of a write
    int lockWaitMs = 2000;
};

class DefaultsStore {
  public:
    using Options = DefaultsStoreOptions;

    explicit DefaultsStore(std::string folder, Options options = {});
    DefaultsStore(const DefaultsStore &) = delete;
    DefaultsStore &operator=(const DefaultsStore &) = delete;

    // The per-user store on $HOME/Library/Preferences, made on first use.
    static DefaultsStore &standard();
    // $HOME/Library/Preferences (the password database's home when HOME is unset); empty when
    // no home is known.
    static std::string standardFolder();

    static bool validDomain(std::string_view domain);
    const std::string &folder() const { return folder_; }
    std::string pathOf(std::string_view domain) const;

    // The value of key, none when the domain or key is absent or the file unreadable.
    std::optional<DefaultsValue> get(std::string_view domain, std::string_view key);
    // Every key of the domain, read from one version of the file (empty when there is none).
    DefaultsDictionary copyDomain(std::string_view domain);

    int set(std::string_view domain, std::string_view key, DefaultsValue value);
    int remove(std::string_view domain, std::string_view key);
    // Read-modify-write of a whole domain under the folder lock, from the file as it is now.
    // change returns false to write nothing. A file that is not a property list is replaced;
    // one that cannot be read is left alone and the error returned.
    int update(std::string_view domain, const std::function<bool(DefaultsDictionary &)> &change);

    // Forgets what was read of the domain; the next read goes to the file.
    void synchronize(std::string_view domain);

  private:
    struct Cached {
        DefaultsFileIdentity identity;
        std::time_t readAt = 0;
        DefaultsDictionary values;
    };
    const DefaultsDictionary *freshLocked(std::string_view domain);

    std::string folder_;
    Options options_;
    std::mutex mutex_;
    std::map<std::string, Cached, std::less<>> cache_;
};

// One domain of a store, as the correction app and the receiver hold it.
class DefaultsDomain {
  public:
    DefaultsDomain(DefaultsStore &store, std::string name)
        : store_(&store), name_(std::move(name)) {}

    const std::string &name() const { return name_; }
    DefaultsStore &store() const { return *store_; }

    std::optional<DefaultsValue> get(std::string_view key) const { return store_->get(name_, key); }
    std::optional<bool> boolValue(std::string_view key) const;
    int set(std::string_view key, DefaultsValue value) const {
        return store_->set(name_, key, std::move(value));
    }
    int remove(std::string_view key) const { return store_->remove(name_, key); }
    void synchronize() const { store_->synchronize(name_); }

  private:
    DefaultsStore *store_;
    std::string name_;
};

} // namespace mw
