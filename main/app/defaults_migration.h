// Settings older builds left in other defaults domains, copied into the app's domain at every
// start before anything reads them. Values already in the app's domain are never overwritten;
// the old domains are only read.
#pragma once

#include "main/correction/settings.h"
#include "platform/defaults/defaults_store.h"

#include <string>
#include <string_view>

namespace corvex::DefaultsDomainMigration {

inline constexpr std::string_view appDomain = kAppDomain;
inline constexpr std::string_view localDomain = kOldAppDomain;
// In order of precedence: a key the first of them holds wins.
inline constexpr std::string_view oldDomains[] = {"app.marlowave.Marlowave",
                                                  "app.marlowave.MarlowaveDisplay", localDomain};

// The running bundle's identifier, else appDomain (also when it is not a usable domain name).
std::string targetDomain();
// Copies every old domain other than the target into it; the number of keys copied.
int run(mw::DefaultsStore &store, std::string_view target);
inline int run(mw::DefaultsStore &store) {
    return run(store, targetDomain());
}
// Copies the keys of `from` that `to` lacks into `to`, writing only when there is one; the
// number copied. 0 when the two are the same domain.
int migrate(mw::DefaultsStore &store, std::string_view from, std::string_view to);

} // namespace corvex::DefaultsDomainMigration
