// The app's diagnostic log: each line goes to standard error and is appended to a file in
// ~/Library/Logs that the native-black probe writes to as well, so one file tells the whole
// story of the permission and the probe.
#pragma once

#include <string>
#include <string_view>

namespace corvex::DiagnosticLog {

inline constexpr std::string_view relativePath = "Library/Logs/CorVex-native-black-probe.txt";

// The file under the home folder ($HOME, else the password database's); empty when there is
// no home.
std::string path();
// The line and a line feed to standard error, then to the file (opened for appending, created
// with mode 0644, never truncated; skipped when it cannot be opened).
void write(std::string_view line);

} // namespace corvex::DiagnosticLog
