/*
 * Finds the receiver by the identifier inside each bundle, not by its file name, so a renamed copy
 * still counts. The first match ends the search.
 */
#include "main/windows/receiver_installed.h"

#include "main/correction/receiver_identity.h"
#include "platform/bundle/bundle_info.h"

#include <cstdlib>
#include <filesystem>

namespace corvex {

std::vector<std::string> standardApplicationFolders() {
    std::vector<std::string> out{"/Applications"};
    // An unset or empty HOME adds nothing, leaving only the shared folder.
    if (const char *home = getenv("HOME"); home && *home)
        out.push_back(std::string(home).append("/Applications"));
    return out;
}

bool receiverAppInstalled(const std::vector<std::string> &folders) {
    for (const std::string &folder : folders) {
        std::error_code ec;
        // A missing or unreadable folder sets `ec` instead of throwing, and the search goes on to
        // the next one.
        std::filesystem::directory_iterator it(folder, ec), end;
        // At most a few hundred entries a folder: a huge or hostile folder is not walked whole.
        for (int seen = 0; !ec && it != end && seen < 4096; it.increment(ec), ++seen) {
            const std::filesystem::path &p = it->path();
            if (p.extension() != ".app") continue;
            std::string id = mw_bundle_info_text(p.string(), "CFBundleIdentifier");
            if (!id.empty() && ReceiverIdentity::contains(id)) return true;
        }
    }
    return false;
}

} // namespace corvex
