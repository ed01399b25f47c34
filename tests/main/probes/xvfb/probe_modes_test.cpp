// `corvex` in its probe modes on a private X server. X composites nothing and shows nothing
// through a clear window without a compositing manager, so the native-black run sees no level
// and keeps no verdict; another copy of CorVex or a running receiver refuses a probe started by
// hand before any window is made.
#include "main/correction/native_black_verdict.h"
#include "main/correction/settings.h"
#include "platform/defaults/defaults_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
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

std::vector<std::string> linesOf(const fs::path &p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts the top-level windows mapped on the display while it lives.
class MapWatch {
  public:
    MapWatch() : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_) return;
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        XSync(dpy_, False);
    }
    ~MapWatch() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool open() const { return dpy_ != nullptr; }
    int mapped() {
        XSync(dpy_, False);
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == MapNotify) ++mapped_;
        }
        return mapped_;
    }

  private:
    Display *dpy_;
    int mapped_ = 0;
};

class ProbeModes : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!xvfb_.start(800, 600)) GTEST_SKIP() << xvfb_.error();
        if (std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no process namespace for the run";
        char t[] = "/tmp/mw-probes-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        home_ = t;
        fs::create_directories(home_ / "Library" / "Logs");
        std::ofstream(home_ / "lsan.supp")
            << "leak:libfontconfig\nleak:libdbus\nleak:libX11\nleak:libXi\nleak:libSDL2\n";
        corvex_ = fs::canonical(MW_CORVEX_PATH);
    }
    void TearDown() override {
        if (!home_.empty()) fs::remove_all(home_);
    }

    // Runs `script` under /bin/sh in a process namespace of its own, with the corvex path as
    // $0 and `args` after it; standard output goes to `out`. The exit status, or -1.
    int isolated(const std::string &script, const std::vector<std::string> &args,
                 const fs::path &out) {
        pid_t pid = fork();
        if (pid == 0) {
            FILE *o = std::freopen(out.c_str(), "w", stdout);
            FILE *e = std::freopen((home_ / "stderr.txt").c_str(), "a", stderr);
            (void)o;
            (void)e;
            setenv("HOME", home_.c_str(), 1);
            setenv("LSAN_OPTIONS",
                   ("print_suppressions=0:suppressions=" + (home_ / "lsan.supp").string()).c_str(),
                   1);
            std::vector<std::string> all = {"unshare", "--pid", "--fork", "--mount-proc",
                                            "/bin/sh", "-c",    script,   corvex_.string()};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("unshare", argv.data());
            _exit(127);
        }
        for (int waited = 0; waited < 120000; waited += 20) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }

    // The probe alone.
    int probe(const std::vector<std::string> &args, const fs::path &out) {
        return isolated("exec \"$0\" \"$@\"", args, out);
    }
    // The probe while `$1` (a program in a bundle) runs beside it, once the namespace's process
    // list shows it. The one beside runs on $MW_BESIDE_DISPLAY when set (a running corvex shows
    // its panel), with the home as its runtime folder (no other corvex is its running app).
    int probeBeside(const fs::path &program, const std::vector<std::string> &args,
                    const fs::path &out) {
        std::vector<std::string> all = {program.string()};
        all.insert(all.end(), args.begin(), args.end());
        return isolated("beside=$1; shift; DISPLAY=${MW_BESIDE_DISPLAY:-$DISPLAY} "
                        "XDG_RUNTIME_DIR=$HOME \"$beside\" 60 >/dev/null 2>&1 & bg=$!; "
                        "until [ \"$(readlink /proc/$bg/exe)\" = \"$beside\" ]; do sleep 0.05; "
                        "done; \"$0\" \"$@\"; st=$?; kill $bg; wait $bg; exit $st",
                        all, out);
    }

    // A bundle named `name` whose identifier is `id` and whose program is a copy of sleep.
    fs::path fakeApp(const std::string &name, const std::string &id) {
        const fs::path app = home_ / "Applications" / (name + ".app");
        fs::create_directories(app / "Contents" / "MacOS");
        std::ofstream(app / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>"
            << id
            << "</string><key>CFBundleExecutable</key><string>sleeper</string></dict>"
               "</plist>\n";
        const fs::path program = app / "Contents" / "MacOS" / "sleeper";
        fs::copy_file(fs::canonical("/bin/sleep"), program);
        return program;
    }

    mwtest::XvfbServer xvfb_;
    fs::path home_;
    fs::path corvex_;
};

TEST_F(ProbeModes, NativeRunOnPlainXLogsEveryVariantAndKeepsNothing) {
    const fs::path out = home_ / "out.txt";
    EXPECT_EQ(probe({"--native-black-probe"}, out), 3) << slurp(home_ / "stderr.txt");
    const auto lines = linesOf(out);
    ASSERT_EQ(lines.size(), 38u) << slurp(out);
    EXPECT_EQ(lines[0].rfind("[corvex] native-black probe: model=", 0), 0u) << lines[0];
    for (size_t i = 1; i <= 36; ++i)
        EXPECT_EQ(lines[i].rfind("[corvex] native-black probe: variant=", 0), 0u) << lines[i];
    EXPECT_EQ(lines[1].rfind("[corvex] native-black probe: variant=control:additive level=overlay "
                             "black=0.000,0.000,0.000>",
                             0),
              0u)
        << lines[1];
    EXPECT_EQ(lines[37], "[corvex] native-black probe: verdict=none verified=0 readable=none");
    EXPECT_EQ(linesOf(home_ / "Library/Logs/CorVex-native-black-probe.txt"), lines);
    mw::DefaultsStore store((home_ / "Library" / "Preferences").string());
    EXPECT_EQ(corvex::NativeBlack::Verdict::load(
                  mw::DefaultsDomain(store, std::string(corvex::kAppDomain))),
              std::nullopt);
}

TEST_F(ProbeModes, AnotherCorvexRefusesEveryProbeBeforeAnyWindow) {
    MapWatch watch;
    ASSERT_TRUE(watch.open());
    // The other copy's own windows go to a display of their own.
    mwtest::XvfbServer other(320, 240);
    if (!other.started()) GTEST_SKIP() << other.error();
    mwtest::ScopedEnv beside("MW_BESIDE_DISPLAY", other.display());
    mwtest::ScopedEnv display("DISPLAY", xvfb_.display()); // the probes' own
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"--keep-black-probe"}, "[corvex] keep-black probe refused: other-corvex"},
        {{"--true-black-probe"}, "[corvex] true-black probe refused: other-corvex"},
        {{"--native-black-probe"}, "[corvex] native-black probe refused: other-corvex"},
        {{"--native-black-probe", "--parent", "1"},
         "[corvex] native-black probe refused: other-corvex"},
    };
    for (const Case &c : cases) {
        const fs::path out = home_ / "out.txt";
        // The other copy is corvex itself, started without an option.
        EXPECT_EQ(probeBeside(corvex_, c.args, out), 2) << slurp(home_ / "stderr.txt");
        const auto lines = linesOf(out);
        ASSERT_FALSE(lines.empty()) << c.args[0];
        EXPECT_EQ(lines[0], c.line);
        if (c.args[0] == "--native-black-probe") {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_NE(lines[1].find("another CorVex is running (pid "), std::string::npos)
                << lines[1];
        } else {
            EXPECT_EQ(lines.size(), 1u);
        }
    }
    EXPECT_EQ(watch.mapped(), 0);
}

TEST_F(ProbeModes, ARunningReceiverRefusesProbesStartedByHandOnly) {
    MapWatch watch;
    ASSERT_TRUE(watch.open());
    const fs::path receiver = fakeApp("Marlowave Display", "app.marlowave.MarlowaveDisplay");
    const fs::path out = home_ / "out.txt";
    for (const char *mode : {"--keep-black-probe", "--true-black-probe", "--native-black-probe"}) {
        EXPECT_EQ(probeBeside(receiver, {mode}, out), 2) << slurp(home_ / "stderr.txt");
        const auto lines = linesOf(out);
        ASSERT_FALSE(lines.empty()) << mode;
        EXPECT_NE(lines[0].find(" probe refused: receiver-running"), std::string::npos) << lines[0];
    }
    EXPECT_EQ(watch.mapped(), 0);
    // Started by the app, the native probe runs beside the receiver.
    EXPECT_EQ(probeBeside(receiver, {"--native-black-probe", "--parent", "1"}, out), 3)
        << slurp(home_ / "stderr.txt");
    EXPECT_EQ(linesOf(out).size(), 38u) << slurp(out);
}

} // namespace
