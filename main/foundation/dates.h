// Dates as the user reads them, from ICU: day-and-month formatters made from a localised
// template ("d MMM" gives "17 Dec" in English, "17. Dez." in German), the short time of day, and
// whether two moments fall on the same calendar day. The locale is the user's for times: LC_ALL,
// else LC_TIME, else LANG, with the codeset and modifier dropped; unset, empty, "C" and "POSIX"
// read as English. The zone is the process's own (TZ, else the system's).
#pragma once

#include "main/correction/date.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvex {

class DateFormatter {
  public:
    // The best pattern for `skeleton` in `locale` (an ICU or POSIX locale id); `zone` is an
    // Olson id, none for the process's zone.
    static DateFormatter fromTemplate(std::string_view skeleton, std::string_view locale,
                                      std::optional<std::string> zone = std::nullopt);
    // The locale's short time of day ("14:05", "2:05 PM"), without a date.
    static DateFormatter shortTime(std::string_view locale,
                                   std::optional<std::string> zone = std::nullopt);

    DateFormatter(DateFormatter &&) noexcept;
    DateFormatter &operator=(DateFormatter &&) noexcept;
    ~DateFormatter();

    // The date in the formatter's pattern; empty when ICU could not make the formatter.
    std::string string(Date date) const;
    // The pattern in use ("d MMM", "d. MMM"); empty when there is none.
    const std::string &pattern() const { return pattern_; }

  private:
    struct Icu;
    DateFormatter();

    std::unique_ptr<Icu> icu_;
    std::string pattern_;
    std::unique_ptr<std::mutex> lock_; // ICU formatters are not safe to share unguarded
};

namespace Dates {

// The locale id for dates from these variables (null for one that is not set).
std::string localeFrom(const char *lcAll, const char *lcTime, const char *lang);
// The same from the environment.
std::string locale();
// The short time of day in the user's locale, made once.
const DateFormatter &shortTime();
// Whether both moments fall on one calendar day in `zone` (none: the process's zone).
bool sameDay(Date a, Date b, std::optional<std::string> zone = std::nullopt);

} // namespace Dates

} // namespace corvex
