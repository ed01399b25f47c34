// Finding the receiver from the user's launch agent (property lists made by python3's plistlib,
// XML and binary), the search and its cache, the process check, what the launcher is given, and
// the launch step of a pass.
#include "tests/waked/waked_rig.h"

#include "platform/sysinfo/sysinfo.h"

#include <cstdlib>
#include <cstring>

namespace {

using wakedtest::Rig;
namespace fs = std::filesystem;

// Writes a property list with python3's plistlib; `fmt` is "xml" or "binary".
void plist(const fs::path &path, const std::string &python_value, const char *fmt = "xml") {
    fs::create_directories(path.parent_path());
    // The system's interpreter directly: a version manager's shim costs seconds a call.
    const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::string cmd = std::string(python) + " -c 'import plistlib,sys; plistlib.dump(" + python_value +
                      ", open(sys.argv[1], \"wb\"), fmt=plistlib.FMT_" +
                      (std::string(fmt) == "xml" ? "XML" : "BINARY") + ")' '" + path.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

fs::path make_app(const fs::path &folder, const std::string &name, const std::string &id,
                  const char *fmt = "xml") {
    fs::path app = folder / name;
    plist(app / "Contents" / "Info.plist",
          "{\"CFBundleIdentifier\": \"" + id + "\", \"CFBundleExecutable\": \"marlowave\"}", fmt);
    fs::create_directories(app / "Contents" / "MacOS");
    std::ofstream(app / "Contents" / "MacOS" / "marlowave") << "#!/bin/sh\n";
    return app;
}

void agent(Rig &r, const std::string &args, const char *fmt, bool users = true) {
    plist(r.home / "Library" / "LaunchAgents" / "app.marlowave.MarlowaveDisplay.plist",
          "{\"Label\": \"app.marlowave.MarlowaveDisplay\", \"ProgramArguments\": [" + args + "]}",
          fmt);
    if (getuid() == 0 && users) {
        fs::path p = r.home / "Library" / "LaunchAgents" / "app.marlowave.MarlowaveDisplay.plist";
        ASSERT_EQ(chown(p.c_str(), r.uid, r.uid), 0);
    }
}

TEST(AgentArgs, OpenDashBAndDashA) {
    char out[256];
    struct Case {
        std::vector<std::string> args;
        int answer;
        std::string value;
    } cases[] = {
        {{"/usr/bin/open", "-g", "-b", "app.marlowave.MarlowaveDisplay"},
         2,
         "app.marlowave.MarlowaveDisplay"},
        {{"/usr/bin/open", "-b", "first", "-b", "second"}, 2, "first"},
        {{"/usr/bin/open", "-b", "x", "-a", "/Apps/M.app"}, 1, "/Apps/M.app"},
        {{"/usr/bin/open", "-a", "", "-b", "x"}, 2, "x"},
        {{"/usr/bin/open", "-g"}, 0, ""},
        {{}, 0, ""},
    };
    for (auto &c : cases) {
        EXPECT_EQ(mw_waked_app_from_agent_args(c.args, out, sizeof out), c.answer);
        if (c.answer) {
            EXPECT_EQ(out, c.value);
        }
    }
    std::vector<std::string> too_long = {"/usr/bin/open", "-a", std::string(300, 'a')};
    EXPECT_EQ(mw_waked_app_from_agent_args(too_long, out, sizeof out), 0);
}

TEST(FindApp, FirstFolderThenFirstByNameAndTheCache) {
    Rig r;
    fs::path user_apps = r.home / "Applications";
    make_app(user_apps, "Marlowave Display.app", MW_WAKED_BUNDLE_ID);
    make_app(r.apps, "B.app", MW_WAKED_BUNDLE_ID, "binary");
    make_app(r.apps, "A.app", MW_WAKED_BUNDLE_ID);
    make_app(r.apps, "0ther.app", "com.example.other");
    std::string user_apps_s = user_apps.string();
    const char *folders[] = {r.apps.c_str(), user_apps_s.c_str()};
    char out[1024];
    ASSERT_EQ(mw_waked_find_app(folders, 2, MW_WAKED_BUNDLE_ID, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), (fs::path(r.apps) / "A.app").string());
    char id[256];
    ASSERT_EQ(mw_waked_bundle_id_of((fs::path(r.apps) / "B.app").c_str(), id, sizeof id), 0);
    EXPECT_STREQ(id, MW_WAKED_BUNDLE_ID);

    // A miss is searched again only after 30 s.
    mw_waked_app_cache cache{};
    const char *one[] = {r.apps.c_str()};
    EXPECT_EQ(
        mw_waked_find_app_cached(&cache, one, 1, "com.example.late", 1000, 30, out, sizeof out),
        -1);
    make_app(r.apps, "Late.app", "com.example.late");
    EXPECT_EQ(
        mw_waked_find_app_cached(&cache, one, 1, "com.example.late", 1029, 30, out, sizeof out),
        -1);
    EXPECT_EQ(
        mw_waked_find_app_cached(&cache, one, 1, "com.example.late", 1030, 30, out, sizeof out), 0);
    // A miss time in the future (the clock was set back) does not hold the search back.
    mw_waked_app_cache back{};
    EXPECT_EQ(
        mw_waked_find_app_cached(&back, one, 1, "com.example.none", 5000, 30, out, sizeof out), -1);
    fs::remove_all(fs::path(r.apps) / "Late.app");
    make_app(r.apps, "None.app", "com.example.none");
    EXPECT_EQ(
        mw_waked_find_app_cached(&back, one, 1, "com.example.none", 4000, 30, out, sizeof out), 0);
}

TEST(AppRunning, OnlyFromThisCopy) {
    Rig r;
    fs::path app = make_app(r.apps, "A.app", MW_WAKED_BUNDLE_ID);
    fs::path other = make_app(r.apps, "Copy.app", MW_WAKED_BUNDLE_ID);
    fs::create_directories(fs::path(r.proc_root) / "4242");
    fs::create_symlink(other / "Contents" / "MacOS" / "marlowave",
                       fs::path(r.proc_root) / "4242" / "exe");
    EXPECT_FALSE(mw_waked_app_running(r.proc_root.c_str(), app.c_str()));
    EXPECT_TRUE(mw_waked_app_running(r.proc_root.c_str(), other.c_str()));
    // The real process list: this test program is not the receiver.
    EXPECT_FALSE(mw_waked_app_running("/proc", app.c_str()));
}

TEST(Launch, ArgvAndEnvironmentAreBuilt) {
    Rig r;
    fs::path app = make_app(r.apps, "A.app", MW_WAKED_BUNDLE_ID);
    fs::path runtime = r.dir / "run-user";
    fs::create_directories(runtime);
    std::ofstream(runtime / "bus") << "";
    std::ofstream(r.home / ".Xauthority") << "";
    if (getuid() == 0) {
        ASSERT_EQ(chown((runtime / "bus").c_str(), r.uid, r.uid), 0);
        ASSERT_EQ(chown((r.home / ".Xauthority").c_str(), r.uid, r.uid), 0);
    }
    mw_logind_model_set_runtime_path(r.logind, r.uid, runtime.c_str());
    struct Case {
        bool watch, windowed;
        std::vector<std::string> argv_tail;
        bool watch_env;
    } cases[] = {
        {false, false, {}, false},
        {true, false, {}, true},
        {true, true, {"--windowed"}, true},
    };
    for (auto &c : cases) {
        mw_waked_launch_req req;
        ASSERT_TRUE(mw_waked_launch_build(&r.env, r.uid, r.home.c_str(), app.c_str(), c.watch,
                                          c.windowed, &req));
        std::string exe = (app / "Contents" / "MacOS" / "marlowave").string();
        EXPECT_EQ(req.exe, exe);
        std::vector<std::string> argv = {exe};
        argv.insert(argv.end(), c.argv_tail.begin(), c.argv_tail.end());
        EXPECT_EQ(req.argv, argv);
        EXPECT_EQ(req.uid, r.uid);
        std::vector<std::string> env = {
            "HOME=" + r.home.string(),
            "USER=" + req.user,
            "LOGNAME=" + req.user,
            req.envp[3], // SHELL from the user database
            "PATH=/usr/local/bin:/usr/bin:/bin",
            "DISPLAY=:0",
            "XDG_SESSION_ID=c1",
            "XDG_SESSION_TYPE=x11",
            "XDG_RUNTIME_DIR=" + runtime.string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "bus").string(),
            "XAUTHORITY=" + (r.home / ".Xauthority").string(),
        };
        if (c.watch_env) env.push_back("MW_WATCH_ON_IMAC=1");
        EXPECT_EQ(req.envp, env);
        EXPECT_EQ(req.envp[3].rfind("SHELL=/", 0), 0u);
    }
    // An executable name that leaves the bundle is refused.
    fs::path bad = r.apps + "/Bad.app";
    plist(bad / "Contents" / "Info.plist",
          "{\"CFBundleIdentifier\": \"x\", \"CFBundleExecutable\": \"../../../bin/sh\"}");
    mw_waked_launch_req req;
    EXPECT_FALSE(
        mw_waked_launch_build(&r.env, r.uid, r.home.c_str(), bad.c_str(), false, false, &req));
}

TEST(Launch, APassStartsTheReceiverFromTheAgentsBundle) {
    Rig r;
    make_app(r.home / "Applications", "Marlowave Display.app", MW_WAKED_BUNDLE_ID);
    fs::path app = make_app(r.apps, "Marlowave Display.app", MW_WAKED_BUNDLE_ID);
    agent(r, "\"/usr/bin/open\", \"-g\", \"-b\", \"app.marlowave.MarlowaveDisplay\"", "binary");
    r.start();
    r.pass();
    EXPECT_TRUE(r.launches.empty()) << "no Mac on the cable";
    r.mac_on_cable(true);
    r.pass();
    ASSERT_EQ(r.launches.size(), 1u);
    EXPECT_EQ(r.launches[0].exe, (app / "Contents" / "MacOS" / "marlowave").string());
    EXPECT_TRUE(r.logged("[waked] a Mac is on the cable and Marlowave Display wasn't running: "
                         "started it"));
    // Still not running: the next launch waits 30 s.
    r.passes(29);
    EXPECT_EQ(r.launches.size(), 1u);
    r.pass();
    EXPECT_EQ(r.launches.size(), 2u);
    // Running now: no launch.
    fs::create_directories(fs::path(r.proc_root) / "77");
    fs::create_symlink(app / "Contents" / "MacOS" / "marlowave",
                       fs::path(r.proc_root) / "77" / "exe");
    r.passes(40);
    EXPECT_EQ(r.launches.size(), 2u);
}

TEST(Launch, DashASkipsTheSearchAndAFailureIsThrottled) {
    Rig r;
    fs::path elsewhere = make_app(r.dir / "Elsewhere", "M.app", "not.searched");
    agent(r, "\"/usr/bin/open\", \"-a\", \"" + elsewhere.string() + "\"", "xml");
    r.launch_result = -1;
    r.mac_on_cable(true);
    r.start();
    r.pass();
    ASSERT_EQ(r.launches.size(), 1u);
    EXPECT_EQ(r.launches[0].exe, (elsewhere / "Contents" / "MacOS" / "marlowave").string());
    EXPECT_TRUE(r.logged("a Mac is on the cable and Marlowave Display isn't running, but the "
                         "helper couldn't start it"));
    r.passes(29);
    EXPECT_EQ(r.launches.size(), 1u);
    // The wall clock set back: the last launch is in the future and counts as long ago.
    mw_vclock_set(r.wall, (r.wall_s() - 3600) * MW_NS_PER_SEC);
    r.pass();
    EXPECT_EQ(r.launches.size(), 2u);
}

TEST(Launch, AMissingExecutableLogsTheFailureAndIsThrottled) {
    Rig r;
    fs::path app = make_app(r.apps, "M.app", MW_WAKED_BUNDLE_ID);
    fs::remove(app / "Contents" / "Info.plist");
    plist(app / "Contents" / "Info.plist",
          "{\"CFBundleIdentifier\": \"app.marlowave.MarlowaveDisplay\"}");
    agent(r, "\"/usr/bin/open\", \"-b\", \"app.marlowave.MarlowaveDisplay\"", "xml");
    r.mac_on_cable(true);
    r.start();
    r.passes(29);
    EXPECT_EQ(r.count("a Mac is on the cable and Marlowave Display isn't running, but the helper "
                      "couldn't start it"),
              1);
}

TEST(Launch, WatchModeOpensWindowedWhileTheLeaseHoldsAndNotAfterAUserSwitch) {
    if (getuid() != 0) GTEST_SKIP() << "needs files of another owner";
    Rig r;
    mw_sysinfo_override_text("kern.bootsessionuuid", "boot-a");
    mw_watch_lease rec{};
    rec.version = 1;
    rec.held = 1;
    rec.counter = 1;
    strncpy(rec.holder.boot_session, "boot-a", sizeof rec.holder.boot_session);
    rec.holder.uid = r.uid;
    rec.holder.login_time = 1699990000;
    fs::create_directories(r.support());
    std::string lease = (r.support() / "watch-local").string();
    ASSERT_EQ(mw_record_write(lease.c_str(), &rec, sizeof rec), 1);
    ASSERT_EQ(chown(lease.c_str(), r.uid, r.uid), 0);
    make_app(r.apps, "M.app", MW_WAKED_BUNDLE_ID);
    // Owned by root, so it is read for whichever user is at the console.
    agent(r, "\"/usr/bin/open\", \"-b\", \"app.marlowave.MarlowaveDisplay\"", "xml", false);
    r.mac_on_cable(true);
    r.start(true);
    r.pass();
    ASSERT_EQ(r.launches.size(), 1u);
    EXPECT_EQ(r.launches[0].argv.back(), "--windowed");
    EXPECT_EQ(r.launches[0].envp.back(), "MW_WATCH_ON_IMAC=1");
    // Lookups of a pass: markers, the lease check, then the launch; another user comes after
    // the lease check.
    r.passes(29);
    ASSERT_EQ(r.launches.size(), 1u);
    r.launches.clear();
    r.user_switch_in = 2;
    r.pass();
    EXPECT_TRUE(r.launches.empty());
    EXPECT_EQ(r.count("a Mac is on the cable and Marlowave Display isn't running, but the "
                      "helper couldn't start it"),
              0);
    mw_sysinfo_override_reset();
}

} // namespace
