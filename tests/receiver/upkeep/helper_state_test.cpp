// The wake helper's install state under a temporary root, its names, and the installer's vector.
#include "receiver/upkeep/helper_state.h"

#include "shared/helper_paths.h"
#include "tests/support/updatekit/update_kit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A temporary root with files put at system paths under it.
struct Root {
    std::string dir = updatekit::temp_folder("helper-state");
    ~Root() { updatekit::remove_all(dir); }
    void put(const char *path, const std::string &text) {
        fs::create_directories(fs::path(dir + path).parent_path());
        updatekit::write_file(dir + path, text);
    }
};

constexpr const char *kDaemon = "/usr/local/sbin/marlowave-waked";
constexpr const char *kUnit = "/etc/systemd/system/marlowave-waked.service";
constexpr const char *kVersion = "/var/lib/marlowave-display/wake-helper-version";

TEST(HelperState, FromTheFilesThere) {
    struct Case {
        bool daemon, unit;
        const char *version; // null: no version file
        int state;
    } cases[] = {
        {false, false, nullptr, MW_HELPER_ABSENT}, {false, false, "2\n", MW_HELPER_ABSENT},
        {false, true, "2\n", MW_HELPER_OLD},       {true, false, "2\n", MW_HELPER_OLD},
        {true, true, nullptr, MW_HELPER_OLD},      {true, true, "2\n", MW_HELPER_CURRENT},
        {true, true, "2", MW_HELPER_CURRENT},      {true, true, "  +3 later\n", MW_HELPER_CURRENT},
        {true, true, "1\n", MW_HELPER_OLD},        {true, true, "a\n", MW_HELPER_OLD},
        {true, true, "", MW_HELPER_OLD},           {true, true, "-\n", MW_HELPER_OLD},
        {true, true, "\n2\n", MW_HELPER_OLD}, // only the first line counts
    };
    for (const auto &c : cases) {
        Root r;
        if (c.daemon) r.put(kDaemon, "x");
        if (c.unit) r.put(kUnit, "x");
        if (c.version) r.put(kVersion, c.version);
        EXPECT_EQ(mw_helper_install_state(r.dir.c_str()), c.state)
            << c.daemon << c.unit << " " << (c.version ? c.version : "(none)");
    }
}

TEST(HelperState, AVersionFileThatIsNoPlainFileIsNotCurrent) {
    Root r;
    r.put(kDaemon, "x");
    r.put(kUnit, "x");
    fs::create_directories(r.dir + "/var/lib/marlowave-display");
    ASSERT_EQ(mkfifo((r.dir + kVersion).c_str(), 0644), 0); // must not hold the caller
    EXPECT_EQ(mw_helper_install_state(r.dir.c_str()), MW_HELPER_OLD);
}

TEST(HelperState, RootJoining) {
    char out[MW_HELPER_PATH_MAX];
    struct Case {
        const char *root, *want;
    } cases[] = {
        {nullptr, "/etc/x"},  {"", "/etc/x"},      {"/", "/etc/x"},
        {"///", "/etc/x"},    {"/r/", "/r/etc/x"}, {"/Volumes/Test/", "/Volumes/Test/etc/x"},
        {"/r//", "/r/etc/x"}, {"r", "r/etc/x"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(mw_helper_path_join(out, sizeof out, c.root, "/etc/x"), 0);
        EXPECT_STREQ(out, c.want);
    }
    std::string longest(MW_HELPER_PATH_MAX - 6, 'a'); // + "/etc/x" reaches the limit
    EXPECT_EQ(mw_helper_path_join(out, sizeof out, longest.c_str(), "/etc/x"), -1);
    EXPECT_EQ(mw_helper_path_join(out, sizeof out, longest.c_str() + 1, "/etc/x"), 0);
    // A root too long to join reads as nothing there.
    EXPECT_EQ(mw_helper_install_state(longest.c_str()), MW_HELPER_ABSENT);
}

TEST(HelperState, NamesAndInstalled) {
    EXPECT_STREQ(mw_helper_state_name(0), "absent");
    EXPECT_STREQ(mw_helper_state_name(1), "old");
    EXPECT_STREQ(mw_helper_state_name(2), "current");
    EXPECT_STREQ(mw_helper_state_name(3), "unknown");
    EXPECT_STREQ(mw_helper_state_name(-1), "unknown");
    EXPECT_EQ(mw_helper_state_installed(0), 0);
    EXPECT_EQ(mw_helper_state_installed(1), 1);
    EXPECT_EQ(mw_helper_state_installed(2), 1);
}

TEST(HelperState, TheInstallersVectorCarriesThePathVerbatim) {
    std::vector<std::string> argv;
    const char *hostile = "/tmp/it's \"a\" $(touch x) `y` dir/Marlowave Display.app";
    ASSERT_TRUE(mw_helper_install_argv(hostile, &argv));
    EXPECT_EQ(argv, (std::vector<std::string>{std::string(hostile) +
                                                  "/Contents/MacOS/marlowave-helper-install",
                                              "install", hostile}));
    ASSERT_TRUE(mw_helper_install_argv("/Applications/M.app/", &argv));
    EXPECT_EQ(argv[0], "/Applications/M.app/Contents/MacOS/marlowave-helper-install");
    EXPECT_EQ(argv[2], "/Applications/M.app/");
    for (const char *bad : {"", "M.app", "/Applications/M", "/.app"})
        EXPECT_FALSE(mw_helper_install_argv(bad, &argv)) << bad;
    EXPECT_FALSE(mw_helper_install_argv(nullptr, &argv));
    EXPECT_FALSE(mw_helper_install_argv(("/" + std::string(1100, 'a') + ".app").c_str(), &argv));
}

} // namespace
