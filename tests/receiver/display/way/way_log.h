// The way's own log lines out of a captured stderr.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace waytest {

// The lines of the way and the session side ("[disp]" and "[main]"), in order.
inline std::vector<std::string> way_lines(const std::string &captured) {
    std::vector<std::string> out;
    std::istringstream in(captured);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[disp]", 0) == 0 || line.rfind("[main]", 0) == 0) out.push_back(line);
    return out;
}

// Whether `wanted` appear in this order among the lines (others may come between).
inline bool in_order(const std::vector<std::string> &lines, const std::vector<std::string> &wanted,
                     std::string *missing) {
    size_t at = 0;
    for (const std::string &w : wanted) {
        while (at < lines.size() && lines[at] != w)
            ++at;
        if (at == lines.size()) {
            if (missing) *missing = w;
            return false;
        }
        ++at;
    }
    return true;
}

inline std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

} // namespace waytest

#define EXPECT_LINES(lines, ...)                                                                   \
    do {                                                                                           \
        std::string missing_;                                                                      \
        EXPECT_TRUE(waytest::in_order(lines, __VA_ARGS__, &missing_))                              \
            << "missing: " << missing_ << "\nin:\n"                                                \
            << waytest::joined(lines);                                                             \
    } while (0)
