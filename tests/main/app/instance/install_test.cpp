// The installed app as the desktop and the receiver meet it: the bundle where the receiver looks,
// its URL scheme, and the desktop entry that makes it the handler of "local-corvex:" links.
#include "tests/main/app/instance/test_tools.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <plist/plist.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using mwtest::onPath;
using mwtest::readFile;
using mwtest::TempDir;

// Collects the schemes of all URL types in the property list, in file order. A file that cannot be
// parsed, or has no CFBundleURLTypes, gives an empty list, which then fails the caller's
// comparison.
std::vector<std::string> schemesOf(const fs::path &infoPlist) {
    const std::string bytes = readFile(infoPlist);
    plist_t info = nullptr;
    plist_from_memory(bytes.data(), uint32_t(bytes.size()), &info);
    std::vector<std::string> out;
    plist_t types = info ? plist_dict_get_item(info, "CFBundleURLTypes") : nullptr;
    for (uint32_t i = 0; types && i < plist_array_get_size(types); ++i) {
        // The nodes fetched here belong to the tree under info, so they are not freed one by one;
        // freeing the root at the end covers them.
        plist_t schemes = plist_dict_get_item(plist_array_get_item(types, i), "CFBundleURLSchemes");
        for (uint32_t k = 0; schemes && k < plist_array_get_size(schemes); ++k) {
            char *s = nullptr;
            plist_get_string_val(plist_array_get_item(schemes, k), &s);
            if (s) out.emplace_back(s);
            // The string is a copy that libplist allocated for the caller. For a node that is not
            // a string it stays null, which free accepts.
            free(s);
        }
    }
    if (info) plist_free(info);
    return out;
}

TEST(AppInstall, PutsTheBundleWhereTheReceiverLooksAndRegistersTheScheme) {
    TempDir dest;
    std::string said;
    // DESTDIR is put in front of the install prefix, so with --prefix /usr the files land in
    // <dest>/usr and the real system is not touched.
    const std::vector<std::string> env = {"PATH=" +
                                              std::string(getenv("PATH") ? getenv("PATH") : ""),
                                          "DESTDIR=" + dest.path().string()};
    ASSERT_EQ(mwtest::runTool({MW_CMAKE_COMMAND, "--install", MW_BINARY_DIR, "--component",
                               "corvex", "--prefix", "/usr"},
                              env, &said),
              0)
        << said;
    // relative_path() drops the leading slash. Without it, joining an absolute path would discard
    // dest and the test would look at the real applications folder.
    const fs::path app = dest.path() / fs::path(MW_APPLICATIONS_DIR).relative_path() / "CorVex.app";
    struct stat st;
    ASSERT_EQ(stat((app / "Contents/MacOS/corvex").c_str(), &st), 0) << app;
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(schemesOf(app / "Contents/Info.plist"), std::vector<std::string>{"local-corvex"});

    const fs::path applications = dest.path() / "usr/share/applications";
    const std::string entry = readFile(applications / "app.corvex.CorVex.desktop");
    const std::string program =
        std::string(MW_APPLICATIONS_DIR) + "/CorVex.app/Contents/MacOS/corvex";
    // These characters need quoting or escaping in an Exec line, so the plain form is expected
    // just for a path that has none of them.
    if (program.find_first_of(" \t\"'\\><~|&;$*?#()`%") == std::string::npos) {
        EXPECT_NE(entry.find("\nExec=" + program + " %u\n"), std::string::npos) << entry;
    }
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/local-corvex;\n"), std::string::npos);
    if (onPath("desktop-file-validate")) {
        EXPECT_EQ(mwtest::runTool({"desktop-file-validate",
                                   (applications / "app.corvex.CorVex.desktop").string()},
                                  env, &said),
                  0)
            << said;
    }
    // The cache is what maps the scheme to the entry, so it is checked where the tool that builds
    // it is present.
    if (onPath("update-desktop-database")) {
        EXPECT_NE(readFile(applications / "mimeinfo.cache")
                      .find("x-scheme-handler/local-corvex=app.corvex.CorVex.desktop;"),
                  std::string::npos);
    }
}

TEST(AppInstall, XdgOpenHandsTheCalibrateURLToTheEntrysProgram) {
    if (!onPath("xdg-open")) GTEST_SKIP() << "xdg-open (xdg-utils) is not installed";
    if (!onPath("update-desktop-database"))
        GTEST_SKIP() << "update-desktop-database (desktop-file-utils) is not installed";
    TempDir home;
    const fs::path data = home.path() / "data", applications = data / "applications";
    // Separate data, config and system folders keep the user's own handlers and defaults out of
    // the lookup.
    const fs::path config = home.path() / "config", system = home.path() / "system";
    for (const fs::path &f : {applications, config, system, home.path() / "bin"})
        fs::create_directories(f);
    // A stand-in for the app that records its arguments, each ended by a NUL.
    const fs::path out = home.path() / "argv", stub = home.path() / "bin" / "corvex";
    // The stub writes to a .tmp file and then renames it, so once argv exists it is complete and
    // the wait below cannot read half of it.
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << out.string() << ".tmp' && mv '"
                        << out.string() << ".tmp' '" << out.string() << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
    // The installed entry, pointing at the stand-in.
    std::string entry =
        readFile(fs::path(MW_SOURCE_DIR) / "resources/corvex/app.corvex.CorVex.desktop.in");
    ASSERT_FALSE(entry.empty());
    // 16 is the length of the placeholder. If the template lacks it, find gives npos and replace
    // throws, which fails the test.
    entry.replace(entry.find("@MW_CORVEX_EXEC@"), 16, stub.string());
    std::ofstream(applications / "app.corvex.CorVex.desktop") << entry;
    std::string said;
    // Builds the cache in which xdg-open can find the entry for the scheme, so it has to run after
    // the entry is written.
    ASSERT_EQ(mwtest::runTool({"update-desktop-database", "-q", applications.string()},
                              std::nullopt, &said),
              0)
        << said;

    // A desktop of no known kind, so xdg-open goes by the XDG folders alone.
    const std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "HOME=" + home.path().string(),
        "XDG_DATA_HOME=" + data.string(),
        "XDG_DATA_DIRS=" + system.string(),
        "XDG_CONFIG_HOME=" + config.string(),
        "XDG_CONFIG_DIRS=" + system.string(),
        "DISPLAY=:9999"}; // only says that there is a desktop; nothing connects to it
    ASSERT_EQ(mwtest::runTool({"xdg-open", "local-corvex://calibrate"}, env, &said), 0) << said;
    // The program may still be running when xdg-open returns, so its output is awaited for up to
    // 60 seconds.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A single NUL at the end shows that the URL came as exactly one argument, unchanged.
    EXPECT_EQ(readFile(out), std::string("local-corvex://calibrate") + '\0');
}

} // namespace
