// The launcher with real processes: as root it starts a stub receiver as uid 65534 in a
// temporary home; the stub records what it got and waits for SIGTERM.
#include "waked/launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that does not exist yet reads as an empty string, so waiting can begin before the stub
// has written anything.
std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Waits (bounded) for a file to hold a line "done".
bool wait_for(const fs::path &p, const std::string &word) {
    // 500 tries 20 ms apart give about 10 s before the wait fails.
    for (int i = 0; i < 500; ++i) {
        if (slurp(p).find(word) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct Launcher : testing::Test {
    fs::path home;
    void SetUp() override {
        // A skip here also keeps the test body from running, and `home` stays empty.
        if (getuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
        if (!getpwuid(65534)) GTEST_SKIP() << "no user 65534";
        // mkdtemp writes the final name over the X's, so it needs the string's own buffer.
        std::string tmpl = (fs::temp_directory_path() / "mw-launch-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        home = tmpl;
        ASSERT_EQ(chmod(home.c_str(), 0755), 0);
        // The stub runs as this user and writes its record into the folder, which root has just
        // made with mode 0700.
        ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    }
    void TearDown() override {
        // `home` is empty after a skip or a failed mkdtemp, and then there is nothing to remove.
        if (!home.empty()) fs::remove_all(home);
    }
    mw_waked_launch_req request(const fs::path &exe) {
        mw_waked_launch_req req;
        // SetUp has made sure that this entry exists, so the pointer is used without a check.
        struct passwd *pw = getpwuid(65534);
        req.uid = 65534;
        req.gid = pw->pw_gid;
        req.user = pw->pw_name;
        req.home = home.string();
        req.exe = exe.string();
        req.argv = {req.exe, "--windowed"};
        req.envp = {"HOME=" + req.home, "USER=" + req.user, "PATH=/usr/local/bin:/usr/bin:/bin",
                    "MW_WATCH_ON_IMAC=1"};
        return req;
    }
};

TEST_F(Launcher, StartsTheReceiverAsTheUserOutsideTheDaemonsFamily) {
    fs::path stub = home / "receiver";
    {
        // The inner block closes the stream before the launch; Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream out(stub);
        // The trap is set before "done" is written, so a SIGTERM sent after that finds it in
        // place. Field 6 of the stat file is the session id. The sleeps are short because the
        // shell runs a trap only once the current command ends.
        out << "#!/bin/sh\n"
               "out=\"$HOME/record\"\n"
               "trap 'echo term >> \"$out\"; exit 0' TERM\n"
               "{ echo \"args $*\"; echo \"uid $(id -u)\"; echo \"gid $(id -g)\";\n"
               "  echo \"groups $(id -G)\"; echo \"pid $$\"; echo \"ppid $PPID\";\n"
               "  echo \"sid $(cut -d' ' -f6 /proc/$$/stat)\"; echo \"cwd $(pwd)\";\n"
               "  env | sort | sed 's/^/env /'; echo done; } > \"$out\"\n"
               "while :; do sleep 0.1; done\n";
    }
    ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
    mw_waked_launch_req req = request(stub);
    ASSERT_EQ(mw_waked_launch_as_user(&req, 10000), 0);
    fs::path record = home / "record";
    ASSERT_TRUE(wait_for(record, "done"));
    std::map<std::string, std::string> facts;
    std::vector<std::string> env;
    std::istringstream in(slurp(record));
    // "done" has no space and is skipped. Lines beginning with "env " are collected in order; in
    // the others the first word is the key.
    for (std::string line; std::getline(in, line);) {
        auto sp = line.find(' ');
        if (sp == std::string::npos) continue;
        if (line.rfind("env ", 0) == 0)
            env.push_back(line.substr(4));
        else
            facts[line.substr(0, sp)] = line.substr(sp + 1);
    }
    EXPECT_EQ(facts["args"], "--windowed");
    EXPECT_EQ(facts["uid"], "65534");
    EXPECT_EQ(facts["gid"], std::to_string(req.gid));
    // id -G prints the gid first, and that is checked above; a root group after it would follow a
    // space.
    EXPECT_EQ(facts["groups"].find(" 0"), std::string::npos) << "no root group kept";
    EXPECT_EQ(facts["cwd"], home.string());
    EXPECT_NE(facts["ppid"], std::to_string(getpid())) << "not the daemon's child";
    EXPECT_NE(facts["sid"], std::to_string(getsid(0))) << "a session of its own";
    // The environment is the built one only (the shell adds PWD, SHLVL and _).
    std::vector<std::string> want = {"HOME=" + home.string(), "MW_WATCH_ON_IMAC=1",
                                     "PATH=/usr/local/bin:/usr/bin:/bin", "USER=" + req.user};
    // rfind from position 0 returns 0 only for a prefix, so an entry is kept if it begins with
    // none of the four names. The stub's output is sorted, and so is `want`.
    std::vector<std::string> got;
    for (auto &e : env)
        if (e.rfind("PWD=", 0) && e.rfind("SHLVL=", 0) && e.rfind("_=", 0) && e.rfind("OLDPWD=", 0))
            got.push_back(e);
    EXPECT_EQ(got, want);
    pid_t pid = std::stoi(facts["pid"]);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(wait_for(record, "term")) << "SIGTERM ends it with status 0";
    // Signal 0 only asks whether the process exists. It is not a child and cannot be waited for,
    // so this polls for up to 5 s before the home is removed.
    for (int i = 0; i < 250 && kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST_F(Launcher, AMissingExecutableFails) {
    mw_waked_launch_req req = request(home / "not-there");
    // The failure has to reach the caller although the program would run outside its family.
    EXPECT_EQ(mw_waked_launch_as_user(&req, 10000), -1);
}

TEST(LauncherRefuses, RootAndEmptyRequests) {
    mw_waked_launch_req req;
    // The rest of the request is complete, so only uid 0 can be the reason for the refusal.
    req.uid = 0;
    req.gid = 0;
    req.exe = "/bin/true";
    req.argv = {"/bin/true"};
    req.home = "/";
    EXPECT_EQ(mw_waked_launch_as_user(&req, 1000), -1);
    req.uid = 65534;
    req.gid = 65534;
    // The user is now an ordinary one and `exe` is still set; only the argument list is empty.
    req.argv.clear();
    EXPECT_EQ(mw_waked_launch_as_user(&req, 1000), -1);
}

} // namespace
