// The logs folder and log files of the receiver: the user's alone, never through a link.
#include "receiver/base/private_log.h"

#include "log_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace logtest;

// Uses lstat, so a link would show its own mode and not its target's. The mask keeps the sticky
// bit as well as the permissions, and a missing path gives 0.
mode_t mode_of(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateLog, TheFolderIsMadeOwnerOnlyAndAFolderOthersCanWriteIsRefused) {
    TempHome home;
    std::string logs = home.path().string() + "/Library/Logs";
    EXPECT_EQ(mw_private_dir(logs.c_str()), 0) << "made with its missing parent";
    EXPECT_EQ(mode_of(logs), 0700u);
    EXPECT_EQ(mode_of(home.path().string() + "/Library"), 0700u);
    EXPECT_EQ(mw_private_dir(logs.c_str()), 0) << "already there";
    chmod(logs.c_str(), 0755);
    EXPECT_EQ(mw_private_dir(logs.c_str()), 0) << "readable by others is the user's choice";
    // Write permission for the group or for others is enough to be refused, and the sticky bit in
    // 01777 does not make up for it.
    for (mode_t m : {0777, 0775, 01777}) {
        chmod(logs.c_str(), m);
        EXPECT_EQ(mw_private_dir(logs.c_str()), -1) << std::oct << m;
    }
    std::string link = home.path().string() + "/logs-link";
    // Back to an acceptable mode, so that the link is the only reason left for the next refusal.
    chmod(logs.c_str(), 0700);
    ASSERT_EQ(symlink(logs.c_str(), link.c_str()), 0);
    EXPECT_EQ(mw_private_dir(link.c_str()), -1) << "a link is not the folder";
    // Giving a folder to another user normally takes root, so other runs skip this part.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(logs.c_str(), 4242, 4242), 0);
        EXPECT_EQ(mw_private_dir(logs.c_str()), -1) << "another user's folder";
    }
}

TEST(PrivateLog, FilesAre0600AndNeverALinkOrAFifo) {
    TempHome home;
    std::string dir = home.path().string();
    std::string log = dir + "/a.log";
    int fd = mw_private_log_open(log.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "one\n", 4), 4);
    close(fd);
    EXPECT_EQ(mode_of(log), 0600u);
    fd = mw_private_log_open(log.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "two\n", 4), 4);
    close(fd);
    EXPECT_EQ(read_file(log), "one\ntwo\n") << "appended";

    // The mode passed to open counts only when a file is created. An existing file keeps its wider
    // mode unless it is changed explicitly, which is what this step checks.
    chmod(log.c_str(), 0644);
    fd = mw_private_log_open(log.c_str());
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(mode_of(log), 0600u) << "an older log is narrowed";

    std::string victim = dir + "/victim";
    write_file(victim, "precious");
    std::string link = dir + "/link.log";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(mw_private_log_open(link.c_str()), -1);
    // The refusal must come before anything is written or truncated, so the target of the link
    // still has its text.
    EXPECT_EQ(read_file(victim), "precious");

    // Nobody reads this FIFO. A plain blocking open for writing would wait for a reader and hang
    // the test here.
    std::string fifo = dir + "/fifo.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(mw_private_log_open(fifo.c_str()), -1) << "refused at once, no reader waited for";
}

} // namespace
