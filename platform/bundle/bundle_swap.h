// Putting a new app in the place of the installed one, on one file system.
//
// The two trees trade places in one step (renameat2 with RENAME_EXCHANGE) and the old one is
// removed. Where the file system refuses the exchange, the old tree is moved aside, the new one
// moved in, and the old one moved back when that fails; then the bundle path is empty only for
// the moment between the two renames.
#pragma once

#include <functional>
#include <string>

// The system calls, replaceable by tests: each returns 0 or -1 with errno set.
struct mw_bundle_swap_calls {
    std::function<int(const char *from, const char *to)> exchange;
    std::function<int(const char *from, const char *to)> rename;
};

// The real calls.
mw_bundle_swap_calls mw_bundle_swap_system_calls();

// Moves the app at `fresh` to `bundle`, whose old tree is removed. 0, else -1 with the reason in
// *why, the old bundle in place (or, when even putting it back failed, both paths named in *why).
int mw_bundle_swap(const std::string &bundle, const std::string &fresh, std::string *why,
                   const mw_bundle_swap_calls &calls = mw_bundle_swap_system_calls());
