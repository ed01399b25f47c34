/*
 * Formats dates and compares calendar days through ICU's C interface. The two factories,
 * fromTemplate and shortTime, clean the locale name, open an ICU formatter and keep its pattern;
 * string() then formats with it under a lock. A factory whose ICU formatter can't be opened
 * returns an object without one, and its string() gives an empty string, so such errors show up as
 * missing text. The Dates helpers pick the locale from the environment and share one short-time
 * formatter.
 */
#include "main/foundation/dates.h"

#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace corvex {
namespace {

std::u16string toUtf16(std::string_view s) {
    // UTF-8 never needs more UTF-16 units than it has bytes: the two bytes of é become one unit, a
    // four-byte emoji two. The extra unit leaves room for the terminator.
    std::u16string out(s.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar *>(out.data()), static_cast<int32_t>(out.size()),
                         &length, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr,
                         &status);
    if (U_FAILURE(status) || length < 0) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string toUtf8(const UChar *s, int32_t length) {
    if (length <= 0) return {};
    std::string out(static_cast<size_t>(length) * 3 + 1, '\0');
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, s, length, 0xFFFD,
                       nullptr, &status);
    if (U_FAILURE(status) || written < 0) return {};
    out.resize(static_cast<size_t>(written));
    return out;
}

// An ICU call that fills a UChar buffer, retried once at the size it asks for.
template <class Fill> std::string icuString(Fill fill) {
    std::vector<UChar> buf(64);
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = fill(buf.data(), static_cast<int32_t>(buf.size()), &status);
    // On overflow ICU returns the length it needs, so a text of 80 units is retried with room for
    // 81. The status must be reset, since ICU calls do nothing when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR && n > 0 && n < (1 << 16)) {
        buf.assign(static_cast<size_t>(n) + 1, 0);
        status = U_ZERO_ERROR;
        n = fill(buf.data(), static_cast<int32_t>(buf.size()), &status);
    }
    if (U_FAILURE(status)) return {};
    return toUtf8(buf.data(), std::min(n, static_cast<int32_t>(buf.size())));
}

// Turns a POSIX locale name into one for ICU: de_DE.UTF-8 becomes de_DE, and C.UTF-8 becomes C and
// then en. Null or empty input stays empty.
std::string cleanLocale(const char *v) {
    if (!v || !*v) return {};
    std::string s(v);
    size_t cut = s.find_first_of(".@");
    if (cut != std::string::npos) s.erase(cut);
    if (s.empty() || s == "C" || s == "POSIX") return "en";
    return s;
}

} // namespace

struct DateFormatter::Icu {
    UDateFormat *format = nullptr;
    ~Icu() {
        if (format) udat_close(format);
    }
};

// The mutex sits behind a pointer because std::mutex can't be moved and the formatter can.
DateFormatter::DateFormatter()
    : icu_(std::make_unique<Icu>()), lock_(std::make_unique<std::mutex>()) {}
DateFormatter::DateFormatter(DateFormatter &&) noexcept = default;
DateFormatter &DateFormatter::operator=(DateFormatter &&) noexcept = default;
DateFormatter::~DateFormatter() = default;

DateFormatter DateFormatter::fromTemplate(std::string_view skeleton, std::string_view locale,
                                          std::optional<std::string> zone) {
    DateFormatter f;
    std::string loc = cleanLocale(std::string(locale).c_str());
    UErrorCode status = U_ZERO_ERROR;
    UDateTimePatternGenerator *gen = udatpg_open(loc.c_str(), &status);
    if (U_FAILURE(status) || !gen) {
        if (gen) udatpg_close(gen);
        return f;
    }
    std::u16string sk = toUtf16(skeleton);
    std::u16string pattern;
    {
        std::vector<UChar> buf(128);
        status = U_ZERO_ERROR;
        // The skeleton names the wanted fields and the locale decides order and punctuation: MMMd
        // gives "MMM d" in English and "d. MMM" in German.
        int32_t n = udatpg_getBestPattern(gen, reinterpret_cast<const UChar *>(sk.data()),
                                          static_cast<int32_t>(sk.size()), buf.data(),
                                          static_cast<int32_t>(buf.size()), &status);
        if (U_SUCCESS(status) && n > 0 && n < static_cast<int32_t>(buf.size()))
            pattern.assign(reinterpret_cast<const char16_t *>(buf.data()), static_cast<size_t>(n));
    }
    udatpg_close(gen);
    if (pattern.empty()) return f;
    std::u16string tz = zone ? toUtf16(*zone) : std::u16string();
    status = U_ZERO_ERROR;
    // A null zone with length −1 selects ICU's default time zone. UDAT_PATTERN in both style slots
    // makes ICU use the given pattern.
    f.icu_->format = udat_open(UDAT_PATTERN, UDAT_PATTERN, loc.c_str(),
                               zone ? reinterpret_cast<const UChar *>(tz.data()) : nullptr,
                               zone ? static_cast<int32_t>(tz.size()) : -1,
                               reinterpret_cast<const UChar *>(pattern.data()),
                               static_cast<int32_t>(pattern.size()), &status);
    if (U_FAILURE(status)) {
        if (f.icu_->format) udat_close(f.icu_->format);
        f.icu_->format = nullptr;
        return f;
    }
    f.pattern_ = toUtf8(reinterpret_cast<const UChar *>(pattern.data()),
                        static_cast<int32_t>(pattern.size()));
    return f;
}

DateFormatter DateFormatter::shortTime(std::string_view locale, std::optional<std::string> zone) {
    DateFormatter f;
    std::string loc = cleanLocale(std::string(locale).c_str());
    std::u16string tz = zone ? toUtf16(*zone) : std::u16string();
    UErrorCode status = U_ZERO_ERROR;
    f.icu_->format = udat_open(UDAT_SHORT, UDAT_NONE, loc.c_str(),
                               zone ? reinterpret_cast<const UChar *>(tz.data()) : nullptr,
                               zone ? static_cast<int32_t>(tz.size()) : -1, nullptr, -1, &status);
    if (U_FAILURE(status)) {
        if (f.icu_->format) udat_close(f.icu_->format);
        f.icu_->format = nullptr;
        return f;
    }
    UDateFormat *fmt = f.icu_->format;
    f.pattern_ = icuString([fmt](UChar *buf, int32_t cap, UErrorCode *st) {
        return udat_toPattern(fmt, false, buf, cap, st);
    });
    return f;
}

std::string DateFormatter::string(Date date) const {
    // A moved-from formatter has neither pointer, so this test must come before lock_ is
    // dereferenced.
    if (!icu_ || !icu_->format) return {};
    double ms = date.unixSeconds() * 1000.0;
    if (!std::isfinite(ms)) return {};
    // ICU formatting changes the formatter's internal calendar, so threads sharing one must take
    // turns.
    std::lock_guard<std::mutex> hold(*lock_);
    UDateFormat *fmt = icu_->format;
    return icuString([fmt, ms](UChar *buf, int32_t cap, UErrorCode *st) {
        return udat_format(fmt, ms, buf, cap, nullptr, st);
    });
}

namespace Dates {

std::string localeFrom(const char *lcAll, const char *lcTime, const char *lang) {
    // POSIX order of precedence, with an empty variable counting as unset: if LC_ALL is empty,
    // LC_TIME=de_DE.UTF-8 wins over LANG.
    for (const char *v : {lcAll, lcTime, lang})
        if (v && *v) return cleanLocale(v);
    return "en";
}

std::string locale() {
    return localeFrom(getenv("LC_ALL"), getenv("LC_TIME"), getenv("LANG"));
}

const DateFormatter &shortTime() {
    // The environment is read on the first call alone; later changes to it have no effect on this
    // formatter.
    static std::once_flag once;
    static std::optional<DateFormatter> f;
    std::call_once(once, [] { f.emplace(DateFormatter::shortTime(locale())); });
    return *f;
}

// A day depends on the zone: 23:30 and the following 00:30 in UTC fall on different days there,
// yet five hours behind UTC they are 18:30 and 19:30 of one day. ICU errors and non-finite dates
// give false, even for two equal ones.
bool sameDay(Date a, Date b, std::optional<std::string> zone) {
    std::u16string tz = zone ? toUtf16(*zone) : std::u16string();
    UErrorCode status = U_ZERO_ERROR;
    UCalendar *cal =
        ucal_open(zone ? reinterpret_cast<const UChar *>(tz.data()) : nullptr,
                  zone ? static_cast<int32_t>(tz.size()) : -1, "en", UCAL_GREGORIAN, &status);
    if (U_FAILURE(status) || !cal) {
        if (cal) ucal_close(cal);
        return false;
    }
    auto day = [&](Date d, int32_t &year, int32_t &dayOfYear) -> bool {
        double ms = d.unixSeconds() * 1000.0;
        if (!std::isfinite(ms)) return false;
        UErrorCode st = U_ZERO_ERROR;
        ucal_setMillis(cal, ms, &st);
        // The extended year runs on through zero and below, while the plain year restarts per era,
        // so 1 BC and AD 1 would look alike.
        year = ucal_get(cal, UCAL_EXTENDED_YEAR, &st);
        dayOfYear = ucal_get(cal, UCAL_DAY_OF_YEAR, &st);
        return U_SUCCESS(st) != 0;
    };
    int32_t ya = 0, da = 0, yb = 0, db = 0;
    bool same = day(a, ya, da) && day(b, yb, db) && ya == yb && da == db;
    ucal_close(cal);
    return same;
}

} // namespace Dates

} // namespace corvex
