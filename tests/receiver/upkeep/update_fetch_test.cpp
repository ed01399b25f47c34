// The updater's road over the network, against a local HTTPS server: a signed feed fetched into
// memory and read, the chosen release's archive fetched into a private file with progress, and
// proven against the feed's signature and length.
#include "receiver/upkeep/appcast.h"
#include "receiver/upkeep/update_fetch.h"
#include "receiver/upkeep/update_proof.h"

#include "feed_signer.h"
#include "tests/support/httpsserver/https_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

// Runs feeds and archives through the real fetch call and judges what arrives with the parser and
// the archive check. A test puts files into the server's folder, calls fetch, which drives the
// main queue on the test's own thread until the transfer reports, and then inspects the collected
// Got. The feed goes first, because the archive's address, length and signature are taken from the
// item chosen in it. One key signs both the feed and the archive.
class UpdateFetch : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(server_.error(), "");
        queue_ = mw_main_queue_create(nullptr);
    }
    void TearDown() override { mw_main_queue_destroy(queue_); }

    // The server offers this folder under /files/, so a file put as update.zip is fetched from
    // /files/update.zip.
    void put(const std::string &name, const std::string &data) {
        std::ofstream(server_.files_dir() + "/" + name, std::ios::binary) << data;
    }

    struct Got {
        // A status of -1 means that no completion came before the deadline, which keeps a hang
        // apart from the 0 that a refused transfer reports.
        int calls = 0, status = -1;
        std::vector<uint8_t> body;
        std::vector<uint64_t> progress;
    };

    Got fetch(const std::string &url, const char *file, uint64_t limit) {
        Got g;
        mw_https_transfer *t = mw_update_fetch(
            url.c_str(), file, limit, "Marlowave Display/1.0 (100)", server_.ca_file().c_str(),
            mw_https_post_main(queue_),
            [&](int status, std::vector<uint8_t> body) {
                g.calls++;
                g.status = status;
                g.body = std::move(body);
            },
            [&](uint64_t got) { g.progress.push_back(got); });
        EXPECT_NE(t, nullptr);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The callbacks are posted to queue_ and run only when this thread runs it, so sleeping
        // alone would never see the end. The deadline turns a lost completion into a failed test
        // instead of a hang.
        while (g.calls == 0 && std::chrono::steady_clock::now() < until) {
            mw_main_queue_run(queue_);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        mw_https_transfer_free(t);
        // Both callbacks hold g by reference, so whatever is still queued has to run before g
        // leaves this function.
        mw_main_queue_run(queue_);
        return g;
    }

    mwtest::LocalHttpsServer server_;
    mwtest::FeedKey key_;
    mw_main_queue *queue_ = nullptr;
};

TEST_F(UpdateFetch, ASignedFeedLeadsToAnArchiveThatProves) {
    std::string archive(3'000'000, '\0');
    randombytes_buf(archive.data(), archive.size());
    put("update.zip", archive);
    std::string sig = key_.sign_b64(archive.data(), archive.size());
    std::string doc = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel>"
                      "<item><sparkle:version>101</sparkle:version>"
                      "<sparkle:shortVersionString>1.0.1</sparkle:shortVersionString>"
                      "<enclosure url=\"" +
                      server_.url("/files/update.zip") + "\" length=\"" +
                      std::to_string(archive.size()) + "\" sparkle:edSignature=\"" + sig +
                      "\"/></item></channel></rss>\n";
    put("appcast.xml", key_.signed_feed(doc));

    Got feed = fetch(server_.url("/files/appcast.xml"), nullptr, MW_UPDATE_FEED_LIMIT);
    ASSERT_EQ(feed.status, 200);
    EXPECT_TRUE(feed.progress.empty()) << "the feed reports no progress";
    auto parsed = std::make_unique<mw_appcast>();
    ASSERT_EQ(mw_appcast_parse(feed.body.data(), feed.body.size(), key_.pub, parsed.get()),
              MW_APPCAST_OK);
    // The host runs build 100 and the feed's only item is build 101, so the choice must be index
    // 0.
    mw_appcast_host host{"100", "12.0.0", 0};
    int chosen = mw_appcast_choose(parsed.get(), &host);
    ASSERT_EQ(chosen, 0);
    const mw_update_item &it = parsed->items[chosen];
    ASSERT_EQ(mw_update_item_installable(&it), 1);

    std::string file = server_.dir() + "/download.zip";
    // The limit is the exact announced length, 3,000,000 bytes, so an archive that just fits must
    // still be let through.
    Got zip = fetch(it.archive, file.c_str(), it.length);
    ASSERT_EQ(zip.status, 200);
    EXPECT_FALSE(zip.progress.empty());
    // With 3,000,000 bytes and at most 100 reports, progress has to be thinned out to steps of
    // about 30,000 bytes or more on average.
    EXPECT_LE(zip.progress.size(), 100u);
    EXPECT_EQ(mw_update_archive_check(file.c_str(), it.length, it.signature, key_.pub), 1);

    // The same archive announced one byte shorter is stopped at the headers.
    Got shorter = fetch(it.archive, file.c_str(), it.length - 1);
    EXPECT_EQ(shorter.status, 0);
    // The path held a proven archive a moment ago. The refused fetch must not leave that file
    // there to be taken for its own result.
    EXPECT_EQ(mw_update_archive_check(file.c_str(), it.length, it.signature, key_.pub), 0);
}

TEST_F(UpdateFetch, ElevenRedirectsAreTooManyForTheReceiver) {
    // Ten redirects are still followed to a 200; the eleventh ends the transfer with status 0.
    EXPECT_EQ(fetch(server_.url("/chain/10"), nullptr, 100).status, 200);
    EXPECT_EQ(fetch(server_.url("/chain/11"), nullptr, 100).status, 0);
}

} // namespace
