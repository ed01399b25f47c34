/*
 * Checks the CSV trace: mw_trace_line puts lines into a memory buffer, and a writer pass moves
 * them to the file. No writer thread is started, so a test calls mw_trace_writer_pass itself, and
 * a change made with mw_trace_set_wanted takes effect only at the next pass. The trace's state
 * belongs to the whole process, so it is reset around each test. Messages about it go to stderr,
 * which the tests capture.
 */
#include "receiver/present/trace_csv.h"

#include "receiver/present/diag_switches.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Reads the file in binary, so sizes and newlines are exact. A file that cannot be opened reads as
// an empty string.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Trace : public ::testing::Test {
  protected:
    void SetUp() override {
        mw_trace_reset_for_test();
        mw_trace_config c;
        c.home = home.path().c_str();
        c.start_thread = false;
        c.rotate_bytes = rotate;
        mw_trace_start_with(&c);
    }
    void TearDown() override { mw_trace_reset_for_test(); }
    fs::path file() const { return home.path() / "Library/Logs/MarlowaveDisplay.trace.csv"; }
    mwtest::TempHome home;
    // SetUp hands this to the trace, so a derived fixture has to change it before it calls
    // Trace::SetUp.
    uint64_t rotate = 256ull << 20;
};

TEST_F(Trace, MarkerOnOffWritesEverythingInTheRing) {
    mw_trace_line("A,%d\n", 1); // not writing yet: not kept
    mw_trace_set_wanted(true);
    mwtest::StderrCapture err;
    mw_trace_writer_pass();
    ASSERT_TRUE(mw_trace_writing());
    for (int i = 0; i < 1000; ++i)
        mw_trace_line("V,%d,%.3f\n", i, i * 0.5);
    // Only a wish until the next pass, which first writes the 1000 buffered lines and then closes
    // the file.
    mw_trace_set_wanted(false);
    mw_trace_writer_pass();
    EXPECT_FALSE(mw_trace_writing());
    mw_trace_line("V,late\n");
    const std::string log = err.finish();
    EXPECT_NE(log.find("[tile] trace on: " + file().string() + "\n"), std::string::npos);
    EXPECT_NE(log.find("[tile] trace off\n"), std::string::npos);
    const std::string text = slurp(file());
    EXPECT_EQ(text.rfind("V,0,0.000\n", 0), 0u);
    EXPECT_NE(text.find("V,999,499.500\n"), std::string::npos);
    // Exactly 1000 lines: neither the one before the trace was on nor the one after it went off
    // was kept.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
    // Masked to the permission bits, the mode must be exactly 0600.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Trace, MoreThanTheBufferInOnePassDropsTheRestAndSaysSoOnce) {
    mw_trace_set_wanted(true);
    mw_trace_writer_pass();
    std::string line(99, 'x');
    line += '\n';
    // Each line is 100 bytes with its newline, so the buffer takes MW_TRACE_BUFFER_BYTES / 100 of
    // them and the other 500 are dropped.
    const int lines = int(MW_TRACE_BUFFER_BYTES / 100) + 500;
    for (int i = 0; i < lines; ++i)
        mw_trace_line("%s", line.c_str());
    mwtest::StderrCapture err;
    mw_trace_writer_pass();
    // The first pass reports the drops and clears their count, so this one must stay silent about
    // them.
    mw_trace_writer_pass();
    const std::string log = err.finish();
    const std::string want = "[tile] trace dropped " +
                             std::to_string(lines - int(MW_TRACE_BUFFER_BYTES / 100)) +
                             " lines (buffer full)\n";
    EXPECT_NE(log.find(want), std::string::npos) << log;
    EXPECT_EQ(log.find("dropped", log.find(want) + want.size()), std::string::npos);
}

TEST_F(Trace, ALongLineKeeps318BytesAndItsNewline) {
    mw_trace_set_wanted(true);
    mw_trace_writer_pass();
    // 2 + 398 = 400 bytes, of which 318 stay. With the newline that makes 319, and the next line
    // adds 7.
    const std::string long_line = "L," + std::string(398, 'y');
    mw_trace_line("%s\n", long_line.c_str());
    mw_trace_line("N,next\n");
    mw_trace_set_wanted(false);
    mw_trace_writer_pass();
    const std::string text = slurp(file());
    ASSERT_EQ(text.size(), 319u + 7u);
    EXPECT_EQ(text.substr(0, 318), long_line.substr(0, 318));
    EXPECT_EQ(text[318], '\n');
    EXPECT_EQ(text.substr(319), "N,next\n");
}

TEST_F(Trace, ASymlinkAtThePathIsRefused) {
    // The trace has not made its directory yet, and the link must be in place before the first
    // pass opens the path.
    fs::create_directories(file().parent_path());
    const fs::path target = home.path() / "elsewhere";
    std::ofstream(target) << "keep\n";
    fs::create_symlink(target, file());
    mw_trace_set_wanted(true);
    mw_trace_writer_pass();
    EXPECT_FALSE(mw_trace_writing());
    // The link's target is neither emptied nor added to.
    EXPECT_EQ(slurp(target), "keep\n");
}

class SmallTrace : public Trace {
  protected:
    void SetUp() override {
        rotate = 4000;
        Trace::SetUp();
    }
};

TEST_F(SmallTrace, RotatesAtTheCap) {
    mw_trace_set_wanted(true);
    mw_trace_writer_pass();
    mwtest::StderrCapture err;
    // A line is 2 + 3 + 1 + 64 + 1 = 71 bytes, so a pass writes 2130. Two passes make 4260, over
    // the cap of 4000, which forces a rotation.
    for (int pass = 0; pass < 3; ++pass) {
        for (int i = 0; i < 30; ++i)
            mw_trace_line("R,%03d,%064d\n", pass * 100 + i, 0);
        mw_trace_writer_pass();
    }
    mw_trace_set_wanted(false);
    mw_trace_writer_pass();
    const std::string log = err.finish();
    // The size is given in whole MiB, and 4000 bytes round down to 0.
    EXPECT_NE(log.find("[tile] trace file rotated at 0 MiB\n"), std::string::npos);
    const fs::path old = file().parent_path() / "MarlowaveDisplay.trace.1.csv";
    ASSERT_TRUE(fs::exists(old));
    EXPECT_LE(fs::file_size(old), 4000u);
    EXPECT_LE(fs::file_size(file()), 4000u);
    // The last line of the last pass, 2 * 100 + 29, must be in the current file and not in the
    // rotated one.
    EXPECT_NE(slurp(file()).find("R,229,"), std::string::npos);
}

TEST(TraceHome, WithoutHomeNothingIsTracedAndTheReloadStops) {
    mw_trace_reset_for_test();
    mw_diag_reset_for_test();
    // Unset for this scope only. The config names no home either, so the trace has no place to
    // build its path from.
    mwtest::ScopedEnv no_home("HOME", std::nullopt);
    mw_trace_config c;
    c.start_thread = false;
    mw_trace_start_with(&c);
    mw_trace_set_wanted(true);
    mw_trace_writer_pass();
    EXPECT_FALSE(mw_trace_writing());
    char path[256];
    EXPECT_EQ(mw_trace_path(path, sizeof path), -1);
    mw_diagnostic_switches_reload();
    EXPECT_EQ(mw_diag_cursor_pace_override(), -1);
    // This test has no fixture to clean up after it, so it resets the shared state itself.
    mw_trace_reset_for_test();
}

} // namespace
