/*
 * Turns per-cell reductions into the pixels of a gain image and works out from screen samples
 * whether the compositing filter really multiplied. Reductions become a gain, layerPixel turns the
 * gain into a premultiplied pixel, and gainImageBytes packs the pixels. For the check, sampleCells
 * chooses where to look, and judge rebuilds the same pixel from the gain of a look and compares
 * the screen with both predictions. The image and the judgement must therefore use the same Space.
 * Choice carries that setting, with the structure and the filter, to and from text.
 */
#include "main/correction/true_black.h"

#include "main/correction/correction_types.h"
#include "main/correction/field_cells.h"
#include "main/correction/text_pieces.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvex::TrueBlack {

namespace {

double unit(double x) {
    return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto b = text.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const auto e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// The colour the arithmetic works with: in linear light, unpremultiplied, decoded, premultiplied.
RGB workingColour(Space space, const LayerPixel &p) {
    // Alpha is divided out before decoding and multiplied back after it, because the curve is not
    // linear and has to see the plain colour. With alpha 0 there is nothing to divide by, so the
    // components pass unchanged.
    if (space == Space::encoded || p.alpha <= 0) return {p.red, p.green, p.blue};
    auto decode = [&](double c) { return linear(std::min(1.0, c / p.alpha)) * p.alpha; };
    return {decode(p.red), decode(p.green), decode(p.blue)};
}

// Blends channel by channel in the chosen light. The backdrop comes in encoded and the result goes
// out encoded, so predictions compare directly with screen samples in either space.
template <class F> RGB predict(Space space, const RGB &below, const LayerPixel &pixel, F blend) {
    const RGB c = workingColour(space, pixel);
    auto channel = [&](double b, double colour) {
        if (space == Space::linear) b = linear(b);
        double out = blend(b, colour, pixel.alpha);
        return space == Space::linear ? encoded(out) : out;
    };
    return {channel(below.red, c.red), channel(below.green, c.green), channel(below.blue, c.blue)};
}

// 0 for nothing, else the nearest 16-bit code with halves going up.
std::uint16_t code16(double x) {
    // The negated test also catches a NaN, whose conversion to an integer would be undefined. For
    // 0.5 the next line gives floor(32767.5 + 0.5) = 32768.
    if (!(x > 0)) return 0;
    return static_cast<std::uint16_t>(std::floor(std::min(1.0, x) * 65535.0 + 0.5));
}

} // namespace

RGB RGB::gain(double lessRed, double lessBlue) {
    return {1 - clampedReduction(lessRed), 1, 1 - clampedReduction(lessBlue)};
}

double RGB::distance(const RGB &a, const RGB &b) {
    return std::max(
        {std::fabs(a.red - b.red), std::fabs(a.green - b.green), std::fabs(a.blue - b.blue)});
}

std::string Choice::description() const {
    std::string out(rawValue(structure));
    out += ':';
    out += rawValue(filter);
    // Encoded light is left unsaid because parse takes two pieces to mean just that, so a
    // description reads back as the same choice.
    if (space == Space::linear) out += ":linear";
    return out;
}

std::optional<Choice> Choice::parseStored(const std::optional<mw::DefaultsValue> &value) {
    if (!value) return std::nullopt;
    // A stored false or zero gives none, just like no stored value.
    if (const auto *b = std::get_if<bool>(&value->value))
        return *b ? std::optional(standard()) : std::nullopt;
    if (const auto *i = std::get_if<std::int64_t>(&value->value))
        return *i != 0 ? std::optional(standard()) : std::nullopt;
    if (const auto *d = std::get_if<double>(&value->value))
        return std::isfinite(*d) && *d != 0 ? std::optional(standard()) : std::nullopt;
    if (const auto *s = value->asString()) return parse(std::string_view(*s));
    return std::nullopt;
}

std::optional<Choice> Choice::parse(std::string_view text) {
    const std::string_view trimmed = trimSpacesAndTabs(text);
    if (isYesWord(trimmed)) return standard();
    const auto pieces = splitKeepingEmpty(trimmed, ':');
    // "layer:multiply" gives encoded light and "layer:multiply:linear" linear light.
    // "layer:multiply:encoded" is refused, since the third piece may only be "linear". A blank
    // text is a single empty piece and fails here.
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    const auto structure = fromRaw<Structure>(pieces[0]);
    const auto filter = fromRaw<Filter>(pieces[1]);
    if (!structure || !filter) return std::nullopt;
    Space space = Space::encoded;
    if (pieces.size() == 3) {
        if (pieces[2] != "linear") return std::nullopt;
        space = Space::linear;
    }
    return Choice{*structure, *filter, space};
}

// The thresholds of the two curves belong together: 0.0031308 × 12.92 is about 0.04045. Changing
// one alone would stop linear and encoded from undoing each other.
double linear(double x) {
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

double encoded(double x) {
    return x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

LayerPixel layerPixel(Space space, const RGB &gain) {
    double r = unit(gain.red), g = unit(gain.green), b = unit(gain.blue);
    if (space == Space::linear) {
        r = linear(r);
        g = linear(g);
        b = linear(b);
    }
    // A multiply blend gives b × (1 − alpha + c), so taking 1 − alpha as the smallest gain leaves
    // c as what a channel has above it. Gain (0.9, 1, 1) in encoded light gives alpha 0.1 and
    // colour (0, 0.1, 0.1): red is multiplied by 0.9, green and blue by 1.
    const double l = std::min({r, g, b});
    const double alpha = 1 - l;
    // A gain of 1 in all channels needs no layer, and returning here also keeps the division below
    // from meaning 0 / 0.
    if (alpha <= 0) return {};
    if (space == Space::encoded) return {r - l, g - l, b - l, alpha};
    // Encodes the unpremultiplied colour and then premultiplies it, the steps workingColour
    // undoes. The min absorbs rounding just above 1.
    auto channel = [&](double c) { return encoded(std::min(1.0, (c - l) / alpha)) * alpha; };
    return {channel(r), channel(g), channel(b), alpha};
}

RGB expectedMultiply(Space space, const RGB &below, const LayerPixel &pixel) {
    return predict(space, below, pixel,
                   [](double b, double c, double a) { return b * (1 - a) + c * b; });
}

// Over black this shows the pixel's own colour, where a multiply leaves 0. Over white both
// formulas give the gain itself, so such a backdrop cannot tell them apart.
RGB expectedTint(Space space, const RGB &below, const LayerPixel &pixel) {
    return predict(space, below, pixel,
                   [](double b, double c, double a) { return c + b * (1 - a); });
}

std::optional<std::vector<std::uint8_t>> gainImageBytes(std::span<const double> red,
                                                        std::span<const double> blue, int columns,
                                                        int rows, Space space) {
    if (columns < 1 || rows < 1) return std::nullopt;
    const auto cells = static_cast<std::size_t>(columns);
    // Dividing the limit instead of multiplying the sizes means the test itself cannot overflow,
    // and count × 8 below then fits as well.
    if (cells > std::numeric_limits<std::size_t>::max() / 8 / static_cast<std::size_t>(rows))
        return std::nullopt;
    const std::size_t count = cells * static_cast<std::size_t>(rows);
    if (red.size() != count || blue.size() != count) return std::nullopt;
    std::vector<std::uint8_t> out(count * 8);
    for (std::size_t i = 0; i < count; ++i) {
        const LayerPixel p = layerPixel(space, RGB::gain(red[i], blue[i]));
        const std::uint16_t codes[4] = {code16(p.red), code16(p.green), code16(p.blue),
                                        code16(p.alpha)};
        for (int k = 0; k < 4; ++k) {
            // Low byte first by explicit shifts, so the layout does not depend on the host's byte
            // order.
            out[i * 8 + k * 2] = static_cast<std::uint8_t>(codes[k] & 0xff);
            out[i * 8 + k * 2 + 1] = static_cast<std::uint8_t>(codes[k] >> 8);
        }
    }
    return out;
}

// Both lists must hold a value for every index of the maxCells result. Without any reduction there
// is no strong cell to check, and the result is empty.
std::vector<SampleCell> sampleCells(std::span<const double> red, std::span<const double> blue,
                                    int columns, int strong, int clear) {
    std::vector<SampleCell> out;
    if (columns <= 0) return out;
    const std::vector<double> m = maxCells(red, blue);
    double peak = 0;
    for (double v : m)
        peak = std::max(peak, v); // a value that is not a number never wins
    if (peak <= 0) return out;
    std::vector<std::size_t> strongCells, clearCells;
    for (std::size_t i = 0; i < m.size(); ++i) {
        // With a peak of 0.4, cells from 0.2 upward count as strong.
        if (m[i] >= strongShare * peak) strongCells.push_back(i);
        if (m[i] <= clearLimit) clearCells.push_back(i);
    }
    const auto c = static_cast<std::size_t>(columns);
    auto add = [&](std::size_t i) {
        // Cells are stored row by row: with 10 columns, index 23 is column 3 of row 2.
        out.push_back(
            {static_cast<int>(i % c), static_cast<int>(i / c), RGB::gain(red[i], blue[i])});
    };
    for (std::size_t i : pickEvenly(strongCells, strong))
        add(i);
    for (std::size_t i : pickEvenly(clearCells, clear))
        add(i);
    return out;
}

// Each look votes for multiply or tint, counts as wrong, or is left out, and the totals decide.
std::optional<Seen> judge(std::span<const Look> looks, Space space) {
    int multiply = 0, tint = 0, wrong = 0;
    for (const Look &look : looks) {
        const LayerPixel pixel = layerPixel(space, look.gain);
        const RGB m = expectedMultiply(space, look.below, pixel);
        const RGB t = expectedTint(space, look.below, pixel);
        const double dM = RGB::distance(look.with, m);
        const double dT = RGB::distance(look.with, t);
        // A look that is not a number anywhere matches nothing.
        if (!(std::min(dM, dT) <= wrongLimit)) {
            ++wrong;
            continue;
        }
        // Predictions within 3/255 of each other, as over white or with a gain near 1, give no
        // evidence either way.
        if (RGB::distance(m, t) <= minimumSeparation) continue;
        // The closer prediction gets the vote if it lies within 6/255. A look between that and the
        // wrong limit of 0.12 counts for nothing, and so does a tie.
        if (dM <= matchTolerance && dT > dM)
            ++multiply;
        else if (dT <= matchTolerance && dM > dT)
            ++tint;
    }
    // Two wrong looks against one vote give wrong; two against two go on to the votes.
    if (wrong >= 2 && multiply + tint < wrong) return Seen::wrong;
    // This has to come before the ratio tests, since 0 >= 2 × 0 would report a multiply without
    // any vote.
    if (multiply + tint == 0) return std::nullopt;
    // A verdict needs a majority of two to one: 4 against 2 is a multiply, 3 against 2 stays
    // undecided.
    if (multiply >= 2 * tint) return Seen::multiply;
    if (tint >= 2 * multiply) return Seen::tint;
    return std::nullopt;
}

std::string logLine(const Choice &choice, Seen seen) {
    return "[corvex] true black: " + choice.description() + " verified " +
           std::string(rawValue(seen));
}

} // namespace corvex::TrueBlack
