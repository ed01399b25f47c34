// Fuzz target of the stored settings record: the correction app's strict reading and the
// receiver's lenient one. A calibrated map holds 1296 numbers an array, more than a fuzzer
// input grows to, so each of the first four '@' of the input stands for 1295 numbers followed
// by a comma ("[@0]" is a whole array).
//
// Checked besides memory safety:
// - whatever the app reads is finite, writes, and reads back equal;
// - whatever the app reads, the receiver reads too, with the same values and map;
// - whatever the receiver reads is finite, with a map only of one value a cell, and written
//   back as a record it reads back equal by both readings.
#include "main/correction/settings_json.h"

#include <cmath>
#include <string>
#include <string_view>

using corvex::CorrectionMap;
using corvex::ReceiverReading;
using corvex::ReceiverSettingsView;
using corvex::Settings;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

std::string expand(std::string_view in) {
    static const std::string run = [] {
        std::string r;
        for (int i = 0; i < CorrectionMap::cells - 1; ++i)
            r += i % 7 ? "0.25," : "-1e-3,";
        return r;
    }();
    std::string out;
    int left = 4;
    for (char c : in) {
        if (c == '@' && left > 0) {
            out += run;
            --left;
        } else {
            out += c;
        }
    }
    return out;
}

bool sameAsView(const Settings &s, const ReceiverSettingsView &v) {
    return s.enabled == v.enabled && s.top == v.top && s.bottom == v.bottom && s.left == v.left &&
           s.right == v.right && s.lessRed == v.lessRed && s.lessBlue == v.lessBlue &&
           s.falloff == v.falloff && s.map == v.map;
}

bool finite(double d) {
    return std::isfinite(d);
}

void checkApp(std::string_view text) {
    const auto read = corvex::decodeSettingsJson(text);
    if (!read) return;
    require(read->allFinite());
    if (read->map) require(read->map->isComplete());
    const auto written = corvex::encodeSettingsJson(*read);
    require(written.has_value());
    const auto again = corvex::decodeSettingsJson(*written);
    require(again.has_value() && *again == *read);

    ReceiverSettingsView view;
    require(corvex::readSettingsAsReceiver(text, view) == ReceiverReading::ok);
    require(sameAsView(*read, view));
    ReceiverSettingsView fromWritten;
    require(corvex::readSettingsAsReceiver(*written, fromWritten) == ReceiverReading::ok);
    require(sameAsView(*read, fromWritten));
}

void checkReceiver(std::string_view text) {
    ReceiverSettingsView view;
    view.top = 99;
    const ReceiverReading reading = corvex::readSettingsAsReceiver(text, view);
    if (reading != ReceiverReading::ok) {
        require(reading == ReceiverReading::unreadable || reading == ReceiverReading::incomplete);
        return;
    }
    for (double d :
         {view.top, view.bottom, view.left, view.right, view.lessRed, view.lessBlue, view.falloff})
        require(finite(d));
    if (view.map) {
        require(view.map->isComplete());
        require(view.map->allFinite());
    }

    Settings s;
    s.enabled = view.enabled;
    s.top = view.top, s.bottom = view.bottom, s.left = view.left, s.right = view.right;
    s.lessRed = view.lessRed, s.lessBlue = view.lessBlue, s.falloff = view.falloff;
    s.map = view.map;
    const auto written = corvex::encodeSettingsJson(s);
    require(written.has_value());
    const auto read = corvex::decodeSettingsJson(*written);
    require(read.has_value() && *read == s);
    ReceiverSettingsView again;
    require(corvex::readSettingsAsReceiver(*written, again) == ReceiverReading::ok);
    require(sameAsView(s, again));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view raw(reinterpret_cast<const char *>(data), size);
    const std::string text = expand(raw);
    checkApp(text);
    checkReceiver(text);
    return 0;
}
