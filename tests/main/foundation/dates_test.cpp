#include "main/foundation/dates.h"

#include "main/foundation/words.h"

#include <gtest/gtest.h>
#include <unicode/ucal.h>

#include <cstdlib>
#include <ctime>

namespace corvex {
namespace {

// 2026-12-17 14:05:00 UTC.
const Date kDate = Date::fromUnixSeconds(1797516300);

// The process's zone as if it had been started under TZ=`zone`, for the life of the value. ICU
// reads the host's zone once, so it is asked for it again (and the old one is put back).
class ProcessZone {
  public:
    explicit ProcessZone(const char *zone) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = ucal_getDefaultTimeZone(saved_, kCapacity, &status);
        savedLength_ = U_SUCCESS(status) && n < kCapacity ? n : 0;
        if (const char *tz = getenv("TZ")) savedTz_ = tz;
        setenv("TZ", zone, 1);
        tzset();
        UChar host[kCapacity] = {};
        status = U_ZERO_ERROR;
        ucal_getHostTimeZone(host, kCapacity, &status);
        if (U_SUCCESS(status)) ucal_setDefaultTimeZone(host, &status);
        ok_ = U_SUCCESS(status) != 0;
    }
    ~ProcessZone() {
        if (savedTz_)
            setenv("TZ", savedTz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        UErrorCode status = U_ZERO_ERROR;
        if (savedLength_ > 0) ucal_setDefaultTimeZone(saved_, &status);
    }
    ProcessZone(const ProcessZone &) = delete;
    ProcessZone &operator=(const ProcessZone &) = delete;
    bool ok() const { return ok_; }

  private:
    static constexpr int32_t kCapacity = 128;
    UChar saved_[kCapacity] = {};
    int32_t savedLength_ = 0;
    std::optional<std::string> savedTz_;
    bool ok_ = false;
};

// What the panes show for a moment seen at another: its day and month ("d MMM"), its short time,
// and whether it reads as today or with its date. Zone "": the process's (TZ=Europe/Berlin),
// across the night of 27 to 28 March 2027, when its clocks go from 02:00 CET to 03:00 CEST.
TEST(DateText, TheDayTheTimeAndTodayAtFourMarch) {
    ProcessZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.ok());
    struct Case {
        const char *locale, *zone;
        double at, seenAt; // Unix seconds
        const char *dayMonth, *time;
        bool today;
    } cases[] = {
        // 2027-03-04 18:09 UTC, seen at 20:00 UTC.
        {"en_GB", "UTC", 1804183740, 1804190400, "4 Mar", "18:09", true},
        {"en_US.UTF-8", "UTC", 1804183740, 1804190400, "Mar 4", "6:09\u202FPM", true},
        {"de_DE", "UTC", 1804183740, 1804190400, "4. M\u00E4rz", "18:09", true},
        {"zh_CN", "UTC", 1804183740, 1804190400, "3\u67084\u65E5", "18:09", true},
        // 23:58 seen at 00:02 the next day.
        {"en_GB", "UTC", 1804204680, 1804204920, "4 Mar", "23:58", false},
        {"en_GB", "", 1806188280, 1806188520, "27 Mar", "23:58", false}, // both CET
        // 23:58 CET seen at 03:02 CEST, two hours and four minutes later: the next day still.
        {"en_GB", "", 1806188280, 1806195720, "27 Mar", "23:58", false},
        // 00:02 CET seen at 03:02 CEST: the same day across the jump.
        {"en_GB", "", 1806188520, 1806195720, "28 Mar", "00:02", true},
        // 23:58 CEST seen at 00:02 CEST: the zone's summer offset, not its standard one.
        {"en_GB", "", 1806271080, 1806271320, "28 Mar", "23:58", false},
    };
    for (const Case &c : cases) {
        std::optional<std::string> zone;
        if (*c.zone) zone = c.zone;
        Date at = Date::fromUnixSeconds(c.at), seen = Date::fromUnixSeconds(c.seenAt);
        std::string where = std::string(c.locale) + " " + (*c.zone ? c.zone : "TZ") + " " +
                            std::to_string(int64_t(c.at));
        EXPECT_EQ(DateFormatter::fromTemplate("d MMM", c.locale, zone).string(at), c.dayMonth)
            << where;
        EXPECT_EQ(DateFormatter::shortTime(c.locale, zone).string(at), c.time) << where;
        EXPECT_EQ(Dates::sameDay(at, seen, zone), c.today) << where;
    }
}

TEST(DateText, DayAndMonthFromTheLocalisedTemplate) {
    struct Case {
        const char *skeleton;
        const char *locale;
        const char *text;
    } cases[] = {
        {"d MMM", "en", "Dec 17"},
        {"d MMMM", "en", "December 17"},
        {"d MMM", "en_GB", "17 Dec"},
        {"d MMMM", "en_GB.UTF-8", "17 December"},
        {"d MMM", "de_DE.UTF-8", "17. Dez."},
        {"d MMMM", "de_DE", "17. Dezember"},
    };
    for (const Case &c : cases) {
        DateFormatter f = DateFormatter::fromTemplate(c.skeleton, c.locale, "UTC");
        EXPECT_EQ(f.string(kDate), c.text) << c.skeleton << " " << c.locale << " " << f.pattern();
    }
    // The day is the zone's: late evening in New York is the day before.
    DateFormatter ny = DateFormatter::fromTemplate("d MMM", "en", "America/New_York");
    EXPECT_EQ(ny.string(Date::fromUnixSeconds(1797465600 + 3600)), "Dec 16"); // 01:00 UTC
}

TEST(DateText, ShortTimeOfDay) {
    DateFormatter de = DateFormatter::shortTime("de", "UTC");
    EXPECT_EQ(de.string(kDate), "14:05");
    DateFormatter us = DateFormatter::shortTime("en_US", "UTC");
    std::string t = us.string(kDate);
    EXPECT_EQ(t.rfind("2:05", 0), 0u) << t;
    EXPECT_NE(t.find("PM"), std::string::npos) << t;
}

TEST(DateText, LocaleFromTheEnvironmentVariables) {
    struct Case {
        const char *all, *time, *lang;
        const char *locale;
    } cases[] = {
        {nullptr, nullptr, nullptr, "en"},   {"", "", "", "en"},
        {"C", "de_DE.UTF-8", nullptr, "en"}, {"POSIX", nullptr, nullptr, "en"},
        {"C.UTF-8", nullptr, nullptr, "en"}, {nullptr, "de_DE.UTF-8", "fr_FR.UTF-8", "de_DE"},
        {"", "", "it_IT@euro", "it_IT"},     {"fr_CH", "de_DE", "en_GB", "fr_CH"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Dates::localeFrom(c.all, c.time, c.lang), c.locale)
            << (c.all ? c.all : "-") << " " << (c.time ? c.time : "-") << " "
            << (c.lang ? c.lang : "-");
}

TEST(DateText, SameDayIsACalendarDayInTheZone) {
    Date late = Date::fromUnixSeconds(1797551400);  // 2026-12-17 23:50 UTC
    Date early = Date::fromUnixSeconds(1797553800); // 2026-12-18 00:30 UTC
    EXPECT_TRUE(Dates::sameDay(kDate, late, "UTC"));
    EXPECT_FALSE(Dates::sameDay(late, early, "UTC"));
    // In Berlin both are on the 18th; in New York both on the 17th.
    EXPECT_TRUE(Dates::sameDay(late, early, "Europe/Berlin"));
    EXPECT_TRUE(Dates::sameDay(late, early, "America/New_York"));
    EXPECT_FALSE(Dates::sameDay(kDate, late, "Europe/Berlin"));
    // The same moment a year apart is not the same day.
    EXPECT_FALSE(Dates::sameDay(kDate, Date{kDate.sinceReference + 365 * 86400.0}, "UTC"));
}

TEST(DateText, SharedFormattersAreMadeOnce) {
    const DateFormatter &a = Words::shortDateFormatter();
    EXPECT_EQ(&a, &Words::shortDateFormatter());
    EXPECT_NE(&a, &Words::longDateFormatter());
    EXPECT_EQ(&Dates::shortTime(), &Dates::shortTime());
    EXPECT_FALSE(a.pattern().empty());
    EXPECT_FALSE(Words::longDateFormatter().string(kDate).empty());
}

} // namespace
} // namespace corvex
