// The receiver updates itself as a Mac asks: it runs from a signed copy of the built bundle
// (build 100, test keys) in a mount namespace whose system CA file is the test CA, so it trusts
// the local HTTPS server only as it trusts any server. The server holds build 101 and a feed
// signed for it; the test sender pairs and sends the Mac's ask; the receiver fetches, proves,
// swaps the new build in and opens it, and the process that comes back is build 101.
#include "platform/bundle/bundle_manifest.h"
#include "tests/receiver/program/xvfb/child_process.h"
#include "tests/receiver/program/xvfb/free_port.h"
#include "tests/receiver/program/xvfb/program_child.h"
#include "tests/support/httpsserver/https_server.h"
#include "tests/support/updatekit/update_kit.h"
#include "tests/support/updatekit/zip_writer.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/prctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using mwtest::Child;
using mwtest::kReceiver;
using mwtest::kSender;
using mwtest::slurp;
using mwtest::wait_for_text;

const char kIdentifier[] = "app.marlowave.MarlowaveDisplay";
const char kSystemCa[] = "/etc/ssl/certs/ca-certificates.crt";

// The built bundle copied, with an Info.plist naming this build, the feed and its key and the
// bundle signer, signed again.
void make_release(const std::string &built, const std::string &app, const std::string &build,
                  const std::string &feed, const updatekit::Key &feed_key,
                  const updatekit::Key &bundle_key) {
    updatekit::AppRecipe r;
    r.identifier = kIdentifier;
    r.build = build;
    r.version = "1." + build;
    r.executable = "marlowave-display";
    r.feed_url = feed;
    r.feed_key_b64 = feed_key.pub_b64();
    updatekit::copy_app(built, app, r, bundle_key);
}

TEST(UpdateEndToEnd, TheMacsAskBringsInTheSignedNextBuildAndItRuns) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    if (access("/usr/bin/unshare", X_OK) != 0 || access(kSystemCa, F_OK) != 0)
        GTEST_SKIP() << "no unshare or no system CA file";
    ASSERT_TRUE(fs::exists(kSender)) << kSender;
    mwtest::LocalHttpsServer server;
    if (!server.error().empty()) GTEST_SKIP() << server.error();
    mwtest::XvfbServer x{320, 240};
    if (!x.started()) GTEST_SKIP() << x.error();
    // The orphaned relaunched receiver comes back to this process, which can then wait for it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    const std::string dir = updatekit::temp_folder("update-e2e");
    const std::string built = fs::path(kReceiver).parent_path().parent_path().parent_path();
    updatekit::Key feed_key, bundle_key;
    const std::string feed_url = server.url("/files/feed.xml");
    fs::create_directories(dir + "/apps");
    fs::create_directories(dir + "/next");
    fs::create_directories(dir + "/home");
    const std::string app = dir + "/apps/Marlowave Display.app";
    make_release(built, app, "100", feed_url, feed_key, bundle_key);
    make_release(built, dir + "/next/Marlowave Display.app", "101", feed_url, feed_key, bundle_key);
    if (HasFatalFailure()) return;
    const std::string zip = server.files_dir() + "/display-101.zip";
    ASSERT_TRUE(updatekit::zip_tree(dir + "/next/Marlowave Display.app", zip));
    updatekit::write_file(server.files_dir() + "/feed.xml",
                          updatekit::release_feed(zip, server.url("/files/display-101.zip"), "101",
                                                  "Faster pictures.", feed_key));

    const fs::path home = dir + "/home";
    updatekit::write_file(home / "lsan.supp",
                          "leak:libfontconfig\nleak:libdbus\nleak:libavahi\nleak:libX11\n"
                          "leak:libSDL2\nleak:libGLX_mesa\nleak:swrast_dri\nleak:libLLVM\n");
    const std::string port = std::to_string(mwtest::free_port());
    const std::string lsan =
        "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (home / "lsan.supp").string();
    std::vector<std::string> env = {"HOME=" + home.string(),     "DISPLAY=" + x.display(),
                                    "MW_RECEIVER_STATS_LOG=off", "MW_RECEIVER_LISTEN_ANY=1",
                                    "MW_RECEIVER_PORT=" + port,  lsan};
    for (const std::string &e : mwtest::gl_driver_kept_env())
        env.push_back(e);
    const std::string program = app + "/Contents/MacOS/marlowave-display";
    const fs::path err = home / "receiver.err";
    Child receiver;
    // unshare execs the shell, which binds the test CA over the system's and execs the receiver.
    receiver.start({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh", server.ca_file(),
                    kSystemCa, program, "--windowed"},
                   env, err.string());
    ASSERT_TRUE(wait_for_text(err, "[net] listening on port " + port, 90000)) << slurp(err);
    ASSERT_NE(slurp(err).find("[update] this app looks for updates at " + feed_url +
                              " (version 1.100, build 100)"),
              std::string::npos)
        << slurp(err);
    receiver.type("p");

    Child sender;
    const std::string sender_err = (home / "sender.err").string();
    sender.start({kSender, "127.0.0.1", "--port", port, "--ask-update"},
                 {"HOME=" + home.string(), lsan}, sender_err);
    std::smatch m;
    std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 60000);
    ASSERT_TRUE(std::regex_search(said, m, std::regex("code is ([0-9]{6})")))
        << said << slurp(sender_err) << slurp(err);
    receiver.type("y");
    sender.type(m[1].str());
    said += sender.read_until(std::regex("update asked: answer"), 60000);
    EXPECT_TRUE(std::regex_search(said, std::regex("update asked: answer (8|9) ")))
        << said << slurp(sender_err);
    EXPECT_EQ(sender.wait(60000), 0) << slurp(sender_err);

    ASSERT_TRUE(
        wait_for_text(err, "[update] version 1.101 (101) is in place of 1.100 (100)", 180000))
        << slurp(err);
    // The old process quits; the shell it left waits for it, then becomes build 101.
    EXPECT_GE(receiver.wait(120000), 0) << slurp(err);
    ASSERT_TRUE(wait_for_text(err, "(version 1.101, build 101)", 120000)) << slurp(err);
    std::vector<pid_t> again;
    for (int i = 0; i < 600 && again.empty(); i++) {
        again = updatekit::running(program, receiver.pid);
        if (again.empty()) usleep(100000);
    }
    ASSERT_EQ(again.size(), 1u) << slurp(err);
    EXPECT_EQ(updatekit::read_file(app + "/Contents/Info.plist").find("<string>100</string>"),
              std::string::npos);
    std::string why;
    uint8_t pub[32];
    ASSERT_TRUE(mw_bundle_signing_key(app, pub));
    EXPECT_EQ(mw_bundle_manifest_verify(app, pub, &why), 1) << why;
    // Build 101 runs its own loop: it listens again, then stops on an interrupt.
    EXPECT_TRUE(wait_for_text(err, "[main] bye", 1)) << slurp(err);
    kill(again[0], SIGINT);
    int status = 0;
    for (int i = 0; i < 1200; i++) {
        if (waitpid(again[0], &status, WNOHANG) == again[0]) break;
        usleep(100000);
    }
    EXPECT_EQ(slurp(err).find("Sanitizer"), std::string::npos) << slurp(err);
    fs::remove_all(dir);
}

} // namespace
