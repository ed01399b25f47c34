// Small SVG icon files turned into template images. Only what the app's glyphs use is read:
// path, rect and circle elements; move, line, horizontal, vertical, cubic, arc and close in
// path data; fill, stroke and stroke-dasharray. Everything is on a 24 × 24 unit grid, y down.
//
// Glyph files come from disk, so the readers are bounded: a file over `maxFileBytes` is not
// read, and at most `maxParts` elements and `maxPathTokens` tokens a path are taken.
#pragma once

#include "platform/ui/image.h"
#include "platform/ui/path.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex {

struct KitGlyph {
    KitGlyph() = delete;

    static constexpr double defaultLineWidth = 1.5;
    static constexpr size_t maxFileBytes = 256 * 1024;
    static constexpr size_t maxParts = 1024;
    static constexpr size_t maxPathTokens = 65536;

    // One drawable element, in glyph units.
    struct Part {
        mw::ui::Path path;
        bool fill = false;
        bool stroke = true;
        std::vector<double> dash; // empty: solid
    };

    // Size × size points, drawn black and used as a template; the parts are fetched now and
    // replayed each time the image is drawn.
    static mw::ui::Image image(std::string_view name, double size,
                               double lineWidth = defaultLineWidth);
    // The cached glyph, read on first use. A missing or unreadable file gives an empty glyph
    // and is looked for again next time.
    static std::vector<Part> parts(std::string_view name);
    static std::optional<std::string> locate(std::string_view name);
    // `locate` with its inputs given: the resources folder (may be empty), the current folder
    // and whether the development copy beside the sources counts.
    static std::optional<std::string> locateIn(std::string_view name, const std::string &resources,
                                               const std::string &currentFolder,
                                               bool developmentCopy);
    // Whether this build looks for the development copy (a build option, off by default).
    static bool developmentLookup();

    static std::vector<Part> parse(std::string_view text);
    static void parsePath(std::string_view text, mw::ui::Path &path);
    // The attribute's value as a number; 0 when absent or not a number.
    static double number(const std::map<std::string, std::string, std::less<>> &attributes,
                         std::string_view name);
    // Reads a whole decimal number (optional sign, digits with an optional point, optional
    // exponent; nothing else around it). None when it does not read.
    static std::optional<double> readNumber(std::string_view text);
    // Draws into the canvas's current space, taken as the image's flipped (y-down) size × size
    // square at its origin.
    static void draw(mw::ui::Canvas &canvas, const std::vector<Part> &parts, double size,
                     double lineWidth);

    // Number of file reads so far (tests check that a found glyph is read once).
    static int fileReads();
    // Forgets the cache (tests only).
    static void resetCacheForTests();
};

} // namespace corvex
