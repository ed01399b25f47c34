// The shared test vectors live beside the checkout (../shared/testdata), never inside it. A
// test that needs one goes through here, so a missing folder says what to do about it.
#pragma once

#include <filesystem>
#include <string>

namespace mwtest {

// The path of a shared test-data file (name relative to the test-data folder).
inline std::string testdata_path(const std::string &name) {
    return std::string(MW_TESTDATA_DIR) + "/" + name;
}

// Empty when the file is there; otherwise the message the failing test prints.
inline std::string testdata_missing(const std::string &name) {
    std::string path = testdata_path(name);
    if (std::filesystem::exists(path)) return "";
    return "the shared test data is missing: " + path +
           " does not exist. The tests read the team's shared test data from "
           "../shared/testdata beside the checkout. Put the shared folder there, or configure "
           "with -DMW_TESTDATA_DIR=<the folder that holds it> and build again.";
}

} // namespace mwtest
