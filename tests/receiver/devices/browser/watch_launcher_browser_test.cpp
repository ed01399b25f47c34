/*
 * Runs the watch launcher against a throwaway desktop made of shell scripts and small config
 * files. The XDG variables and the command folder lead to a temporary tree, where a fake opener
 * and a fake browser write what they were given into files. Each test arms the launcher, opens it,
 * then compares the codes gathered in g_reports with those files. The tree must be complete before
 * the first lookup of the desktop's folders, because a process keeps what it read.
 */
#include "receiver/devices/watch_launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A home of the desktop's own folders: its mimeapps.list and desktop entries, nothing from the
// machine's.
struct XdgHome {
    fs::path top;
    XdgHome() {
        char dir[] = "/tmp/mw-xdg-XXXXXX";
        top = mkdtemp(dir) ? dir : "";
        fs::create_directories(top / "data/applications");
        fs::create_directories(top / "config");
        fs::create_directories(top / "bin");
        setenv("XDG_DATA_HOME", (top / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (top / "config").c_str(), 1);
        // This folder is not created, so the system-wide entries of the machine cannot supply a
        // browser.
        setenv("XDG_DATA_DIRS", (top / "none").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (top / "none").c_str(), 1);
        // Desktop environments can have a mimeapps.list of their own that is picked by this
        // variable.
        unsetenv("XDG_CURRENT_DESKTOP");
        mw_workspace_use_command_folder((top / "bin").c_str());
    }
    ~XdgHome() {
        mw_workspace_use_command_folder(nullptr);
        std::error_code ec;
        fs::remove_all(top, ec);
    }
    void write(const fs::path &rel, const std::string &text, bool exec = false) const {
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the script is made executable or run.
        std::ofstream(top / rel) << text;
        if (exec) fs::permissions(top / rel, fs::perms::owner_all);
    }
    // A file that does not exist reads as empty, which is how the tests see that a script has not
    // run.
    std::string read(const fs::path &rel) const {
        std::ifstream in(top / rel);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The opener records its argument and exits with `status`.
    void opener(int status) const {
        // Writing it again replaces the script, while its log is appended to: opener(3) changes
        // the exit status and keeps the earlier lines.
        write("bin/xdg-open",
              "#!/bin/sh\necho \"$@\" >> '" + (top / "opened").string() + "'\nexit " +
                  std::to_string(status) + "\n",
              true);
    }
};

// Global because the report callback ignores its context; each test clears it before use.
std::vector<int> g_reports;

mw_watch_launcher_ops recording_ops() {
    mw_watch_launcher_ops ops;
    ops.report = [](void *, int result) { g_reports.push_back(result); };
    return ops;
}

// In a child, so this process's desktop folders stay unread until the next test sets them.
TEST(WatchLauncherBrowser, AHomeWithoutAnHttpsHandlerHasNoBrowser) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        XdgHome home;
        home.opener(0);
        g_reports.clear();
        mw_watch_launcher l;
        mw_watch_launcher_ops ops = recording_ops();
        mw_watch_launcher_init(&l, &ops, nullptr);
        bool armed = mw_watch_launcher_arm(&l, 1, 2);
        mw_watch_launcher_open(&l);
        // No gtest assertion is used in the child. Its verdict is one value: armed, exactly one
        // report, and an opener that was not called.
        bool ok = armed && g_reports == std::vector<int>{MW_WATCH_NO_BROWSER} &&
                  home.read("opened").empty();
        mw_watch_launcher_destroy(&l);
        // Leaves at once, so the child does not carry on with the remaining tests of the run.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status and counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(WatchLauncherBrowser, TheHttpsHandlerOpensAddressesAndStartsWithoutOne) {
    XdgHome home;
    home.write("data/applications/test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" +
                   (home.top / "bin/browser").string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
    home.write("config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n");
    home.write("bin/browser",
               "#!/bin/sh\necho \"started [$*]\" >> '" + (home.top / "started").string() + "'\n",
               true);
    home.opener(0);

    char id[64];
    // Checked ahead of the launcher, so that a broken lookup shows up here and not as a wrong
    // report.
    ASSERT_TRUE(mw_workspace()->default_browser(nullptr, id, sizeof id));
    EXPECT_STREQ(id, "test-browser.desktop");

    g_reports.clear();
    mw_watch_launcher l;
    mw_watch_launcher_ops ops = recording_ops();
    mw_watch_launcher_init(&l, &ops, nullptr);
    ASSERT_TRUE(mw_watch_launcher_arm(&l, 1, 2));
    mw_watch_launcher_open(&l);
    // Read without waiting: the opener has finished by the time open returns, which is also how
    // its exit status can become a report.
    EXPECT_EQ(home.read("opened"), "https://www.disneyplus.com/\n");
    EXPECT_EQ(g_reports, std::vector<int>{MW_WATCH_OPENED});

    // No service: the browser itself, without an address.
    ASSERT_TRUE(mw_watch_launcher_arm(&l, 2, 0));
    mw_watch_launcher_open(&l);
    EXPECT_EQ(g_reports, (std::vector<int>{MW_WATCH_OPENED, MW_WATCH_OPENED}));
    // The browser is started without being waited for, so its log is polled for up to 500 times 10
    // ms, about 5 seconds.
    for (int i = 0; i < 500 && home.read("started").empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Empty brackets show that %u expanded to no argument at all.
    EXPECT_EQ(home.read("started"), "started []\n");

    // An opener that fails.
    home.opener(3);
    ASSERT_TRUE(mw_watch_launcher_arm(&l, 3, 4));
    mw_watch_launcher_open(&l);
    EXPECT_EQ(g_reports.back(), MW_WATCH_OPEN_FAILED);
    mw_watch_launcher_destroy(&l);
}

} // namespace
