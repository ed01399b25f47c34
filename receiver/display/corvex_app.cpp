#include "receiver/display/corvex_app.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr const char *kIdentifier = "app.corvex.CorVex";
constexpr std::streamsize kMaxPlist = 256 * 1024; // an Info.plist is a few KiB

// The text of the <string> after <key>CFBundleIdentifier</key> in an XML property list, or "".
std::string bundle_identifier(const std::string &bundle) {
    std::ifstream in(bundle + "/Contents/Info.plist", std::ios::binary);
    if (!in) return "";
    std::string text(kMaxPlist, '\0');
    in.read(text.data(), kMaxPlist);
    text.resize(size_t(in.gcount()));
    const std::string key = "<key>CFBundleIdentifier</key>";
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    at = text.find_first_not_of(" \t\r\n", at + key.size());
    const std::string open = "<string>", close = "</string>";
    if (at == std::string::npos || text.compare(at, open.size(), open) != 0) return "";
    const size_t end = text.find(close, at + open.size());
    if (end == std::string::npos) return "";
    return text.substr(at + open.size(), end - at - open.size());
}

} // namespace

bool mw_corvex_app_present_in(const char *system_root, const char *home) {
    for (const char *name : {"CorVex.app", "Corvex.app"}) {
        if (system_root && bundle_identifier(std::string(system_root) + "/Applications/" + name) ==
                               kIdentifier)
            return true;
        if (home && *home &&
            bundle_identifier(std::string(home) + "/Applications/" + name) == kIdentifier)
            return true;
    }
    return false;
}

bool mw_corvex_app_present(void) {
    return mw_corvex_app_present_in("", std::getenv("HOME"));
}
