/*
 * Writes a signer's public key into an app's Info.plist by editing its text. The list is read
 * whole, the edit is built in memory, and the file is replaced only when the text differs. A
 * failure before the replacement leaves the old list as it was.
 */
#include "tools/bundle-manifest/plist_pin.h"

#include "platform/bundle/bundle_info.h"
#include "platform/bundle/bundle_manifest.h"

#include <cstdio>
#include <fstream>

namespace {

constexpr off_t kPlistMax = 1 << 20;

bool write_whole(const std::string &path, const std::string &text) {
    const std::string tmp = path + ".pin";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    // The new text sits in the same folder, so the rename replaces the list in one step and no
    // reader sees half of it.
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace

bool mw_info_plist_pin(const std::string &app, const std::string &key_b64, std::string *why) {
    const std::string path = app + "/Contents/Info.plist";
    std::string text;
    if (!mw_bundle_read_file(path, kPlistMax, &text)) {
        *why = "cannot read " + path;
        return false;
    }
    if (text.rfind("<?xml", 0) != 0) {
        *why = path + " is not an XML property list";
        return false;
    }
    const std::string key = "<key>" MW_BUNDLE_SIGNING_KEY "</key>";
    const std::string value = "<string>" + key_b64 + "</string>";
    std::string out = text;
    size_t at = text.find(key);
    if (at != std::string::npos) {
        size_t open = text.find("<string>", at + key.size());
        size_t close = open == std::string::npos ? open : text.find("</string>", open);
        if (close == std::string::npos) {
            *why = path + " names the signer without a text value";
            return false;
        }
        // The 9 skips the old closing string tag, since value brings its own.
        out = text.substr(0, open) + value + text.substr(close + 9);
    } else {
        // The last closing tag is the outermost dictionary's, so the key does not land in a nested
        // one.
        size_t end = text.rfind("</dict>");
        if (end == std::string::npos) {
            *why = path + " has no dictionary";
            return false;
        }
        out = text.substr(0, end) + "\t" + key + "\n\t" + value + "\n" + text.substr(end);
    }
    if (out == text) return true;
    if (!write_whole(path, out)) {
        *why = "cannot write " + path;
        return false;
    }
    return true;
}
