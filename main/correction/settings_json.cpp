/*
 * Writes the settings record as JSON text and reads it back in two ways: strictly for the
 * correction app, leniently for the receiver. Both readings start with parseObject and walk the
 * same table of member names, and they differ in which types they accept and in what a bad map
 * does. The strict one gives up the whole record for a map of the wrong type, while the lenient
 * one just goes on without it.
 */
#include "main/correction/settings_json.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace corvex {

namespace {

using Json = nlohmann::json;

// The two member pointer tables below run parallel to this one: index 4 is lessRed in all three. A
// name added or moved here needs the same change in both, or values land in the wrong fields.
constexpr const char *kMain[] = {"top",     "bottom",   "left",   "right",
                                 "lessRed", "lessBlue", "falloff"};

double Settings::*const kMainFields[] = {&Settings::top,    &Settings::bottom,  &Settings::left,
                                         &Settings::right,  &Settings::lessRed, &Settings::lessBlue,
                                         &Settings::falloff};

double ReceiverSettingsView::*const kViewFields[] = {
    &ReceiverSettingsView::top,    &ReceiverSettingsView::bottom,  &ReceiverSettingsView::left,
    &ReceiverSettingsView::right,  &ReceiverSettingsView::lessRed, &ReceiverSettingsView::lessBlue,
    &ReceiverSettingsView::falloff};

std::optional<Json> parseObject(std::string_view text) {
    // The length is tested before parsing, so an oversized text costs no parsing time or memory.
    if (text.size() > kSettingsJsonMax) return std::nullopt;
    // The last argument turns exceptions off; a syntax error then gives a discarded value, which
    // the next line catches.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

std::optional<double> finiteNumber(const Json &j) {
    // Integers pass as well, so 1 reads as 1.0, while true, null and "1" give none.
    if (!j.is_number()) return std::nullopt;
    double v = j.get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Every entry a finite number.
std::optional<std::vector<double>> numbers(const Json &j) {
    if (!j.is_array()) return std::nullopt;
    std::vector<double> out;
    out.reserve(j.size());
    for (const auto &item : j) {
        auto v = finiteNumber(item);
        // One bad entry rejects the whole array. Skipping it would shift the later values to other
        // cells.
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

// An optional member: absent or null is unset (true, out untouched); the wrong type is false.
template <typename T, typename Read>
bool readOptional(const Json &obj, const char *name, std::optional<T> &out, Read read) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return true;
    std::optional<T> v = read(*it);
    // For example "care": 1 fails here because boolean refuses a number, and decodeSettingsJson
    // then rejects the record.
    if (!v) return false;
    out = std::move(v);
    return true;
}

std::optional<bool> boolean(const Json &j) {
    if (!j.is_boolean()) return std::nullopt;
    return j.get<bool>();
}

} // namespace

std::optional<std::string> encodeSettingsJson(const Settings &s) {
    // The JSON library writes a NaN or an infinity as null, and decodeSettingsJson would refuse
    // that for a main member, so such a record is not encoded at all.
    if (!s.allFinite()) return std::nullopt;
    Json j = Json::object();
    j["enabled"] = s.enabled;
    for (std::size_t i = 0; i < std::size(kMain); ++i)
        j[kMain[i]] = s.*kMainFields[i];
    // A list of pairs that each begin with a string becomes a JSON object, here one with the
    // arrays "red" and "blue".
    if (s.map) j["map"] = Json{{"red", s.map->red}, {"blue", s.map->blue}};
    if (s.blend) j["blend"] = *s.blend;
    if (s.keepBlackMigrated) j["keepBlackMigrated"] = *s.keepBlackMigrated;
    if (s.care) j["care"] = *s.care;
    if (s.warmthEnabled) j["warmthEnabled"] = *s.warmthEnabled;
    if (s.calibratedAt) j["calibratedAt"] = s.calibratedAt->sinceReference;
    if (s.residual) j["residual"] = *s.residual;
    return j.dump();
}

std::optional<Settings> decodeSettingsJson(std::string_view text) {
    auto parsed = parseObject(text);
    if (!parsed) return std::nullopt;
    const Json &obj = *parsed;

    Settings s;
    auto enabled = obj.find("enabled");
    // A number is not accepted for "enabled" here, unlike in readSettingsAsReceiver.
    if (enabled == obj.end() || !enabled->is_boolean()) return std::nullopt;
    s.enabled = enabled->get<bool>();
    for (std::size_t i = 0; i < std::size(kMain); ++i) {
        auto it = obj.find(kMain[i]);
        if (it == obj.end()) return std::nullopt;
        auto v = finiteNumber(*it);
        if (!v) return std::nullopt;
        s.*kMainFields[i] = *v;
    }

    s.map.reset();
    auto map = obj.find("map");
    if (map != obj.end() && !map->is_null()) {
        if (!map->is_object()) return std::nullopt;
        auto red = map->find("red");
        auto blue = map->find("blue");
        if (red == map->end() || blue == map->end()) return std::nullopt;
        auto r = numbers(*red);
        auto b = numbers(*blue);
        if (!r || !b) return std::nullopt;
        CorrectionMap m{std::move(*r), std::move(*b)};
        // A wrong number of cells loses just the map; the rest of the record is still used.
        if (m.isComplete()) s.map = std::move(m);
    }

    // A new Settings has blend set to false. Clearing it keeps an absent member apart from a
    // stored false, a difference migrateKeepBlackOnByDefault reports as a change.
    s.blend.reset();
    bool ok = readOptional(obj, "blend", s.blend, boolean) &&
              readOptional(obj, "keepBlackMigrated", s.keepBlackMigrated, boolean) &&
              readOptional(obj, "care", s.care, boolean) &&
              readOptional(obj, "warmthEnabled", s.warmthEnabled, boolean) &&
              readOptional(obj, "calibratedAt", s.calibratedAt,
                           [](const Json &j) -> std::optional<Date> {
                               auto v = finiteNumber(j);
                               if (!v) return std::nullopt;
                               return Date{*v};
                           }) &&
              readOptional(obj, "residual", s.residual, finiteNumber);
    if (!ok) return std::nullopt;
    return s;
}

// The result is built in a local view and moved to out at the very end, so out is untouched unless
// the reading is ok.
ReceiverReading readSettingsAsReceiver(std::string_view text, ReceiverSettingsView &out) {
    auto parsed = parseObject(text);
    if (!parsed) return ReceiverReading::unreadable;
    const Json &obj = *parsed;

    // A boolean counts as 1 or 0, so "top": true reads as 1.0. A null is not a number and makes
    // the record incomplete.
    auto numberOrBoolean = [&](const char *name) -> std::optional<double> {
        auto it = obj.find(name);
        if (it == obj.end()) return std::nullopt;
        if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
        return finiteNumber(*it);
    };
    ReceiverSettingsView view;
    auto enabled = numberOrBoolean("enabled");
    if (!enabled) return ReceiverReading::incomplete;
    view.enabled = *enabled != 0;
    for (std::size_t i = 0; i < std::size(kMain); ++i) {
        auto v = numberOrBoolean(kMain[i]);
        if (!v) return ReceiverReading::incomplete;
        view.*kViewFields[i] = *v;
    }

    auto map = obj.find("map");
    if (map != obj.end() && map->is_object()) {
        auto red = map->find("red");
        auto blue = map->find("blue");
        // Comparing the lengths first avoids converting arrays that cannot be used. An object with
        // as many members would pass this test, but numbers refuses whatever is not an array.
        if (red != map->end() && blue != map->end() && red->size() == CorrectionMap::cells &&
            blue->size() == CorrectionMap::cells) {
            auto r = numbers(*red);
            auto b = numbers(*blue);
            if (r && b) view.map = CorrectionMap{std::move(*r), std::move(*b)};
        }
    }
    out = std::move(view);
    return ReceiverReading::ok;
}

} // namespace corvex
