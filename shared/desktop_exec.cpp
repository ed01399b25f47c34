/*
 * Writes one argument in the quoting of a desktop entry's Exec value, and reads the first argument
 * back out of such a value.
 */
#include "shared/desktop_exec.h"

#include <cstring>

namespace {

constexpr const char *kReserved = " \t\n\"'\\><~|&;$*?#()`";

} // namespace

std::string mw_desktop_exec_quote(const std::string &arg) {
    std::string out;
    // An empty argument needs quotes as well, or it would vanish from the line.
    bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
    if (quote) out += '"';
    for (char c : arg) {
        // The text a$b 5% becomes "a\$b 5%%", quotes included.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

bool mw_desktop_exec_program(const std::string &exec, std::string *program) {
    std::string out;
    size_t i = 0;
    while (i < exec.size() && exec[i] == ' ')
        i++;
    bool quoted = i < exec.size() && exec[i] == '"';
    if (quoted) i++;
    for (; i < exec.size(); i++) {
        char c = exec[i];
        if (quoted && c == '"') {
            quoted = false;
            // Steps past the closing quote so that the last test sees what follows it: "a"b is
            // refused, "a" b gives a.
            i++;
            break;
        }
        if (!quoted && c == ' ') break;
        if (c == '%') {
            // Only a doubled percent sign is a literal one; a single one, also at the very end,
            // fails.
            if (i + 1 >= exec.size() || exec[i + 1] != '%') return false;
            i++;
        } else if (quoted && c == '\\') {
            if (i + 1 >= exec.size() || !strchr("\"`$\\", exec[i + 1])) return false;
            c = exec[++i];
        }
        out += c;
    }
    if (quoted || out.empty() || (i < exec.size() && exec[i] != ' ')) return false;
    *program = out;
    return true;
}
