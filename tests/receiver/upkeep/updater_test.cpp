// The updater's schedule, checks, offers and the Mac's ask, on an injected clock, fetch, front
// and store; feeds signed per test.
#include "receiver/upkeep/updater.h"

#include "feed_signer.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>

namespace {

// Runs the updater through whole checks with its surroundings replaced: time is a number the tests
// move, a fetch is a request kept until a test answers it, and windows, store and installer just
// record what they were told. A tick passes two flags, first that the screen is free and then that
// a Mac is on it, and most work starts from such a tick. A test therefore moves the clock, ticks,
// answers the request with a signed feed, and looks at the calls, log lines and stored values that
// follow.
struct Recorder {
    std::vector<std::string> calls;
    bool visible = false;
};

// The entries are matched by position, so their order must follow the struct's. Showing an offer
// sets visible and hiding clears it, so the updater sees its own window come and go; the other
// windows are recorded without becoming visible.
const mw_updater_front_ops kFront = {
    [](void *c, const mw_update_offer *o, const char *cur, int front) {
        auto *r = static_cast<Recorder *>(c);
        r->calls.push_back(std::string("offer ") + o->build + " current " + cur +
                           (front ? " front" : " behind"));
        r->visible = true;
    },
    [](void *c, const char *cur) {
        static_cast<Recorder *>(c)->calls.push_back(std::string("up to date ") + cur);
    },
    [](void *c) { static_cast<Recorder *>(c)->calls.push_back("could not check"); },
    [](void *c, const mw_update_offer *o) {
        static_cast<Recorder *>(c)->calls.push_back(std::string("installing ") + o->build);
    },
    [](void *c, const mw_update_offer *o) {
        static_cast<Recorder *>(c)->calls.push_back(std::string("not installed ") + o->build);
    },
    [](void *c) {
        auto *r = static_cast<Recorder *>(c);
        r->calls.push_back("hide");
        r->visible = false;
    },
    [](void *c) { return static_cast<Recorder *>(c)->visible ? 1 : 0; },
};

struct Store {
    std::map<std::string, double> reals;
    std::map<std::string, std::string> texts;
};

// A key that was not written reads as 0.0 or as an empty text, which the updater takes as no check
// and no decline so far.
const mw_updater_store_ops kStore = {
    [](void *c, const char *k) {
        auto &m = static_cast<Store *>(c)->reals;
        auto it = m.find(k);
        return it == m.end() ? 0.0 : it->second;
    },
    [](void *c, const char *k, double v) { static_cast<Store *>(c)->reals[k] = v; },
    [](void *c, const char *k, char *out, size_t cap) {
        auto &m = static_cast<Store *>(c)->texts;
        auto it = m.find(k);
        std::string v = it == m.end() ? "" : it->second;
        snprintf(out, cap, "%s", v.c_str());
    },
    [](void *c, const char *k, const char *v) { static_cast<Store *>(c)->texts[k] = v; },
};

struct Request {
    std::string url;
    mw_https_done done;
};

// Builds an available updater at build 100, with a bundle directory that really exists in a
// temporary place. The operations capture the fixture, so its members must outlive the updater;
// TearDown resets it first.
class Updater : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mw-updater-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        bundle_ = dir_ + "/Marlowave Display.app";
        ASSERT_EQ(mkdir(bundle_.c_str(), 0755), 0);
        key_text_ = key_.pub_b64();
        mw_update_config_source src{};
        src.feed_url = "https://updates.example.org/appcast.xml";
        src.public_key = key_text_.c_str();
        src.build = "100";
        src.version = "1.0";
        src.identifier = "org.example.display";
        src.default_page = "https://example.org/#download";
        src.bundle_path = bundle_.c_str();
        ASSERT_EQ(mw_update_config_read(&src, &cfg_), 1);
        u_ = make(cfg_);
    }
    void TearDown() override {
        u_.reset();
        std::filesystem::remove_all(dir_);
    }

    std::unique_ptr<mw_updater> make(const mw_update_config &cfg) {
        mw_updater_ops ops;
        ops.now = [this] { return now_; };
        ops.fetch = [this](const char *url, const char *, uint64_t, mw_https_done done,
                           mw_https_progress) {
            // The callback is kept, not called, so a check stays under way until answer() runs it.
            requests_.push_back({url, std::move(done)});
        };
        ops.open = [this](const char *url) { opened_.push_back(url); };
        ops.system_version = [] { return std::string("12.0.0"); };
        ops.arm64 = [] { return 0; };
        ops.log = [this](const char *line) { log_.push_back(line); };
        ops.front = kFront;
        ops.front_ctx = &front_;
        ops.store = kStore;
        ops.store_ctx = &store_;
        // The installer's operations do no work, so tests that need a finished step set the
        // updater's fields by hand.
        ops.install.install = [this](mw_updater *, const mw_update_offer &o) {
            installs_.push_back(std::string("install ") + o.build);
        };
        ops.install.ready_quietly = [this](mw_updater *, const mw_update_offer &o) {
            installs_.push_back(std::string("ready ") + o.build);
        };
        ops.install.install_ready = [this](mw_updater *) { installs_.push_back("install ready"); };
        return mw_updater_make(cfg, std::move(ops));
    }

    // Signs the feed with the key the config trusts, while the archive's signature is 64 random
    // bytes: right in size, and enough because nothing is downloaded here. Without the enclosure
    // the release can't be installed by the app, and the offer leads to the page.
    std::string feed_with(const std::string &build, bool installable = true) {
        std::string enc;
        if (installable) {
            uint8_t sig[64];
            randombytes_buf(sig, sizeof sig);
            enc = "<enclosure url=\"https://updates.example.org/u.zip\" length=\"1000\" "
                  "sparkle:edSignature=\"" +
                  mwtest::FeedKey::b64(sig, 64) + "\"/>";
        }
        return key_.signed_feed("<rss><channel><item><sparkle:version>" + build +
                                "</sparkle:version><sparkle:shortVersionString>" + build +
                                ".0</sparkle:shortVersionString>" + enc +
                                "</item></channel></rss>");
    }

    void answer(int status, const std::string &body) {
        ASSERT_FALSE(requests_.empty());
        // Taken off the queue before it is called, as the callback may start another fetch and
        // change the queue.
        Request r = std::move(requests_.front());
        requests_.pop_front();
        r.done(status, std::vector<uint8_t>(body.begin(), body.end()));
    }

    bool logged(const std::string &line) {
        for (const auto &l : log_)
            if (l == line) return true;
        return false;
    }

    std::string dir_, bundle_, key_text_;
    mwtest::FeedKey key_;
    mw_update_config cfg_{};
    double now_ = 1800000000;
    std::deque<Request> requests_;
    std::vector<std::string> opened_, log_, installs_;
    Recorder front_;
    Store store_;
    std::unique_ptr<mw_updater> u_;
};

TEST_F(Updater, TheScheduleWaitsThirtySecondsThenAnHourOrADay) {
    // The first tick starts the 30 s wait, so it can't start a check itself.
    mw_updater_tick_flags(u_.get(), 1, 0);
    now_ += 29;
    mw_updater_tick_flags(u_.get(), 1, 0);
    EXPECT_TRUE(requests_.empty()) << "nothing in the first 30 s";
    now_ += 1;
    mw_updater_tick_flags(u_.get(), 1, 0);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].url, "https://updates.example.org/appcast.xml");
    EXPECT_TRUE(u_->checking);
    mw_updater_tick_flags(u_.get(), 1, 0);
    EXPECT_EQ(requests_.size(), 1u) << "one request at a time";

    // The feed has an item but no signature. A refusal counts as a failed attempt, so the next
    // check is due 3600 s later and not a day later.
    answer(200, "<rss><channel><item>unsigned</item></channel></rss>");
    EXPECT_TRUE(logged("[update] the feed is refused: it names a version and is not signed\n"));
    now_ += 3599;
    mw_updater_tick_flags(u_.get(), 1, 0);
    EXPECT_TRUE(requests_.empty()) << "a refused feed waits an hour";
    now_ += 1;
    mw_updater_tick_flags(u_.get(), 1, 0);
    ASSERT_EQ(requests_.size(), 1u);
    // Build 100 is the app's own. The feed was read, so the wait from here is 86400 s even though
    // there was nothing to offer.
    answer(200, feed_with("100"));
    EXPECT_TRUE(logged("[update] version 1.0 (100) is the newest\n"));
    EXPECT_TRUE(front_.calls.empty()) << "a scheduled check shows nothing when up to date";
    now_ += 86399;
    mw_updater_tick_flags(u_.get(), 1, 0);
    EXPECT_TRUE(requests_.empty());
    now_ += 1;
    mw_updater_tick_flags(u_.get(), 1, 0);
    EXPECT_EQ(requests_.size(), 1u) << "a read feed waits a day";
}

TEST_F(Updater, FeedsThatAreNotReadChangeNothing) {
    struct Case {
        int status;
        std::string body;
        std::string line;
    } cases[] = {
        {404, "", "[update] no feed to read (answer 404); nothing changes\n"},
        {200, "", "[update] no feed to read (answer 200); nothing changes\n"},
        {200, "<rss></rss><!-- sparkle-signatures:\nedSignature: AAAA\nlength: 11\n-->",
         "[update] the feed is refused: its signature is not this app's key's\n"},
        {200, key_.signed_feed("<html/><item/>"),
         "[update] the feed is refused: it is not a feed this app can read\n"},
    };
    for (const auto &c : cases) {
        log_.clear();
        // The clock stands still through the loop, so a check the person asks for is not held back
        // by the hour after a failure.
        mw_updater_check_now_asked(u_.get());
        answer(c.status, c.body);
        EXPECT_TRUE(logged(c.line)) << c.line;
        // Storing a time here would make the failure look like a read feed and put the next check
        // off for a day.
        EXPECT_EQ(store_.reals.count("updateLastCheck"), 0u) << c.line;
        EXPECT_FALSE(u_->has_offer);
        ASSERT_FALSE(front_.calls.empty());
        EXPECT_EQ(front_.calls.back(), "could not check") << "the person asked";
    }
    // A signed feed without a release is still a good read, so the person is told the app is up to
    // date and not that the check failed.
    mw_updater_check_now_asked(u_.get());
    answer(200, key_.signed_feed("<rss><channel></channel></rss>"));
    EXPECT_TRUE(logged("[update] the feed has no release yet\n"));
    EXPECT_EQ(front_.calls.back(), "up to date 1.0");
}

TEST_F(Updater, AnOfferShowsWhenTheScreenIsFreeAndADeclineRestsADay) {
    // With quiet readying on, the tick would prepare the release instead of showing it.
    u_->readies_quietly = false;
    mw_updater_tick_flags(u_.get(), 1, 0);
    now_ += 30;
    mw_updater_tick_flags(u_.get(), 1, 0);
    answer(200, feed_with("110"));
    EXPECT_TRUE(logged("[update] version 110.0 (110) is available; this app can install it\n"));
    ASSERT_TRUE(u_->has_offer);
    EXPECT_EQ(u_->offer.self_installs, 1);
    mw_updater_tick_flags(u_.get(), 1, 0);
    ASSERT_EQ(front_.calls.back(), "offer 110 current 1.0 behind");
    // The flags now say that the screen is taken, so the offer must not stay over the Mac's
    // picture.
    mw_updater_tick_flags(u_.get(), 0, 1);
    EXPECT_EQ(front_.calls.back(), "hide") << "a Mac arriving hides the window";

    mw_updater_answer(u_.get(), 3);
    EXPECT_EQ(store_.texts["updateDeclinedBuild"], "110");
    front_.calls.clear();
    // One second short of a day since both the decline and the last check, so neither the window
    // nor a new request may appear.
    now_ += 86399;
    mw_updater_tick_flags(u_.get(), 1, 0);
    EXPECT_TRUE(front_.calls.empty()) << "declined within a day";
    // Asking in person passes over the decline, and the offer comes to the front.
    mw_updater_check_now_asked(u_.get());
    answer(200, feed_with("110"));
    EXPECT_EQ(front_.calls.back(), "offer 110 current 1.0 front") << "the person asked";
    // Stands for the window having been closed; while it counts as visible, the updater has no
    // reason to show it again.
    front_.visible = false;
    front_.calls.clear();
    mw_updater_check_now_asked(u_.get());
    answer(200, feed_with("120"));
    front_.visible = false;
    mw_updater_tick_flags(u_.get(), 1, 0);
    EXPECT_EQ(front_.calls.back(), "offer 120 current 1.0 behind") << "a newer build at once";

    // Answer 2 opens the download page and answer 1 installs; the decline above was answer 3.
    mw_updater_answer(u_.get(), 2);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], "https://example.org/#download");
    mw_updater_answer(u_.get(), 1);
    EXPECT_EQ(installs_.back(), "install 120");
}

TEST_F(Updater, ASelfInstallingOfferIsReadiedQuietlyAndOneForThePageIsShown) {
    mw_updater_check_now_asked(u_.get());
    answer(200, feed_with("110"));
    front_.visible = false;
    front_.calls.clear();
    mw_updater_tick_flags(u_.get(), 1, 0);
    EXPECT_TRUE(front_.calls.empty());
    ASSERT_EQ(installs_.size(), 1u);
    EXPECT_EQ(installs_[0], "ready 110");
    // Does by hand what a finished readying would leave behind. The builds of ready_offer and
    // offer then agree, and the next tick has nothing to prepare.
    u_->ready_app = bundle_ + "/../new.app";
    u_->ready_offer = u_->offer;
    mw_updater_tick_flags(u_.get(), 1, 0);
    EXPECT_EQ(installs_.size(), 1u) << "the same build is readied once";

    mw_updater_check_now_asked(u_.get());
    // The newer release has no enclosure, so it can't be installed by the app even though the one
    // before it could.
    answer(200, feed_with("120", false));
    EXPECT_TRUE(logged("[update] version 120.0 (120) is available; this app sends the person to "
                       "the download page\n"));
    EXPECT_EQ(u_->offer.self_installs, 0);
}

TEST_F(Updater, TheMacsAskWaitsForTheScreenOrIsForgotten) {
    mw_updater_tick_flags(u_.get(), 0, 1);
    // The answer 2 means that the ask is kept for later, 1 that it is acted on at once, and 0 that
    // there is no updater to do it.
    EXPECT_EQ(mw_updater_asked_by_mac(u_.get()), 2) << "a Mac is arriving";
    EXPECT_TRUE(logged("[update] the Mac asked this iMac to update now: the check waits for the "
                       "screen to be free\n"));
    EXPECT_TRUE(requests_.empty());
    now_ += 599;
    mw_updater_tick_flags(u_.get(), 1, 0);
    ASSERT_EQ(requests_.size(), 1u) << "the screen came free in time";
    // A scheduled check would be due by now too, as 599 s is past the first 30. The updating line
    // and the log below show that this request serves the Mac's ask.
    EXPECT_EQ(mw_updater_line(u_.get()).state, MW_UPDATE_LINE_UPDATING);
    answer(200, feed_with("110"));
    EXPECT_TRUE(
        logged("[update] the Mac asked: version 110.0 goes in without asking on this screen\n"));
    EXPECT_EQ(installs_.back(), "install 110");

    mw_updater_tick_flags(u_.get(), 0, 1);
    EXPECT_EQ(mw_updater_asked_by_mac(u_.get()), 2);
    // The ask lasts less than 600 s: at 599 it was still carried out, and at exactly 600 the free
    // screen comes too late.
    now_ += 600;
    mw_updater_tick_flags(u_.get(), 1, 0);
    EXPECT_TRUE(
        logged("[update] the Mac's ask is forgotten: the screen was not free for it in 600 s\n"));
}

TEST_F(Updater, AFailedAskShowsOnTheLineForTenMinutes) {
    // Tells the updater that the screen is free, so the ask below starts its check at once.
    mw_updater_tick_flags(u_.get(), 1, 0);
    EXPECT_EQ(mw_updater_asked_by_mac(u_.get()), 1);
    EXPECT_TRUE(logged("[update] the Mac asked this iMac to update now: checking its feed\n"));
    ASSERT_EQ(requests_.size(), 1u);
    answer(500, "");
    EXPECT_EQ(mw_updater_line(u_.get()).state, MW_UPDATE_LINE_FAILED);
    EXPECT_TRUE(front_.calls.empty()) << "the Mac asked, not the person";
    // The failed line clears with time alone; no tick comes between the two reads.
    now_ += 600;
    EXPECT_EQ(mw_updater_line(u_.get()).state, MW_UPDATE_LINE_NONE);
}

TEST_F(Updater, AReadiedReleaseGoesInOnTheMacsAsk) {
    // Stands for a release that was readied earlier, so the ask can install it without fetching
    // the feed.
    u_->ready_app = dir_ + "/new.app";
    snprintf(u_->ready_offer.build, sizeof u_->ready_offer.build, "110");
    mw_updater_tick_flags(u_.get(), 1, 0);
    EXPECT_EQ(mw_updater_asked_by_mac(u_.get()), 1);
    EXPECT_EQ(installs_.back(), "install ready");

    // The replaced install_ready left ready_app set, so the second ask finds it again. With the
    // screen taken, the app moves from ready_app to waiting_app and the line goes straight to step
    // 1, as there is nothing left to download.
    mw_updater_tick_flags(u_.get(), 0, 1);
    EXPECT_EQ(mw_updater_asked_by_mac(u_.get()), 2);
    EXPECT_TRUE(u_->ready_app.empty());
    EXPECT_EQ(u_->waiting_app, dir_ + "/new.app");
    EXPECT_TRUE(u_->installing);
    EXPECT_EQ(mw_updater_line(u_.get()).step, 1);
}

TEST_F(Updater, AnUnavailableUpdaterDoesNothing) {
    mw_update_config off = cfg_;
    off.available = 0;
    auto u = make(off);
    mw_updater_tick_flags(u.get(), 1, 0);
    // Long past both the first 30 s and a full day, so the schedule can't be the reason that no
    // request appears.
    now_ += 100000;
    mw_updater_tick_flags(u.get(), 1, 0);
    mw_updater_check_now_asked(u.get());
    EXPECT_EQ(mw_updater_asked_by_mac(u.get()), 0);
    EXPECT_EQ(mw_updater_can_check_now(u.get()), 0);
    EXPECT_TRUE(requests_.empty());
}

TEST_F(Updater, AnAnswerAfterTheUpdaterIsGoneIsDropped) {
    mw_updater_check_now_asked(u_.get());
    ASSERT_EQ(requests_.size(), 1u);
    u_.reset();
    // The request still holds its callback, which now runs without an updater behind it; it has to
    // notice that before it touches or logs anything.
    answer(200, feed_with("110"));
    EXPECT_TRUE(log_.empty());
}

TEST(Utf8Valid, RefusesWhatIsNotUtf8) {
    // The length is in bytes: three letters, two bytes for the accented one, a space and four for
    // the last character make 10.
    EXPECT_EQ(mw_utf8_valid("caf\xC3\xA9 \xF0\x9F\x98\x80", 10), 1);
    EXPECT_EQ(mw_utf8_valid("\xC0\xAF", 2), 0) << "overlong";
    // These bytes would decode to U+D800, which is reserved for UTF-16 pairs; the next line's
    // would give U+110000, one past the last code point.
    EXPECT_EQ(mw_utf8_valid("\xED\xA0\x80", 3), 0) << "surrogate";
    EXPECT_EQ(mw_utf8_valid("\xF4\x90\x80\x80", 4), 0) << "past U+10FFFF";
    // The first byte announces three and the length gives two, so the check must stop at the end
    // and not read on.
    EXPECT_EQ(mw_utf8_valid("\xE2\x82", 2), 0) << "cut short";
}

} // namespace
