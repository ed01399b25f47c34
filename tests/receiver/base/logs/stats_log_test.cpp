/*
 * Checks how standard error becomes a log file that is kept within a size limit. The tests go from
 * the inside out: the choice between no log, a limited log and a large one, then the writer that
 * rotates the file, called directly and through its thread and pipe, then reading the tail, and
 * last the update that reads the switches and redirects the process. What the steps share is the
 * environment and the files under a home folder, so these must be in place before the call under
 * test. The update scenarios run in child processes, because a redirection cannot be allowed to
 * touch the test program itself.
 */
#include "receiver/base/stats_log.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "tests/receiver/base/logs/log_test_support.h"

namespace {

using namespace logtest;

const long long kMiB = 1024 * 1024;

// ---- the choice ----

TEST(StatsLogChoice, Table) {
    // var is the text of the environment variable and sw that of the switch file, with null for
    // absent; useful says whether standard error already leads somewhere worth keeping. The result
    // is 0 for no log, 1 for a log with the usual limit and 2 for one with the large limit. A
    // variable of on or off decides first, then a switch file of off, then the markers, then
    // useful. So "online" is no known word, is passed over, and the on marker gives 2.
    struct Case {
        const char *var;
        const char *sw;
        int off_marker, on_marker, useful;
        int want;
        const char *why;
    } cases[] = {
        {nullptr, nullptr, 0, 0, 1, 0, "terminal, nothing set"},
        {nullptr, nullptr, 0, 0, 0, 1, "started by the system"},
        {nullptr, nullptr, 0, 1, 0, 2, "system start with the on marker"},
        {nullptr, nullptr, 0, 1, 1, 2, "the on marker forces the log from a terminal"},
        {"On", nullptr, 1, 0, 1, 1, "the variable wins over the off marker"},
        {"on", nullptr, 0, 1, 1, 2, "variable on with the on marker: large limit"},
        {"off", nullptr, 0, 1, 0, 0, "variable off wins over the on marker"},
        {" \t\r\nOFF  more", nullptr, 0, 0, 0, 0, "first word after blanks"},
        {nullptr, "OFF", 0, 0, 0, 0, "switch file off"},
        {nullptr, "off\n", 0, 1, 0, 0, "switch file off before the on marker"},
        {nullptr, "on", 0, 0, 1, 0, "switch file on is not special"},
        {nullptr, "on", 0, 0, 0, 1, "switch file on, system start"},
        {"yes", nullptr, 0, 0, 1, 0, "unknown word ignored"},
        {"yes", nullptr, 0, 0, 0, 1, "unknown word ignored, system start"},
        {"online", nullptr, 0, 1, 1, 2, "a longer word is not on"},
        {"offf", nullptr, 0, 0, 0, 1, "a four-byte word is not off"},
        {"", nullptr, 0, 0, 0, 1, "empty variable"},
        {"   ", nullptr, 1, 0, 0, 0, "blank variable, off marker"},
        {nullptr, "offline", 0, 0, 0, 1, "switch file word longer than off"},
        {nullptr, "  \n Off", 0, 0, 0, 0, "switch file first word after a blank line"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mw_stats_log_choice(c.var, c.sw, c.off_marker, c.on_marker, c.useful), c.want)
            << c.why;
}

// ---- the writer ----

struct WriterCase {
    // The count the writer is told it has already written. It need not match the real file, which
    // lets a case sit just below the limit with a tiny file.
    int64_t bytes;
    // Zero means that the log is never rotated.
    int64_t limit;
    std::string chunk;
    bool rotates;
    std::string to_old; // what the chunk adds to the file it started in
    std::string to_new; // what goes into the fresh file
};

// Gives each test the folder and the names of the current and the rotated log. The rotated name is
// chosen by the writer, so it must match the one set here.
class StatsWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        make_dirs(logs_dir(home));
        path = logs_dir(home) + "/MarlowaveDisplay.stats.log";
        rotated = logs_dir(home) + "/MarlowaveDisplay.stats.1.log";
    }

    // Builds a writer without a thread or a pipe, for tests that call put themselves. The writer
    // keeps only a pointer to the limit, so the caller's atomic must outlive it, and the caller
    // closes log_fd.
    mw_stats_writer open_writer(int64_t bytes, std::atomic<int64_t> *limit) {
        mw_stats_writer w{};
        w.read_fd = -1;
        // With O_APPEND each write goes to the current end of the file, so after a truncation the
        // text starts at byte 0 and leaves no hole.
        w.log_fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        w.bytes = bytes;
        // Rotation works on the file's name as well as on the descriptor, so the writer needs the
        // path too.
        std::snprintf(w.path, sizeof w.path, "%s", path.c_str());
        w.limit = limit;
        return w;
    }

    TempHome home;
    std::string path;
    std::string rotated;
};

TEST_F(StatsWriter, RotatesKeepingTheLastLineWhole) {
    // 2,097,000 bytes written and a chunk of 500 bytes with a line feed at byte 100.
    std::string chunk(500, 'b');
    // The chunk becomes 100 letters a, a line feed, 398 letters b and a final line feed.
    chunk.replace(0, 100, std::string(100, 'a'));
    chunk[100] = '\n';
    chunk[499] = '\n';
    write_file(path, "earlier line\n");
    std::atomic<int64_t> limit{MW_STATS_LOG_LIMIT};
    // The file holds one short line, yet the chunk sets off a rotation: what counts is the
    // 2,097,000 passed in, not the size on disk.
    mw_stats_writer w = open_writer(2097000, &limit);
    ASSERT_GE(w.log_fd, 0);
    EXPECT_EQ(mw_stats_writer_put(&w, chunk.data(), chunk.size()), 500u);
    close(w.log_fd);

    // The split is just after the first line feed. Bytes 0 to 100 finish the line begun in the old
    // file, and the other 500 - 101 = 399 bytes open the new one.
    EXPECT_EQ(read_file(rotated), "earlier line\n" + chunk.substr(0, 101));
    EXPECT_EQ(read_file(path), chunk.substr(101));
    // The count restarts with what went into the new file, not with zero.
    EXPECT_EQ(w.bytes, 399);
}

TEST_F(StatsWriter, ChunkCases) {
    const std::string no_lf(20, 'q');
    // Rotation needs a sum above the limit: 982 + 18 = 1000 stays, 990 + 15 = 1005 rotates.
    // Without a line feed the whole chunk goes to the new file. A log with a count of 0 is not
    // rotated even for a chunk of 27 bytes against a limit of 10, since there is nothing to move
    // aside.
    const WriterCase cases[] = {
        {100, 1000, "under the limit\n", false, "under the limit\n", ""},
        {982, 1000, "exactly the limit\n", false, "exactly the limit\n", ""}, // 982 + 18 = 1000
        {990, 1000, "tail\nnext line\n", true, "tail\n", "next line\n"},
        {990, 1000, no_lf, true, "", no_lf}, // nothing of it is a line end
        {0, 10, "a chunk far over the limit\n", false, "a chunk far over the limit\n", ""},
        {5000, 0, "no limit at all\n", false, "no limit at all\n", ""},
    };
    for (const WriterCase &c : cases) {
        SCOPED_TRACE(c.chunk);
        // Clears what an earlier row rotated, or the check that no rotated file exists would find
        // it.
        unlink(rotated.c_str());
        write_file(path, "start\n");
        std::atomic<int64_t> limit{c.limit};
        mw_stats_writer w = open_writer(c.bytes, &limit);
        ASSERT_GE(w.log_fd, 0);
        EXPECT_EQ(mw_stats_writer_put(&w, c.chunk.data(), c.chunk.size()), c.chunk.size());
        close(w.log_fd);
        if (c.rotates) {
            EXPECT_EQ(read_file(rotated), "start\n" + c.to_old);
            EXPECT_EQ(read_file(path), c.to_new);
            // The count is that of the fresh file alone.
            EXPECT_EQ(w.bytes, static_cast<int64_t>(c.to_new.size()));
        } else {
            EXPECT_FALSE(file_exists(rotated));
            EXPECT_EQ(read_file(path), "start\n" + c.to_old);
            EXPECT_EQ(w.bytes, c.bytes + static_cast<int64_t>(c.chunk.size()));
        }
    }
}

TEST_F(StatsWriter, FailedMoveTruncatesAndKeepsWriting) {
    // A folder with something in it where the rotated log should go: the move fails.
    make_dirs(rotated + "/occupied");
    write_file(path, std::string(90, 'x') + "\n");
    std::atomic<int64_t> limit{100};
    mw_stats_writer w = open_writer(91, &limit);
    ASSERT_GE(w.log_fd, 0);
    // 91 + 25 = 116 is over the limit of 100, so this chunk asks for a rotation.
    std::string chunk = "end of a line\nfresh line\n";
    mw_stats_writer_put(&w, chunk.data(), chunk.size());
    std::string again = "later line\n";
    mw_stats_writer_put(&w, again.data(), again.size());
    close(w.log_fd);
    // The old text and the end of its last line are gone with the truncation, but logging goes on.
    // The count starts again at 11 for the fresh line, and 11 more bytes make 22, well under the
    // limit.
    EXPECT_EQ(read_file(path), "fresh line\nlater line\n");
    EXPECT_EQ(w.bytes, 22);
}

TEST_F(StatsWriter, NoNewFileKeepsTheLogUnderItsName) {
    // The move works but no descriptor is left for the new file: the log goes back to its
    // own name and starts again there, so readers of the log still find it.
    write_file(path, std::string(90, 'x') + "\n");
    std::atomic<int64_t> limit{100};
    mw_stats_writer w = open_writer(91, &limit);
    ASSERT_GE(w.log_fd, 0);
    // Runs in a child so that the lowered descriptor limit ends with it. dup(0) returns the lowest
    // free number, and making that number the limit leaves no descriptor below it to hand out, so
    // opening another file fails. The log is over its limit by then: 91 + 15 = 106 against 100.
    EXPECT_EXIT(
        {
            int lowest_free = dup(0);
            close(lowest_free);
            struct rlimit rl {};
            getrlimit(RLIMIT_NOFILE, &rl);
            rl.rlim_cur = static_cast<rlim_t>(lowest_free);
            setrlimit(RLIMIT_NOFILE, &rl);
            std::string chunk = "end\nfresh line\n";
            mw_stats_writer_put(&w, chunk.data(), chunk.size());
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The child worked on its own copy of w, so the parent's descriptor is still open and still
    // has to be closed here.
    close(w.log_fd);
    EXPECT_EQ(read_file(path), "fresh line\n");
    // The move was undone, so the rotated name must be free again.
    EXPECT_FALSE(file_exists(rotated));
}

// Lines "line NNNNN" padded to 40 bytes.
std::string numbered_line(int i) {
    char buf[64];
    // 5 + 5 + 1 + 28 characters and the line feed make 40, so every line has the same length and
    // can be rebuilt from its number.
    std::snprintf(buf, sizeof buf, "line %05d %-28s\n", i, "....");
    return buf;
}

// The thread may take several lines from the pipe in one read, so where it rotates varies from run
// to run. The test therefore checks only what must hold wherever the cuts fall.
TEST_F(StatsWriter, ThreadRotatesAtASmallLimitWithWholeLines) {
    write_file(path, "");
    // Room for five lines of 40 bytes. The 400 lines make 16,000 bytes, so the log rotates many
    // times and only the newest two generations are left.
    std::atomic<int64_t> limit{200};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int log_fd = open(path.c_str(), O_WRONLY | O_APPEND, 0644);
    ASSERT_GE(log_fd, 0);
    ASSERT_EQ(mw_stats_writer_start(fds[0], log_fd, path.c_str(), 0, &limit), 0);
    const int lines = 400;
    for (int i = 0; i < lines; ++i) {
        std::string l = numbered_line(i);
        // A write this small goes into a pipe in one piece. When the pipe is full it blocks until
        // the thread has read some of it.
        ASSERT_EQ(write(fds[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    std::string last = "last line\n";
    ASSERT_EQ(write(fds[1], last.data(), last.size()), static_cast<ssize_t>(last.size()));
    close(fds[1]); // the writer ends with its pipe

    // The thread writes in its own time, so the test polls until the last line is at the end of
    // the file. After that nothing more arrives and both files can be read without changing in
    // between.
    ASSERT_TRUE(wait_for([&] {
        std::string now = read_file(path);
        return now.size() >= last.size() &&
               now.compare(now.size() - last.size(), last.size(), last) == 0;
    }));
    std::string older = read_file(rotated);
    std::string current = read_file(path);
    ASSERT_FALSE(older.empty());
    // Both generations hold whole lines, and together they are an unbroken run of the
    // newest lines: nothing of a line went missing at the rotation.
    std::string both = older + current;
    // The loop below relies on this. Without a final line feed find would return npos, npos + 1
    // wraps to 0, and the loop would start over for ever.
    ASSERT_EQ(both.back(), '\n');
    ASSERT_EQ(older.back(), '\n');
    std::vector<std::string> got;
    size_t pos = 0;
    while (pos < both.size()) {
        size_t lf = both.find('\n', pos);
        got.push_back(both.substr(pos, lf + 1 - pos));
        pos = lf + 1;
    }
    ASSERT_EQ(got.back(), last);
    int first = lines - static_cast<int>(got.size() - 1);
    ASSERT_GE(first, 0);
    for (size_t i = 0; i + 1 < got.size(); ++i)
        EXPECT_EQ(got[i], numbered_line(first + static_cast<int>(i)));
}

// ---- reading the tail ----

TEST(StatsLogTail, LastBytesOfTheLog) {
    TempHome home;
    make_dirs(logs_dir(home));
    write_file(logs_dir(home) + "/MarlowaveDisplay.stats.log", "first line\nsecond line\n");
    // One byte goes to the terminator, so 7 of the log's 23 bytes fit. The tail starts in the
    // middle of a line if need be.
    char buf[8];
    // Starts with a wrong value to show that the call sets it.
    size_t len = 99;
    ASSERT_EQ(mw_stats_log_tail(buf, sizeof buf, &len), 0);
    EXPECT_EQ(len, 7u);
    EXPECT_STREQ(buf, "d line\n");

    char big[256];
    ASSERT_EQ(mw_stats_log_tail(big, sizeof big, &len), 0);
    EXPECT_EQ(len, 23u);
    EXPECT_STREQ(big, "first line\nsecond line\n");

    // There is room for the terminator alone, which is a success with length 0 and not an error.
    char one[1];
    ASSERT_EQ(mw_stats_log_tail(one, sizeof one, &len), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_STREQ(one, "");
}

TEST(StatsLogTail, Failures) {
    char buf[64];
    // Not zero at the start, so that the failing call has to reset it.
    size_t len = 5;
    {
        TempHome home; // no log yet
        EXPECT_EQ(mw_stats_log_tail(buf, sizeof buf, &len), -1);
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(mw_stats_log_tail(nullptr, 10, &len), -1);
        EXPECT_EQ(mw_stats_log_tail(buf, 0, &len), -1);
    }
    // Without HOME the place of the log cannot be worked out, which is a failure like a missing
    // log.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(mw_stats_log_tail(buf, sizeof buf, &len), -1);
}

// ---- evaluation and redirection ----
// Standard error's usefulness is decided once per process, and the redirection changes the
// process's standard error, so each scenario runs in a fresh copy of the test program.

class StatsLogUpdate : public ::testing::Test {
  protected:
    // In this style the child starts the test program again and runs the test body from its
    // beginning up to the exit check. The child therefore decides afresh about standard error, and
    // also makes a home folder of its own.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Set in the child by run_child. Notes sent to the redirected standard error would end up in the
// log under test and be lost to the test runner.
int g_note_fd = -1;

// Returns from the enclosing scenario, so it fits only in a function that returns int. The 1
// becomes the child's exit code and fails the test in the parent.
#define CHILD_CHECK(cond)                                                                          \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            dprintf(g_note_fd, "check failed at line %d: %s\n", __LINE__, #cond);                  \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

// Runs the scenario in a child whose standard error is first pointed at `target` (a path),
// and notes failures on the child's original standard error. The child ends with _exit, so
// it removes its own home folder.
template <class F> void run_child(const char *target, F scenario, const TempHome *home = nullptr) {
    // Standard error has to point at the target before the scenario starts, because the first
    // update decides for good whether it is useful. Exit code 0 is the only pass.
    EXPECT_EXIT(
        {
            g_note_fd = dup(STDERR_FILENO);
            int fd = open(target, O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, STDERR_FILENO);
                close(fd);
            }
            int rc = scenario();
            if (home) {
                // Takes the error code so that a failed removal does not throw and hide the
                // scenario's result.
                std::error_code ec;
                std::filesystem::remove_all(home->path(), ec);
            }
            _exit(rc);
        },
        ::testing::ExitedWithCode(0), "");
}

// Compares the device the two stand for, not names or inodes. The character device check comes
// first, as st_rdev says nothing about a regular file.
bool stderr_is_dev_null() {
    struct stat a {
    }, b{};
    return fstat(STDERR_FILENO, &a) == 0 && stat("/dev/null", &b) == 0 && S_ISCHR(a.st_mode) &&
           a.st_rdev == b.st_rdev;
}

// Polls, because the text need not be in the file yet when the write to standard error returns.
bool log_holds(const std::string &path, const std::string &text) {
    return wait_for([&] { return read_file(path).find(text) != std::string::npos; });
}

TEST_F(StatsLogUpdate, SystemStartLogsWithTheSmallLimit) {
    TempHome home;
    // Unset here so that a value from the environment of the test run cannot decide the outcome. A
    // standard error of /dev/null and no switches is the choice for the small limit.
    ScopedEnv var("MW_RECEIVER_STATS_LOG", std::nullopt);
    std::string log = logs_dir(home) + "/MarlowaveDisplay.stats.log";
    run_child(
        "/dev/null",
        [&] {
            mw_stats_log_update();
            CHILD_CHECK(mw_stats_log_redirected() == 1);
            CHILD_CHECK(mw_stats_log_limit() == MW_STATS_LOG_LIMIT);
            std::fprintf(stderr, "[main] hello from the receiver\n");
            CHILD_CHECK(log_holds(log, "[main] hello from the receiver\n"));
            CHILD_CHECK(!file_exists(logs_dir(home) + "/MarlowaveDisplay.stats.1.log"));
            return 0;
        },
        &home);
}

TEST_F(StatsLogUpdate, TheLogIsTheUsersAloneAndNeverFollowsALink) {
    TempHome home;
    ScopedEnv var("MW_RECEIVER_STATS_LOG", std::nullopt);
    std::string log = logs_dir(home) + "/MarlowaveDisplay.stats.log";
    run_child(
        "/dev/null",
        [&] {
            mw_stats_log_update();
            CHILD_CHECK(mw_stats_log_redirected() == 1);
            struct stat st {};
            CHILD_CHECK(stat(log.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600);
            CHILD_CHECK(stat(logs_dir(home).c_str(), &st) == 0 && (st.st_mode & 0777) == 0700);
            return 0;
        },
        &home);

    TempHome linked;
    std::string victim = linked.path().string() + "/victim";
    write_file(victim, "precious\n");
    make_dirs(logs_dir(linked));
    std::string linked_log = logs_dir(linked) + "/MarlowaveDisplay.stats.log";
    // The link stands where the log would be created, so a plain open would append to the victim.
    ASSERT_EQ(symlink(victim.c_str(), linked_log.c_str()), 0);
    run_child(
        "/dev/null",
        [&] {
            mw_stats_log_update();
            // The whole redirection is given up; the link is not replaced by a fresh file.
            CHILD_CHECK(mw_stats_log_redirected() == 0);
            std::fprintf(stderr, "[main] must not reach the victim\n");
            CHILD_CHECK(read_file(victim) == "precious\n");
            return 0;
        },
        &linked);

    TempHome shared;
    make_dirs(logs_dir(shared));
    // Others could put files or links into such a folder, so no log may be started there at all.
    chmod(logs_dir(shared).c_str(), 0777);
    run_child(
        "/dev/null",
        [&] {
            mw_stats_log_update();
            CHILD_CHECK(mw_stats_log_redirected() == 0);
            CHILD_CHECK(!file_exists(logs_dir(shared) + "/MarlowaveDisplay.stats.log"));
            return 0;
        },
        &shared);
}

TEST_F(StatsLogUpdate, OnMarkerRemovedKeepsTheLogAndSetsTheLimit) {
    TempHome home;
    ScopedEnv var("MW_RECEIVER_STATS_LOG", std::nullopt);
    std::string on = logs_dir(home) + "/MarlowaveDisplay.stats.on";
    std::string log = logs_dir(home) + "/MarlowaveDisplay.stats.log";
    make_dirs(logs_dir(home));
    write_file(on, "");
    run_child(
        "/dev/null",
        [&] {
            mw_stats_log_update();
            CHILD_CHECK(mw_stats_log_redirected() == 1);
            // The running log has no limit while the on marker is there.
            CHILD_CHECK(mw_stats_log_limit() == 0);
            unlink(on.c_str());
            // The log stays open and just gets the small limit. The answer from the first update
            // still holds: standard error was /dev/null at the start and so not useful, although
            // it now leads to the log.
            mw_stats_log_update();
            CHILD_CHECK(mw_stats_log_redirected() == 1);
            CHILD_CHECK(mw_stats_log_limit() == MW_STATS_LOG_LIMIT);
            std::fprintf(stderr, "still into the log\n");
            CHILD_CHECK(log_holds(log, "still into the log\n"));
            // The switch file turns it off: standard error goes to /dev/null.
            make_dirs(support_dir(home));
            write_file(support_dir(home) + "/stats-log", "OFF\n");
            mw_stats_log_update();
            CHILD_CHECK(mw_stats_log_redirected() == 0);
            // Zero is also what is reported with no log running, so it means unlimited only
            // together with redirected being 1.
            CHILD_CHECK(mw_stats_log_limit() == 0);
            CHILD_CHECK(stderr_is_dev_null());
            return 0;
        },
        &home);
}

TEST_F(StatsLogUpdate, TerminalWithOnMarkerThenMarkerDeletedGoesToDevNull) {
    TempHome home;
    ScopedEnv var("MW_RECEIVER_STATS_LOG", std::nullopt);
    std::string on = logs_dir(home) + "/MarlowaveDisplay.stats.on";
    std::string term = home.path().string() + "/terminal.txt"; // a regular file counts as useful
    make_dirs(logs_dir(home));
    write_file(on, "");
    run_child(
        term.c_str(),
        [&] {
            mw_stats_log_update();
            CHILD_CHECK(mw_stats_log_redirected() == 1);
            unlink(on.c_str());
            mw_stats_log_update();
            // A terminal counts as useful, so without the marker no log is wanted. Standard error
            // does not go back to the terminal, it goes to /dev/null.
            CHILD_CHECK(mw_stats_log_redirected() == 0);
            CHILD_CHECK(stderr_is_dev_null());
            return 0;
        },
        &home);
}

TEST_F(StatsLogUpdate, TerminalWithoutSwitchesLeavesStandardErrorAlone) {
    TempHome home;
    ScopedEnv var("MW_RECEIVER_STATS_LOG", std::nullopt);
    std::string term = home.path().string() + "/terminal.txt";
    run_child(
        term.c_str(),
        [&] {
            mw_stats_log_update();
            CHILD_CHECK(mw_stats_log_redirected() == 0);
            std::fprintf(stderr, "to the terminal\n");
            std::fflush(stderr);
            CHILD_CHECK(read_file(term) == "to the terminal\n");
            // Not even an empty log may be left behind when none was wanted.
            CHILD_CHECK(!file_exists(logs_dir(home) + "/MarlowaveDisplay.stats.log"));
            return 0;
        },
        &home);
}

TEST_F(StatsLogUpdate, BigLogAtStartIsMovedAside) {
    // mb is the number expected in the notice. It names the limit and not the size, so a log of 3
    // MiB is reported as over 2 MB. A size equal to the limit is already moved. With the on marker
    // the limit at the start is 128 MiB, although the running log then has none.
    struct Case {
        const char *var;
        bool on_marker;
        long long size;
        bool moved;
        const char *mb;
    } cases[] = {
        {"on", false, 3 * kMiB, true, "2"},    {"on", false, 2 * kMiB, true, "2"},
        {"on", false, 1 * kMiB, false, ""},    {"on", true, 3 * kMiB, false, ""}, // the large limit
        {"on", true, 128 * kMiB, true, "128"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        TempHome home;
        ScopedEnv var("MW_RECEIVER_STATS_LOG", env_value(c.var));
        std::string log = logs_dir(home) + "/MarlowaveDisplay.stats.log";
        std::string old = logs_dir(home) + "/MarlowaveDisplay.stats.1.log";
        make_dirs(logs_dir(home));
        if (c.on_marker) write_file(logs_dir(home) + "/MarlowaveDisplay.stats.on", "");
        ASSERT_TRUE(make_sized_file(log, c.size));
        // Shows which way it went: a move replaces this file with the big log, and otherwise its
        // text must survive.
        write_file(old, "an older generation\n");
        run_child(
            "/dev/null",
            [&] {
                mw_stats_log_update();
                CHILD_CHECK(mw_stats_log_redirected() == 1);
                std::fprintf(stderr, "next\n");
                if (c.moved) {
                    CHILD_CHECK(file_size(old) == c.size);
                    std::string want = std::string("[main] stats log was over ") + c.mb +
                                       " MB: the old one is MarlowaveDisplay.stats.1.log\nnext\n";
                    // The notice is written before this line, so once the line is there the file
                    // is complete and can be compared whole.
                    CHILD_CHECK(log_holds(log, "next\n"));
                    CHILD_CHECK(read_file(log) == want);
                } else {
                    CHILD_CHECK(read_file(old) == "an older generation\n");
                    // Five more bytes are just "next" and its line feed, so the log was continued
                    // and no notice was added.
                    CHILD_CHECK(wait_for([&] { return file_size(log) == c.size + 5; }));
                }
                return 0;
            },
            &home);
    }
}

TEST_F(StatsLogUpdate, FailedSetUpLeavesStandardErrorAlone) {
    TempHome home;
    ScopedEnv var("MW_RECEIVER_STATS_LOG", "on");
    make_dirs(home.path().string() + "/Library");
    // A regular file under the folder's name makes it impossible to create or use the folder, even
    // though the variable asks for a log.
    write_file(logs_dir(home), "a file where the Logs folder should be");
    std::string term = home.path().string() + "/terminal.txt";
    run_child(
        term.c_str(),
        [&] {
            mw_stats_log_update();
            CHILD_CHECK(mw_stats_log_redirected() == 0);
            std::fprintf(stderr, "unchanged\n");
            std::fflush(stderr);
            // The exact comparison also shows that the failed update printed nothing of its own
            // here.
            CHILD_CHECK(read_file(term) == "unchanged\n");
            return 0;
        },
        &home);
}

TEST_F(StatsLogUpdate, NoHomeDoesNothing) {
    ScopedEnv var("MW_RECEIVER_STATS_LOG", "on");
    ScopedEnv home("HOME", std::nullopt);
    run_child("/dev/null", [&] {
        mw_stats_log_update();
        CHILD_CHECK(mw_stats_log_redirected() == 0);
        // Standard error still leads where run_child pointed it. No home is passed on, as there is
        // no folder to remove.
        CHILD_CHECK(stderr_is_dev_null());
        return 0;
    });
}

} // namespace
