/*
 * Checks how a running program is tied to the .app folder around it: first the path rule alone,
 * then a scan of a made-up process folder, a list set by the test, and a live program in /proc.
 * idFromName supplies the bundle ids, so no test needs a bundle with real contents.
 */
#include "platform/process/process.h"
#include "platform/process/running_apps.h"

#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Cuts the four characters of ".app" and adds a prefix: "/Apps/One.app" gives "app.test.One". For
// Nameless.app it answers false and leaves the id untouched.
bool idFromName(const char *bundle, std::string *id) {
    std::string name = fs::path(bundle).filename().string();
    if (name == "Nameless.app") return false;
    *id = "app.test." + name.substr(0, name.size() - 4);
    return true;
}

TEST(RunningApps, TheBundleIsTheInnermostAppAroundTheProgram) {
    // In the second row H.app wins over the A.app around it. A folder called just ".app" has no
    // name before the suffix and does not count.
    const std::pair<const char *, const char *> cases[] = {
        {"/Applications/Foo.app/Contents/MacOS/foo", "/Applications/Foo.app"},
        {"/A.app/Contents/Frameworks/H.app/Contents/MacOS/h", "/A.app/Contents/Frameworks/H.app"},
        {"/x/Foo.app/Contents/MacOS/foo (deleted)", "/x/Foo.app"},
        {"/usr/bin/foo", ""},
        {"/x/.app/foo", ""},
        {"/x/Foo.app", ""}, // the program itself is not its bundle
        {"", ""},
    };
    for (auto [exe, bundle] : cases)
        EXPECT_EQ(mw_bundle_around(exe), bundle) << exe;
}

TEST(RunningApps, AScanListsProcessesInBundlesInPidOrder) {
    mwtest::TempHome t;
    auto proc = [&](const char *pid, const char *exe) {
        fs::create_directories(t.path() / pid);
        // The link's target need not exist; the scan has only the link's text to go by.
        if (exe) fs::create_symlink(exe, t.path() / pid / "exe");
    };
    proc("300", "/Apps/Two.app/Contents/MacOS/two");
    proc("20", "/Apps/One.app/Contents/MacOS/one");
    proc("21", "/usr/bin/plain");
    proc("22", nullptr); // another user's: the link cannot be read
    proc("23", "/Apps/Nameless.app/Contents/MacOS/n");
    proc("self", "/Apps/Self.app/Contents/MacOS/s");
    fs::create_directories(t.path() / "sys");

    auto apps = mw_running_apps_scan(t.path().c_str(), idFromName);
    // 21 runs outside a bundle, 22 has no link, and "self" and "sys" are not pids. 23 stays in the
    // list although it has no id.
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].pid, 20);
    EXPECT_EQ(apps[0].bundle, "/Apps/One.app");
    EXPECT_EQ(apps[0].bundle_id, "app.test.One");
    EXPECT_EQ(apps[1].pid, 23);
    EXPECT_EQ(apps[1].bundle_id, "");
    EXPECT_EQ(apps[2].pid, 300);
    EXPECT_EQ(apps[2].bundle_id, "app.test.Two");

    EXPECT_TRUE(mw_running_apps_scan((t.path() / "missing").c_str(), idFromName).empty());
}

TEST(RunningApps, TestsSetTheList) {
    // Static, so that the lambda below can use it without a capture.
    static const std::vector<mw_running_app> list = {{42, "/X.app", "app.test.X"}};
    mw_running_apps_use([](void *) { return list; }, nullptr);
    mw_running_app app;
    EXPECT_TRUE(mw_running_app_of_pid(42, idFromName, &app));
    EXPECT_EQ(app.bundle_id, "app.test.X");
    // This test's own process is alive but not in the list, so the list alone decides.
    EXPECT_FALSE(mw_running_app_of_pid(getpid(), idFromName, nullptr));
    mw_running_apps_use(nullptr, nullptr);
}

// A real program started from inside a bundle is found in /proc.
TEST(RunningApps, FindsARealProgramInABundle) {
    mwtest::TempHome t;
    fs::path macos = t.path() / "Sleeper.app" / "Contents" / "MacOS";
    fs::create_directories(macos);
    // A copy, not a link: /proc names the resolved file, which for a link would be outside the
    // bundle.
    fs::copy_file("/bin/sleep", macos / "sleeper");
    std::string exe = (macos / "sleeper").string();
    const char *argv[] = {exe.c_str(), "30", nullptr};
    mw_process_options o;
    o.path = exe.c_str();
    o.argv = argv;
    mw_process *p = nullptr;
    ASSERT_EQ(mw_process_spawn(&o, &p), 0);
    mw_running_app app;
    EXPECT_TRUE(mw_running_app_of_pid(mw_process_pid(p), idFromName, &app));
    EXPECT_EQ(app.bundle, (t.path() / "Sleeper.app").string());
    EXPECT_EQ(app.bundle_id, "app.test.Sleeper");
    mw_process_destroy(p);
}

} // namespace
