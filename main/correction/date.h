// A point in time as the correction app stores it: seconds since 2001-01-01 00:00:00 UTC, with
// fraction.
#pragma once

#include <compare>

namespace corvex {

struct Date {
    double sinceReference = 0;

    static constexpr double kReferenceUnixSeconds = 978307200.0;
    static Date now();
    static Date fromUnixSeconds(double seconds) { return {seconds - kReferenceUnixSeconds}; }
    double unixSeconds() const { return sinceReference + kReferenceUnixSeconds; }

    auto operator<=>(const Date &) const = default;
};

} // namespace corvex
