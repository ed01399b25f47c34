// The permission's pieces: the rules of the moment, the texts, the check child against the
// file double, the sender of a quit and the reopen with a path no shell may read.
#include "main/probes/screen_capture_ask.h"

#include "main/probes/diagnostic_log.h"
#include "platform/dispatch/main_queue.h"
#include "platform/screencapture/screen_capture.h"
#include "platform/sysinfo/sysinfo.h"
#include "tests/main/probes/stub_program.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace corvex {
namespace {

using probetest::slurp;
using probetest::StubFolder;
using probetest::turnUntil;
using ScreenCaptureAsk::Moment;

// Checks the permission logic from its pure rules up to real processes. The rules, texts and
// version tests call static functions on values alone. The others fork children or launch scripts
// and the program itself, with a file in place of the system's answer, and wait for results
// through a ChildProcesses set or a bounded polling loop. Environment, home folder and system
// values are replaced for one test at a time, so each test must set up its doubles before the call
// that reads them.
TEST(ScreenCaptureAsk, TheMomentsRules) {
    const Moment all{true, true, true, false, false, false};
    struct Case {
        const char *what;
        Moment m;
        bool ask, offer;
    };
    // Each case copies the favourable moment and changes one fact, so a failure points at that
    // fact alone.
    auto with = [&](auto change) {
        Moment m = all;
        change(m);
        return m;
    };
    // Having asked already, or being busy, stops the ask but leaves the offer. The other four
    // facts stop both.
    const Case cases[] = {
        {"every fact favourable", all, true, true},
        {"asked already", with([](Moment &m) { m.askedThisSession = true; }), false, true},
        {"busy", with([](Moment &m) { m.busy = true; }), false, true},
        {"allowed", with([](Moment &m) { m.captureAllowed = true; }), false, false},
        {"not affected", with([](Moment &m) { m.affected = false; }), false, false},
        {"correction hidden", with([](Moment &m) { m.correctionShows = false; }), false, false},
        {"verdict known", with([](Moment &m) { m.needsVerdict = false; }), false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.m.shouldAsk(), c.ask) << c.what;
        EXPECT_EQ(c.m.offersCapture(), c.offer) << c.what;
    }
}

TEST(ScreenCaptureAsk, TheCopyFollowsTheSystemVersion) {
    // The expected strings are English, so the language is fixed whatever locale the tests run
    // under.
    mwtest::ScopedEnv language("LANGUAGE", "en");
    ScreenCaptureAsk::Copy twelve = ScreenCaptureAsk::makeCopy(false);
    EXPECT_EQ(twelve.title, "Let CorVex read the screen");
    ASSERT_EQ(twelve.lines.size(), 2u);
    EXPECT_EQ(twelve.lines[1], "Nothing is recorded or saved, and nothing leaves this iMac.");
    EXPECT_EQ(twelve.notNow, "Not Now");
    EXPECT_EQ(twelve.open, "Open System Preferences");
    ScreenCaptureAsk::Copy thirteen = ScreenCaptureAsk::makeCopy(true);
    EXPECT_EQ(thirteen.open, "Open System Settings");
    // Once the button text is made equal, comparing the whole copies shows that nothing else
    // differs between the two versions.
    thirteen.open = twelve.open;
    EXPECT_EQ(thirteen, twelve);

    struct Case {
        const char *version;
        bool thirteenOrLater;
    };
    // The major number is compared as a number: as text, "9.9" would sort after "13" and "100.1"
    // before it. Text without a leading number counts as older.
    for (Case c :
         {Case{"12.7.4", false}, Case{"13.0", true}, Case{"13", true}, Case{"14.2.1", true},
          Case{"9.9", false}, Case{"", false}, Case{"x13", false}, Case{"100.1", true}})
        EXPECT_EQ(ScreenCaptureAsk::isMacOS13OrLater(c.version), c.thirteenOrLater) << c.version;

    mw_sysinfo_override_text("kern.osproductversion", "13.1");
    EXPECT_TRUE(ScreenCaptureAsk::isMacOS13OrLater());
    mw_sysinfo_override_text("kern.osproductversion", "12");
    EXPECT_FALSE(ScreenCaptureAsk::isMacOS13OrLater());
    // A version that cannot be read gives the same answer as an old one, not an error.
    mw_sysinfo_override_unreadable("kern.osproductversion");
    EXPECT_FALSE(ScreenCaptureAsk::isMacOS13OrLater());
    // The override outlives the calls above, so it is cleared before another test reads the
    // version.
    mw_sysinfo_override_reset();
}

TEST(ScreenCaptureAsk, TheCheckArgumentMatchesOnlyExactly) {
    using V = std::vector<std::string>;
    EXPECT_TRUE(ScreenCaptureAsk::isCheckRequested(V{"corvex", "--screen-capture-check"}));
    EXPECT_FALSE(ScreenCaptureAsk::isCheckRequested(V{"corvex", "--screen-capture-check=1"}));
    EXPECT_FALSE(ScreenCaptureAsk::isCheckRequested(V{"corvex", "--Screen-Capture-Check"}));
    EXPECT_FALSE(ScreenCaptureAsk::isCheckRequested(V{}));
}

TEST(ScreenCaptureAsk, QuitsFromTheSettingsOnlyWhenRecent) {
    struct Case {
        bool recent;
        std::optional<std::string> path;
        bool settings;
    };
    const std::string settings = "/System/Applications/System Settings.app/Contents/MacOS/x";
    // Both conditions are needed: the first two rows share a path and differ only in being recent,
    // and the third is recent without a path. The rows after them hold one recognised path
    // fragment each, then two near misses.
    const Case cases[] = {
        {true, settings, true},
        {false, settings, false},
        {true, std::nullopt, false},
        {true, "/Applications/System Preferences.app/Contents/MacOS/x", true},
        {true, "/S/L/PreferencePanes/Security.prefPane/x", true},
        {true, "/x/com.apple.preference.security.remoteservice", true},
        {true, "/x/PrivacySecurity.extension/y", true},
        {true, "/x/system settings.app/y", false}, // case matters
        {true, "/usr/bin/kill", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScreenCaptureAsk::quitBySystemSettings(c.recent, c.path), c.settings)
            << c.path.value_or("none");
}

TEST(ScreenCaptureAsk, TheSenderOfAQuitIsItsProgram) {
    EXPECT_EQ(ScreenCaptureAsk::senderPath(0), std::nullopt);
    EXPECT_EQ(ScreenCaptureAsk::senderPath(-5), std::nullopt);
    // The process's own pid counts as no sender, just like zero and negative ones.
    EXPECT_EQ(ScreenCaptureAsk::senderPath(getpid()), std::nullopt);
    pid_t child = fork();
    if (child == 0) {
        execl("/bin/sleep", "sleep", "60", static_cast<char *>(nullptr));
        // If exec fails, the child must leave at once, without running the test program's exit
        // handlers or the remaining tests.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    std::optional<std::string> path;
    // Between fork and exec the child still runs the test program's image, so an early path may be
    // the wrong one. The loop asks again until the path names sleep, at most 5000 times with 1 ms
    // between.
    for (int i = 0; i < 5000 && (!path || path->find("sleep") == std::string::npos); ++i) {
        path = ScreenCaptureAsk::senderPath(child);
        usleep(1000);
    }
    // The child is killed and reaped before the assertions, so a failed one leaves no process
    // behind; the last check also needs the pid to be gone.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(path);
    EXPECT_NE(path->find("sleep"), std::string::npos) << *path;
    EXPECT_EQ(ScreenCaptureAsk::senderPath(child), std::nullopt); // gone
}

// The program itself as the check child, against the file double.
TEST(ScreenCaptureAsk, TheCheckChildAnswersFromTheDouble) {
    StubFolder folder;
    const std::string file = (folder.path() / "access").string();
    // The check child inherits this variable, so it reads the same file as this process.
    mwtest::ScopedEnv access(MW_SCREEN_CAPTURE_ACCESS_ENV, file);
    ChildProcesses children;
    std::vector<bool> answers;
    auto check = [&] {
        // Waiting for more answers than before ties the wait to this launch, not to an earlier
        // answer.
        size_t before = answers.size();
        auto c = ScreenCaptureAsk::launchCheck(
            std::string(MW_CORVEX_PATH), [&](bool allowed) { answers.push_back(allowed); },
            children);
        ASSERT_TRUE(c);
        ASSERT_TRUE(turnUntil(nullptr, children, [&] { return answers.size() > before; }));
    };
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // child starts.
    std::ofstream(file) << "denied\n";
    check();
    std::ofstream(file) << "granted\n";
    check();
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));

    // In this process the same answer.
    EXPECT_EQ(ScreenCaptureAsk::checkStatus(), 0);
    // A status of 0 means allowed and 1 means not, and "no" falls on the refusing side just as
    // "denied" does.
    std::ofstream(file) << "no\n";
    EXPECT_EQ(ScreenCaptureAsk::checkStatus(), 1);
}

TEST(ScreenCaptureAsk, ACheckThatDiesCountsAsNotAllowed) {
    StubFolder folder;
    ChildProcesses children;
    std::vector<bool> answers;
    for (const char *body : {"kill -KILL $$", "exit 0"}) {
        // The first letter of the body keeps the names apart, "checkk" and "checke", so the second
        // script does not overwrite the first while it may still be running.
        auto c = ScreenCaptureAsk::launchCheck(
            folder.script(std::string("check") + body[0], body),
            [&](bool allowed) { answers.push_back(allowed); }, children);
        ASSERT_TRUE(c);
    }
    ASSERT_TRUE(turnUntil(nullptr, children, [&] { return answers.size() == 2; }));
    // Both children run at once and either may end first; sorting puts false before true.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    // Without a program path there is nothing to launch, and the result is empty.
    EXPECT_FALSE(ScreenCaptureAsk::launchCheck(
        std::nullopt, [](bool) {}, children));
}

TEST(ScreenCaptureAsk, OpeningTheSettingsLogsTheAnswer) {
    mwtest::TempHome home;
    // The log writes no file when its folder is missing, so the folder has to exist before the
    // call.
    std::filesystem::create_directories(home.path() / "Library/Logs");
    StubFolder folder;
    const std::string file = (folder.path() / "access").string();
    mwtest::ScopedEnv access(MW_SCREEN_CAPTURE_ACCESS_ENV, file);
    std::ofstream(file) << "denied\n";
    mwtest::StderrCapture err;
    ScreenCaptureAsk::openScreenRecordingSettings();
    const std::string line = "[corvex] screen capture: asked macOS for this copy (not yet "
                             "allowed); opening the Screen Recording list\n";
    EXPECT_EQ(err.finish(), line);
    EXPECT_EQ(slurp(DiagnosticLog::path()), line);
}

TEST(ScreenCaptureAsk, ReopensOnceThePidIsGoneWithThePathIntact) {
    mwtest::TempHome home; // the log file stays out of the real home
    StubFolder folder;
    const std::string out = (folder.path() / "reopened").string();
    const std::string pwned = (folder.path() / "pwned").string();
    // Spaces, quotes and a command substitution that a shell must never run.
    const std::string odd =
        "dir with 'single' \"double\" $(touch " + pwned + ") `touch " + pwned + "`/Cor Vex $(id)";
    // The stub records the path it was started by. The slashes in the odd name become nested
    // folders, which script() creates.
    const std::string stub = folder.script(odd, "printf '%s' \"$0\" > '" + out + "'");

    // This child stands in for the running app: it sleeps until killed, so the test decides when
    // its pid goes away.
    pid_t victim = fork();
    if (victim == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(victim, 0);
    mwtest::StderrCapture err;
    ASSERT_TRUE(ScreenCaptureAsk::arrangeReopen(stub, victim));
    EXPECT_EQ(err.finish(), "[corvex] screen capture: System Preferences quit CorVex for Screen "
                            "Recording; it opens again\n");
    // While the process lives, nothing opens.
    usleep(600 * 1000);
    EXPECT_FALSE(std::filesystem::exists(out));
    kill(victim, SIGKILL);
    // A killed child keeps its pid until it is reaped, so without this wait the process could
    // still seem to be alive.
    waitpid(victim, nullptr, 0);
    bool opened = false;
    for (int i = 0; i < 6000 && !opened; ++i) {
        // slurp gives an empty string for a missing file too, so "not created" and "created but
        // not yet written" both mean wait on, for about 60 seconds at most.
        opened = !slurp(out).empty();
        if (!opened) usleep(10 * 1000);
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(slurp(out), stub);
    EXPECT_FALSE(std::filesystem::exists(pwned));
}

TEST(ScreenCaptureAsk, AReopenThatCannotStartSaysSo) {
    mwtest::TempHome home;
    mwtest::StderrCapture err;
    // An empty path is refused at once: the pid given is this live process, and the call still
    // returns false and logs why.
    EXPECT_FALSE(ScreenCaptureAsk::arrangeReopen("", getpid()));
    EXPECT_EQ(err.finish(), "[corvex] screen capture: CorVex could not arrange to open again "
                            "after System Preferences quit it\n");
}

TEST(ScreenCaptureAsk, TheLogSkipsAFolderThatIsMissing) {
    mwtest::TempHome home; // no Library/Logs
    mwtest::StderrCapture err;
    // The message has no line end; the log adds it. Standard error gets the line even when the
    // file cannot be written.
    DiagnosticLog::write("[corvex] native black: the probe ended (3)");
    EXPECT_EQ(err.finish(), "[corvex] native black: the probe ended (3)\n");
    EXPECT_FALSE(std::filesystem::exists(DiagnosticLog::path()));
}

} // namespace
} // namespace corvex
