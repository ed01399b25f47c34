/*
 * Builds small application folders in two temporary roots and checks which of them make
 * receiverAppInstalled answer true. A third root doesn't exist. The steps share one disk state, so
 * their order matters: the near misses must be in place and still give false before the one match
 * is added.
 */
#include "main/windows/receiver_installed.h"

#include "tests/main/windows/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace corvex {
namespace {

void bundle(const std::string &app, const std::string &identifierXml) {
    std::filesystem::create_directories(app + "/Contents");
    std::ofstream(app + "/Contents/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << "<key>CFBundleIdentifier</key>" << identifierXml << "</dict></plist>";
}

TEST(ReceiverInstalled, FoundByItsIdentifierInEitherFolder) {
    windowstest::TempFolder system, user;
    std::vector<std::string> roots{system.path(), user.path(), system.path() + "/missing"};
    EXPECT_FALSE(receiverAppInstalled(roots));
    bundle(system.path() + "/Other.app", "<string>app.example.Other</string>");
    bundle(system.path() + "/Wrong.app", "<integer>5</integer>");
    bundle(system.path() + "/Case.app", "<string>app.marlowave.marlowavedisplay</string>");
    // The identifier is right here but the folder lacks the .app ending, so it must not count.
    bundle(user.path() + "/NotABundle", "<string>app.marlowave.MarlowaveDisplay</string>");
    EXPECT_FALSE(receiverAppInstalled(roots));
    bundle(user.path() + "/Renamed.app", "<string>app.marlowave.MarlowaveDisplay</string>");
    EXPECT_TRUE(receiverAppInstalled(roots));
    // The match lies in the user folder, outside this list.
    EXPECT_FALSE(receiverAppInstalled({system.path()}));
}

} // namespace
} // namespace corvex
