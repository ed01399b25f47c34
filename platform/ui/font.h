// Fonts by size and numeric weight. The system font is the family "system-ui", which the app's
// bundled fontconfig file maps to Inter (and Chinese to a CJK face).
#pragma once

#include <optional>
#include <string>

namespace mw::ui {

namespace FontWeight {
constexpr int thin = 100;
constexpr int light = 300;
constexpr int regular = 400;
constexpr int medium = 500;
constexpr int semibold = 600;
constexpr int bold = 700;
constexpr int heavy = 800;
} // namespace FontWeight

struct Font {
    std::string family = "system-ui";
    double size = 13; // points
    int weight = 400; // 100…1000
    bool tabularDigits = false;

    static Font system(double size, int weight = FontWeight::regular);
    // Digits of one width, for numbers that change in place.
    static Font monospacedDigits(double size, int weight = FontWeight::regular);
    friend bool operator==(const Font &, const Font &) = default;
};

struct FontMetrics {
    double ascent = 0;
    double descent = 0; // positive, below the baseline
    double lineHeight = 0;
};
FontMetrics fontMetrics(const Font &font);
// The family fontconfig picked for the font (for the look tool and tests).
std::string resolvedFamily(const Font &font);

// Uses a fontconfig file for every later text. False (and the current fonts kept) when the
// file cannot be loaded; while no file is in use, the first such failure is logged once.
bool fontsLoadConfig(const std::string &file);
// Loads the bundle's "fonts.conf" once: `MW_UI_FONTS_CONF` when set, else the file in the
// Resources folder beside the program's bundle folder. Called by the first text layout; a
// missing file is logged once, as the machine's own fonts then stand in.
bool fontsLoadBundledConfig();
// The file in use, if any.
std::optional<std::string> fontsConfigFile();

} // namespace mw::ui
