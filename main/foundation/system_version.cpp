/*
 * Compares the leading digits of a version text with 13: "13.0.1" passes, "12.6" and "" do not.
 */
#include "main/foundation/system_version.h"

#include "platform/sysinfo/sysinfo.h"

namespace corvex {

bool isMacOS13OrLater(std::string_view productVersion) {
    long major = 0;
    size_t digits = 0;
    for (char ch : productVersion) {
        if (ch < '0' || ch > '9') break;
        // Stops accumulating at 100000, so a long run of digits cannot overflow.
        if (major < 100000) major = major * 10 + (ch - '0');
        ++digits;
    }
    return digits > 0 && major >= 13;
}

bool isMacOS13OrLater() {
    char buf[128];
    // An unreadable version counts as older than 13.
    if (mw_sysctl_text("kern.osproductversion", buf, sizeof buf) != 0) return false;
    return isMacOS13OrLater(std::string_view(buf));
}

} // namespace corvex
