// DNS-SD TXT records in their wire form, built from "key=value" entries for tests: each entry
// is one length byte and its text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mwtest {

inline std::vector<uint8_t> txt_of(const std::vector<std::string> &entries) {
    std::vector<uint8_t> out;
    for (const auto &e : entries) {
        out.push_back(static_cast<uint8_t>(e.size()));
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

} // namespace mwtest
