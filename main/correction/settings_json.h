// The stored form of Settings: the UTF-8 text of one compact JSON object, kept as a data item
// under "settings" in the correction app's defaults domain, and read by the receiver as well.
#pragma once

#include "main/correction/settings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvex {

// Longest stored text read; a whole calibrated record is some 60 KB.
inline constexpr std::size_t kSettingsJsonMax = 8u << 20;

// None when a number is not finite. Unset optional members are left out.
std::optional<std::string> encodeSettingsJson(const Settings &settings);

// The correction app's reading: the eight main members present with their exact types, a map
// with both arrays of numbers, optional members absent, null or of their type; anything else
// makes the record unreadable (none). A map without one value a cell is dropped. Members it
// does not know are ignored.
std::optional<Settings> decodeSettingsJson(std::string_view text);

// What the receiver takes from the same record.
struct ReceiverSettingsView {
    bool enabled = false;
    double top = 0, bottom = 0, left = 0, right = 0;
    double lessRed = 0, lessBlue = 0, falloff = 0;
    std::optional<CorrectionMap> map;
};

enum class ReceiverReading {
    ok,
    unreadable, // not a JSON object
    incomplete, // one of the eight main members missing or not a number
};

// The receiver's reading, more lenient: each of the eight main members a number or a boolean
// ("enabled" on when not zero), the map taken only with exactly one number a cell in both
// arrays and otherwise ignored, every other member ignored.
ReceiverReading readSettingsAsReceiver(std::string_view text, ReceiverSettingsView &out);

} // namespace corvex
