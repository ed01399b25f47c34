// The updater's own small rules: its schedule, the status line, the hello member and what makes
// it available at all.
#include "receiver/upkeep/hello_self_update.h"
#include "receiver/upkeep/update_config.h"
#include "receiver/upkeep/update_line.h"
#include "receiver/upkeep/update_schedule.h"

#include "feed_signer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Exercises the updater's small rules with plain calls: the time is an argument, so no clock,
// network or window takes part. The schedule and offer tests compare one answer per set of
// arguments. The status line keeper carries state from call to call, so the order of its steps
// matters. The hello test edits a message inside its own buffer and checks the length that comes
// back. The config tests start from a complete source in the fixture and then change fields to see
// what makes the updater unavailable.
TEST(UpdateSchedule, ChecksWaitThirtySecondsThenAnHourAfterAFailureAndADayAfterARead) {
    const int64_t t0 = 1800000000; // the first tick
    // A zero in last_check or last_attempt stands for no such event. last_check is the last feed
    // that was read, while last_attempt also moves on a failure, which is why the two have
    // different waits.
    struct Case {
        int64_t now, last_check, last_attempt;
        int due;
        const char *why;
    } cases[] = {
        {t0, 0, 0, 0, "the first tick"},
        {t0 + 29, 0, 0, 0, "29 s after it"},
        {t0 + 30, 0, 0, 1, "30 s after it, never checked"},
        {t0 + 30, 0, t0 + 5, 0, "an attempt 25 s ago"},
        {t0 + 100 + 3599, 0, t0 + 100, 0, "a failed attempt 3599 s ago"},
        {t0 + 100 + 3600, 0, t0 + 100, 1, "a failed attempt an hour ago"},
        {t0 + 86399 + 40, t0 + 40, t0 + 40, 0, "read 86399 s ago"},
        {t0 + 86400 + 40, t0 + 40, t0 + 40, 1, "read a day ago"},
        {t0 + 50, t0 + 9999, 0, 1, "a last check in the future"},
        {t0 + 50, t0 + 9999, t0 + 9999, 1, "an attempt in the future does not hold it back"},
        {t0 - 10, 0, 0, 1, "a clock set back before the first tick"},
    };
    // The limits belong to the due side: 3599 s after a failed attempt gives 0 and 3600 s gives 1.
    // At t0 + 30 with an attempt at t0 + 5 the first wait is over, but 25 s is short of the hour,
    // so the answer is 0. Times in the future must not hold a check back, or a clock that was once
    // wrong could stop updates for a long time.
    for (const auto &c : cases)
        EXPECT_EQ(mw_update_check_due(c.now, t0, c.last_check, c.last_attempt), c.due) << c.why;
}

TEST(UpdateSchedule, ADeclinedBuildRestsADayButANewerOneShowsAtOnce) {
    const int64_t now = 1800000000;
    EXPECT_EQ(mw_update_offer_shown(now, "210", nullptr, 0), 1);
    EXPECT_EQ(mw_update_offer_shown(now, "210", "", now), 1);
    // The rest after a decline ends at exactly 86400 s: one second less still hides the same
    // build.
    EXPECT_EQ(mw_update_offer_shown(now, "210", "210", now - 86399), 0);
    EXPECT_EQ(mw_update_offer_shown(now, "210", "210", now - 86400), 1);
    EXPECT_EQ(mw_update_offer_shown(now, "220", "210", now - 10), 1) << "a newer build";
    EXPECT_EQ(mw_update_offer_shown(now, "210", "210", now + 50), 1) << "a decline in the future";
    // A decline time of 0 puts the decline far more than a day back, so the build shows.
    EXPECT_EQ(mw_update_offer_shown(now, "210", "210", 0), 1);
    EXPECT_EQ(mw_update_offer_shown(now, "", nullptr, 0), 0);
    EXPECT_EQ(mw_update_offer_shown(now, nullptr, nullptr, 0), 0);
}

TEST(UpdateLine, DownloadProgressStepsFailureAndSerial) {
    // The keeper starts zeroed, so the serial is 0 and the first call below has to leave it there.
    mw_update_line_keeper k{};
    const int64_t t = 1000;
    mw_update_line_fetched(&k, 5, 10, t);
    EXPECT_EQ(k.line.serial, 0u) << "progress only while downloading";
    mw_update_line_step(&k, 0, t);
    EXPECT_EQ(k.line.state, MW_UPDATE_LINE_UPDATING);
    // The serial is compared with this saved value, so the test doesn't depend on how far the step
    // before moved it.
    uint32_t s = k.line.serial;
    mw_update_line_fetched(&k, 5000000, 10000000, t);
    // The download fills the bar up to 0.85 and progress is kept in hundredths: half of the bytes
    // gives 0.425, which comes out as 0.42.
    EXPECT_FLOAT_EQ(k.line.progress, 0.42f);
    EXPECT_EQ(k.line.serial, s + 1);
    mw_update_line_fetched(&k, 5000000, 10000000, t);
    EXPECT_EQ(k.line.serial, s + 1) << "the same values change nothing";
    mw_update_line_fetched(&k, 10000000, 10000000, t);
    EXPECT_FLOAT_EQ(k.line.progress, 0.85f);
    mw_update_line_fetched(&k, 20000000, 10000000, t);
    EXPECT_FLOAT_EQ(k.line.progress, 0.85f) << "more than expected is the whole";
    // An expected size of 0 gives no fraction to work out, so progress falls to 0 instead of
    // dividing by zero.
    mw_update_line_fetched(&k, 7, 0, t);
    EXPECT_FLOAT_EQ(k.line.progress, 0.0f);
    mw_update_line_step(&k, 1, t);
    EXPECT_FLOAT_EQ(k.line.progress, 0.9f);
    // A late progress report after step 1 must not pull the bar back from 0.9.
    mw_update_line_fetched(&k, 5, 10, t);
    EXPECT_FLOAT_EQ(k.line.progress, 0.9f) << "installing is not downloading";
    mw_update_line_step(&k, 2, t);
    EXPECT_FLOAT_EQ(k.line.progress, 1.0f);

    mw_update_line_set(&k, MW_UPDATE_LINE_FAILED, 0, 0, "", t);
    // A failure's age is judged when the line is read: set at 1000, it still shows at 1599 and is
    // gone at 1600.
    EXPECT_EQ(mw_update_line_read(&k, t + 599).state, MW_UPDATE_LINE_FAILED);
    EXPECT_EQ(mw_update_line_read(&k, t + 600).state, MW_UPDATE_LINE_NONE);

    mw_update_line_set(&k, MW_UPDATE_LINE_READY, 0, 0, "a version far longer than the line", t);
    // The text has 34 characters and is cut to 31, which keeps the line terminated.
    EXPECT_EQ(strlen(k.line.version), 31u);
    // Put at the highest 32-bit value so that the next change has to pass through zero. A reader
    // should therefore compare serials for being different, not for being larger.
    k.line.serial = 0xFFFFFFFFu;
    mw_update_line_set(&k, MW_UPDATE_LINE_NONE, 0, 0, "", t);
    EXPECT_EQ(k.line.serial, 0u) << "the serial wraps";
}

TEST(HelloSelfUpdate, TheMemberGoesBeforeTheLastBrace) {
    // The cap counts the closing NUL. The input {"a":1} has 7 bytes and the member with its comma
    // adds 15, so the result needs 22 bytes and one more for the NUL: 22 leaves the text as it was
    // and 23 is enough. The comma goes in only when something other than blanks stands before the
    // last brace.
    struct Case {
        std::string in;
        size_t cap;
        std::string out;
        const char *why;
    } cases[] = {
        {"{\"a\":1}", 64, "{\"a\":1,\"selfUpdate\":1}", "after a member"},
        {"{}", 64, "{\"selfUpdate\":1}", "an empty object"},
        {"{ \n }", 64, "{ \n \"selfUpdate\":1}", "a blank object"},
        {"{\"a\":{\"b\":2}}  \n", 64, "{\"a\":{\"b\":2},\"selfUpdate\":1}  \n",
         "trailing blanks stay after the brace"},
        {"{\"a\":1}", 22, "{\"a\":1}", "one byte short for the NUL"},
        {"{\"a\":1}", 23, "{\"a\":1,\"selfUpdate\":1}", "exactly room"},
        {"no brace", 64, "no brace", "no brace"},
        {"}", 64, "}", "a brace at the very start"},
        {"  }", 64, "  }", "only blanks before it"},
    };
    for (const auto &c : cases) {
        std::string buf = c.in;
        // The buffer gets the full cap, since the function may write that far, and at least room
        // for the input and its NUL when the cap is smaller.
        buf.resize(std::max(c.cap, c.in.size() + 1), '\0');
        int n = mw_hello_add_self_update(buf.data(), c.cap, (int)c.in.size(), 1);
        EXPECT_EQ(std::string(buf.data(), (size_t)n), c.out) << c.why;
        if ((size_t)n != c.in.size()) {
            EXPECT_EQ(buf[(size_t)n], '\0') << c.why;
        }
    }
    // 32 bytes would hold the longer text, so it is the last argument, and not a lack of room,
    // that keeps the length at 7.
    char b[32] = "{\"a\":1}";
    EXPECT_EQ(mw_hello_add_self_update(b, sizeof b, 7, 0), 7) << "disabled";
    EXPECT_EQ(mw_hello_add_self_update(nullptr, 32, 7, 1), 7);
    EXPECT_EQ(mw_hello_add_self_update(b, sizeof b, 0, 1), 0);
}

// Holds a source from which the updater is available. The source keeps bare pointers, so the
// encoded key lives in key_text_ as long as the fixture does; fields that SetUp leaves out stay
// null.
class UpdateConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        key_text_ = key_.pub_b64();
        src_.feed_url = "https://updates.example.org/display/appcast.xml";
        src_.public_key = key_text_.c_str();
        src_.build = "120";
        src_.version = "1.2";
        src_.identifier = "org.example.display";
        src_.default_page = "https://example.org/#download";
        src_.bundle_path = "/opt/Marlowave Display.app";
    }
    mwtest::FeedKey key_;
    std::string key_text_;
    mw_update_config_source src_{};
    mw_update_config cfg_{};
};

TEST_F(UpdateConfig, AvailableWithEverythingInPlace) {
    ASSERT_EQ(mw_update_config_read(&src_, &cfg_), 1);
    EXPECT_STREQ(cfg_.feed, src_.feed_url);
    EXPECT_EQ(0, memcmp(cfg_.key, key_.pub, 32));
    EXPECT_STREQ(cfg_.page, "https://example.org/#download");
    EXPECT_STREQ(cfg_.user_agent, "Marlowave Display/1.2 (120)");
    // A version of blanks counts as missing. The download page goes before the default page, and
    // the feed from the environment goes before the built-in one, with its blanks trimmed and its
    // scheme accepted in capitals.
    src_.version = "  ";
    src_.download_url = "https://example.org/get";
    src_.feed_url_env = " HTTPS://other.example.org/feed \n";
    ASSERT_EQ(mw_update_config_read(&src_, &cfg_), 1);
    EXPECT_STREQ(cfg_.version, "120") << "the build stands for a missing version";
    EXPECT_STREQ(cfg_.page, "https://example.org/get");
    EXPECT_STREQ(cfg_.feed, "HTTPS://other.example.org/feed");
}

TEST_F(UpdateConfig, UnavailableWithoutAUsableFeedKeyBuildIdentifierOrBundle) {
    uint8_t k31[31], k33[33];
    randombytes_buf(k31, sizeof k31);
    randombytes_buf(k33, sizeof k33);
    std::string t31 = mwtest::FeedKey::b64(k31, 31), t33 = mwtest::FeedKey::b64(k33, 33);
    // 614 characters in all. Such a feed is refused, not cut, as a cut address would name another
    // place.
    std::string long_feed = "https://e.org/" + std::string(600, 'a');
    struct Case {
        // A pointer to a member lets one loop spoil a different field in each row.
        const char *mw_update_config_source::*field;
        const char *value;
        const char *why;
    } cases[] = {
        {&mw_update_config_source::feed_url, "http://updates.example.org/feed", "an http feed"},
        {&mw_update_config_source::feed_url, "https:///feed", "a feed without a host"},
        {&mw_update_config_source::feed_url, long_feed.c_str(), "a feed too long to keep"},
        {&mw_update_config_source::feed_url_env, "http://e.org/x", "an http feed from the env"},
        {&mw_update_config_source::public_key, t31.c_str(), "a key of 31 bytes"},
        {&mw_update_config_source::public_key, t33.c_str(), "a key of 33 bytes"},
        {&mw_update_config_source::public_key, nullptr, "no key"},
        {&mw_update_config_source::build, " ", "no build"},
        {&mw_update_config_source::identifier, nullptr, "no identifier"},
        {&mw_update_config_source::bundle_path, "/opt/Marlowave Display", "not an .app"},
        {&mw_update_config_source::bundle_path, "/opt/.app", "a bare .app"},
    };
    for (const auto &c : cases) {
        // A fresh copy for each row, so a spoiled field doesn't carry over to the next. For the
        // environment row the good feed_url is still in place, which shows that a bad override is
        // not passed over in favour of it.
        mw_update_config_source s = src_;
        s.*c.field = c.value;
        EXPECT_EQ(mw_update_config_read(&s, &cfg_), 0) << c.why;
    }
    // Unlike a bad feed, a bad page has a fallback: the default page takes its place.
    src_.download_url = "http://example.org/get";
    mw_update_config_read(&src_, &cfg_);
    EXPECT_STREQ(cfg_.page, "https://example.org/#download") << "an http page is replaced";
    EXPECT_EQ(mw_update_config_read(nullptr, &cfg_), 0);
}

} // namespace
