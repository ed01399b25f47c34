/*
 * Checks how the support folder's path is built from a home, how the folder is made and narrowed
 * to its owner, and how a hook can replace a switch file's path. The path tests compare strings
 * for a made-up home, while the folder tests work on disk in a TempHome and read modes back with
 * stat. The hook set through mw_cfg_set_switch_path_hook stays in force between calls, so the test
 * that sets one clears it before checking what it gathered.
 */
#include "shared/support_paths.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const std::string kDir = "/h/Library/Application Support/Marlowave Display";

TEST(SupportPaths, FolderAndFilePaths) {
    char buf[1024];
    ASSERT_EQ(mw_cfg_app_support_dir("/h", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), kDir);
    ASSERT_EQ(mw_cfg_support_path("/h", "reader", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), kDir + "/reader");

    EXPECT_EQ(mw_cfg_app_support_dir(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(mw_cfg_app_support_dir("", buf, sizeof buf), -1);
    EXPECT_EQ(mw_cfg_app_support_dir("/h", nullptr, sizeof buf), -1);
    EXPECT_EQ(mw_cfg_app_support_dir("/h", buf, 0), -1);
    EXPECT_EQ(mw_cfg_support_path("/h", nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(mw_cfg_support_path("", "reader", buf, sizeof buf), -1);
}

TEST(SupportPaths, APathThatDoesNotFitIsAnError) {
    char buf[1024];
    // The size has to cover the terminating NUL. kDir has 48 characters, so 49 bytes are enough
    // and 48 give -1 instead of a shortened path.
    EXPECT_EQ(mw_cfg_app_support_dir("/h", buf, kDir.size() + 1), 0);
    EXPECT_EQ(mw_cfg_app_support_dir("/h", buf, kDir.size()), -1);
    std::string file = kDir + "/x";
    EXPECT_EQ(mw_cfg_support_path("/h", "x", buf, file.size() + 1), 0);
    EXPECT_EQ(mw_cfg_support_path("/h", "x", buf, file.size()), -1);
}

TEST(SupportPaths, MakeSupportDir) {
    mwtest::TempHome home;
    const std::string h = home.path().string();
    EXPECT_EQ(mw_cfg_make_support_dir(h.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(home.support()));
    EXPECT_EQ(mw_cfg_make_support_dir(h.c_str()), 0); // already there

    // A null or empty home means nothing to make and returns 0, whereas the path builders above
    // return -1 for the same input.
    EXPECT_EQ(mw_cfg_make_support_dir(nullptr), 0);
    EXPECT_EQ(mw_cfg_make_support_dir(""), 0);
    EXPECT_EQ(mw_cfg_make_support_dir(std::string(1100, 'a').c_str()), -1);
}

TEST(SupportPaths, MakeSupportDirMakesOnlyWhatIsMissing) {
    mwtest::TempHome home;
    fs::path parent = home.path() / "Library" / "Application Support";
    fs::create_directories(parent);
    // The mode is set outright so the later check does not depend on the umask, and so a parent
    // changed to the common 0755 would show.
    chmod(parent.c_str(), 0700);
    EXPECT_EQ(mw_cfg_make_support_dir(home.path().c_str()), 0);
    EXPECT_TRUE(fs::is_directory(home.support()));
    struct stat st;
    ASSERT_EQ(stat(parent.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u); // the existing folder is left as it was
}

TEST(SupportPaths, SupportFolderIsOwnerOnly) {
    mwtest::TempHome home;
    struct stat st;
    ASSERT_EQ(mw_cfg_make_support_dir(home.path().c_str()), 0);
    ASSERT_EQ(stat(home.support().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // One an older start-up made 0755 is narrowed; one that others can write to is left as it
    // is, for the key store to refuse.
    chmod(home.support().c_str(), 0755);
    ASSERT_EQ(mw_cfg_make_support_dir(home.path().c_str()), 0);
    ASSERT_EQ(stat(home.support().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    chmod(home.support().c_str(), 0777);
    // The call still returns 0 here, so success alone does not tell a caller that the folder is
    // owner-only.
    ASSERT_EQ(mw_cfg_make_support_dir(home.path().c_str()), 0);
    ASSERT_EQ(stat(home.support().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
}

TEST(SupportPaths, MakeSupportDirFailsWhenAFileIsInTheWay) {
    mwtest::TempHome home;
    std::ofstream(home.path() / "Library") << "not a folder";
    EXPECT_EQ(mw_cfg_make_support_dir(home.path().c_str()), -1);
}

// Answers only for the id "named". Its -1 for other ids declines, which sends the caller back to
// the path in the support folder.
int fixed_hook(const char *, const char *knob_id, char *buf, size_t size) {
    if (std::string(knob_id) != "named") return -1;
    snprintf(buf, size, "/from/hook");
    return 0;
}

TEST(SupportPaths, SwitchFilePathAsksTheHookFirst) {
    char buf[1024];
    EXPECT_EQ(mw_cfg_switch_file_path("/h", "named", "f", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), kDir + "/f"); // no hook yet

    mw_cfg_set_switch_path_hook(fixed_hook);
    // Each path is copied out because buf is reused, and the expectations wait until the hook is
    // cleared.
    int named = mw_cfg_switch_file_path("/h", "named", "f", buf, sizeof buf);
    std::string named_path = buf;
    int declined = mw_cfg_switch_file_path("/h", "other", "f", buf, sizeof buf);
    std::string declined_path = buf;
    int no_file = mw_cfg_switch_file_path("/h", "other", nullptr, buf, sizeof buf);
    // An empty home is refused even for an id the hook would answer.
    int no_home = mw_cfg_switch_file_path("", "named", "f", buf, sizeof buf);
    mw_cfg_set_switch_path_hook(nullptr);

    EXPECT_EQ(named, 0);
    EXPECT_EQ(named_path, "/from/hook");
    EXPECT_EQ(declined, 0);
    EXPECT_EQ(declined_path, kDir + "/f");
    EXPECT_EQ(no_file, -1);
    EXPECT_EQ(no_home, -1);
    EXPECT_EQ(mw_cfg_switch_file_path("/h", nullptr, nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(mw_cfg_switch_file_path("/h", "x", "f", nullptr, 8), -1);
}

} // namespace
