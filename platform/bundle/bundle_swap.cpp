/*
 * Replaces an installed app folder with a new one by renaming, using a table of system calls that
 * the caller can supply. Any failure of the exchange, or an empty exchange entry, leads to the
 * two-rename path. The old tree is deleted only once the new one is in place, and error text is
 * saved before any clean-up, which may change errno.
 */
#include "platform/bundle/bundle_swap.h"

#include "platform/bundle/bundle_folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

mw_bundle_swap_calls mw_bundle_swap_system_calls() {
    mw_bundle_swap_calls c;
    c.exchange = [](const char *from, const char *to) {
        // The exchange needs both paths to exist. With no app installed it fails, and so does the
        // first rename of the fallback, so this cannot serve as a first install.
        return (int)syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
    };
    c.rename = [](const char *from, const char *to) { return ::rename(from, to); };
    return c;
}

int mw_bundle_swap(const std::string &bundle, const std::string &fresh, std::string *why,
                   const mw_bundle_swap_calls &calls) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return -1;
    };
    if (calls.exchange && calls.exchange(fresh.c_str(), bundle.c_str()) == 0) {
        // The old tree now sits where the new one was.
        mw_bundle_remove_tree(fresh);
        return 0;
    }
    // Aside: into a private folder beside the bundle, so no other name is taken over.
    std::string tmpl =
        mw_bundle_parent(bundle) + "/." + mw_bundle_leaf(bundle) + ".previous-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with a
    // terminator.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return fail(strerror(errno));
    std::string holder(buf.data());
    // The holder lies beside the bundle because rename cannot cross file systems.
    std::string aside = holder + "/" + mw_bundle_leaf(bundle);
    if (calls.rename(bundle.c_str(), aside.c_str()) != 0) {
        std::string reason = strerror(errno);
        mw_bundle_remove_tree(holder);
        return fail(reason);
    }
    if (calls.rename(fresh.c_str(), bundle.c_str()) != 0) {
        std::string reason = strerror(errno);
        // When this fails the holder must stay, because it contains the only copy of the old app.
        if (calls.rename(aside.c_str(), bundle.c_str()) != 0)
            return fail(reason + "; the app could not be put back: it is at " + aside +
                        ", the new app at " + fresh);
        mw_bundle_remove_tree(holder);
        return fail(reason);
    }
    mw_bundle_remove_tree(holder);
    return 0;
}
