/*
 * Builds the table of adjustable settings and writes or resets the fields behind it. Each entry
 * joins its texts and range to a pointer to a Settings member, so a field can be reached without
 * naming it. set and reset go through the separate fields array, so makeTable must push its rows
 * in that array's order for an index to mean the same knob in both.
 */
#include "main/correction/knob.h"

#include <charconv>
#include <cmath>
#include <mutex>

namespace corvex {

namespace {

std::string fixed(double value, int decimals) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // A number too long for the buffer gives an empty string, so percent would then return just
    // the sign.
    if (res.ec != std::errc()) return {};
    return std::string(buf, res.ptr);
}

} // namespace

std::string Knob::percent(double value) {
    return fixed(value * 100, 0) + "%";
}

std::string Knob::plain(double value) {
    return fixed(value, 2);
}

std::vector<Knob> Knob::makeTable(const TextLookup &words) {
    // Without a lookup function the key itself serves as the text.
    auto text = [&](std::string_view key) { return words ? words(key) : std::string(key); };
    const std::string bandHelp = text("corvex.ui.band_help");
    const KnobRange band{0, 0.4};
    std::vector<Knob> table;
    table.push_back({text("corvex.ui.top"), &Settings::top, band, bandHelp, percent});
    table.push_back({text("corvex.ui.bottom"), &Settings::bottom, band, bandHelp, percent});
    table.push_back({text("corvex.ui.left"), &Settings::left, band, bandHelp, percent});
    table.push_back({text("corvex.ui.right"), &Settings::right, band, bandHelp, percent});
    table.push_back({text("corvex.ui.less_red"), &Settings::lessRed, band,
                     text("corvex.ui.less_red_help"), percent});
    table.push_back({text("corvex.ui.less_blue"), &Settings::lessBlue, band,
                     text("corvex.ui.less_blue_help"), percent});
    table.push_back({text("corvex.ui.falloff"), &Settings::falloff, KnobRange{1, 5},
                     text("corvex.ui.falloff_help"), plain});
    return table;
}

const std::vector<Knob> &Knob::all(const TextLookup &words) {
    static std::once_flag once;
    static std::vector<Knob> table;
    // Concurrent first callers wait for one build. If words throws, the flag stays unset and the
    // next call tries again.
    std::call_once(once, [&] { table = makeTable(words); });
    return table;
}

bool Knob::set(Settings &settings, std::size_t index, double value) {
    if (index >= fields.size() || !std::isfinite(value)) return false;
    settings.*fields[index] = value;
    return true;
}

void Knob::reset(Settings &settings) {
    const Settings d = Settings::defaults();
    for (auto field : fields)
        settings.*field = d.*field;
    // This must follow the loop, which has just put the default back into lessRed.
    if (settings.map) settings.lessRed = 0;
}

} // namespace corvex
