// The fine-tune knobs: the seven numbers of Settings a user may set by hand, as the
// preferences' sliders show them.
#pragma once

#include "main/correction/settings.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex {

// The localised text of a language-table key (the UI foundation's text lookup).
using TextLookup = std::function<std::string(std::string_view key)>;

struct KnobRange {
    double lowerBound = 0;
    double upperBound = 0;
    bool operator==(const KnobRange &) const = default;
};

struct Knob {
    std::string title;
    double Settings::*key = nullptr;
    KnobRange range;
    std::string help;
    std::function<std::string(double)> readout;

    static constexpr std::size_t count = 7;
    // The field each knob sets, by index.
    static constexpr std::array<double Settings::*, count> fields = {
        &Settings::top,     &Settings::bottom,   &Settings::left,   &Settings::right,
        &Settings::lessRed, &Settings::lessBlue, &Settings::falloff};

    // The table, built on first use with the texts of that moment and kept for the life of the
    // process; words is asked once per key, on that first use only.
    static const std::vector<Knob> &all(const TextLookup &words);
    // A fresh table (what all() builds once).
    static std::vector<Knob> makeTable(const TextLookup &words);

    // Sets the field of knob index to value, unclamped (the slider keeps it in range). Refused
    // (false, record unchanged) for an index outside the table or a value that is not finite.
    static bool set(Settings &settings, std::size_t index, double value);
    // Every knob back to its default; lessRed 0 when the record has a map (the map carries the
    // colour then). Other fields are kept.
    static void reset(Settings &settings);

    // value × 100 with no decimals and a percent sign ("6%"); the plain value with two
    // decimals ("1.50"). A point as decimal separator, whatever the locale.
    static std::string percent(double value);
    static std::string plain(double value);
};

} // namespace corvex
