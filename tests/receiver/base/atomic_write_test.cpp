/*
 * Exercises mw_atomic_write on real files: a name must show either its old content or the whole
 * new one, with the expected mode. The fixture gives each of its tests a temporary folder and a
 * path in it, and the helpers read content and mode back. Counting the folder's entries exposes a
 * temporary file left behind. Success is 0, failure is -1 with the reason in errno.
 */
#include "receiver/base/atomic_write.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using std::string;

// A file that cannot be opened also reads as an empty string, so an empty result alone does not
// prove that the file exists.
string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// stat follows symbolic links, so a link gives the mode of its target. If stat fails, the zeroed
// struct yields 0, which matches none of the expected modes.
mode_t mode_of(const fs::path &p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Names in the folder other than the ones expected: left-over temporary files.
int entries(const fs::path &dir) {
    int n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir))
        ++n;
    return n;
}

class AtomicWrite : public ::testing::Test {
  protected:
    // Has to be declared before path_, whose initializer calls it; members are built in
    // declaration order.
    mwtest::TempHome dir_;
    fs::path path_ = dir_.path() / "blank-restore";
};

TEST_F(AtomicWrite, ReplacesTheFileWithTheGivenMode) {
    ASSERT_EQ(mw_atomic_write(path_.c_str(), "0.5\n", 4, 0600, MW_ATOMIC_SYNC_DIR), 0);
    EXPECT_EQ(read_file(path_), "0.5\n");
    EXPECT_EQ(mode_of(path_), 0600u);
    ASSERT_EQ(mw_atomic_write(path_.c_str(), "x", 1, 0644, 0), 0);
    EXPECT_EQ(read_file(path_), "x");
    EXPECT_EQ(mode_of(path_), 0644u); // without flag 1 the given mode wins
    // Null data is accepted when the length is 0 and empties the file; with a length of 1 it is
    // refused with EINVAL.
    ASSERT_EQ(mw_atomic_write(path_.c_str(), nullptr, 0, 0644, MW_ATOMIC_SYNC_DIR), 0);
    EXPECT_EQ(read_file(path_), "");
    EXPECT_EQ(entries(dir_.path()), 1);
}

TEST_F(AtomicWrite, KeepModeTakesTheModeOfTheFileItReplaces) {
    std::ofstream(path_) << "old";
    chmod(path_.c_str(), 0640);
    ASSERT_EQ(mw_atomic_write(path_.c_str(), "new", 3, 0600, MW_ATOMIC_KEEP_MODE), 0);
    EXPECT_EQ(mode_of(path_), 0640u);

    fs::path missing = dir_.path() / "missing";
    // There is no file to take a mode from, so the given 0604 is used despite the flag.
    ASSERT_EQ(mw_atomic_write(missing.c_str(), "new", 3, 0604, MW_ATOMIC_KEEP_MODE), 0);
    EXPECT_EQ(mode_of(missing), 0604u);

    // Through a symbolic link the target's mode counts.
    fs::path target = dir_.path() / "target";
    std::ofstream(target) << "t";
    chmod(target.c_str(), 0660);
    fs::path link = dir_.path() / "link";
    fs::create_symlink(target, link);
    ASSERT_EQ(mw_atomic_write(link.c_str(), "n", 1, 0600, MW_ATOMIC_KEEP_MODE), 0);
    EXPECT_EQ(mode_of(link), 0660u);
}

TEST_F(AtomicWrite, ARenameThatFailsLeavesTheOldAndNoTemporary) {
    // A non-empty folder at the target makes the rename fail after the data was written.
    fs::create_directories(path_ / "inside");
    // Cleared first so that a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(mw_atomic_write(path_.c_str(), "new", 3, 0644, MW_ATOMIC_SYNC_DIR), -1);
    // The error for renaming a file onto a filled folder differs between systems, so three codes
    // are accepted.
    EXPECT_TRUE(errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) << errno;
    EXPECT_TRUE(fs::is_directory(path_ / "inside"));
    EXPECT_EQ(entries(dir_.path()), 1);
}

TEST_F(AtomicWrite, RefusalsAndFailuresLeaveNothingBehind) {
    errno = 0;
    EXPECT_EQ(mw_atomic_write(nullptr, "x", 1, 0644, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(mw_atomic_write("", "x", 1, 0644, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(mw_atomic_write(path_.c_str(), nullptr, 1, 0644, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // The last component alone has 1020 characters, far above the 255 bytes that Linux file
    // systems commonly allow.
    string long_path = dir_.path().string() + "/" + string(1020, 'a');
    EXPECT_EQ(mw_atomic_write(long_path.c_str(), "x", 1, 0644, 0), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    fs::path no_folder = dir_.path() / "nope" / "file";
    EXPECT_EQ(mw_atomic_write(no_folder.c_str(), "x", 1, 0644, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    // None of the five refused calls leaves an entry, and the missing folder was not created on
    // the way.
    EXPECT_EQ(entries(dir_.path()), 0);
}

TEST_F(AtomicWrite, AWriteThatFailsHalfwayKeepsTheOldFile) {
    std::ofstream(path_) << "old bytes";
    const string big(64 * 1024, 'n');
    // The file-size limit makes write() fail after a partial write. Done in a child so the
    // limit cannot touch anything else in this process.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Going over the limit raises SIGXFSZ, which by default ends the process. With it ignored,
        // write() fails with EFBIG and the error path can run.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &lim);
        errno = 0;
        int rc = mw_atomic_write(path_.c_str(), big.data(), big.size(), 0644, 0);
        // The verdict travels in the exit status, since a failed expectation in the child would
        // not reach the parent. _exit also skips exit handlers and buffered output that the fork
        // copied.
        _exit(rc == -1 && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path_), "old bytes");
    EXPECT_EQ(entries(dir_.path()), 1);
}

TEST_F(AtomicWrite, AReaderSeesOnlyWholeVersions) {
    // Letters and sizes both differ, so a mixed, cut or empty read equals neither version and
    // counts as torn.
    const string a(256 * 1024, 'a');
    const string b(96 * 1024, 'b');
    // The first version must be in place before the reader starts, or a read of the missing file
    // would come back empty and count as torn.
    ASSERT_EQ(mw_atomic_write(path_.c_str(), a.data(), a.size(), 0644, 0), 0);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            string got = read_file(path_);
            if (got != a && got != b) torn.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    for (int i = 0; i < 40; ++i) {
        // Even rounds write b, so round 0 already replaces the a written above.
        const string &next = (i % 2) ? a : b;
        ASSERT_EQ(mw_atomic_write(path_.c_str(), next.data(), next.size(), 0644, 0), 0);
    }
    // The 40 writes might end before the reader has been scheduled much. Waiting for five reads
    // keeps a torn count of 0 from meaning that nothing was read.
    while (reads.load() < 5)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(entries(dir_.path()), 1);
}

TEST(AtomicWriteFolder, PathWithoutAFolderUsesTheCurrentOne) {
    mwtest::TempHome dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The result is kept and checked only after the chdir back. The current folder belongs to the
    // whole process, and an early return here would leave it inside a folder about to be removed.
    int rc = mw_atomic_write("plain", "x", 1, 0644, MW_ATOMIC_SYNC_DIR);
    EXPECT_EQ(chdir(old), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(dir.path() / "plain"), "x");
}

} // namespace
