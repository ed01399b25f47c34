/*
 * Checks how a switch is settled from an environment variable and a file in the support folder.
 * The knob reader answers only 0 or 1 and falls back to on, while the plain reader falls back to
 * off and also fills the caller's buffer with the text it found. Table rows get their own TempHome
 * and ScopedEnv, so one row's file or variable can't reach the next. What a knob remembers between
 * reads lives in an int the caller owns, and the change log compares against it.
 */
#include "receiver/base/switches.h"
#include "shared/support_paths.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

using mwtest::ScopedEnv;
using mwtest::StderrCapture;
using mwtest::TempHome;
using std::nullopt;
using std::optional;
using std::string;

constexpr const char *kEnv = "MW_TEST_SWITCH";
constexpr const char *kFile = "test-switch";

struct KnobCase {
    const char *what;
    optional<string> env;
    optional<string> file; // nullopt: no file
    int expected;
};

// The variable decides only if its first word, letter case ignored, is exactly on or off;
// otherwise the file is judged the same way, and failing that the answer is 1. With "yes" in the
// variable and "off" in the file, the result is 0.
TEST(KnobSwitch, EnvironmentFirstThenFileThenOn) {
    // The last row puts "off" at offset 70. The reader stops after 63 bytes, sees only blanks and
    // answers 1.
    const KnobCase cases[] = {
        {"variable Off beats file on", "Off", "on", 0},
        {"variable on beats file off", "on", "off", 1},
        {"variable of another word leaves it to the file", "yes", "off", 0},
        {"empty variable leaves it to the file", "", "OFF", 0},
        {"blank first line, off on the second", nullopt, "\n  \r\n\toff\n", 0},
        {"file word must be whole", nullopt, "offline", 1},
        {"neither variable nor file", nullopt, nullopt, 1},
        {"variable with blanks around off", "  off  ", nullopt, 0},
        {"only the first word of the variable counts", "OFF but later on", "on", 0},
        {"file on", nullopt, "on\n", 1},
        {"empty file", nullopt, "", 1},
        {"file of another word", nullopt, "0", 1},
        {"only 63 bytes of the file are read", nullopt, string(70, ' ') + "off", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        ScopedEnv env(kEnv, c.env);
        if (c.file) home.put_support_file(kFile, *c.file);
        EXPECT_EQ(mw_cfg_knob_switch(nullptr, nullptr, kEnv, kFile), c.expected);
    }
}

TEST(KnobSwitch, WithoutHomeOnlyTheVariableDecides) {
    ScopedEnv home("HOME", nullopt);
    {
        ScopedEnv env(kEnv, "off");
        EXPECT_EQ(mw_cfg_knob_switch(nullptr, nullptr, kEnv, kFile), 0);
    }
    ScopedEnv env(kEnv, nullopt);
    EXPECT_EQ(mw_cfg_knob_switch(nullptr, nullptr, kEnv, kFile), 1);
    EXPECT_EQ(mw_cfg_knob_switch(nullptr, nullptr, nullptr, nullptr), 1);
}

// Answers 0 with a path in buf, or -1 to decline. snprintf returns the full length without the
// terminator, so n equal to size already means a cut path, and that is declined rather than handed
// on.
int registry_like_hook(const char *home, const char *knob_id, char *buf, size_t size) {
    if (string(knob_id) != "keepWarm") return -1;
    int n = snprintf(buf, size, "%s/%s", home,
                     "Library/Application Support/Marlowave Display/keepwarm-x");
    return (n < 0 || static_cast<size_t>(n) >= size) ? -1 : 0;
}

TEST(KnobSwitch, TheHookMayNameTheFile) {
    TempHome home;
    ScopedEnv env("MW_RECEIVER_KEEPWARM", nullopt);
    home.put_support_file("keepwarm", "on");
    home.put_support_file("keepwarm-x", "off");

    EXPECT_EQ(mw_cfg_knob_switch("keepWarm", nullptr, "MW_RECEIVER_KEEPWARM", "keepwarm"), 1);

    mw_cfg_set_switch_path_hook(registry_like_hook);
    int reg = mw_cfg_knob_switch("keepWarm", nullptr, "MW_RECEIVER_KEEPWARM", "keepwarm");
    int other = mw_cfg_knob_switch("panelCare", nullptr, "MW_RECEIVER_KEEPWARM", "keepwarm");
    int no_id = mw_cfg_knob_switch(nullptr, nullptr, "MW_RECEIVER_KEEPWARM", "keepwarm");
    // The hook is process-wide. Left in place, it would send the "keepWarm" reads of the next test
    // to keepwarm-x instead of test-switch.
    mw_cfg_set_switch_path_hook(nullptr);

    EXPECT_EQ(reg, 0);   // the registry's file
    EXPECT_EQ(other, 1); // the hook declined: the caller's file
    EXPECT_EQ(no_id, 1); // no knob id: the hook is not asked
}

TEST(KnobSwitch, LogsWhenItsFileStartsAndStopsOverriding) {
    TempHome home;
    ScopedEnv env(kEnv, nullopt);
    // -1 means no read has happened yet. The lambda takes state by reference, so each read
    // compares with the one before.
    int state = -1;
    auto read = [&] {
        StderrCapture cap;
        mw_cfg_knob_switch("keepWarm", &state, kEnv, kFile);
        return cap.finish();
    };
    const string path = (home.support() / kFile).string();

    EXPECT_EQ(read(), "");
    home.put_support_file(kFile, "off");
    EXPECT_EQ(read(), "[config] keepWarm: switch file " + path + " overrides the registry\n");
    EXPECT_EQ(read(), "");
    std::filesystem::remove(home.support() / kFile);
    EXPECT_EQ(read(), "[config] keepWarm: switch file gone, the registry decides again\n");
    EXPECT_EQ(read(), "");
}

// The result is 1 when a line was written and 0 otherwise. Going from -1 or 0 to 1 writes the
// override line, going from 1 to 0 writes the gone line, and an unchanged value writes nothing.
TEST(SwitchChangeLog, StateAndLines) {
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    int state = -1;
    EXPECT_EQ(mw_cfg_log_switch_change(out, &state, "k", "/p", 0), 0); // never existed
    EXPECT_EQ(state, 0);
    EXPECT_EQ(mw_cfg_log_switch_change(out, &state, "k", "/p", 1), 1);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(mw_cfg_log_switch_change(out, &state, "k", "/p", 1), 0);
    EXPECT_EQ(mw_cfg_log_switch_change(out, &state, nullptr, nullptr, 0), 1);
    EXPECT_EQ(state, 0);
    int fresh = -1;
    EXPECT_EQ(mw_cfg_log_switch_change(out, &fresh, nullptr, nullptr, 1), 1);
    EXPECT_EQ(mw_cfg_log_switch_change(out, nullptr, "k", "/p", 1), 0);
    int quiet = 0;
    EXPECT_EQ(mw_cfg_log_switch_change(nullptr, &quiet, "k", "/p", 1), 0);
    EXPECT_EQ(quiet, 1); // the state follows even without a stream

    // A stream open for both must be repositioned between writing and reading; rewind does that
    // and also returns to the first line.
    rewind(out);
    char buf[512] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, out);
    fclose(out);
    EXPECT_EQ(string(buf, n), "[config] k: switch file /p overrides the registry\n"
                              "[config] ?: switch file gone, the registry decides again\n"
                              "[config] ?: switch file ? overrides the registry\n");
}

struct PlainCase {
    const char *what;
    optional<string> env;
    optional<string> file;
    int expected;
    const char *text;
};

// The words off, no, 0 and false switch off and leave the text empty. They are matched as words,
// not numbers, so "00" and "0.5" count as on. A variable is judged by its first word but returned
// whole: "8 and more" comes back complete, while a file's "12 mib" yields "12".
TEST(PlainSwitch, VariableThenFirstWordOfFile) {
    const PlainCase cases[] = {
        {"empty variable, no file", "", nullopt, 0, ""},
        {"no variable, no file", nullopt, nullopt, 0, ""},
        {"empty file means on", nullopt, "", 1, ""},
        {"file of blanks means on", nullopt, " \n\t", 1, ""},
        {"file No", nullopt, "No", 0, ""},
        {"file 0", nullopt, "0\n", 0, ""},
        {"file FALSE", nullopt, "FALSE", 0, ""},
        {"file off", nullopt, "  off\n", 0, ""},
        {"file 00", nullopt, "00", 1, "00"},
        {"file 0.5", nullopt, "0.5", 1, "0.5"},
        {"file first word only", nullopt, "  12 mib\nmore", 1, "12"},
        {"variable keeps all its words", "8 and more", "0", 1, "8 and more"},
        {"variable of blanks means on", "   ", nullopt, 1, "   "},
        {"variable off beats the file", "off", "16", 0, ""},
        {"variable no with more words", "no thanks", nullopt, 0, ""},
        {"file word of 63 characters at most", nullopt, string(70, 'x'), 1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        ScopedEnv env(kEnv, c.env);
        if (c.file) home.put_support_file(kFile, *c.file);
        char buf[128];
        // The filler makes a missing terminator visible: an off result must empty the buffer
        // itself, not rely on what it held.
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(mw_cfg_read_switch(kEnv, kFile, buf, sizeof buf), c.expected);
        EXPECT_EQ(string(buf), c.text ? string(c.text) : string(63, 'x'));
    }
}

TEST(PlainSwitch, EdgesOfTheBufferAndTheFile) {
    TempHome home;
    // Four bytes leave room for three characters and the terminator, so "123456" comes back as
    // "123" and still counts as on.
    char buf[4] = "xyz";
    {
        ScopedEnv env(kEnv, "123456");
        EXPECT_EQ(mw_cfg_read_switch(kEnv, kFile, buf, sizeof buf), 1);
        EXPECT_STREQ(buf, "123");
        // With no buffer, or no room in it, the answer is 0 although the variable is set.
        EXPECT_EQ(mw_cfg_read_switch(kEnv, kFile, nullptr, 8), 0);
        EXPECT_EQ(mw_cfg_read_switch(kEnv, kFile, buf, 0), 0);
    }
    ScopedEnv env(kEnv, nullopt);
    // A switch file that exists but cannot be read counts as on with an empty text.
    std::filesystem::create_directories(home.support() / kFile);
    char text[64] = "stale";
    EXPECT_EQ(mw_cfg_read_switch(kEnv, kFile, text, sizeof text), 1);
    EXPECT_STREQ(text, "");
}

TEST(PlainSwitch, WithoutHomeOnlyTheVariableCounts) {
    ScopedEnv home("HOME", nullopt);
    ScopedEnv env(kEnv, nullopt);
    char buf[16] = "stale";
    EXPECT_EQ(mw_cfg_read_switch(kEnv, kFile, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    ScopedEnv set(kEnv, "4");
    EXPECT_EQ(mw_cfg_read_switch(kEnv, kFile, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "4");
}

// The word 0 stands at offset 202, behind 200 spaces, a newline and a tab. Unlike the knob reader,
// this one looks past 63 bytes of blanks; had it stopped there, the file would count as blank and
// give 1.
TEST(PlainSwitch, TheFirstWordMayFollowLongWhiteSpace) {
    TempHome home;
    ScopedEnv env(kEnv, nullopt);
    home.put_support_file(kFile, string(200, ' ') + "\n\t0\n");
    char buf[64];
    EXPECT_EQ(mw_cfg_read_switch(kEnv, kFile, buf, sizeof buf), 0);
}

// A FIFO (or a link) in a switch file's place is taken as no file: no reader waits for a writer.
TEST(SwitchReaders, AFifoInTheSwitchFilesPlaceNeverBlocks) {
    TempHome home;
    ScopedEnv env(kEnv, nullopt);
    std::filesystem::create_directories(home.support());
    const std::string fifo = (home.support() / kFile).string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Both readers run on another thread so the timed wait can notice one stuck on the FIFO. The
    // text is returned as a string because buf ends with the lambda.
    auto done = std::async(std::launch::async, [] {
        int knob = mw_cfg_knob_switch(nullptr, nullptr, kEnv, kFile);
        char buf[64] = "stale";
        int plain = mw_cfg_read_switch(kEnv, kFile, buf, sizeof buf);
        return std::make_tuple(knob, plain, string(buf));
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ADD_FAILURE() << "a switch reader blocked on the FIFO";
        done.wait();
        if (w >= 0) close(w);
        return;
    }
    auto [knob, plain, text] = done.get();
    EXPECT_EQ(knob, 1) << "no file: the knob is on";
    EXPECT_EQ(plain, 1) << "a plain switch file that exists but cannot be read is on";
    EXPECT_EQ(text, "");

    // A link to a file that says off is not followed.
    ASSERT_EQ(unlink(fifo.c_str()), 0);
    home.put_support_file("elsewhere", "off");
    ASSERT_EQ(symlink((home.support() / "elsewhere").c_str(), fifo.c_str()), 0);
    // Following the link would read "off" and give 0, so 1 shows that its target was not used.
    EXPECT_EQ(mw_cfg_knob_switch(nullptr, nullptr, kEnv, kFile), 1);
    char buf[64];
    EXPECT_EQ(mw_cfg_read_switch(kEnv, kFile, buf, sizeof buf), 1);
}

} // namespace
