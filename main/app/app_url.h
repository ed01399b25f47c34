// The app's own URLs. Only one does anything: "local-corvex://calibrate", which the receiver
// opens to start a photo calibration; every other URL is ignored.
#pragma once

#include <string_view>

namespace corvex {

inline constexpr std::string_view kURLScheme = "local-corvex";

// Whether the URL starts a calibration: the scheme is "local-corvex" (in any letter case, as
// schemes are), the host is exactly "calibrate", the path is empty or "/", and there is neither
// a query nor a fragment, not even an empty one. Anything unusual (user or port, escapes, white
// space, control or non-ASCII bytes) answers false.
bool isCalibrateURL(std::string_view url);

} // namespace corvex
