// The updater on its own operations for the running app: a real fetch from a local HTTPS server
// to a main queue, the schedule kept in the receiver's defaults, and the system version.
#include "receiver/upkeep/updater_defaults.h"

#include "feed_signer.h"
#include "platform/defaults/defaults_api.h"
#include "platform/sysinfo/sysinfo.h"
#include "receiver/base/receiver_domain.h"
#include "tests/support/httpsserver/https_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

// Runs the updater on its default operations, with a local HTTPS server in place of the real feed.
// A check fetches on its own and hands the answer to a main queue, which the test has to run by
// hand; the result then shows in the updater, in the log and in the stored defaults. The updater
// must go before the queue it posts to, and the log must outlive the updater.
TEST(UpdaterDefaults, SystemVersionHasThreeParts) {
    struct Case {
        const char *text, *want;
    } cases[] = {{"12", "12.0.0"}, {"12.6", "12.6.0"}, {"12.6.1", "12.6.1"}, {"bookworm", "0.0.0"}};
    for (const auto &c : cases) {
        // Overrides stay in force between calls, so the reset at the end of the test keeps them
        // from other tests.
        mw_sysinfo_override_text("kern.osproductversion", c.text);
        EXPECT_EQ(mw_updater_system_version(), c.want) << c.text;
    }
    mw_sysinfo_override_unreadable("kern.osproductversion");
    EXPECT_EQ(mw_updater_system_version(), "0.0.0");
    mw_sysinfo_override_reset();
}

TEST(UpdaterDefaults, AScheduledCheckOverTheNetworkFindsTheOffer) {
    char home[] = "/tmp/mw-updater-home-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    // Set before the updater is made, and the directory is removed at the end of the test.
    setenv("HOME", home, 1);
    mwtest::LocalHttpsServer server;
    ASSERT_EQ(server.error(), "");
    mwtest::FeedKey key;
    std::string feed = key.signed_feed(
        "<rss><channel><item><sparkle:version>200</sparkle:version>"
        "<enclosure url=\"https://127.0.0.1/u.zip\" length=\"10\" sparkle:edSignature=\"" +
        key.sign_b64("x", 1) + "\"/></item></channel></rss>");
    std::ofstream(server.files_dir() + "/appcast.xml", std::ios::binary) << feed;

    std::string bundle = std::string(home) + "/Marlowave Display.app";
    ASSERT_EQ(mkdir(bundle.c_str(), 0755), 0);
    std::string feed_url = server.url("/files/appcast.xml"), pub = key.pub_b64();
    mw_update_config_source src{};
    src.feed_url = feed_url.c_str();
    src.public_key = pub.c_str();
    src.build = "100";
    src.identifier = "org.example.display";
    src.default_page = "https://example.org/#download";
    src.bundle_path = bundle.c_str();
    mw_update_config cfg;
    ASSERT_EQ(mw_update_config_read(&src, &cfg), 1);

    mw_main_queue *q = mw_main_queue_create(nullptr);
    std::vector<std::string> log;
    {
        // The block ends the updater's life before the queue is destroyed; log is declared outside
        // it because the updater's log operation writes there by reference.
        auto ops =
            mw_updater_default_ops(mw_https_post_main(q), server.ca_file().c_str(), cfg.user_agent);
        ops.log = [&](const char *line) { log.push_back(line); };
        auto u = mw_updater_make(cfg, std::move(ops));
        u->readies_quietly = false;
        mw_updater_start_check(u.get(), 0);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The answer is delivered only while the queue runs, so waiting without running it would
        // not finish. The 30 s limit turns a lost answer into a failure instead of a hang.
        while (u->checking && std::chrono::steady_clock::now() < until) {
            mw_main_queue_run(q);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(u->checking);
        ASSERT_TRUE(u->has_offer);
        EXPECT_STREQ(u->offer.build, "200");
        EXPECT_EQ(u->offer.self_installs, 1);
        double when = 0;
        EXPECT_EQ(mw_defaults_read_real(MW_RECEIVER_DOMAIN, "updateLastCheck", &when), 0);
        // A large enough value shows that a real time in seconds since 1970 was stored, and not a
        // zero.
        EXPECT_GT(when, 1.7e9);
        // Answer 3 declines the offer, which stores its build.
        mw_updater_answer(u.get(), 3);
        char declined[32];
        EXPECT_EQ(mw_defaults_read_text(MW_RECEIVER_DOMAIN, "updateDeclinedBuild", declined,
                                        sizeof declined),
                  0);
        EXPECT_STREQ(declined, "200");

        // A check still under way when the updater goes is cancelled, not left running.
        mw_updater_start_check(u.get(), 0);
    }
    mw_main_queue_destroy(q);
    ASSERT_FALSE(log.empty());
    // This line is from the first check, so the cancelled second one logged nothing after it. The
    // feed gives no short version, so the build 200 stands in both places.
    EXPECT_EQ(log.back(), "[update] version 200 (200) is available; this app can install it\n");
    std::filesystem::remove_all(home);
}

} // namespace
