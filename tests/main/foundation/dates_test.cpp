#include "main/foundation/dates.h"

#include "main/foundation/words.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

// 2026-12-17 14:05:00 UTC.
const Date kDate = Date::fromUnixSeconds(1797516300);

TEST(Dates, DayAndMonthFromTheLocalisedTemplate) {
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

TEST(Dates, ShortTimeOfDay) {
    DateFormatter de = DateFormatter::shortTime("de", "UTC");
    EXPECT_EQ(de.string(kDate), "14:05");
    DateFormatter us = DateFormatter::shortTime("en_US", "UTC");
    std::string t = us.string(kDate);
    EXPECT_EQ(t.rfind("2:05", 0), 0u) << t;
    EXPECT_NE(t.find("PM"), std::string::npos) << t;
}

TEST(Dates, LocaleFromTheEnvironmentVariables) {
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

TEST(Dates, SameDayIsACalendarDayInTheZone) {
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

TEST(Dates, SharedFormattersAreMadeOnce) {
    const DateFormatter &a = Words::shortDateFormatter();
    EXPECT_EQ(&a, &Words::shortDateFormatter());
    EXPECT_NE(&a, &Words::longDateFormatter());
    EXPECT_EQ(&Dates::shortTime(), &Dates::shortTime());
    EXPECT_FALSE(a.pattern().empty());
    EXPECT_FALSE(Words::longDateFormatter().string(kDate).empty());
}

} // namespace
} // namespace corvex
