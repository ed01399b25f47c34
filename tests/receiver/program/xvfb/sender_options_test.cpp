// The test sender refuses option combinations it cannot honour before it connects anywhere:
// status 2 and one line saying why.
#include "tests/receiver/program/xvfb/child_process.h"
#include "tests/receiver/program/xvfb/first_run_done.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs the sender once per case as its own process, all in one home folder, and expects exit
// status 2 and the case's phrase in its error output.
TEST(SenderOptions, CombinationsItCannotHonourAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char *said;
    };
    char home[] = "/tmp/mw-sender-options-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    mwtest::mark_first_run_done(home);
    // Serves twice: as the argument of the --frame-log case and as the file that must not exist at
    // the end.
    const std::string log = std::string(home) + "/frames.log";
    // Covers a bound that is itself excluded (0), text that is no number, a level past its range
    // (2), options that need or rule out another, and malformed or empty trackpad arguments.
    const Case cases[] = {
        {{"--still-after", "0"}, "--still-after wants seconds above 0"},
        {{"--still-after", "x"}, "--still-after wants seconds above 0"},
        {{"--still-after", "2", "--video"}, "--still-after stills tile pictures only"},
        {{"--still-after", "2", "--motion"}, "--still-after stills tile pictures only"},
        {{"--frame-log", log}, "--frame-log logs --video or --motion pictures"},
        {{"--brightness", "2"}, "--brightness wants a level from 0 to 1"},
        {{"--trackpad", "release,\"x"}, "--trackpad wants OP[,ADDRESS[,METHOD]]"},
        {{"--trackpad", ""}, "--trackpad wants OP[,ADDRESS[,METHOD]]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        // Address and port are complete in every run, leaving the appended options as the thing to
        // refuse.
        std::vector<std::string> args = {mwtest::kSender, "127.0.0.1", "--port", "9"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        mwtest::Child sender;
        const std::string err = std::string(home) + "/sender.err";
        sender.start(args, {std::string("HOME=") + home}, err);
        EXPECT_EQ(sender.wait(30000), 2) << mwtest::slurp(err);
        EXPECT_NE(mwtest::slurp(err).find(c.said), std::string::npos) << mwtest::slurp(err);
    }
    // Must come before the folder is removed, or it would hold whatever the sender had written.
    EXPECT_FALSE(std::filesystem::exists(log)) << "nothing is written for a refused run";
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

} // namespace
