// A typed value of a user-defaults domain: what one key of a preferences file can hold.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mw {

struct DefaultsValue;

using DefaultsData = std::vector<std::uint8_t>;
using DefaultsArray = std::vector<DefaultsValue>;
using DefaultsDictionary = std::map<std::string, DefaultsValue, std::less<>>;

// A point in time as the property-list format keeps it: seconds since 2001-01-01 00:00:00 UTC.
struct DefaultsDate {
    double sinceReference = 0;
    bool operator==(const DefaultsDate &) const = default;
};

struct DefaultsValue {
    using Storage = std::variant<bool, std::int64_t, double, std::string, DefaultsData,
                                 DefaultsDate, DefaultsArray, DefaultsDictionary>;
    Storage value;

    DefaultsValue() : value(false) {}
    DefaultsValue(bool v) : value(v) {}
    DefaultsValue(int v) : value(std::int64_t{v}) {}
    DefaultsValue(std::int64_t v) : value(v) {}
    DefaultsValue(double v) : value(v) {}
    DefaultsValue(const char *v) : value(std::string(v)) {}
    DefaultsValue(std::string v) : value(std::move(v)) {}
    DefaultsValue(DefaultsData v) : value(std::move(v)) {}
    DefaultsValue(DefaultsDate v) : value(v) {}
    DefaultsValue(DefaultsArray v) : value(std::move(v)) {}
    DefaultsValue(DefaultsDictionary v) : value(std::move(v)) {}

    static DefaultsValue data(std::string_view bytes);

    const DefaultsData *asData() const { return std::get_if<DefaultsData>(&value); }
    const std::string *asString() const { return std::get_if<std::string>(&value); }
    const DefaultsArray *asArray() const { return std::get_if<DefaultsArray>(&value); }
    const DefaultsDictionary *asDictionary() const {
        return std::get_if<DefaultsDictionary>(&value);
    }
    const DefaultsDate *asDate() const { return std::get_if<DefaultsDate>(&value); }

    // An integer or a real, as a double.
    std::optional<double> asNumber() const;
    // A boolean the way preferences readers take one: a boolean, a number (not zero is true) or
    // the texts "YES"/"NO", "true"/"false", "1"/"0" in any letter case.
    std::optional<bool> asBool() const;

    bool operator==(const DefaultsValue &) const = default;
};

} // namespace mw
