/*
 * Runs the cursor enlargement code against a pretended system cursor whose scale is a text file,
 * so the value can still be read once the process that set it is dead. The fixture resets the
 * module, gives it the fake calls and a temporary home, and a test then recovers, begins, applies
 * and ends in that order. What counts is the pair of files left behind: the scale itself and the
 * recovery record with the original value. Forked children end by a kill or by exit to show which
 * endings restore the cursor and which leave the record for the next launch.
 */
#include "receiver/display/cursor_scale.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The system cursor scale as a file, so it outlives a process that is killed.
std::string g_scale_file;
// Non-zero makes the matching fake call answer -1 and leave the scale file as it is.
int g_fail_get = 0, g_fail_set = 0;

// A missing file reads as 1.0, so a test that writes none starts from an unenlarged cursor.
double read_scale() {
    std::ifstream in(g_scale_file);
    double v = 1.0;
    if (in) in >> v;
    return v;
}
long fake_connection() {
    return 7;
}
int fake_get(long, float *out) {
    if (g_fail_get) return -1;
    *out = static_cast<float>(read_scale());
    return 0;
}
// The temporary stream closes at the end of the statement, so the value is in the file before the
// call returns and survives a SIGKILL straight after it.
int fake_set(long, float scale) {
    if (g_fail_set) return -1;
    std::ofstream(g_scale_file) << scale << "\n";
    return 0;
}
const mw_cursor_scale_calls kFake = {fake_connection, fake_get, fake_set, "file (test)"};

class CursorScale : public ::testing::Test {
  protected:
    // The scale file lies in the fixture's own temporary home, which as a member exists before
    // SetUp runs. The module keeps its state between tests, hence the reset before the fake calls
    // go in.
    void SetUp() override {
        g_scale_file = (home_.path() / "system-cursor-scale").string();
        g_fail_get = g_fail_set = 0;
        mw_cursor_scale_reset();
        mw_cursor_scale_use(nullptr, &kFake);
    }
    void TearDown() override {
        mw_cursor_scale_reset();
        mw_cursor_scale_use(nullptr, nullptr);
    }
    fs::path record() const { return home_.support() / "cursor-scale-original"; }
    // A missing file gives an empty string, so comparing with a record's text also fails when the
    // record is gone.
    static std::string read_file(const fs::path &p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // recover + begin with the log kept quiet; returns the log.
    std::string launch_and_begin() {
        mwtest::StderrCapture err;
        mw_cursor_scale_recover();
        mw_cursor_scale_begin();
        return err.finish();
    }
    mwtest::TempHome home_;
};

TEST_F(CursorScale, WantedScaleFromTheFile) {
    // "5" and "0.5" are numbers but fall back to 2.0 instead of being clamped to a limit; so do
    // text that is no number, a number with letters after it and a missing file. White space round
    // the number is allowed.
    struct Row {
        const char *text;
        double want;
    } rows[] = {{"3", 3.0},      {"5", 2.0},   {"abc", 2.0},  {"2.5x", 2.0},
                {" 1.5\n", 1.5}, {"0.5", 2.0}, {nullptr, 2.0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(no file)");
        // Each row stands for a new launch, so what the last row read must be forgotten first.
        mw_cursor_scale_reset();
        fs::remove(home_.support() / "cursor-scale");
        if (row.text) home_.put_support_file("cursor-scale", row.text);
        std::ofstream(g_scale_file) << "1\n";
        launch_and_begin();
        mw_cursor_scale_apply(1);
        EXPECT_DOUBLE_EQ(read_scale(), row.want);
        // While the cursor is large the record holds the scale from before, here 1; going back to
        // normal restores it and removes the record.
        EXPECT_EQ(read_file(record()), "1\n");
        mw_cursor_scale_apply(0);
        EXPECT_DOUBLE_EQ(read_scale(), 1.0);
        EXPECT_FALSE(fs::exists(record()));
    }
}

TEST_F(CursorScale, SecondLargeChangesNothing) {
    std::string log = launch_and_begin();
    EXPECT_NE(log.find("[tile] cursor scale calls from file (test)\n"), std::string::npos);
    mw_cursor_scale_apply(1);
    fs::remove(record()); // a second save would make a new one
    mw_cursor_scale_apply(1);
    EXPECT_FALSE(fs::exists(record()));
    mw_cursor_scale_view v{};
    mw_cursor_scale_peek(&v);
    // The state is remembered in memory: the record still counts as saved although its file was
    // removed above.
    EXPECT_EQ(v.current, 2.0);
    EXPECT_EQ(v.record_saved, 1);
}

TEST_F(CursorScale, AnExistingRecordStopsTheSave) {
    std::ofstream(g_scale_file) << "1.25\n";
    launch_and_begin();
    // Put there after the launch, because recovery would otherwise have restored 1.75 and removed
    // the record, leaving nothing to stop the save.
    home_.put_support_file("cursor-scale-original", "1.75\n"); // another process's
    mwtest::StderrCapture err;
    mw_cursor_scale_apply(1);
    EXPECT_EQ(err.finish(), "[tile] could not save the original cursor scale; the system cursor is "
                            "untouched\n");
    EXPECT_DOUBLE_EQ(read_scale(), 1.25);
    EXPECT_EQ(read_file(record()), "1.75\n");
    mw_cursor_scale_end();
    EXPECT_EQ(read_file(record()), "1.75\n") << "never removes a record it did not write";
}

TEST_F(CursorScale, RecoveryRecordAtLaunch) {
    std::ofstream(g_scale_file) << "3\n";
    home_.put_support_file("cursor-scale-original", "2.0000000000000000\n");
    mwtest::StderrCapture err;
    mw_cursor_scale_recover();
    EXPECT_NE(err.finish().find("[tile] restored cursor scale from previous session\n"),
              std::string::npos);
    EXPECT_DOUBLE_EQ(read_scale(), 2.0);
    EXPECT_FALSE(fs::exists(record()));
    mw_cursor_scale_view v{};
    mw_cursor_scale_peek(&v);
    EXPECT_EQ(v.enabled, 1);
}

TEST_F(CursorScale, UnreadableOrInvalidRecordDisablesTheLaunch) {
    struct Row {
        std::string text;
        const char *line;
    } rows[] = {{std::string(200, '1'), "[tile] could not read the cursor scale recovery record\n"},
                {std::string("2\0", 2), "[tile] could not read the cursor scale recovery record\n"},
                {"-1\n", "[tile] cursor scale recovery record is invalid; keeping it\n"},
                {"1e39\n", "[tile] cursor scale recovery record is invalid; keeping it\n"},
                {"2 3\n", "[tile] cursor scale recovery record is invalid; keeping it\n"}};
    for (const Row &row : rows) {
        mw_cursor_scale_reset();
        home_.put_support_file("cursor-scale-original", row.text);
        mwtest::StderrCapture err;
        mw_cursor_scale_recover();
        EXPECT_EQ(err.finish(),
                  std::string(row.line) + "[tile] cursor enlargement disabled this launch\n");
        EXPECT_TRUE(fs::exists(record()));
        // A refused record turns enlargement off for the launch, so apply leaves the scale at 1.0
        // and the record stays for someone to look at.
        EXPECT_EQ(mw_cursor_scale_begin(), -1);
        mw_cursor_scale_apply(1);
        EXPECT_DOUBLE_EQ(read_scale(), 1.0);
    }
}

TEST_F(CursorScale, MissingCallsNeverTouchTheCursor) {
    g_fail_get = 1;
    std::string log = launch_and_begin();
    EXPECT_NE(log.find("[tile] cursor scale unavailable; the system cursor is untouched\n"),
              std::string::npos);
    mw_cursor_scale_apply(1);
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(CursorScale, AFailedSetKeepsTheRecordAndRetries) {
    launch_and_begin();
    g_fail_set = 1;
    mwtest::StderrCapture err;
    // The record is written before the scale is set. That is why it exists here although the set
    // failed, and why a kill between the two steps would still leave the original to restore.
    mw_cursor_scale_apply(1);
    EXPECT_EQ(err.finish(), "[tile] cursor scale not applied; keeping the recovery record\n");
    EXPECT_TRUE(fs::exists(record()));
    g_fail_set = 0;
    mw_cursor_scale_apply(1); // current took nothing, so this one tries again
    EXPECT_DOUBLE_EQ(read_scale(), 2.0);
    mw_cursor_scale_end();
    EXPECT_DOUBLE_EQ(read_scale(), 1.0);
    EXPECT_FALSE(fs::exists(record()));
}

// A child enlarges the cursor, then ends as told; the parent looks at what it left.
pid_t enlarge_in_child(int how) {
    // Output still buffered at the fork would be copied into the child and written a second time
    // when its exit flushes the streams.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    mw_cursor_scale_reset();
    mw_cursor_scale_use(nullptr, &kFake);
    if (!freopen("/dev/null", "w", stderr)) _exit(4);
    mw_cursor_scale_recover();
    mw_cursor_scale_begin();
    mw_cursor_scale_apply(1);
    // SIGKILL cannot be handled, so no exit handler gets to restore the scale.
    if (how == 0) raise(SIGKILL);
    if (how == 1) exit(0);
    std::thread([] { exit(0); }).join(); // exit from another thread
    _exit(3);
}

int wait_child(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(CursorScale, KilledWhileEnlargedIsRestoredByTheRelaunch) {
    int status = wait_child(enlarge_in_child(0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_DOUBLE_EQ(read_scale(), 2.0);
    EXPECT_EQ(read_file(record()), "1\n");
    // The parent now plays the relaunch: its own recovery reads the 1 the child saved and puts it
    // back over the 2.
    mwtest::StderrCapture err;
    mw_cursor_scale_recover();
    EXPECT_NE(err.finish().find("restored cursor scale from previous session"), std::string::npos);
    EXPECT_DOUBLE_EQ(read_scale(), 1.0);
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(CursorScale, ExitRestoresOnlyFromTheMainThread) {
    // This child's exit handler puts the scale back to 1.0, which is also the starting point the
    // second child needs.
    ASSERT_TRUE(WIFEXITED(wait_child(enlarge_in_child(1))));
    EXPECT_DOUBLE_EQ(read_scale(), 1.0);
    EXPECT_FALSE(fs::exists(record()));
    ASSERT_TRUE(WIFEXITED(wait_child(enlarge_in_child(2))));
    EXPECT_DOUBLE_EQ(read_scale(), 2.0);
    EXPECT_TRUE(fs::exists(record())) << "left for the next launch";
}

TEST(CursorScaleText, Validity) {
    double v = 0;
    EXPECT_TRUE(mw_cursor_scale_text_valid("2", &v));
    EXPECT_TRUE(mw_cursor_scale_text_valid("1.5 \n", &v));
    EXPECT_EQ(v, 1.5);
    // As floats, 1e39 overflows to infinity and 1e-50 becomes 0, so both are refused although they
    // are well-formed numbers.
    for (const char *bad : {"", " ", "0", "-2", "nan", "inf", "1e39", "1e-50", "2x", "x2"})
        EXPECT_FALSE(mw_cursor_scale_text_valid(bad, nullptr)) << bad;
}

} // namespace
