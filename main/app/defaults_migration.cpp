/*
 * Fills the target domain from the older ones, one migrate call for each. A key copied from one
 * domain counts as present for the next, which is what gives the earlier domain precedence.
 */
#include "main/app/defaults_migration.h"

#include "platform/bundle/bundle_info.h"

namespace corvex::DefaultsDomainMigration {

std::string targetDomain() {
    std::string app;
    if (mw_bundle_main(&app)) {
        std::string id = mw_bundle_info_text(app, "CFBundleIdentifier");
        if (mw::DefaultsStore::validDomain(id)) return id;
    }
    return std::string(appDomain);
}

int run(mw::DefaultsStore &store, std::string_view target) {
    int total = 0;
    for (std::string_view old : oldDomains)
        if (old != target) total += migrate(store, old, target);
    return total;
}

int migrate(mw::DefaultsStore &store, std::string_view from, std::string_view to) {
    if (from == to) return 0;
    const mw::DefaultsDictionary source = store.copyDomain(from);
    if (source.empty()) return 0;
    int copied = 0;
    // Read and written under the store's lock, so a value another process stores meanwhile is
    // never overwritten either.
    const int rc = store.update(to, [&](mw::DefaultsDictionary &target) {
        // Reset here so that the count covers one call only, should the store run the function
        // more than once.
        copied = 0;
        for (const auto &[key, value] : source)
            if (target.emplace(key, value).second) ++copied;
        // False when no key was added, as nothing needs writing then.
        return copied > 0;
    });
    return rc == 0 ? copied : 0;
}

} // namespace corvex::DefaultsDomainMigration
