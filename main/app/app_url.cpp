/*
 * Decides whether a URL asks for a calibration by cutting it into scheme, host and path and
 * comparing each, after a first pass has turned away any byte outside visible ASCII.
 */
#include "main/app/app_url.h"

namespace corvex {

namespace {

// Printable ASCII without space: anything else has no place in this URL.
bool plainBytes(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Space is 0x20 and delete 0x7f, so exactly 0x21 to 0x7e pass.
        if (u <= 0x20 || u >= 0x7f) return false;
    }
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only A to Z are folded, so the result does not depend on the locale.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace

bool isCalibrateURL(std::string_view url) {
    if (!plainBytes(url)) return false;
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || !equalsIgnoringCase(url.substr(0, colon), kURLScheme))
        return false;
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    // A query or fragment, even an empty one, rules the URL out.
    if (rest.find_first_of("?#") != std::string_view::npos) return false;
    // With no slash, substr takes everything as host and the path is empty. "calibrate/x" splits
    // into "calibrate" and "/x" and fails, as does "calibrate:80", whose port stays in the host.
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    const std::string_view path =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    return host == "calibrate" && (path.empty() || path == "/");
}

} // namespace corvex
