/*
 * Checks which folder counts as the user's downloads folder, with a temporary home and a
 * user-dirs.dirs file rewritten for each case. A usable XDG_DOWNLOAD_DIR entry wins even if its
 * folder does not exist. Otherwise the home's own Downloads is taken when present, and without it
 * there is no result.
 */
#include "main/calibrationflow/user_folders.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <fstream>

namespace corvex {
namespace {

TEST(UserFolders, DownloadsFromUserDirsElseTheHomesDownloadsElseNone) {
    mwtest::TempHome home;
    // Unset, so that the lookup uses .config in the temporary home and not the settings of whoever
    // runs the test.
    mwtest::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_FALSE(downloadsFolder());
    std::filesystem::create_directory(home.path() / "Downloads");
    EXPECT_EQ(downloadsFolder(), home.path() / "Downloads");

    std::filesystem::create_directory(home.path() / ".config");
    struct Case {
        std::string line;
        std::optional<std::filesystem::path> want;
    };
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"", home.path() / "Téléchargements"},
        {"  XDG_DOWNLOAD_DIR=\"/srv/drop\"", std::filesystem::path("/srv/drop")},
        {"XDG_DOWNLOAD_DIR=\"$HOME/with \\\"quote\\\"\"", home.path() / "with \"quote\""},
        // Switched off (the home itself), relative, unquoted or unterminated: the fallback.
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"", home.path() / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", home.path() / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"relative/dl\"", home.path() / "Downloads"},
        {"XDG_DOWNLOAD_DIR=$HOME/dl", home.path() / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/dl", home.path() / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOMEdl\"", home.path() / "Downloads"},
        {"# XDG_DOWNLOAD_DIR=\"/srv/drop\"", home.path() / "Downloads"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", home.path() / "Downloads"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Each pass truncates the file, and the temporary stream closes it before the lookup reads
        // it.
        std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "# written by a test\n"
                                                                  << c.line << "\n";
        EXPECT_EQ(downloadsFolder(), c.want);
    }
    // XDG_CONFIG_HOME moves the file.
    std::filesystem::create_directory(home.path() / "cfg");
    // The file under .config still holds the last case, which yields Downloads, so Other can only
    // come from here.
    std::ofstream(home.path() / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Other\"\n";
    mwtest::ScopedEnv moved("XDG_CONFIG_HOME", (home.path() / "cfg").string());
    EXPECT_EQ(downloadsFolder(), home.path() / "Other");
}

} // namespace
} // namespace corvex
