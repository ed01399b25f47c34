// The expected values worked out by fixtures/make_fixtures.py.
#pragma once

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>

namespace corvex::test {

inline nlohmann::json loadFixture(const std::string &name) {
    std::string path = std::string(MW_SOURCE_DIR) + "/tests/main/correction/fixtures/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing fixture " + path);
    return nlohmann::json::parse(in);
}

} // namespace corvex::test
