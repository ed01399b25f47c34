// The receiver program's own answers: "--features" and "--capability" print the machine
// description and end before anything else is set up.
#include "platform/process/process.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

using std::string;

const string kProgram =
    string(MW_BINARY_DIR) + "/Marlowave Display.app/Contents/MacOS/marlowave-display";

struct ProgramRun {
    int exit_code = -1;
    string out, err;
};

// Runs the program with HOME and the given extra variables; the rest of our environment too.
ProgramRun run(const fs::path &home, const std::vector<string> &args,
               const std::vector<string> &extra_env = {}) {
    std::vector<string> env = {"HOME=" + home.string()};
    for (const string &e : extra_env)
        env.push_back(e);
    for (char **e = environ; *e; ++e) {
        // An inherited copy of these two is dropped: it would put a second HOME beside the one set
        // above, or let our own statistics setting reach the program.
        if (strncmp(*e, "HOME=", 5) != 0 && strncmp(*e, "MW_RECEIVER_STATS_LOG=", 22) != 0)
            env.emplace_back(*e);
    }
    // envp and argv only point into env, args and kProgram. env must be complete before the
    // pointers are taken, since a later push_back could move its strings.
    std::vector<const char *> envp, argv = {kProgram.c_str()};
    for (const string &e : env)
        envp.push_back(e.c_str());
    envp.push_back(nullptr);
    for (const string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    mw_process_options opts;
    opts.path = kProgram.c_str();
    opts.argv = argv.data();
    opts.envp = envp.data();
    mw_process_result result;
    ProgramRun r;
    // The program gets 60 seconds. EXPECT is used because the ASSERT macros return without a
    // value, which a function returning ProgramRun cannot do.
    EXPECT_EQ(mw_process_run(&opts, 60 * MW_NS_PER_SEC, &result), 0);
    EXPECT_TRUE(result.exited);
    r.exit_code = result.exit_code;
    r.out = result.out;
    r.err = result.err;
    return r;
}

TEST(ReceiverProgram, FeaturesAndCapabilityPrintTheDescriptionAndEndAtOnce) {
    ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
    // Either option must work first or later in the list, and beside a second option or an unknown
    // one.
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
        // Each list gets a fresh home, so the folder checks below speak of this run alone.
        mwtest::TempHome home;
        ProgramRun r = run(home.path(), args);
        EXPECT_EQ(r.exit_code, 0);
        ASSERT_FALSE(r.out.empty());
        // The first newline found must also be the last character, which rules out a second line
        // and a missing line end.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
        EXPECT_NE(r.out.find(", macOS "), string::npos) << r.out;
        EXPECT_NE(r.out.find(" cores ("), string::npos) << r.out;
        EXPECT_NE(r.out.find("hardware decode HEVC no / H.264 no\n"), string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        // The support folder comes first; no log was opened.
        EXPECT_TRUE(fs::is_directory(home.support()));
        EXPECT_FALSE(fs::exists(home.path() / "Library" / "Logs"));
        // The first run's output becomes the reference, so both options must print the same text
        // in every combination listed.
        if (first.empty()) first = r.out;
        EXPECT_EQ(r.out, first);
    }
}

TEST(ReceiverProgram, AnOrdinaryStartLogsTheMachineAndEnds) {
    mwtest::TempHome home;
    // With no arguments the machine's description goes to stderr among the program's log lines,
    // and stdout stays empty.
    ProgramRun r = run(home.path(), {}, {"MW_RECEIVER_STATS_LOG=off"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("[main] this iMac: "), string::npos) << r.err;
    EXPECT_NE(r.err.find("[main] bye\n"), string::npos) << r.err;
}

} // namespace
