// The pool's switch files in a temporary home folder: read at every native allocation, a
// change logged once, and the environment's exact "1" or "0" leaving the probe alone.
#include "tests/receiver/intake/apply/apply_harness.h"

#include "receiver/intake/pool_switches.h"
#include "tests/support/tilestream/picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tilestream;
using applytest::Apply;

namespace {

namespace fs = std::filesystem;

// Points HOME at a fresh folder (and clears the probe's environment switch) for one test.
class TempHome {
  public:
    // Both variables are saved before either is changed, so the destructor can put back what was
    // there. An object of this class has to exist before the switches are read, or the read would
    // see the real home folder.
    TempHome() {
        if (const char *h = std::getenv("HOME")) old_home_ = h, had_home_ = true;
        if (const char *e = std::getenv("MW_RECEIVER_LATENCY_PROBE")) old_env_ = e, had_env_ = true;
        // mkdtemp fills in the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/mw-switches-XXXXXX";
        root_ = mkdtemp(tmpl);
        support_ = fs::path(root_) / "Library" / "Application Support" / "Marlowave Display";
        fs::create_directories(support_);
        setenv("HOME", root_.c_str(), 1);
        unsetenv("MW_RECEIVER_LATENCY_PROBE");
    }
    // An unset variable is unset again rather than set to an empty string; the two flags keep
    // those cases apart, since the saved string is empty in both.
    ~TempHome() {
        if (had_home_)
            setenv("HOME", old_home_.c_str(), 1);
        else
            unsetenv("HOME");
        if (had_env_)
            setenv("MW_RECEIVER_LATENCY_PROBE", old_env_.c_str(), 1);
        else
            unsetenv("MW_RECEIVER_LATENCY_PROBE");
        // The error_code overload reports a failed removal without throwing, since an exception
        // leaving a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Replaces the whole file, and creates it even for empty text. The temporary stream closes at
    // the end of the statement, so the next read sees the finished contents.
    void write(const char *name, const std::string &text) {
        std::ofstream(support_ / name, std::ios::binary) << text;
    }
    void remove(const char *name) { fs::remove(support_ / name); }

  private:
    std::string root_, old_home_, old_env_;
    fs::path support_;
    bool had_home_ = false, had_env_ = false;
};

// Counts matches by restarting the search one character after each hit, until find returns npos.
size_t count(const std::string &text, const std::string &line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

const char *const kProbeOn = "[tile] latency probe on (top and bottom codes) (support file)\n";
const char *const kProbeOff = "[tile] latency probe off (support file)\n";
const char *const kGuardAll = "[tile] open-frame guard: every present (open-guard file)\n";
const char *const kGuardLive = "[tile] open-frame guard: copies of the live frame only\n";

Packet whole(uint32_t w, uint32_t h, uint32_t seq) {
    return PacketBuilder(w, h, 16)
        .sequence(seq)
        .all_tiles_from(desktop_picture(w, h, 1), 1, 1)
        .build();
}

} // namespace

TEST(PoolSwitches, NativeAllocationReadsThemAndOnlyChangesAreLogged) {
    // Declared before the Apply, so it is destroyed after it: HOME and the folder outlast the
    // object that reads them.
    TempHome home;
    home.write("latency-probe", "");
    home.write("open-guard", "all of them\n");
    Apply a(2, 1, false, false, 1);
    ASSERT_EQ(a.take(whole(128, 96, 1)), 0) << a.log_text();
    EXPECT_EQ(a.intake->pool.latency_probe.load(), 1u);
    EXPECT_EQ(a.intake->pool.open_guard_all.load(), 1u);
    // The switches are read before the planes line.
    const std::string log = a.log_text();
    // A missing probe line would give npos, the largest value, and fail this comparison.
    EXPECT_LT(log.find(kProbeOn), log.find("[tile] pool 128x96 planes=7"));
    EXPECT_NE(log.find(kGuardAll), std::string::npos);

    // The files have not changed since the allocation, so this second read must leave both counts
    // at one.
    mw_pool_read_switches(a.intake);
    EXPECT_EQ(count(a.log_text(), kProbeOn), 1u);
    EXPECT_EQ(count(a.log_text(), kGuardAll), 1u);

    home.remove("latency-probe");
    // One letter short of "all": the file still exists, but for this switch its contents decide.
    home.write("open-guard", "al");
    ASSERT_EQ(a.take(whole(96, 64, 2)), 0) << a.log_text(); // a new size allocates again
    EXPECT_EQ(a.intake->pool.latency_probe.load(), 0u);
    EXPECT_EQ(a.intake->pool.open_guard_all.load(), 0u);
    EXPECT_EQ(count(a.log_text(), kProbeOff), 1u);
    EXPECT_EQ(count(a.log_text(), kGuardLive), 1u);
}

// Only a lower-case "all" in the first three bytes turns the guard on, so "allow" counts while "
// all" and "ALL" do not.
TEST(PoolSwitches, OpenGuardLooksAtTheFileBeginningOnly) {
    TempHome home;
    Apply a(2);
    const struct {
        const char *text;
        uint32_t all;
    } cases[] = {{"all", 1}, {"allow", 1}, {" all", 0},
                 {"ALL", 0}, {"", 0},      {"0123456789abcdeall", 0}};
    // The same pool serves every case, so " all" also has to bring the flag back from the 1 that
    // "allow" left.
    for (const auto &c : cases) {
        home.write("open-guard", std::string(c.text, std::strlen(c.text)));
        mw_pool_read_switches(a.intake);
        EXPECT_EQ(a.intake->pool.open_guard_all.load(), c.all) << '"' << c.text << '"';
    }
    home.remove("open-guard");
    // The last case left 0, so 1 is stored by hand to prove that the read itself clears the flag.
    a.intake->pool.open_guard_all.store(1);
    mw_pool_read_switches(a.intake);
    EXPECT_EQ(a.intake->pool.open_guard_all.load(), 0u) << "no file: copies of the live frame";
}

TEST(PoolSwitches, EnvironmentAndHomeDecideWhetherTheFileCounts) {
    TempHome home;
    home.write("latency-probe", "0"); // its mere existence is the switch
    Apply a(2);
    for (const char *exact : {"0", "1"}) {
        setenv("MW_RECEIVER_LATENCY_PROBE", exact, 1);
        // 7 is neither on nor off, so a store of either value by the reader would show.
        a.intake->pool.latency_probe.store(7);
        mw_pool_read_latency_switch(a.intake);
        EXPECT_EQ(a.intake->pool.latency_probe.load(), 7u) << "left to the presenter: " << exact;
    }
    setenv("MW_RECEIVER_LATENCY_PROBE", "1 ", 1); // not exactly "1": the file decides
    a.intake->pool.latency_probe.store(0);
    mw_pool_read_latency_switch(a.intake);
    EXPECT_EQ(a.intake->pool.latency_probe.load(), 1u);

    unsetenv("MW_RECEIVER_LATENCY_PROBE");
    a.intake->pool.latency_probe.store(0);
    // The probe file is still in the temporary folder, so a flag that stays 0 shows that it was
    // not found through the old path.
    setenv("HOME", "", 1);
    mw_pool_read_switches(a.intake);
    EXPECT_EQ(a.intake->pool.latency_probe.load(), 0u) << "an empty HOME reads nothing";
    // First and last match coincide, so the phrase is logged at most once, although the flag was
    // reset by hand in between.
    EXPECT_EQ(a.log_text().find("latency probe"), a.log_text().rfind("latency probe"));
}

// The presenter's own frame textures re-read the probe's file when the frame size changes.
TEST(PoolSwitches, NewFrameSizeRereadsTheLatencyProbe) {
    TempHome home;
    Apply a(2);
    ASSERT_EQ(a.take(whole(128, 96, 1)), 0) << a.log_text();
    EXPECT_EQ(a.intake->pool.latency_probe.load(), 0u);
    // Written after the first allocation, so the flag stays 0 until something reads the file
    // again.
    home.write("latency-probe", "");
    ASSERT_EQ(a.take(whole(128, 96, 2)), 0) << a.log_text();
    EXPECT_EQ(a.intake->pool.latency_probe.load(), 0u) << "the same size reads nothing";
    ASSERT_EQ(a.take(whole(96, 64, 3)), 0) << a.log_text();
    EXPECT_EQ(a.intake->pool.latency_probe.load(), 1u);
    EXPECT_EQ(count(a.log_text(), kProbeOn), 1u);
}
