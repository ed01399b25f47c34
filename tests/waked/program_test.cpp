// The built program and its service unit.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs a command through the shell (test-made text only); output and exit status.
std::pair<std::string, int> run(const std::string &cmd) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return {"", -1};
    std::array<char, 512> buf;
    while (fgets(buf.data(), buf.size(), p))
        out += buf.data();
    int status = pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Program, StatusWithoutASystemBusPrintsNone) {
    auto [out, rc] = run("env DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/mw-no-bus '" +
                         std::string(MW_BINARY_DIR) + "/marlowave-waked' --status");
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(out.ends_with(", console user home (none)\n")) << out;
    EXPECT_EQ(out.rfind("link ", 0), 0u);
}

// Every argument counts: an unknown one anywhere ends the program with its usage and status 2
// before anything starts (a daemon that ran would never end: `timeout` would answer 124).
TEST(Program, UnknownArgumentsAreRefusedWhereverTheyStand) {
    const std::string prog =
        "timeout 20 env DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/mw-no-bus '" +
        std::string(MW_BINARY_DIR) + "/marlowave-waked'";
    for (const char *args : {"--bogus", "--bogus --status", "--status --bogus", "--status status",
                             "--help --bogus", "-s"}) {
        SCOPED_TRACE(args);
        auto [out, rc] = run(prog + " " + args);
        EXPECT_EQ(rc, 2);
        EXPECT_NE(out.find("marlowave-waked: unknown option"), std::string::npos) << out;
        EXPECT_NE(out.find("usage: marlowave-waked "), std::string::npos) << out;
        EXPECT_EQ(out.find("link "), std::string::npos) << out;
        EXPECT_EQ(out.find("started: "), std::string::npos) << out;
    }
    auto [out, rc] = run(prog + " --status --status");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out.rfind("link ", 0), 0u) << out;
}

TEST(Unit, AsInstalledAndVerified) {
    std::string unit = slurp(fs::path(MW_BINARY_DIR) / "marlowave-waked.service");
    for (const char *line :
         {"Type=simple\n", "Restart=always\n", "RestartSec=2\n", "KillMode=process\n",
          "EnvironmentFile=-/etc/default/marlowave-waked\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    // The receiver it starts would inherit these.
    for (const char *key : {"NoNewPrivileges=", "PrivateTmp=", "ProtectSystem=", "ProtectHome="})
        EXPECT_EQ(unit.find(key), std::string::npos) << key;
    if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
    // Checked with ExecStart at the built program, since nothing is installed here.
    std::string tmpl = (fs::temp_directory_path() / "mw-unit-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    fs::path dir = tmpl;
    size_t at = unit.find("ExecStart=");
    ASSERT_NE(at, std::string::npos);
    size_t end = unit.find('\n', at);
    unit.replace(at, end - at, "ExecStart=" + std::string(MW_BINARY_DIR) + "/marlowave-waked");
    std::ofstream(dir / "marlowave-waked.service") << unit;
    auto [out, rc] =
        run("systemd-analyze verify '" + (dir / "marlowave-waked.service").string() + "'");
    fs::remove_all(dir);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out.find("marlowave-waked.service"), std::string::npos) << out;
}

} // namespace
