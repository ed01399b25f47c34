// The wake helper's installer into a temporary root: its command line, what it puts where and
// how, what systemd is told, what a failing step leaves, a daemon changed after the proof, and
// the built program as root with the real `systemctl --root`.
#include "tests/waked/install/helper_bundle.h"
#include "waked/install/helper_installer.h"

#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using updatekit::read_file;

// Runs the wake helper's installer against a throwaway root folder and checks the files it leaves
// there and the arguments systemctl was given. The fixture makes a freshly signed bundle and fills
// in the options; a test then spoils one thing, such as a file, the signature, a folder or
// systemctl's exit code, and runs the installer. A good run proves the bundle, puts the daemon and
// the unit in place, has the unit enabled and ends with the version file, which therefore stands
// for a complete install. The command-line tests need no fixture, and the last test runs the built
// program itself.
struct Installer : ::testing::Test {
    std::string dir = updatekit::temp_folder("helper-install");
    std::string root = dir + "/root";
    updatekit::Key key;
    std::string app;
    mw_helper_installer_opts opts;

    void SetUp() override {
        fs::create_directories(root);
        app = helperkit::make_bundle(dir + "/Apps", "Marlowave Display", key);
        opts.app = app;
        // With a root set the installer works without privileges. An empty root means the live
        // system, and that needs uid 0.
        opts.root = root;
        opts.systemctl = helperkit::stub_systemctl(dir);
    }
    void TearDown() override { updatekit::remove_all(dir); }

    std::string at(const char *path) const { return root + path; }
    // The stub creates its log on the first argument it gets, so an empty string here means
    // systemctl was not called.
    std::string systemctl_log() const {
        return fs::exists(dir + "/systemctl.log") ? read_file(dir + "/systemctl.log") : "";
    }
    // Nothing but the three files (and the folders) under the root: no temporaries left.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(root))
            if (!e.is_directory()) out.push_back(e.path().string().substr(root.size()));
        // A directory walk has no fixed order; sorting lets a test compare the whole list at once.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Gives 0 for a missing file, which no expected mode equals. It looks at a link itself and keeps
// the set-id and sticky bits, so an unwanted one would show.
unsigned mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(Installer, PutsTheProvenFilesInPlaceAndTheVersionLast) {
    std::string why;
    ASSERT_EQ(mw_helper_installer_run(opts, &why), 0) << why;
    EXPECT_EQ(read_file(at("/usr/local/sbin/marlowave-waked")), "#!/bin/sh\necho daemon\n");
    EXPECT_EQ(read_file(at("/etc/systemd/system/marlowave-waked.service")), helperkit::kUnit);
    EXPECT_EQ(read_file(at("/var/lib/marlowave-display/wake-helper-version")), "2\n");
    EXPECT_EQ(mode_of(at("/usr/local/sbin/marlowave-waked")), 0755u);
    EXPECT_EQ(mode_of(at("/etc/systemd/system/marlowave-waked.service")), 0644u);
    EXPECT_EQ(mode_of(at("/var/lib/marlowave-display")), 0755u);
    // The exact list also catches temporaries left beside the installed files.
    EXPECT_EQ(files(),
              (std::vector<std::string>{"/etc/systemd/system/marlowave-waked.service",
                                        "/usr/local/sbin/marlowave-waked",
                                        "/var/lib/marlowave-display/wake-helper-version"}));
    // Under a root, systemd is only told to enable the unit there.
    EXPECT_EQ(systemctl_log(), "--root=" + root + "\nenable\nmarlowave-waked.service\n");
}

TEST_F(Installer, RemovalTakesAllThreeAway) {
    std::string why;
    ASSERT_EQ(mw_helper_installer_run(opts, &why), 0) << why;
    // The options are otherwise the same, so removal finds its files under the same root.
    opts.uninstall = true;
    ASSERT_EQ(mw_helper_installer_run(opts, &why), 0) << why;
    EXPECT_TRUE(files().empty());
    // Removing what is not there is no failure.
    ASSERT_EQ(mw_helper_installer_run(opts, &why), 0) << why;
}

TEST_F(Installer, AFailingStepLeavesNoVersionFile) {
    // An earlier install that was current.
    fs::create_directories(at("/var/lib/marlowave-display"));
    updatekit::write_file(at("/var/lib/marlowave-display/wake-helper-version"), "2\n");
    // The stub exits with the number in this file, so enabling fails after the bundle has been
    // proven.
    updatekit::write_file(dir + "/systemctl.rc", "1\n");
    std::string why;
    EXPECT_EQ(mw_helper_installer_run(opts, &why), 1);
    EXPECT_EQ(why, "systemctl enable failed (1)");
    // The "2" of the earlier install must be gone too, or it would vouch for an install that
    // stopped half way.
    EXPECT_FALSE(fs::exists(at("/var/lib/marlowave-display/wake-helper-version")));
}

TEST_F(Installer, AnUnprovenBundleChangesNothing) {
    struct Case {
        const char *what;
        std::function<void(const std::string &app)> spoil;
        const char *reason;
    } cases[] = {
        {"an extra file",
         [](const std::string &a) { updatekit::write_file(a + "/Contents/extra", "x"); },
         "the files are not the ones the manifest lists"},
        {"a changed daemon",
         [](const std::string &a) {
             // Path and mode stay the same and only the content differs, so it is the content that
             // has to be checked.
             updatekit::write_file(a + "/Contents/MacOS/marlowave-waked", "#!/bin/sh\nevil\n",
                                   0755);
         },
         "the files are not the ones the manifest lists"},
        {"another signer", [](const std::string &a) { helperkit::sign(a, updatekit::Key()); },
         "the manifest is not signed by the app's signer"},
        {"no manifest", [](const std::string &a) { fs::remove(a + "/Contents/BundleManifest"); },
         "has no manifest"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, so one spoiled bundle can't affect the next.
        std::string sub = dir + "/" + c.what;
        opts.app = helperkit::make_bundle(sub, "Marlowave Display", key);
        // Spoiled after signing, so the manifest still describes the bundle as it was before.
        c.spoil(opts.app);
        std::string why;
        EXPECT_EQ(mw_helper_installer_run(opts, &why), 1);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // The root is shared by all the cases, so a file left by one would fail the later ones as
        // well.
        EXPECT_TRUE(files().empty());
        EXPECT_EQ(systemctl_log(), "");
    }
}

TEST_F(Installer, ADaemonSwappedAfterTheProofNeverGoesIn) {
    // The hook runs between the proof and the copying. The manifest check has passed by then, so
    // only a second look at the bytes being installed can notice the swap.
    opts.after_proof = [this] {
        updatekit::write_file(app + "/Contents/MacOS/marlowave-waked", "#!/bin/sh\nevil\n", 0755);
    };
    std::string why;
    EXPECT_EQ(mw_helper_installer_run(opts, &why), 1);
    EXPECT_NE(why.find("changed after it was proven"), std::string::npos) << why;
    EXPECT_TRUE(files().empty()); // neither the daemon nor its temporary
    EXPECT_EQ(systemctl_log(), "");
}

TEST_F(Installer, ALinkedFolderUnderTheRootIsRefused) {
    fs::create_directories(dir + "/elsewhere");
    fs::create_directories(at("/usr/local"));
    fs::create_directory_symlink(dir + "/elsewhere", at("/usr/local/sbin"));
    std::string why;
    EXPECT_EQ(mw_helper_installer_run(opts, &why), 1);
    // Nothing may be written through the link, since its target lies outside the root.
    EXPECT_TRUE(fs::is_empty(dir + "/elsewhere"));
    EXPECT_FALSE(fs::exists(at("/var/lib/marlowave-display/wake-helper-version")));
}

TEST(InstallerArgs, TakesOnlyItsOwnCommandLine) {
    struct Case {
        std::vector<const char *> argv;
        bool ok;
    } cases[] = {
        {{"x", "install", "/Applications/Marlowave Display.app"}, true},
        {{"x", "install", "/Applications/Marlowave Display.app/"}, true},
        {{"x", "uninstall"}, true},
        {{"x", "install", "/A/M.app", "--root", "/tmp/r", "--systemctl", "/tmp/s"}, true},
        {{"x", "install", "Applications/M.app"}, false},
        {{"x", "install", "/Applications/M"}, false},
        {{"x", "install"}, false},
        {{"x", "remove"}, false},
        {{"x"}, false},
        {{"x", "install", "/A/M.app", "--systemctl", "/tmp/s"}, false},
        {{"x", "install", "/A/M.app", "--root"}, false},
        {{"x", "install", "/A/M.app", "--root", "rel"}, false},
        {{"x", "install", "/A/M.app", "--force", "1"}, false},
    };
    for (const auto &c : cases) {
        mw_helper_installer_opts o;
        std::string why;
        // Paths must be absolute and the bundle must end in .app, with or without a slash after
        // it. An option needs its value, and --systemctl is taken only together with --root.
        EXPECT_EQ(mw_helper_installer_args(int(c.argv.size()), c.argv.data(), &o, &why), c.ok)
            << c.argv.size() << " " << c.argv.back() << ": " << why;
    }
}

TEST(InstallerArgs, TheLiveSystemNeedsRoot) {
    // As root this call would get past the check and work on the machine that runs the tests.
    if (geteuid() == 0) GTEST_SKIP() << "runs as root";
    mw_helper_installer_opts o;
    o.app = "/Applications/Marlowave Display.app";
    std::string why;
    EXPECT_EQ(mw_helper_installer_run(o, &why), 1);
    EXPECT_EQ(why, "must run as root");
}

// The built program, as root, with the real systemctl enabling the unit in the root.
TEST_F(Installer, TheProgramAsRootWithTheRealSystemctl) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (access("/usr/bin/systemctl", X_OK) != 0) GTEST_SKIP() << "no systemctl";
    // No --systemctl is passed, so the program uses the system's own. The closing null ends the
    // list for the process call.
    const char *argv[] = {MW_HELPER_INSTALLER, "install", app.c_str(), "--root",
                          root.c_str(),        nullptr};
    mw_process_options po;
    po.path = MW_HELPER_INSTALLER;
    po.argv = argv;
    // Error output joins standard output, so a failed expectation below prints what the program
    // complained about.
    po.stderr_mode = MW_PROCESS_STDERR_TO_STDOUT;
    mw_process_result res;
    ASSERT_EQ(mw_process_run(&po, 60 * MW_NS_PER_SEC, &res), 0);
    // The exit code means something only if the program ended by itself and not by a signal or the
    // 60 s limit.
    ASSERT_TRUE(res.exited);
    ASSERT_EQ(res.exit_code, 0) << res.out;
    // Enabling makes this link because the unit's [Install] section says
    // WantedBy=multi-user.target.
    std::string wants = at("/etc/systemd/system/multi-user.target.wants/marlowave-waked.service");
    // Tests the link itself, because its target may not resolve when seen from outside the root.
    EXPECT_TRUE(fs::is_symlink(wants)) << res.out;
    struct stat st;
    ASSERT_EQ(lstat(at("/usr/local/sbin/marlowave-waked").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(read_file(at("/var/lib/marlowave-display/wake-helper-version")), "2\n");
}

} // namespace
