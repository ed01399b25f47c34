// The updater's schedule on a virtual clock: the first check 31 s after start, the pauses after a
// failed request and a usable read, Check Now, a quiet screen, offers in the window or the
// panel, declines, and the exact log lines.
#include "main/updater/update_feed.h"
#include "main/updater/update_system.h"
#include "main/updater/updater.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/updatekit/update_kit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace corvex;

// Far from zero, so a time that was really stored cannot be mistaken for the 0 that stored() gives
// for a missing key. Virtual second 31 becomes 1700000031.
constexpr double kStart = 1.7e9; // the wall clock at the test's 0 s

// Notes each call as a line of text and keeps a flag in place of a window. Answering the updater
// does not lower the flag, whereas the real alert closes on a button, so tests set up to false
// themselves after an answer.
struct FakeFront : UpdateFront {
    std::vector<std::string> calls;
    bool up = false;
    std::weak_ptr<Updater> answerTo;
    void showOffer(const UpdateOffer &o, const std::string &current,
                   std::weak_ptr<Updater> u) override {
        calls.push_back("offer " + o.build + " from " + current);
        up = true;
        answerTo = u;
    }
    void showCouldNotInstall(const UpdateOffer &o, std::weak_ptr<Updater>) override {
        calls.push_back("not installed " + o.build);
        up = true;
    }
    void hide() override {
        calls.push_back("hide");
        up = false;
    }
    bool visible() const override { return up; }
};

// One request as the updater made it. Keeping the completion lets the test decide when, and
// whether, the request ends.
struct Fetch {
    std::string url;
    std::optional<std::string> file;
    std::uint64_t limit;
    UpdateFetchDone done;
};

// Drives an Updater entirely by hand: time moves only through runTo(), requests collect in
// fetches_ until answer() completes the latest, and windows, log lines and opened pages are
// recorded instead of shown. Expected times are therefore exact to the second. The defaults live
// in a real store in a temporary folder, shared by every updater a test makes, so stored times and
// declines carry over from one to the next.
class UpdaterSchedule : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = updatekit::temp_folder("updater-schedule");
        store_ = std::make_unique<mw::DefaultsStore>(dir_ + "/prefs");
        clock_ = mw_vclock_create(0);
        mw_clock source = mw_vclock_source(clock_);
        // The queue takes its time from the virtual clock, so a delayed task falls due only when a
        // test moves that clock.
        main_ = mw_main_queue_create(&source);
        // The space and line break around the address are deliberate: the first test expects the
        // request to go to the trimmed URL.
        info_ = {{"SUFeedURL", " https://updates.example.org/corvex.xml\n"},
                 {"SUPublicEDKey", key_.pub_b64()},
                 {"CFBundleVersion", "100"},
                 {"CFBundleShortVersionString", "1.0"},
                 {"CFBundleIdentifier", "app.corvex.CorVex"},
                 {"CorvexDownloadURL", "https://example.org/download"}};
    }
    void TearDown() override {
        // The updater goes first, while the queue it works on still exists, and the queue goes
        // before the clock it reads.
        u_.reset();
        mw_main_queue_destroy(main_);
        mw_vclock_destroy(clock_);
        updatekit::remove_all(dir_);
    }

    mw::DefaultsDomain defaults() { return mw::DefaultsDomain(*store_, "app.corvex.CorVex"); }

    // Makes an updater with its hooks replaced before anything can start it. The hooks read quiet_
    // and replaceable_ when called, so a test can flip either one while the updater lives.
    std::shared_ptr<Updater> make(const InfoDictionary &info,
                                  std::optional<std::string> bundle = "/Applications/CorVex.app") {
        auto u = Updater::make(info, bundle, defaults(), systemQueues(main_, nullptr));
        // Wall time is kStart plus the virtual nanoseconds turned into seconds, so the times the
        // updater stores and the queue's delays follow the same clock.
        u->now = [this] { return kStart + double(mw_vclock_now_ns(clock_)) / 1e9; };
        u->log = [this](const std::string &line) { lines_.push_back(line); };
        u->fetch = [this](const std::string &url, const std::optional<std::string> &file,
                          std::uint64_t limit, UpdateFetchDone done) {
            fetches_.push_back({url, file, limit, done});
        };
        u->quiet = [this] { return quiet_; };
        u->front = front_;
        u->canReplaceBundle = [this] { return replaceable_; };
        u->systemVersion = [] { return std::string("12.0.0"); };
        u->open = [this](const std::string &url) { opened_.push_back(url); };
        u->changed = [this] { changes_++; };
        return u;
    }
    // The updater is made from info_ as it stands, so a test that changes an entry has to do it
    // before this call.
    void build() { u_ = make(info_); }

    // Moves the virtual clock to t seconds after the test's start, running what falls due.
    void runTo(double t) {
        int64_t target = int64_t(t * 1e9);
        // Stops at each due time instead of jumping to the target, so a task runs at its own
        // moment and whatever it schedules within the span runs too. Going from 31 to 3600 s, the
        // 600 s tick sees a clock of 600, not 3600.
        for (;;) {
            int64_t due = 0;
            if (mw_main_queue_next_due(main_, &due) != 0 || due > target) break;
            // Work already overdue runs at the present time; the clock is never set back.
            if (due > mw_vclock_now_ns(clock_)) mw_vclock_set(clock_, due);
            mw_main_queue_run(main_);
        }
        // The last due task may lie before t, or there may be none, so the clock is moved the rest
        // of the way to leave the test at exactly t.
        mw_vclock_set(clock_, target);
        mw_main_queue_run(main_);
    }

    // The shown version is "v" plus the build, so a text that mixes up the two is noticed. Without
    // an enclosure the item has nothing to install and can only be offered as a download.
    std::string item(const std::string &build, bool installable = true,
                     const std::string &extra = "") {
        std::string s = "<item><sparkle:version>" + build +
                        "</sparkle:version><sparkle:shortVersionString>v" + build +
                        "</sparkle:shortVersionString>" + extra;
        if (installable)
            s += "<enclosure url=\"https://example.org/" + build +
                 ".zip\" length=\"10\" sparkle:edSignature=\"" +
                 updatekit::base64(std::string(64, 's')) + "\"/>";
        return s + "</item>";
    }
    std::string feed(const std::string &items) {
        return key_.signed_feed("<rss><channel>" + items + "</channel></rss>");
    }
    // Answers the one open request.
    void answer(int status, std::optional<std::string> body) {
        ASSERT_FALSE(fetches_.empty());
        // A copy, because the completion may start another request, and growing fetches_ could
        // move the entry being called. Answered entries stay in the list, so its size counts the
        // requests made so far.
        auto done = fetches_.back().done;
        done(status, std::move(body));
    }
    // A missing key reads as 0 and a value that is not a number as -1, so the two failures can be
    // told apart.
    double stored(const char *key) {
        auto v = defaults().get(key);
        return v ? v->asNumber().value_or(-1) : 0;
    }

    std::string dir_;
    std::unique_ptr<mw::DefaultsStore> store_;
    mw_vclock *clock_ = nullptr;
    mw_main_queue *main_ = nullptr;
    updatekit::Key key_;
    InfoDictionary info_;
    std::shared_ptr<FakeFront> front_ = std::make_shared<FakeFront>();
    std::shared_ptr<Updater> u_;
    std::vector<std::string> lines_, opened_;
    std::vector<Fetch> fetches_;
    bool quiet_ = false, replaceable_ = true;
    int changes_ = 0;
};

TEST_F(UpdaterSchedule, TheFirstLaunchChecksAt31SecondsThenPausesAfterAFailedRequest) {
    build();
    u_->start();
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "[corvex] update: looking for updates at "
                         "https://updates.example.org/corvex.xml (version 1.0, build 100)");
    EXPECT_TRUE(fetches_.empty()); // the tick at 0 s is inside the launch pause
    runTo(30.9);
    EXPECT_TRUE(fetches_.empty());
    runTo(31);
    ASSERT_EQ(fetches_.size(), 1u);
    EXPECT_EQ(fetches_[0].url, "https://updates.example.org/corvex.xml");
    EXPECT_EQ(fetches_[0].file, std::nullopt);
    EXPECT_EQ(fetches_[0].limit, 1048576u);
    // The attempt is stored when the request goes out, before any answer, so a request that never
    // ends also counts for the hourly pause.
    EXPECT_EQ(stored("corvex.update.lastAttempt"), kStart + 31);
    EXPECT_TRUE(u_->checking());
    u_->checkForUpdates(); // a check while one runs does nothing
    EXPECT_EQ(fetches_.size(), 1u);

    answer(0, std::nullopt);
    EXPECT_EQ(lines_.back(), "[corvex] update: no feed to read (answer 0); nothing changes");
    // A failed request is an attempt but not a check, so the daily pause does not begin.
    EXPECT_EQ(stored("corvex.update.lastCheck"), 0);
    runTo(600); // the 600 s tick: within an hour of the attempt
    // The attempt was at 31 s, so its hour ends at 3631 s. The tick at 3600 s comes 3569 s after
    // it, 31 s too early, and the next one is at 4200 s.
    runTo(3600);
    EXPECT_EQ(fetches_.size(), 1u);
    runTo(3631);
    EXPECT_EQ(fetches_.size(), 1u); // no tick between 3600 and 4200
    runTo(4200);
    ASSERT_EQ(fetches_.size(), 2u);

    answer(200, feed(""));
    EXPECT_EQ(lines_.back(), "[corvex] update: the feed has no release yet");
    EXPECT_EQ(stored("corvex.update.lastCheck"), kStart + 4200);
    ASSERT_TRUE(u_->status().lastChecked);
    EXPECT_EQ(u_->status().lastChecked->unixSeconds(), kStart + 4200);
    // The last tick before the day is over, 85800 s after the read. The one 600 s later is exactly
    // 86400 s after it and may check again.
    runTo(4200 + 86400 - 600);
    EXPECT_EQ(fetches_.size(), 2u); // at most daily after a usable read
    runTo(4200 + 86400);
    EXPECT_EQ(fetches_.size(), 3u);
}

TEST_F(UpdaterSchedule, DueAndVisibleRules) {
    // A pause holds only while the time passed is at least zero and below its limit: 10000 - 7000
    // = 3000 s is inside the hour, 10600 - 7000 = 3600 s is out. A time in the future, left by a
    // clock set back, must not block checks, so it counts as due. A last check or attempt of 0
    // means there was none.
    struct Due {
        const char *what;
        double now, launched, lastCheck, lastAttempt;
        bool due;
    };
    for (const Due &c : std::vector<Due>{
             {"launch pause", 129, 100, 0, 0, false},
             {"just past the launch pause", 130, 100, 0, 0, true},
             {"a clock set before the launch", 50, 100, 0, 0, true},
             {"attempt pause", 10000, 0, 0, 7000, false},
             {"an hour after the attempt", 10600, 0, 0, 7000, true},
             {"a clock set before the attempt", 6000, 0, 0, 7000, true},
             {"checked within a day", 90000, 0, 10000, 0, false},
             {"checked a day ago", 96400, 0, 10000, 0, true},
             {"a clock set before the last check", 5000, 0, 10000, 0, true},
         })
        EXPECT_EQ(Updater::isDue(c.now, c.launched, c.lastCheck, c.lastAttempt), c.due) << c.what;
    // An offer is hidden only if the declined build is the offered one and less than a day has
    // passed. At 900 + 86400 it is back. A decline time of 0 means none is known: at 1000 it would
    // otherwise still be inside the day and hide the offer.
    struct Visible {
        const char *what;
        std::optional<std::string> declined;
        double now, at;
        bool visible;
    };
    for (const Visible &c : std::vector<Visible>{
             {"never declined", std::nullopt, 1000, 0, true},
             {"another build declined", "199", 1000, 900, true},
             {"declined just now", "200", 1000, 900, false},
             {"declined a day ago", "200", 900 + 86400, 900, true},
             {"a decline in the future", "200", 1000, 2000, true},
             {"no decline time", "200", 1000, 0, true},
         })
        EXPECT_EQ(Updater::offerVisible("200", c.declined, c.now, c.at), c.visible) << c.what;
}

TEST_F(UpdaterSchedule, AnUnusableConfigurationMakesNoUpdater) {
    struct Case {
        const char *what;
        const char *key;
        std::string value;
        // The bundle path is valid unless a case replaces it. Those cases set the build to its
        // usual "100", so the path alone is at fault.
        std::optional<std::string> bundle = "/Applications/CorVex.app";
    };
    for (const Case &c : std::vector<Case>{
             {"no key", "SUPublicEDKey", ""},
             {"a key of 31 bytes", "SUPublicEDKey", updatekit::base64(std::string(31, 'k'))},
             {"a plain http feed", "SUFeedURL", "http://updates.example.org/corvex.xml"},
             {"no build", "CFBundleVersion", " "},
             {"no identifier", "CFBundleIdentifier", ""},
             {"a bundle that is no app", "CFBundleVersion", "100", "/opt/corvex"},
             {"no bundle", "CFBundleVersion", "100", std::nullopt},
         }) {
        // A fresh copy for each case, so that one fault at a time is tested.
        InfoDictionary info = info_;
        info[c.key] = c.value;
        lines_.clear();
        auto u = make(info, c.bundle);
        u->start();
        u->checkForUpdates();
        EXPECT_FALSE(u->available()) << c.what;
        EXPECT_TRUE(lines_.empty()) << c.what;
        EXPECT_TRUE(fetches_.empty()) << c.what;
        EXPECT_FALSE(u->status().shown) << c.what;
        // An empty queue shows that start() scheduled no tick, so the unusable updater does not
        // wake up later either.
        EXPECT_EQ(mw_main_queue_pending(main_), 0) << c.what;
    }
}

TEST_F(UpdaterSchedule, TheBundleTextsAreReadTrimmed) {
    // Each entry takes a different way out: the address is trimmed and its scheme lower-cased, the
    // empty version falls back on the build number, and the plain http page gives way to the
    // built-in one.
    info_["SUFeedURL"] = "\tHTTPS://updates.example.org/feed.xml ";
    info_["CFBundleShortVersionString"] = "";
    info_["CorvexDownloadURL"] = "http://example.org/no";
    build();
    ASSERT_TRUE(u_->available());
    EXPECT_EQ(u_->version(), "100");
    EXPECT_EQ(u_->userAgent(), "CorVex/100 (100)");
    EXPECT_EQ(u_->page(), builtInDownloadPage());
    u_->checkForUpdates();
    ASSERT_EQ(fetches_.size(), 1u);
    EXPECT_EQ(fetches_[0].url, "https://updates.example.org/feed.xml");
}

TEST_F(UpdaterSchedule, CheckNowAndAutomaticChecks) {
    build();
    u_->setAutomatic(false);
    EXPECT_FALSE(u_->status().automatic);
    // Switching automatic checks off reports one change, so that whoever shows the setting can
    // redraw it.
    EXPECT_EQ(changes_, 1);
    u_->start();
    runTo(86400 * 2);
    EXPECT_TRUE(fetches_.empty()); // automatic checks off
    // A quiet screen holds back even a check the user asked for, and the request is not made up
    // for afterwards: the next one comes from the second call.
    quiet_ = true;
    u_->checkForUpdates();
    EXPECT_TRUE(fetches_.empty()); // quiet
    quiet_ = false;
    u_->checkForUpdates();
    ASSERT_EQ(fetches_.size(), 1u);
    // A waiting offer still shows with automatic checks off.
    answer(200, feed(item("200", false)));
    EXPECT_EQ(lines_.back(), "[corvex] update: version v200 (200) is available");
    // Two days is a multiple of 600 s, so this reaches the next tick. The list has a single entry:
    // the offer was shown once and no later call followed.
    runTo(86400 * 2 + 600);
    EXPECT_EQ(front_->calls, std::vector<std::string>{"offer 200 from 1.0"});
    // A boolean that is not one counts as on.
    defaults().set("corvex.update.automatic", "no");
    EXPECT_TRUE(u_->automatic());
}

TEST_F(UpdaterSchedule, FeedOutcomesKeepOrReplaceTheOffer) {
    build();
    u_->checkForUpdates();
    answer(200, feed(item("200")));
    ASSERT_TRUE(u_->offer());
    EXPECT_TRUE(u_->offer()->selfInstalls);
    // The item has no link of its own, so the page comes from the bundle's info.
    EXPECT_EQ(u_->offer()->page, "https://example.org/download");
    double checked = stored("corvex.update.lastCheck");

    // Moves the clock off the time of the first read. If the refused feed wrongly stored a check
    // time, it would be 10 s later than checked and the comparison below would fail.
    runTo(10);
    u_->checkForUpdates();
    // The same markup as a good feed with a newer build, lacking only the signature, so nothing
    // else can be the reason for the refusal.
    answer(200, "<rss><channel>" + item("300") + "</channel></rss>"); // not signed
    EXPECT_EQ(lines_.back(),
              "[corvex] update: the feed is refused (not signed by this app's key, or not a feed)");
    ASSERT_TRUE(u_->offer());
    EXPECT_EQ(u_->offer()->build, "200");
    EXPECT_EQ(stored("corvex.update.lastCheck"), checked);

    u_->checkForUpdates();
    // A success status with an empty body is treated like a failed request, not like a feed
    // without releases.
    answer(200, "");
    EXPECT_EQ(lines_.back(), "[corvex] update: no feed to read (answer 200); nothing changes");

    u_->checkForUpdates();
    // A signed feed with no items is a usable read: it withdraws the waiting offer and moves the
    // check time on, unlike the two answers before it.
    answer(200, feed(""));
    EXPECT_FALSE(u_->offer());
    EXPECT_EQ(stored("corvex.update.lastCheck"), kStart + 10);
}

TEST_F(UpdaterSchedule, AQuietScreenHidesTheWindowAndStopsChecks) {
    build();
    u_->checkForUpdates();
    answer(200, feed(item("200", false)));
    u_->tick();
    ASSERT_TRUE(front_->up);
    quiet_ = true;
    u_->tick();
    EXPECT_FALSE(front_->up);
    EXPECT_EQ(front_->calls.back(), "hide");
    runTo(86400 * 3);
    EXPECT_EQ(fetches_.size(), 1u);
}

TEST_F(UpdaterSchedule, TheUsersAnswers) {
    build();
    u_->checkForUpdates();
    // The link in this item is no web address, so the offer keeps the bundle's download page,
    // which the download answer opens further down.
    answer(200, feed(item("200", false, "<link>not a link</link>")));
    u_->tick();
    ASSERT_EQ(front_->calls.size(), 1u);
    u_->answer(UpdateAnswer::notNow);
    front_->up = false;
    EXPECT_EQ(defaults().get("corvex.update.declinedBuild")->asString() != nullptr, true);
    EXPECT_EQ(*defaults().get("corvex.update.declinedBuild")->asString(), "200");
    int before = changes_;
    // The decline was made at 0 s, so 86399 s is the last second at which it still hides the
    // build; at 86400 s the offer returns.
    for (double t : {600.0, 86400.0 - 1}) {
        runTo(t);
        u_->tick();
    }
    EXPECT_EQ(front_->calls.size(), 1u); // the declined build stays hidden for a day
    EXPECT_EQ(changes_, before);         // answers change nothing the panel shows
    runTo(86400);
    u_->tick();
    EXPECT_EQ(front_->calls.size(), 2u);
    front_->up = false;

    // Download declines the same way and opens the page; the release had no usable link.
    u_->answer(UpdateAnswer::download);
    EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org/download"});
    EXPECT_EQ(stored("corvex.update.declinedAt"), kStart + 86400);

    // A newer build shows at once.
    u_->checkForUpdates();
    // The decline on record names build 200 and was stored in this same second. It does not match
    // 300, so the day's wait does not apply.
    answer(200, feed(item("300", false)));
    u_->tick();
    EXPECT_EQ(front_->calls.back(), "offer 300 from 1.0");
}

// A bundle that names no download page falls back on the product page, a usable web address,
// so "Download…" opens it and the alerts name it.
TEST_F(UpdaterSchedule, WithoutAPageInTheBundleDownloadOpensTheProductPage) {
    ASSERT_TRUE(UpdateFeed::webURL(builtInDownloadPage()).has_value()) << builtInDownloadPage();
    info_.erase("CorvexDownloadURL");
    build();
    EXPECT_EQ(u_->page(), builtInDownloadPage());
    u_->checkForUpdates();
    answer(200, feed(item("200", false)));
    u_->tick();
    ASSERT_EQ(front_->calls.size(), 1u);
    u_->answer(UpdateAnswer::download);
    EXPECT_EQ(opened_, std::vector<std::string>{builtInDownloadPage()});
}

TEST_F(UpdaterSchedule, ThePanelShowsOffersThatInstallThemselves) {
    build();
    u_->panelShowsOffers = true;
    u_->workRoot = dir_ + "/work";
    u_->checkForUpdates();
    // This item has an enclosure and replaceable_ is true, so the offer can install itself, which
    // is the condition for leaving it to the panel.
    answer(200, feed(item("200")));
    u_->tick();
    EXPECT_TRUE(front_->calls.empty()); // left to the panel
    EXPECT_EQ(u_->status().ready, "v200");
    u_->answer(UpdateAnswer::notNow); // a decline only governs the window
    EXPECT_EQ(u_->status().ready, "v200");
    int before = changes_;
    size_t fetched = fetches_.size();
    u_->installUpdate();
    EXPECT_EQ(changes_, before + 1);
    ASSERT_EQ(fetches_.size(), fetched + 1);
    // A file to write to shows this is the archive download; a feed request carries none.
    EXPECT_TRUE(fetches_.back().file);
    EXPECT_TRUE(u_->installing());
    EXPECT_EQ(u_->status().ready, std::nullopt);
    // The download is left unanswered, so the install is still running and this second call must
    // neither ask again nor report a change.
    u_->installUpdate(); // nothing while one installs
    EXPECT_EQ(changes_, before + 1);
    EXPECT_EQ(fetches_.size(), fetched + 1);
}

TEST_F(UpdaterSchedule, OffersThatCannotInstallThemselvesGoToTheWindow) {
    struct Case {
        const char *what;
        std::string item;
        bool replaceable;
    };
    // Each case takes away one thing a self-install needs: the release's consent, the archive, or
    // an app that can be replaced. Any one of them sends the offer to the window, even though the
    // panel takes offers.
    for (const Case &c : std::vector<Case>{
             {"informational", item("200", true, "<sparkle:informationalUpdate/>"), true},
             {"no archive", item("200", false), true},
             {"an app that cannot be replaced", item("200"), false},
         }) {
        front_->calls.clear();
        front_->up = false;
        replaceable_ = c.replaceable;
        u_ = make(info_);
        u_->panelShowsOffers = true;
        u_->checkForUpdates();
        answer(200, feed(c.item));
        u_->tick();
        EXPECT_EQ(front_->calls, std::vector<std::string>{"offer 200 from 1.0"}) << c.what;
        EXPECT_EQ(u_->status().ready, std::nullopt) << c.what;
        // fetches_ keeps growing across the cases, so the count is compared with its value just
        // before the call rather than with a fixed number.
        size_t fetched = fetches_.size();
        u_->installUpdate();
        EXPECT_EQ(fetches_.size(), fetched) << c.what;
    }
}

TEST_F(UpdaterSchedule, WorkQueuedForAnUpdaterThatIsGoneDoesNothing) {
    build();
    u_->start();
    runTo(31);
    ASSERT_EQ(fetches_.size(), 1u);
    auto done = fetches_[0].done;
    // The copied completion must not keep the updater alive, or this would not destroy it. Both
    // the late answer and the work still in the queue then have to notice that it is gone: no
    // second request may appear.
    u_.reset();
    done(200, feed(item("200")));
    runTo(2000);
    EXPECT_EQ(fetches_.size(), 1u);
}

} // namespace
