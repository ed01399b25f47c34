// Which release of the system the app runs on, for the texts that differ between releases.
#pragma once

#include <string_view>

namespace corvex {

// Whether a product version such as "13.0.1" is 13 or later; false when it does not start
// with a number.
bool isMacOS13OrLater(std::string_view productVersion);
// The same for this system's "kern.osproductversion".
bool isMacOS13OrLater();

} // namespace corvex
