// Hex helpers and fixture loading shared by the link tests.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace linktest {

using Bytes = std::vector<uint8_t>;

// An odd length throws before decoding starts, so each substr below gets a full pair: "0aff" gives
// {0x0a, 0xff}, and an empty string gives an empty vector.
inline Bytes unhex(const std::string &hex) {
    if (hex.size() % 2) throw std::invalid_argument("odd hex length");
    Bytes out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (uint8_t)std::stoul(hex.substr(2 * i, 2), nullptr, 16);
    return out;
}

// The high half of each byte comes first, so 0x0a becomes "0a"; with n of 0 the pointer is not
// read.
inline std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string hex(const Bytes &b) {
    return hex(b.data(), b.size());
}

inline Bytes bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// A missing file throws with its path and malformed text throws from parse, so a caller never gets
// half a document.
inline nlohmann::json load_json(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    return nlohmann::json::parse(in);
}

inline std::string fixture_path(const std::string &name) {
    return std::string(MW_SOURCE_DIR) + "/tests/receiver/link/fixtures/" + name;
}

// A range of length 0 counts as all zero.
inline bool all_zero(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

} // namespace linktest
