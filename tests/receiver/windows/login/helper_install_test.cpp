// The wake helper's installation through a fake pkexec: the outcomes of its exit statuses and
// their lines, the gates, and the whole way with a bundle in a hostile folder: the vector pkexec
// gets, the real installer into a temporary root, the state read again on the main queue.
#include "receiver/windows/helper_install.h"

#include "platform/dispatch/main_queue.h"
#include "receiver/upkeep/helper_state.h"
#include "receiver/windows/window_bridge.h"
#include "tests/support/scoped_env.h"
#include "tests/waked/install/helper_bundle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using mwtest::StderrCapture;
using updatekit::read_file;

// Stands in for the installed state while g_root is empty. In the outcome table a state of 2 after
// exit 0 is a success, and 1 is a failure.
int g_state = 2;
std::string g_root; // when set, the state is read there
int g_outcome = -1;
int g_completions = 0;

// The hooks are lambdas without captures, so what they answer has to come from the globals above.
// The state is faked or read from disk depending on g_root, but the argument vector is built by
// the real function.
const mw_upkeep_ops kUpkeep = [] {
    mw_upkeep_ops o{};
    o.helper_install_state = [] {
        return g_root.empty() ? g_state : mw_helper_install_state(g_root.c_str());
    };
    o.helper_install_argv = mw_helper_install_argv;
    return o;
}();

// Counts as well as stores, so that a second completion for one start would show up in the tests.
void completed(int outcome) {
    g_outcome = outcome;
    g_completions++;
}

class HelperInstall : public ::testing::Test {
  protected:
    // The start gate reads the session state, so it is set open here: (true, false) lets a run
    // begin, while (false, true) holds it back in OneAtATimeAndNotDuringASession. The globals are
    // reset because they outlive each fixture.
    void SetUp() override {
        main_ = mw_main_queue_create(nullptr);
        mw_helper_install_use(&kUpkeep, main_, app_.c_str());
        mw_helper_pkexec_use((dir_ + "/pkexec").c_str());
        mw_ui_session_state(true, false);
        g_state = 2;
        g_root.clear();
        g_outcome = -1;
        g_completions = 0;
    }
    // The installer code is detached from the queue and the fake pkexec before the queue is
    // destroyed and the folder removed, so it is not left holding pointers to them.
    void TearDown() override {
        mw_helper_install_use(nullptr, nullptr, nullptr);
        mw_helper_pkexec_use(nullptr);
        mw_main_queue_destroy(main_);
        updatekit::remove_all(dir_);
    }
    // A pkexec that writes each argument to pkexec.log, one a line, then runs `body`.
    void fake_pkexec(const std::string &body) const {
        // The script finds its own folder through $0, so the log lands in dir_ whatever the
        // working directory is. The log is appended to, so several runs in one test add up, and $d
        // stays set for use in `body`.
        updatekit::write_file(dir_ + "/pkexec",
                              "#!/bin/sh\nd=$(dirname \"$0\")\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/pkexec.log\"; "
                              "done\n" +
                                  body + "\n",
                              0755);
    }
    // Runs the main queue until the completion came.
    bool wait_completion() {
        // 12000 turns of 10 ms give up after about two minutes instead of hanging the test.
        for (int i = 0; i < 12000 && g_completions == 0; i++) {
            mw_main_queue_run(main_);
            if (g_completions == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // False on a timeout (0) and also when one turn of the queue delivered two completions.
        return g_completions == 1;
    }

    std::string dir_ = updatekit::temp_folder("helper-run");
    std::string app_ = "/Applications/Marlowave Display.app";
    mw_main_queue *main_ = nullptr;
};

TEST_F(HelperInstall, OutcomesOfPkexecsAnswers) {
    // Outcome 0 covers success and also a person's refusal (126, silent) or a missing
    // authorisation (127, with a line); 2 is a failure. Exit 0 alone is not enough: with state 1
    // afterwards it still gives 2.
    struct Case {
        const char *what;
        std::string body; // null: no pkexec at all
        int state_after;
        int outcome;
        std::string line;
    } cases[] = {
        {"installed", "exit 0", 2, 0, ""},
        {"installed but not current", "exit 0", 1, 2,
         "[helper] install failed: 0 Helper is not current after installation.\n"},
        {"prompt dismissed", "exit 126", 1, 0, ""},
        {"not authorised",
         "echo 'Error executing command as another user: Not authorized'\n"
         "exit 127",
         1, 0, "[helper] pkexec: not authorised, or no authentication agent\n"},
        {"installer failed",
         "echo 'marlowave-helper-install: systemctl start failed (1)' >&2\n"
         "exit 1",
         1, 2, "[helper] install failed: 1 marlowave-helper-install: systemctl start failed (1)\n"},
        {"no pkexec", "", 1, 2, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's script goes first, so an empty body really leaves no pkexec to run.
        fs::remove(dir_ + "/pkexec");
        if (!c.body.empty()) fake_pkexec(c.body);
        g_state = c.state_after;
        // Without this reset wait_completion would return at once on the previous case's count.
        g_completions = 0;
        StderrCapture err;
        mw_helper_install_start(mw_helper_pkexec_runner, completed);
        // Holds even with no pkexec: that failure too arrives through the main queue, which has
        // not run yet, and not from inside the start call.
        EXPECT_TRUE(mw_helper_install_in_progress());
        ASSERT_TRUE(wait_completion());
        EXPECT_FALSE(mw_helper_install_in_progress());
        EXPECT_EQ(g_outcome, c.outcome);
        std::string log = err.finish();
        // Here just the beginning is compared; whatever follows the path in the line is left open.
        if (c.body.empty())
            EXPECT_EQ(log.rfind("[helper] install failed: -1 cannot run " + dir_ + "/pkexec", 0),
                      0u)
                << log;
        else
            EXPECT_EQ(log, c.line);
    }
    // pkexec is given the installer's vector, and nothing else.
    std::string once = app_ + "/Contents/MacOS/marlowave-helper-install\ninstall\n" + app_ + "\n";
    // Five of the six cases ran a script and appended to the same log, so the first run's three
    // lines are compared as a prefix.
    EXPECT_EQ(read_file(dir_ + "/pkexec.log").substr(0, once.size()), once);
}

TEST_F(HelperInstall, OneAtATimeAndNotDuringASession) {
    // The sleep keeps the first run alive while the second start is made.
    fake_pkexec("sleep 1\nexit 0");
    mw_helper_install_start(mw_helper_pkexec_runner, completed);
    mw_helper_install_start(mw_helper_pkexec_runner, completed);
    ASSERT_TRUE(wait_completion());
    // A second run would have begun right after the first, so this extra time and one more turn of
    // the queue would bring its completion to light.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mw_main_queue_run(main_);
    EXPECT_EQ(g_completions, 1);
    std::string log = read_file(dir_ + "/pkexec.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << "one run of three arguments";

    // With the session state turned round, the start returns with nothing in progress, so there is
    // no completion to wait for.
    mw_ui_session_state(false, true);
    g_completions = 0;
    mw_helper_install_start(mw_helper_pkexec_runner, completed);
    EXPECT_FALSE(mw_helper_install_in_progress());
    mw_ui_session_state(true, false);
}

TEST_F(HelperInstall, APathThatIsNoBundleIsNotPrepared) {
    // A relative path gives no argument vector, so the run fails before pkexec is started: status
    // -1, outcome 2 and no pkexec.log.
    mw_helper_install_use(&kUpkeep, main_, "relative/M.app");
    fake_pkexec("exit 0");
    StderrCapture err;
    mw_helper_install_start(mw_helper_pkexec_runner, completed);
    ASSERT_TRUE(wait_completion());
    EXPECT_EQ(g_outcome, 2);
    EXPECT_EQ(err.finish(), "[helper] install failed: -1 Could not prepare helper installation.\n");
    EXPECT_FALSE(fs::exists(dir_ + "/pkexec.log"));
}

// The whole way: a bundle whose folder holds ', ", $(…), backquotes and blanks; pkexec records
// what it gets and runs the installer into a temporary root with a recording systemctl.
TEST_F(HelperInstall, AHostileFolderReachesTheInstallerVerbatim) {
    updatekit::Key key;
    // If a shell expanded this name anywhere, a touch would leave a file behind; the loop at the
    // end looks for those files.
    std::string folder = dir_ + "/it's \"a\" $(touch pwned) `touch pwned2` dir";
    std::string app = helperkit::make_bundle(folder, "Marlowave Display", key, MW_HELPER_INSTALLER);
    std::string root = dir_ + "/root";
    fs::create_directories(root);
    std::string systemctl = helperkit::stub_systemctl(dir_);
    mwtest::ScopedEnv r("MW_TEST_ROOT", root), s("MW_TEST_SYSTEMCTL", systemctl);
    // The cd makes a stray touch land in dir_. Quoting "$@" passes the vector on unsplit, and exec
    // makes the installer's exit status the script's own. The two options added here are missing
    // from pkexec.log, which is written before the body runs.
    fake_pkexec("cd \"$d\" && exec \"$@\" --root \"$MW_TEST_ROOT\" --systemctl "
                "\"$MW_TEST_SYSTEMCTL\"");
    mw_helper_install_use(&kUpkeep, main_, app.c_str());
    // From here the state hook reads the temporary root, so outcome 0 needs files that the
    // installer really put there.
    g_root = root;
    StderrCapture err;
    mw_helper_install_start(mw_helper_pkexec_runner, completed);
    ASSERT_TRUE(wait_completion());
    EXPECT_EQ(g_outcome, 0) << err.finish();
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(read_file(dir_ + "/pkexec.log"),
              app + "/Contents/MacOS/marlowave-helper-install\ninstall\n" + app + "\n");
    EXPECT_EQ(read_file(dir_ + "/systemctl.log"),
              "--root=" + root + "\nenable\nmarlowave-waked.service\n");
    EXPECT_EQ(mw_helper_install_state(root.c_str()), MW_HELPER_CURRENT);
    EXPECT_EQ(read_file(root + "/usr/local/sbin/marlowave-waked"), "#!/bin/sh\necho daemon\n");
    for (const char *planted : {"pwned", "pwned2"}) {
        EXPECT_FALSE(fs::exists(dir_ + "/" + planted)) << planted;
        EXPECT_FALSE(fs::exists(folder + "/" + planted)) << planted;
        EXPECT_FALSE(fs::exists(fs::current_path() / planted)) << planted;
    }
}

} // namespace
