// CorVex updates itself: it runs from a signed copy of the built bundle (build 100, test keys) in
// a mount namespace whose system CA file is the test CA, so it trusts the local HTTPS server only
// as it trusts any server. The server holds build 101 and a feed signed for it; the check after
// start offers it in the panel, the panel's install button is pressed, and the process that
// comes back is build 101 with empty caches.
#include "main/app/block_view.h"
#include "main/app/menu_panel.h"
#include "main/app/menu_row.h"
#include "platform/bundle/bundle_manifest.h"
#include "tests/main/program/xvfb/corvex_run.h"
#include "tests/support/dbus/private_bus.h"
#include "tests/support/dbus/sni_watcher.h"
#include "tests/support/httpsserver/https_server.h"
#include "tests/support/updatekit/update_kit.h"
#include "tests/support/updatekit/zip_writer.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

namespace {

using namespace corvextest;

const char kIdentifier[] = "app.corvex.CorVex";
const char kSystemCa[] = "/etc/ssl/certs/ca-certificates.crt";

// The built bundle copied, with an Info.plist naming this build, the feed and its key and the
// bundle signer, signed again.
void makeRelease(const std::string &built, const std::string &app, const std::string &build,
                 const std::string &feed, const updatekit::Key &feedKey,
                 const updatekit::Key &bundleKey) {
    updatekit::AppRecipe r;
    r.identifier = kIdentifier;
    r.build = build;
    r.version = "1." + build;
    r.executable = "corvex";
    r.feed_url = feed;
    r.feed_key_b64 = feedKey.pub_b64();
    updatekit::copy_app(built, app, r, bundleKey);
}

// Runs `program` in its own mount namespace where the test CA stands for the system's CA file.
pid_t startConfined(const std::string &program, const std::string &ca,
                    const std::vector<std::string> &env, const fs::path &err) {
    return spawn("/usr/bin/unshare",
                 {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                  "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh", ca, kSystemCa,
                  program},
                 env, err);
}

std::optional<mw_window_info> panelOf(pid_t pid) {
    for (const mw_window_info &w : shownWindowsOf(pid))
        if (w.width == static_cast<int>(corvex::MenuPanel::width)) return w;
    return std::nullopt;
}

// The install button's middle, from the panel's bottom: under the update block come its 8-pt
// gap, the separator (half a point and 4 after it), three rows and the panel's 10-pt bottom
// inset; the button (24 pt) is the last in the block, above the block's inset.
int installButtonFromBottom() {
    return static_cast<int>(10 + 3 * corvex::MenuRow::height + 4 + 0.5 + 8 +
                            corvex::BlockView::inset + 12);
}

TEST(UpdaterEndToEnd, ThePanelInstallsTheSignedNextBuildAndItRuns) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    if (access("/usr/bin/unshare", X_OK) != 0 || access(kSystemCa, F_OK) != 0)
        GTEST_SKIP() << "no unshare or no system CA file";
    if (system("command -v dbus-daemon >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs dbus)";
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed";
    mwtest::LocalHttpsServer server;
    if (!server.error().empty()) GTEST_SKIP() << server.error();
    mwtest::XvfbServer x{640, 480};
    if (!x.started()) GTEST_SKIP() << x.error();
    dbustest::PrivateBus bus("", dbustest::BusKind::session);
    if (bus.address().empty()) GTEST_SKIP() << "the private dbus-daemon did not start";
    dbustest::SniWatcher watcher(bus.address());
    ASSERT_TRUE(waitFor(10000, [&] { return watcher.ready(); }));
    // The orphaned relaunched corvex comes back to this process, which can then wait for it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    const std::string dir = updatekit::temp_folder("corvex-update-e2e");
    const std::string built = fs::path(MW_CORVEX_PATH).parent_path().parent_path().parent_path();
    updatekit::Key feedKey, bundleKey;
    const std::string feedUrl = server.url("/files/feed.xml");
    fs::create_directories(dir + "/apps");
    fs::create_directories(dir + "/next");
    const std::string app = dir + "/apps/CorVex.app";
    makeRelease(built, app, "100", feedUrl, feedKey, bundleKey);
    makeRelease(built, dir + "/next/CorVex.app", "101", feedUrl, feedKey, bundleKey);
    if (HasFatalFailure()) return;
    const std::string zip = server.files_dir() + "/corvex-101.zip";
    ASSERT_TRUE(updatekit::zip_tree(dir + "/next/CorVex.app", zip));
    updatekit::write_file(server.files_dir() + "/feed.xml",
                          updatekit::release_feed(zip, server.url("/files/corvex-101.zip"), "101",
                                                  "Finer corrections.", feedKey));

    CorvexHome home;
    const fs::path caches = home.path / "cache";
    std::vector<std::string> env = home.env(x.display(), bus.address());
    env.push_back("XDG_CACHE_HOME=" + caches.string());
    const std::string program = app + "/Contents/MacOS/corvex";
    pid_t old = startConfined(program, server.ca_file(), env, home.err());
    ASSERT_GT(old, 0);
    ASSERT_TRUE(waitForText(home.err(),
                            "[corvex] update: looking for updates at " + feedUrl +
                                " (version 1.100, build 100)",
                            60000))
        << slurp(home.err());
    ASSERT_TRUE(
        waitForText(home.err(), "[corvex] update: version 1.101 (101) is available", 120000))
        << slurp(home.err());

    // The tray's click opens the panel, which now holds the update block.
    ASSERT_TRUE(waitFor(30000, [&] { return watcher.item().icon.size() == 2; }))
        << slurp(home.err());
    watcher.click("Activate", 600, 10);
    ASSERT_TRUE(waitFor(20000, [&] { return panelOf(old).has_value(); })) << slurp(home.err());
    // A loaded machine may map the panel before it has its last size, or take the click before
    // it takes input: press again, at the panel's place then, until the fetch starts.
    bool pressed = false;
    for (int tries = 0; tries < 8 && !pressed; ++tries) {
        std::optional<mw_window_info> panel = panelOf(old);
        if (!panel) {
            watcher.click("Activate", 600, 10);
            waitFor(20000, [&] { return panelOf(old).has_value(); });
            continue;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::optional<mw_window_info> settled = panelOf(old);
        if (!settled || settled->height != panel->height || settled->y != panel->y) continue;
        const std::string click =
            "DISPLAY=" + x.display() + " timeout 60 xdotool mousemove " +
            std::to_string(panel->x + panel->width / 2) + " " +
            std::to_string(panel->y + panel->height - installButtonFromBottom()) +
            " click 1 >/dev/null 2>&1";
        ASSERT_EQ(system(click.c_str()), 0);
        pressed = waitForText(home.err(), "[corvex] update: fetching version 1.101", 15000);
    }
    ASSERT_TRUE(pressed) << slurp(home.err());

    ASSERT_TRUE(waitForText(
        home.err(), "[corvex] update: version 1.101 (101) is in place of 1.100 (100)", 120000))
        << slurp(home.err());
    // The old process quits; the shell it left waits for it, then becomes build 101.
    EXPECT_GE(waitExit(old, 120000), 0) << slurp(home.err());
    ASSERT_TRUE(waitForText(home.err(), "(version 1.101, build 101)", 120000)) << slurp(home.err());
    std::vector<pid_t> again;
    ASSERT_TRUE(waitFor(60000, [&] { return !(again = updatekit::running(program, old)).empty(); }))
        << slurp(home.err());
    ASSERT_EQ(again.size(), 1u) << slurp(home.err());
    EXPECT_EQ(updatekit::read_file(app + "/Contents/Info.plist").find("<string>100</string>"),
              std::string::npos);
    std::string why;
    uint8_t pub[32];
    ASSERT_TRUE(mw_bundle_signing_key(app, pub));
    EXPECT_EQ(mw_bundle_manifest_verify(app, pub, &why), 1) << why;
    const fs::path updates = caches / kIdentifier / "Updates";
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(updates, ec) || fs::is_empty(updates, ec)) << updates;
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(dir) / "apps"), {}), 1)
        << "only the app is beside the app";

    kill(again[0], SIGTERM);
    EXPECT_EQ(waitExit(again[0], 30000), 0) << slurp(home.err());
    EXPECT_EQ(slurp(home.err()).find("Sanitizer"), std::string::npos) << slurp(home.err());
    updatekit::remove_all(dir);
}

} // namespace
