// The receiver program's own answers: "--features" and "--capability" print the machine
// description and end before anything else is set up; "--help" of all three programs; and no
// log line is lost at exit when standard error goes into the statistics log.
#include "platform/process/process.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

using std::string;

const string kProgram =
    string(MW_BINARY_DIR) + "/Marlowave Display.app/Contents/MacOS/marlowave-display";
const string kWaked = string(MW_BINARY_DIR) + "/marlowave-waked";
const string kCorvex = string(MW_BINARY_DIR) + "/CorVex.app/Contents/MacOS/corvex";

struct ProgramRun {
    int exit_code = -1;
    string out, err;
};

// Runs the program with HOME and the given extra variables; the rest of our environment too.
ProgramRun run_program(const string &program, const fs::path &home, const std::vector<string> &args,
                       const std::vector<string> &extra_env = {}) {
    std::vector<string> env = {"HOME=" + home.string()};
    for (const string &e : extra_env)
        env.push_back(e);
    for (char **e = environ; *e; ++e) {
        if (strncmp(*e, "HOME=", 5) != 0 && strncmp(*e, "MW_RECEIVER_STATS_LOG=", 22) != 0)
            env.emplace_back(*e);
    }
    std::vector<const char *> envp, argv = {program.c_str()};
    for (const string &e : env)
        envp.push_back(e.c_str());
    envp.push_back(nullptr);
    for (const string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    mw_process_options opts;
    opts.path = program.c_str();
    opts.argv = argv.data();
    opts.envp = envp.data();
    mw_process_result result;
    ProgramRun r;
    EXPECT_EQ(mw_process_run(&opts, 60 * MW_NS_PER_SEC, &result), 0);
    EXPECT_TRUE(result.exited);
    r.exit_code = result.exit_code;
    r.out = result.out;
    r.err = result.err;
    return r;
}

ProgramRun run(const fs::path &home, const std::vector<string> &args,
               const std::vector<string> &extra_env = {}) {
    return run_program(kProgram, home, args, extra_env);
}

TEST(ReceiverProgram, FeaturesAndCapabilityPrintTheDescriptionAndEndAtOnce) {
    ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
    const std::vector<std::vector<string>> arg_lists = {
        {"--features"},
        {"--capability"},
        {"--windowed", "--features"},
        {"--capability", "--windowed"},
        {"--unknown", "--features", "--capability"},
    };
    string first;
    for (const auto &args : arg_lists) {
        SCOPED_TRACE(args.front());
        mwtest::TempHome home;
        ProgramRun r = run(home.path(), args);
        EXPECT_EQ(r.exit_code, 0);
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
        EXPECT_NE(r.out.find(", macOS "), string::npos) << r.out;
        EXPECT_NE(r.out.find(" cores ("), string::npos) << r.out;
        EXPECT_NE(r.out.find("hardware decode HEVC no / H.264 no\n"), string::npos) << r.out;
        // An unknown option is named on standard error and otherwise ignored.
        EXPECT_EQ(r.err, args.front() == "--unknown"
                             ? "marlowave-display: unknown option \"--unknown\" ignored (--help "
                               "lists the options)\n"
                             : "");
        // The support folder comes first; no log was opened.
        EXPECT_TRUE(fs::is_directory(home.support()));
        EXPECT_FALSE(fs::exists(home.path() / "Library" / "Logs"));
        if (first.empty()) first = r.out;
        EXPECT_EQ(r.out, first);
    }
}

// No display to show the picture on: a sentence that says so, then status 1.
const std::vector<string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11"};

std::vector<string> no_display(std::vector<string> more) {
    more.insert(more.end(), kNoDisplay.begin(), kNoDisplay.end());
    return more;
}

// The first printing argument wins, whatever comes after it; without a display nothing may read
// or post input. (On a display that offers both, see the Xvfb test.)
TEST(ReceiverProgram, TheFirstPrintingArgumentDecidesWhatIsPrinted) {
    const string permissions =
        "MW_PERMISSION_STATUS:screen_recording=0:accessibility=0:input_monitoring=0\n";
    struct Case {
        std::vector<string> args;
        bool description; // else the permission line
    } cases[] = {
        {{"--features", "--permission-status"}, true},
        {{"--capability", "--permission-status"}, true},
        {{"--windowed", "--permission-status"}, false},
        {{"--permission-status", "--features"}, false},
        {{"--permission-status"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        mwtest::TempHome home;
        ProgramRun r = run(home.path(), c.args, no_display({}));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        if (c.description) {
            EXPECT_EQ(r.out.find("MW_PERMISSION_STATUS"), string::npos) << r.out;
            EXPECT_NE(r.out.find(" cores ("), string::npos) << r.out;
            EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
        } else {
            EXPECT_EQ(r.out, permissions);
        }
        // Neither opens the statistics log.
        EXPECT_FALSE(fs::exists(home.path() / "Library" / "Logs"));
    }
}

TEST(ReceiverProgram, AStartWithoutADisplaySaysSoAndEndsWithStatus1) {
    mwtest::TempHome home;
    ProgramRun r = run(home.path(), {}, no_display({"MW_RECEIVER_STATS_LOG=off"}));
    EXPECT_EQ(r.exit_code, 1);
    // Nothing on standard output: the address report, which says the receiver listens, comes
    // only once there is a display.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("[main] no display to show the picture on"), string::npos) << r.err;
    EXPECT_NE(r.err.find("mw_disp_create failed\n"), string::npos) << r.err;
}

TEST(ReceiverProgram, EveryLineReachesTheStatisticsLogBeforeExit) {
    // Standard error is a pipe here, so the lines go through the log's writer thread; the
    // exit path must wait for it. Lines lost at exit showed up in about one run in five.
    mwtest::TempHome home;
    constexpr int kRuns = 50;
    for (int i = 0; i < kRuns; ++i) {
        // Without the leak check's pause at exit, the process ends as fast as a release build.
        ProgramRun r = run(home.path(), {}, no_display({"ASAN_OPTIONS=detect_leaks=0"}));
        ASSERT_EQ(r.exit_code, 1) << "run " << i;
        EXPECT_EQ(r.err, "") << "run " << i; // all of it went into the log
    }
    std::ifstream in(home.path() / "Library" / "Logs" / "MarlowaveDisplay.stats.log");
    ASSERT_TRUE(in) << "no statistics log";
    int sentence = 0, failed = 0;
    for (string line; std::getline(in, line);) {
        sentence += line.rfind("[main] no display to show the picture on", 0) == 0;
        failed += line == "mw_disp_create failed";
    }
    EXPECT_EQ(sentence, kRuns);
    EXPECT_EQ(failed, kRuns);
}

TEST(Programs, HelpPrintsTheUsageAndUnknownOptionsAreOnlyReported) {
    struct Case {
        const string &program;
        const char *name;
    };
    for (const Case &c : {Case{kProgram, "marlowave-display"}, Case{kWaked, "marlowave-waked"},
                          Case{kCorvex, "corvex"}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::exists(c.program)) << c.program;
        mwtest::TempHome home;
        for (const char *help : {"--help", "-h"}) {
            ProgramRun r = run_program(c.program, home.path(), {help});
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out.rfind(string("usage: ") + c.name + " ", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("--help"), string::npos);
            EXPECT_EQ(r.err, "");
        }
        // An unknown option before --help is reported, and --help still answers. The wake
        // helper refuses it instead (its own tests).
        if (string(c.name) == "marlowave-waked") continue;
        ProgramRun r = run_program(c.program, home.path(), {"--frobnicate", "--help"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.rfind("usage: ", 0), 0u);
        EXPECT_EQ(r.err, string(c.name) +
                             ": unknown option \"--frobnicate\" ignored (--help lists the "
                             "options)\n");
    }
    // The receiver otherwise starts as usual after naming the unknown option.
    mwtest::TempHome home;
    ProgramRun r = run(home.path(), {"--frobnicate", "--windowed"},
                       no_display({"MW_RECEIVER_STATS_LOG=off"}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("marlowave-display: unknown option \"--frobnicate\"", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("mw_disp_create failed\n"), string::npos) << r.err;
    EXPECT_EQ(r.err.find("--windowed"), string::npos) << r.err;
}

} // namespace
