// Finding the receiver from the user's launch agent (property lists made by python3's plistlib,
// XML and binary), the search and its cache, the process check, what the launcher is given, and
// the launch step of a pass.
#include "tests/waked/waked_rig.h"

#include "shared/bundle_info.h"

#include "platform/sysinfo/sysinfo.h"

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

using wakedtest::Rig;
namespace fs = std::filesystem;

// Writes a property list with python3's plistlib; `fmt` is "xml" or "binary".
void plist(const fs::path &path, const std::string &python_value, const char *fmt = "xml") {
    // plistlib's dump opens the target itself and makes no folders, so the parents have to exist
    // first.
    fs::create_directories(path.parent_path());
    // The system's interpreter directly: a version manager's shim costs seconds a call.
    const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // The shell sees the Python program and the path in single quotes, so neither may hold one;
    // strings inside python_value use double quotes. Any fmt other than "xml" gives a binary list.
    std::string cmd = std::string(python) + " -c 'import plistlib,sys; plistlib.dump(" +
                      python_value + ", open(sys.argv[1], \"wb\"), fmt=plistlib.FMT_" +
                      (std::string(fmt) == "xml" ? "XML" : "BINARY") + ")' '" + path.string() + "'";
    // A failed assertion returns from this helper only; the calling test is marked failed but
    // carries on.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A bundle whose parts have the modes an installer gives them, whatever the umask.
fs::path make_app(const fs::path &folder, const std::string &name, const std::string &id,
                  const char *fmt = "xml") {
    fs::path app = folder / name;
    // The executable is named in the property list and created below under the same name; a test
    // that wants the two to disagree writes its own list.
    plist(app / "Contents" / "Info.plist",
          "{\"CFBundleIdentifier\": \"" + id + "\", \"CFBundleExecutable\": \"marlowave\"}", fmt);
    fs::create_directories(app / "Contents" / "MacOS");
    std::ofstream(app / "Contents" / "MacOS" / "marlowave") << "#!/bin/sh\n";
    // mkdir and open both apply the umask: under 002 the folders would come out as 0775, and a
    // part its group may write is refused. The folder around the bundle is not touched here, so a
    // test that depends on its mode sets it.
    for (const fs::path &p : {app, app / "Contents", app / "Contents" / "MacOS",
                              app / "Contents" / "MacOS" / "marlowave"})
        chmod(p.c_str(), 0755);
    chmod((app / "Contents" / "Info.plist").c_str(), 0644);
    return app;
}

// Every part of a bundle given to uid (tests that run as root).
void chown_app(const fs::path &app, uint32_t uid) {
    // The recursive iterator below yields what is inside the bundle but not the bundle itself, so
    // that is changed first. lchown changes a link and not what it leads to.
    ASSERT_EQ(lchown(app.c_str(), uid, uid), 0);
    for (const auto &e : fs::recursive_directory_iterator(app))
        ASSERT_EQ(lchown(e.path().c_str(), uid, uid), 0);
}

// A process in the rig's process list: its executable and its real uid.
void fake_process(Rig &r, int pid, const fs::path &exe, uint32_t uid) {
    // The layout follows /proc: one folder per pid, with an "exe" link and a "status" file.
    fs::path dir = fs::path(r.proc_root) / std::to_string(pid);
    fs::create_directories(dir);
    fs::create_symlink(exe, dir / "exe");
    // The Uid line carries the real, effective, saved and filesystem uid in that order; all four
    // are the same here. Other lines come before it, as in the kernel's file, so it has to be
    // found by its label.
    std::ofstream(dir / "status") << "Name:\tmarlowave\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t"
                                  << uid << "\t" << uid << "\t" << uid << "\t" << uid << "\n";
}

// Writes the launch agent into the rig's home. `args` is the inside of a Python list, so each
// argument comes with its own double quotes and commas. With `users` false the file stays with
// whoever runs the test.
void agent(Rig &r, const std::string &args, const char *fmt, bool users = true) {
    plist(r.home / "Library" / "LaunchAgents" / "app.marlowave.MarlowaveDisplay.plist",
          "{\"Label\": \"app.marlowave.MarlowaveDisplay\", \"ProgramArguments\": [" + args + "]}",
          fmt);
    // Only root can give a file away. A run as root would otherwise leave an agent that belongs to
    // root in the user's home.
    if (getuid() == 0 && users) {
        fs::path p = r.home / "Library" / "LaunchAgents" / "app.marlowave.MarlowaveDisplay.plist";
        ASSERT_EQ(chown(p.c_str(), r.uid, r.uid), 0);
    }
}

// The answer tells what was found: 2 for an identifier after -b, 1 for a path after -a, 0 for
// neither. The first -b wins over a later one, -a wins over -b even when it comes second, and an
// empty -a counts as absent, so the -b after it is used.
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
        // After an answer of 0 the buffer may still hold the value of an earlier case, so it is
        // compared only when something was found.
        if (c.answer) {
            EXPECT_EQ(out, c.value);
        }
    }
    // 300 characters cannot fit into the 256 bytes of `out`. The answer must be 0, since a
    // shortened path would name some other application.
    std::vector<std::string> too_long = {"/usr/bin/open", "-a", std::string(300, 'a')};
    EXPECT_EQ(mw_waked_app_from_agent_args(too_long, out, sizeof out), 0);
}

TEST(FindApp, FirstFolderThenFirstByNameAndTheCache) {
    if (getuid() != 0) GTEST_SKIP() << "the system's folder takes root's bundles only";
    Rig r;
    fs::path user_apps = r.home / "Applications";
    // This copy would do as well, but its folder is second in the list, so it must lose to a match
    // in the first.
    make_app(user_apps, "Marlowave Display.app", MW_WAKED_BUNDLE_ID);
    // B.app is made before A.app so that the order of creation cannot pass for the order of names.
    make_app(r.apps, "B.app", MW_WAKED_BUNDLE_ID, "binary");
    make_app(r.apps, "A.app", MW_WAKED_BUNDLE_ID);
    // '0' sorts before 'A', so this bundle is met first and has to be passed over for its
    // identifier alone.
    make_app(r.apps, "0ther.app", "com.example.other");
    // The folder list keeps a bare pointer, so the string needs a name and must live as long as
    // the list.
    std::string user_apps_s = user_apps.string();
    const mw_waked_app_folder folders[] = {{r.apps.c_str(), MW_APP_ROOT_ONLY},
                                           {user_apps_s.c_str(), r.uid}};
    char out[1024];
    // A value that is neither folder's, so the check below fails if the search leaves it unset.
    uint32_t user = 77;
    ASSERT_EQ(mw_waked_find_app(folders, 2, MW_WAKED_BUNDLE_ID, nullptr, out, sizeof out, &user),
              0);
    EXPECT_EQ(std::string(out), (fs::path(r.apps) / "A.app").string());
    EXPECT_EQ(user, MW_APP_ROOT_ONLY);
    char id[256];
    // Reads B.app by itself, because the search settles on A.app and so proves nothing about the
    // binary form.
    ASSERT_EQ(mw_bundle_id_of((fs::path(r.apps) / "B.app").c_str(), id, sizeof id), 0);
    EXPECT_STREQ(id, MW_WAKED_BUNDLE_ID);

    // A miss is searched again only after 30 s.
    mw_waked_app_cache cache{};
    const mw_waked_app_folder one[] = {{r.apps.c_str(), MW_APP_ROOT_ONLY}};
    // Times are in seconds, and the 30 is how long a miss holds. The result goes to the shared
    // `out`, which each call may overwrite.
    auto cached = [&](mw_waked_app_cache *c, const char *bundle, int64_t now) {
        return mw_waked_find_app_cached(c, one, 1, bundle, now, 30, nullptr, out, sizeof out,
                                        nullptr);
    };
    // The miss is noted at 1000. At 1029 it is 29 s old and still answers, although the
    // application now exists; at 1030 it is 30 s old and the folder is searched again.
    EXPECT_EQ(cached(&cache, "com.example.late", 1000), -1);
    make_app(r.apps, "Late.app", "com.example.late");
    EXPECT_EQ(cached(&cache, "com.example.late", 1029), -1);
    EXPECT_EQ(cached(&cache, "com.example.late", 1030), 0);
    // A miss time in the future (the clock was set back) does not hold the search back.
    mw_waked_app_cache back{};
    EXPECT_EQ(cached(&back, "com.example.none", 5000), -1);
    fs::remove_all(fs::path(r.apps) / "Late.app");
    make_app(r.apps, "None.app", "com.example.none");
    // The miss is dated 5000 and now is 4000, an age of -1000 s. A plain "less than 30" test would
    // keep answering -1 until 5030.
    EXPECT_EQ(cached(&back, "com.example.none", 4000), 0);
    // A cached application that somebody else may now change is searched again (and missed).
    chmod((fs::path(r.apps) / "None.app" / "Contents").c_str(), 0777);
    // The hit is one second old, so it is not age that ends it: the cached path is checked again
    // on use. The new search comes to the same bundle and refuses it too.
    EXPECT_EQ(cached(&back, "com.example.none", 4001), -1);
}

// Who may own each part of an application, and who may write to it and to its folder.
TEST(AppTrust, OnlyRootOrTheConsoleUserAndNobodyElseWriting) {
    if (getuid() != 0) GTEST_SKIP() << "needs files of other owners";
    Rig r;
    // An owner who is neither root nor the console user, so no value of `user` in the table admits
    // them.
    const uint32_t planter = 4242;
    // Each case starts from a good bundle that belongs to root, and `change` then spoils or alters
    // one thing. An empty `why` means that the bundle must still be trusted.
    struct Case {
        const char *what;
        uint32_t user; // who besides root may own it
        std::function<void(const fs::path &app)> change;
        const char *why; // part of the reason, "" when it is trusted
    } cases[] = {
        {"root's, in the system's folder", MW_APP_ROOT_ONLY, [](const fs::path &) {}, ""},
        {"the console user's, in their folder", r.uid,
         [&](const fs::path &app) { chown_app(app, r.uid); }, ""},
        {"the console user's, in the system's folder", MW_APP_ROOT_ONLY,
         [&](const fs::path &app) { chown_app(app, r.uid); }, "not root"},
        {"another user's bundle", r.uid, [&](const fs::path &app) { chown_app(app, planter); },
         "belongs to uid 4242, not root or uid 65534"},
        {"another user's Info.plist", MW_APP_ROOT_ONLY,
         [&](const fs::path &app) {
             // The assertion returns from the lambda only; the loop goes on to the check, which
             // would then report the bundle as trusted.
             ASSERT_EQ(chown((app / "Contents" / "Info.plist").c_str(), planter, planter), 0);
         },
         "Info.plist belongs to uid 4242"},
        {"another user's program", MW_APP_ROOT_ONLY,
         [&](const fs::path &app) {
             ASSERT_EQ(chown((app / "Contents" / "MacOS" / "marlowave").c_str(), planter, planter),
                       0);
         },
         "MacOS/marlowave belongs to uid 4242"},
        {"Contents writable by its group", MW_APP_ROOT_ONLY,
         [](const fs::path &app) { chmod((app / "Contents").c_str(), 0775); },
         "Contents is writable by group or others"},
        {"a program anybody may write", MW_APP_ROOT_ONLY,
         [](const fs::path &app) {
             // 0757 leaves the group without write permission, so the refusal has to come from the
             // bits for others.
             chmod((app / "Contents" / "MacOS" / "marlowave").c_str(), 0757);
         },
         "marlowave is writable by group or others"},
        {"Info.plist a link", MW_APP_ROOT_ONLY,
         [](const fs::path &app) {
             // The link still leads to a readable list with the right content. The refusal is
             // therefore for being a link and not for a missing file.
             fs::rename(app / "Contents" / "Info.plist", app / "Info.plist");
             fs::create_symlink(app / "Info.plist", app / "Contents" / "Info.plist");
         },
         "Info.plist is a symbolic link"},
        {"a folder anybody may write, sticky or not", MW_APP_ROOT_ONLY,
         [](const fs::path &app) { chmod(app.parent_path().c_str(), 01777); },
         "is writable by others"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets a folder of its own, because one of them changes the folder's mode and
        // would spoil the cases after it.
        fs::path folder = r.dir / ("apps" + std::to_string(n++));
        fs::create_directories(folder);
        // Set outright because the umask could leave the folder writable by its group, and a case
        // would then fail for the wrong reason.
        chmod(folder.c_str(), 0755);
        fs::path app = make_app(folder, "M.app", MW_WAKED_BUNDLE_ID);
        c.change(app);
        std::string program, why;
        bool trusted =
            mw_waked_app_check(app.c_str(), c.user, &program, &why) == MW_APP_PROGRAM_TRUSTED;
        // Trust is expected exactly when the case names no reason; the reason given is printed if
        // the two disagree.
        EXPECT_EQ(trusted, *c.why == '\0') << why;
        if (trusted)
            EXPECT_EQ(program, (app / "Contents" / "MacOS" / "marlowave").string());
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }

    // A bundle that is a link is judged where it leads, and its program is named from there.
    fs::path good = r.dir / "real";
    fs::create_directories(good);
    chmod(good.c_str(), 0755);
    fs::path target = make_app(good, "M.app", MW_WAKED_BUNDLE_ID);
    fs::path links = r.dir / "links";
    fs::create_directories(links);
    chmod(links.c_str(), 0755);
    // Only the bundle's own name is a link; the parts inside it are ordinary files, unlike in the
    // Info.plist case above.
    fs::create_symlink(target, links / "M.app");
    std::string program, why;
    EXPECT_EQ(mw_waked_app_check((links / "M.app").c_str(), MW_APP_ROOT_ONLY, &program, &why),
              MW_APP_PROGRAM_TRUSTED)
        << why;
    EXPECT_EQ(program, (target / "Contents" / "MacOS" / "marlowave").string());
    // Only the folder that holds the real bundle is opened up; the one holding the link stays at
    // 0755. A refusal now shows that the folder judged is the real one, and the message must name
    // it.
    chmod(good.c_str(), 01777);
    EXPECT_EQ(mw_waked_app_check((links / "M.app").c_str(), MW_APP_ROOT_ONLY, &program, &why),
              MW_APP_PROGRAM_REFUSED);
    EXPECT_NE(why.find(good.string() + " is writable by others"), std::string::npos) << why;
}

TEST(AppRunning, OnlyFromThisCopyAndOnlyTheConsoleUsers) {
    Rig r;
    fs::path app = make_app(r.apps, "A.app", MW_WAKED_BUNDLE_ID);
    // Both copies have the same identifier and the same executable name, so only the path behind
    // the "exe" link can tell them apart.
    fs::path other = make_app(r.apps, "Copy.app", MW_WAKED_BUNDLE_ID);
    fake_process(r, 4242, other / "Contents" / "MacOS" / "marlowave", r.uid);
    EXPECT_FALSE(mw_waked_app_running(r.proc_root.c_str(), app.c_str(), r.uid));
    EXPECT_TRUE(mw_waked_app_running(r.proc_root.c_str(), other.c_str(), r.uid));
    // Another user's copy of it does not count.
    EXPECT_FALSE(mw_waked_app_running(r.proc_root.c_str(), other.c_str(), r.uid + 1));
    // Nor does a process whose owner cannot be read.
    fs::create_directories(fs::path(r.proc_root) / "4243");
    // The link leads to the very program asked about and there is no status file, so the unknown
    // owner is the only thing that can make the answer false.
    fs::create_symlink(app / "Contents" / "MacOS" / "marlowave",
                       fs::path(r.proc_root) / "4243" / "exe");
    EXPECT_FALSE(mw_waked_app_running(r.proc_root.c_str(), app.c_str(), r.uid));
    // The real process list: this test program is not the receiver.
    EXPECT_FALSE(mw_waked_app_running("/proc", app.c_str(), getuid()));
}

TEST(Launch, ArgvAndEnvironmentAreBuilt) {
    Rig r;
    fs::path app = make_app(r.apps, "A.app", MW_WAKED_BUNDLE_ID);
    fs::path runtime = r.dir / "run-user";
    fs::create_directories(runtime);
    // An empty file is enough for the bus address to be built; nothing connects to it in this
    // test.
    std::ofstream(runtime / "bus") << "";
    std::ofstream(r.home / ".Xauthority") << "";
    // Run as root, the test has just made these files root's, while in a real session they belong
    // to the user.
    if (getuid() == 0) {
        ASSERT_EQ(chown((runtime / "bus").c_str(), r.uid, r.uid), 0);
        ASSERT_EQ(chown((r.home / ".Xauthority").c_str(), r.uid, r.uid), 0);
    }
    // The runtime folder comes from the logind model, so the bus file is looked for in the
    // temporary folder and not under the machine's own.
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
        // A fresh request for every case, so that an argument or variable left by the one before
        // cannot make a check pass.
        mw_waked_launch_req req;
        ASSERT_TRUE(mw_waked_launch_build(&r.env, r.uid, r.home.c_str(), app.c_str(), r.uid,
                                          c.watch, c.windowed, &req, nullptr));
        std::string exe = (app / "Contents" / "MacOS" / "marlowave").string();
        EXPECT_EQ(req.exe, exe);
        std::vector<std::string> argv = {exe};
        argv.insert(argv.end(), c.argv_tail.begin(), c.argv_tail.end());
        EXPECT_EQ(req.argv, argv);
        EXPECT_EQ(req.uid, r.uid);
        // The whole list is compared, so the order counts and an extra variable fails the test.
        // The user name and the shell depend on the machine's user database and are taken from the
        // request itself.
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
        // The watch variable comes last, after the variables that every launch gets.
        if (c.watch_env) env.push_back("MW_WATCH_ON_IMAC=1");
        EXPECT_EQ(req.envp, env);
        // SHELL was compared with itself above, so its form is checked here: rfind from position 0
        // returns 0 only if the entry begins with "SHELL=/".
        EXPECT_EQ(req.envp[3].rfind("SHELL=/", 0), 0u);
    }
    // An executable name that leaves the bundle is refused.
    fs::path bad = r.apps + "/Bad.app";
    // Taken from Contents/MacOS, the three ".." climb to Contents, to Bad.app and then to the
    // folder around it, so the name ends at bin/sh beside the bundle.
    plist(bad / "Contents" / "Info.plist",
          "{\"CFBundleIdentifier\": \"x\", \"CFBundleExecutable\": \"../../../bin/sh\"}");
    mw_waked_launch_req req;
    EXPECT_FALSE(mw_waked_launch_build(&r.env, r.uid, r.home.c_str(), bad.c_str(), r.uid, false,
                                       false, &req, nullptr));
}

TEST(Launch, APassStartsTheReceiverFromTheAgentsBundle) {
    if (getuid() != 0) GTEST_SKIP() << "the system's folder takes root's bundles only";
    Rig r;
    // A second good copy in the user's own folder; the launch must still take the one in the
    // system's folder.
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
    // A pass stands for one second here: 29 passes after the launch are too few, and the 30th may
    // launch again.
    EXPECT_EQ(r.launches.size(), 1u);
    r.pass();
    EXPECT_EQ(r.launches.size(), 2u);
    // Running now: no launch.
    fake_process(r, 77, app / "Contents" / "MacOS" / "marlowave", r.uid);
    // 40 passes go well beyond the 30 s wait, so it is the running process that prevents a launch
    // and not the throttle.
    r.passes(40);
    EXPECT_EQ(r.launches.size(), 2u);
}

// Another user plants a bundle with the receiver's identifier where it sorts first: it is passed
// over with a line saying why, and the console user's own copy is started; that user's copy
// already running under another uid does not count as running.
TEST(Launch, APlantedBundleIsPassedOverAndTheRightOneStarted) {
    if (getuid() != 0) GTEST_SKIP() << "needs files of other owners";
    const uint32_t planter = 4242;
    struct Case {
        const char *what;
        mode_t folder_mode;
        // {apps} is a placeholder, because the rig's folder is only known once the case runs.
        const char *why; // after "passed over <apps>/A.app: "
    } cases[] = {
        {"a folder anybody may write", 01777, "its folder {apps} is writable by others"},
        {"a folder only root may write", 0755, "{apps}/A.app belongs to uid 4242, not root"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        ASSERT_EQ(chmod(r.apps.c_str(), c.folder_mode), 0);
        fs::path planted = make_app(r.apps, "A.app", MW_WAKED_BUNDLE_ID);
        // In the first case both the folder and the owner are at fault, and the expected line
        // names the folder. In the second only the owner is left to name.
        chown_app(planted, planter);
        fs::path user_apps = r.home / "Applications";
        fs::path right = make_app(user_apps, "Marlowave Display.app", MW_WAKED_BUNDLE_ID);
        chown_app(right, r.uid);
        // The folder was made by root along with the bundle; it goes to the user, as it would be
        // in a real home.
        ASSERT_EQ(chown(user_apps.c_str(), r.uid, r.uid), 0);
        agent(r, "\"/usr/bin/open\", \"-g\", \"-b\", \"app.marlowave.MarlowaveDisplay\"", "xml");
        fs::path right_exe = right / "Contents" / "MacOS" / "marlowave";
        // The right program under the wrong uid: if it counted as running, nothing would be
        // launched below.
        fake_process(r, 99, right_exe, planter);
        r.mac_on_cable(true);
        r.start();
        r.pass();
        ASSERT_EQ(r.launches.size(), 1u);
        EXPECT_EQ(r.launches[0].exe, right_exe.string());
        EXPECT_EQ(r.launches[0].uid, r.uid);
        std::string why = c.why;
        // Puts the real folder in for every placeholder; 6 is the length of "{apps}". The loop
        // ends when none is left.
        for (size_t at; (at = why.find("{apps}")) != std::string::npos;)
            why.replace(at, 6, r.apps);
        const std::string line =
            "passed over " + (fs::path(r.apps) / "A.app").string() + ": " + why;
        EXPECT_TRUE(r.logged(line)) << line;
        // The console user's copy runs now: no more launches, and the search is not repeated.
        fake_process(r, 100, right_exe, r.uid);
        r.passes(40);
        EXPECT_EQ(r.launches.size(), 1u);
        // Still one line after 41 passes, which shows that the planted bundle was not examined and
        // reported again.
        EXPECT_EQ(r.count(line), 1);
    }
}

TEST(Launch, DashASkipsTheSearchAndAFailureIsThrottled) {
    Rig r;
    // Neither the identifier nor the folder is one that the search would accept, so only the path
    // given with -a can lead here.
    fs::path elsewhere = make_app(r.dir / "Elsewhere", "M.app", "not.searched");
    agent(r, "\"/usr/bin/open\", \"-a\", \"" + elsewhere.string() + "\"", "xml");
    // The rig records the request even though the launch reports failure, so launches are still
    // counted.
    r.launch_result = -1;
    r.mac_on_cable(true);
    r.start();
    r.pass();
    ASSERT_EQ(r.launches.size(), 1u);
    EXPECT_EQ(r.launches[0].exe, (elsewhere / "Contents" / "MacOS" / "marlowave").string());
    EXPECT_TRUE(r.logged("a Mac is on the cable and Marlowave Display isn't running, but the "
                         "helper couldn't start it"));
    // A failed launch holds the next one back for 30 s just as a successful one does.
    r.passes(29);
    EXPECT_EQ(r.launches.size(), 1u);
    // The wall clock set back: the last launch is in the future and counts as long ago.
    mw_vclock_set(r.wall, (r.wall_s() - 3600) * MW_NS_PER_SEC);
    // The last launch now lies about an hour ahead. If its time were taken as it stands, the next
    // launch would wait until the clock had caught up.
    r.pass();
    EXPECT_EQ(r.launches.size(), 2u);
}

TEST(Launch, AMissingExecutableLogsTheFailureAndIsThrottled) {
    if (getuid() != 0) GTEST_SKIP() << "the system's folder takes root's bundles only";
    Rig r;
    fs::path app = make_app(r.apps, "M.app", MW_WAKED_BUNDLE_ID);
    // The new list keeps the identifier but names no executable: the bundle still matches, yet
    // there is no program to start.
    fs::remove(app / "Contents" / "Info.plist");
    plist(app / "Contents" / "Info.plist",
          "{\"CFBundleIdentifier\": \"app.marlowave.MarlowaveDisplay\"}");
    agent(r, "\"/usr/bin/open\", \"-b\", \"app.marlowave.MarlowaveDisplay\"", "xml");
    r.mac_on_cable(true);
    r.start();
    // All 29 passes fall within the 30 s after the first failure, so the line may appear once
    // only.
    r.passes(29);
    EXPECT_EQ(r.count("a Mac is on the cable and Marlowave Display isn't running, but the helper "
                      "couldn't start it"),
              1);
}

TEST(Launch, WatchModeOpensWindowedWhileTheLeaseHoldsAndNotAfterAUserSwitch) {
    if (getuid() != 0) GTEST_SKIP() << "needs files of another owner";
    Rig r;
    // The lease below names the same boot session; with the machine's real one the two would
    // differ.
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
    // The record was written by root, while the lease is held in the console user's name.
    ASSERT_EQ(chown(lease.c_str(), r.uid, r.uid), 0);
    make_app(r.apps, "M.app", MW_WAKED_BUNDLE_ID);
    // Owned by root, so it is read for whichever user is at the console.
    agent(r, "\"/usr/bin/open\", \"-b\", \"app.marlowave.MarlowaveDisplay\"", "xml", false);
    r.mac_on_cable(true);
    r.start(true);
    r.pass();
    ASSERT_EQ(r.launches.size(), 1u);
    // The lease shows in two places of the request: as the last argument and as the last variable.
    EXPECT_EQ(r.launches[0].argv.back(), "--windowed");
    EXPECT_EQ(r.launches[0].envp.back(), "MW_WATCH_ON_IMAC=1");
    // Lookups of a pass: markers, the lease check, then the launch; another user comes after
    // the lease check.
    r.passes(29);
    ASSERT_EQ(r.launches.size(), 1u);
    r.launches.clear();
    // The switch falls after the second lookup of the pass, between the lease check and the
    // launch; a request built then would mix two users.
    r.user_switch_in = 2;
    r.pass();
    EXPECT_TRUE(r.launches.empty());
    // Giving up because the user changed is not a failed launch, so the failure line must not
    // appear.
    EXPECT_EQ(r.count("a Mac is on the cable and Marlowave Display isn't running, but the "
                      "helper couldn't start it"),
              0);
    // The override is not part of the rig and is taken back here for the tests that follow.
    mw_sysinfo_override_reset();
}

} // namespace
