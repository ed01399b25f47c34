/*
 * Checks the multiply overlay from its stored choice down to its pixel bytes. A choice of
 * structure, filter and space is parsed from a defaults value, and per-cell reductions become
 * gains, then premultiplied layer pixels, then a 16-bit image. The same pixel predicts two
 * outcomes, a true multiply or a plain tint, and the judge decides from observed looks which one
 * happened. Sample cells are the places in the map where such looks are worth taking. Inputs that
 * are not numbers or lie out of range run through the tests, since each stage has its own way of
 * handling them.
 */
#include "main/correction/true_black.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvex::TrueBlack {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void expectNear(const RGB &got, const RGB &want, double tolerance = 1e-12) {
    EXPECT_NEAR(got.red, want.red, tolerance);
    EXPECT_NEAR(got.green, want.green, tolerance);
    EXPECT_NEAR(got.blue, want.blue, tolerance);
}

TEST(TrueBlackChoice, EveryChoiceRoundTripsThroughItsText) {
    int count = 0;
    for (Structure structure : allCases<Structure>())
        for (Filter filter : allCases<Filter>())
            for (Space space : allCases<Space>()) {
                const Choice choice{structure, filter, space};
                SCOPED_TRACE(choice.description());
                EXPECT_EQ(Choice::parse(choice.description()), choice);
                EXPECT_EQ(Choice::parseStored(mw::DefaultsValue(choice.description())), choice);
                ++count;
            }
    // Two structures, four filters and two spaces give 2 × 4 × 2 = 16. A new case in any of the
    // enums changes this number.
    EXPECT_EQ(count, 16);
    // The encoded space is implied by leaving out the third piece, and only linear is spelled out.
    // That is why the parser below turns down "layer:multiply:encoded".
    EXPECT_EQ(Choice::standard().description(), "layer:multiplyBlendMode");
    EXPECT_EQ(
        (Choice{Structure::backdrop, Filter::ciMultiplyCompositing, Space::linear}).description(),
        "backdrop:CIMultiplyCompositing:linear");
}

TEST(TrueBlackChoice, ParsesTheStoredOverride) {
    const Choice standard = Choice::standard();
    // A switch-like value selects the standard choice when it means on: true, a finite nonzero
    // number, or a word such as "Yes" in any mix of case. Other text must be an exact choice.
    // Spaces and tabs are trimmed at both ends only, and a line break is not trimmed.
    struct Case {
        const char *name;
        std::optional<mw::DefaultsValue> value;
        std::optional<Choice> want;
    };
    const Case cases[] = {
        {"no value", std::nullopt, std::nullopt},
        {"boolean true", mw::DefaultsValue(true), standard},
        {"boolean false", mw::DefaultsValue(false), std::nullopt},
        {"integer 2", mw::DefaultsValue(2), standard},
        {"integer 0", mw::DefaultsValue(0), std::nullopt},
        {"real 0.5", mw::DefaultsValue(0.5), standard},
        {"real not a number", mw::DefaultsValue(kNaN), std::nullopt},
        {"real infinite", mw::DefaultsValue(kInf), std::nullopt},
        {"Yes in spaces", mw::DefaultsValue(" \tYes "), standard},
        {"TRUE", mw::DefaultsValue("TRUE"), standard},
        {"1", mw::DefaultsValue("1"), standard},
        {"no", mw::DefaultsValue("no"), std::nullopt},
        {"line break is not trimmed", mw::DefaultsValue("yes\n"), std::nullopt},
        {"choice in spaces", mw::DefaultsValue("  layer:multiply\t"),
         Choice{Structure::layer, Filter::multiply, Space::encoded}},
        {"pieces are case-sensitive", mw::DefaultsValue("LAYER:multiply"), std::nullopt},
        {"empty third piece", mw::DefaultsValue("layer:multiply:"), std::nullopt},
        {"four pieces", mw::DefaultsValue("layer:multiply:linear:x"), std::nullopt},
        {"one piece", mw::DefaultsValue("layer"), std::nullopt},
        {"third piece not linear", mw::DefaultsValue("layer:multiply:encoded"), std::nullopt},
        {"inner spaces", mw::DefaultsValue("layer: multiply"), std::nullopt},
        {"empty text", mw::DefaultsValue(""), std::nullopt},
        {"data", mw::DefaultsValue(mw::DefaultsData{'1'}), std::nullopt},
        {"array", mw::DefaultsValue(mw::DefaultsArray{mw::DefaultsValue(true)}), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Choice::parseStored(c.value), c.want);
    }
}

TEST(TrueBlackArithmetic, LayerPixelMultipliesExactlyByTheGain) {
    // A gain of 1 in each component changes nothing, so the pixel must be fully clear.
    EXPECT_EQ(layerPixel(Space::encoded, {1, 1, 1}), LayerPixel{});
    EXPECT_EQ(layerPixel(Space::linear, {1, 1, 1}), LayerPixel{});
    // Alpha is 1 minus the smallest gain, here 0.2, and each colour is its gain minus (1 − alpha):
    // 0.8 − 0.8 = 0, 1 − 0.8 = 0.2 and 0.9 − 0.8 = 0.1. Multiplied onto an opaque backdrop b, such
    // a premultiplied pixel gives b × (colour + 1 − alpha), which is b × gain.
    const LayerPixel p = layerPixel(Space::encoded, {0.8, 1, 0.9});
    EXPECT_NEAR(p.red, 0, 1e-12);
    EXPECT_NEAR(p.green, 0.2, 1e-12);
    EXPECT_NEAR(p.blue, 0.1, 1e-12);
    EXPECT_NEAR(p.alpha, 0.2, 1e-12);
    // Clamped before use: (−0.5, 1, 2) acts as (0, 1, 1); not a number as 0.
    EXPECT_EQ(layerPixel(Space::encoded, {-0.5, 1, 2}), layerPixel(Space::encoded, {0, 1, 1}));
    EXPECT_EQ(layerPixel(Space::encoded, {kNaN, 1, 1}), layerPixel(Space::encoded, {0, 1, 1}));

    const RGB backdrops[] = {{0, 0, 0}, {0.5, 0.5, 0.5}, {0.9, 0.3, 0.6}, {1, 1, 1}};
    for (Space space : allCases<Space>())
        for (const RGB &gain : {RGB{0.8, 1, 0.9}, RGB{0.5, 1, 1}, RGB{1, 1, 0.7}})
            for (const RGB &b : backdrops) {
                const LayerPixel px = layerPixel(space, gain);
                RGB want{b.red * gain.red, b.green * gain.green, b.blue * gain.blue};
                // In linear space the backdrop and the gain are both decoded before they are
                // multiplied, and the product is encoded again, so the expected colour differs
                // from the plain product.
                if (space == Space::linear)
                    want = {encoded(linear(b.red) * linear(gain.red)),
                            encoded(linear(b.green) * linear(gain.green)),
                            encoded(linear(b.blue) * linear(gain.blue))};
                expectNear(expectedMultiply(space, b, px), want, 1e-9);
            }
}

TEST(TrueBlackArithmetic, TintLiftsBlackAndCurvesRoundTrip) {
    const LayerPixel p = layerPixel(Space::encoded, {0.8, 1, 0.9});
    // Black tells the two outcomes apart: a multiply leaves it black, while a tint adds the
    // pixel's own colour to it. On white both give the gain itself.
    expectNear(expectedTint(Space::encoded, {0, 0, 0}, p), {0, 0.2, 0.1});
    expectNear(expectedTint(Space::encoded, {1, 1, 1}, p), {0.8, 1, 0.9});
    // The two curves' knees differ by a hair (the standard's own rounding).
    for (double x : {0.0, 0.002, 0.04045, 0.2, 0.5, 1.0})
        EXPECT_NEAR(encoded(linear(x)), x, 1e-7) << x;
    EXPECT_NEAR(linear(0.5), 0.214041140482232, 1e-12);
    EXPECT_EQ(RGB::gain(0.2, 0.1), (RGB{0.8, 1, 0.9}));
    // The arguments are reductions, so a value that is not a number counts as 0 and leaves the
    // gain at 1. In layerPixel the argument is a gain, and there the same input counts as 0 and
    // takes the component away completely.
    EXPECT_EQ(RGB::gain(-1, kNaN), (RGB{1, 1, 1}));
    EXPECT_EQ(RGB::gain(7, kInf), (RGB{0, 1, 1}));
    // The distance is the largest difference in a single component: 0.1, 0.3 and 0 give 0.3. A
    // Euclidean distance would be about 0.316.
    EXPECT_DOUBLE_EQ(RGB::distance({0, 0.5, 1}, {0.1, 0.2, 1}), 0.3);
}

// Looks over a mid-grey backdrop with gain (0.8, 1, 0.9): multiply shows (0.4, 0.5, 0.45),
// a tint (0.4, 0.6, 0.5).
const RGB kGrey{0.5, 0.5, 0.5};
const RGB kGain{0.8, 1, 0.9};
// The three colours of a look are the backdrop, what was seen over it, and the gain that was
// applied.
const Look kMultiply{kGrey, {0.4, 0.5, 0.45}, kGain};
const Look kTint{kGrey, {0.4, 0.6, 0.5}, kGain};
// This colour is far from both predictions, so it counts for neither.
const Look kWrong{kGrey, {1, 0, 1}, kGain};
const Look kWhite{{1, 1, 1}, {0.8, 1, 0.9}, kGain}; // both predictions coincide

std::vector<Look> looks(int multiply, int tint, int wrong, int white = 0) {
    std::vector<Look> out;
    out.insert(out.end(), multiply, kMultiply);
    out.insert(out.end(), tint, kTint);
    out.insert(out.end(), wrong, kWrong);
    out.insert(out.end(), white, kWhite);
    return out;
}

TEST(TrueBlackJudge, CountsLooksForEachPrediction) {
    // The rows fix the margins. Four looks against two decide for multiply, but three against two
    // leave it open. A single wrong look decides nothing, two outweigh one match, and two against
    // two matches go to the match. A colour that is not a number cannot be close to either
    // prediction and so counts as wrong.
    struct Case {
        const char *name;
        std::vector<Look> looks;
        std::optional<Seen> want;
    };
    const Case cases[] = {
        {"no looks", {}, std::nullopt},
        {"one wrong look", looks(0, 0, 1), std::nullopt},
        {"two wrong, one multiply", looks(1, 0, 2), Seen::wrong},
        {"two wrong, two multiply", looks(2, 0, 2), Seen::multiply},
        {"three multiply, two tint", looks(3, 2, 0), std::nullopt},
        {"four multiply, two tint", looks(4, 2, 0), Seen::multiply},
        {"one tint", looks(0, 1, 0), Seen::tint},
        {"two tint, one multiply", looks(1, 2, 0), Seen::tint},
        {"white backdrops tell nothing", looks(0, 0, 0, 5), std::nullopt},
        {"a look that is not a number is wrong",
         {{kGrey, {kNaN, 0.5, 0.45}, kGain}, {kGrey, {kNaN, 0.5, 0.45}, kGain}},
         Seen::wrong},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge(c.looks, Space::encoded), c.want);
    }
    EXPECT_EQ(logLine(Choice::standard(), Seen::tint),
              "[corvex] true black: layer:multiplyBlendMode verified tint");
}

TEST(TrueBlackSampleCells, PicksStrongThenClearCellsEvenly) {
    // Picks are spread by a whole-number step, the cells available divided by the cells wanted.
    // With 30 strong cells for 12 places the step is 2, giving 0 to 22, and with 9 clear cells for
    // 4 places it is again 2. With fewer cells than places, each one is taken.
    struct Case {
        const char *name;
        int strongCells, clearCells, otherCells;
        std::vector<int> strongPicks, clearPicks; // positions among each kind
    };
    const Case cases[] = {
        {"30 strong: step 2", 30, 0, 10, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}, {}},
        {"5 strong: all", 5, 0, 10, {0, 1, 2, 3, 4}, {}},
        {"12 strong, 9 clear: step 2 among the clear",
         12,
         9,
         3,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         {0, 2, 4, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Strong cells (red 0.4) first, then clear (0), then weak (blue 0.1); 10 columns.
        std::vector<double> red, blue;
        for (int i = 0; i < c.strongCells; ++i)
            red.push_back(0.4), blue.push_back(0);
        // A blue reduction of 0.0005 is not zero but still small enough to count as clear. The 0.1
        // used for the weak cells below is neither clear nor strong, so those are not picked.
        for (int i = 0; i < c.clearCells; ++i)
            red.push_back(0), blue.push_back(0.0005);
        for (int i = 0; i < c.otherCells; ++i)
            red.push_back(0), blue.push_back(0.1);
        std::vector<SampleCell> want;
        for (int k : c.strongPicks)
            want.push_back({k % 10, k / 10, {0.6, 1, 1}});
        for (int k : c.clearPicks) {
            // Clear cells follow the strong ones in the list, so their positions are shifted. In
            // the last row, pick 6 is index 12 + 6 = 18, which is column 8 of row 1.
            const int i = c.strongCells + k;
            want.push_back({i % 10, i / 10, {1, 1, 1 - 0.0005}});
        }
        EXPECT_EQ(sampleCells(red, blue, 10, strongSampleCount, clearSampleCount), want);
    }
    // Each of these cells is clear, yet the result is empty: without a strong cell there is
    // nothing to sample.
    const std::vector<double> zeros(20, 0.0);
    EXPECT_TRUE(sampleCells(zeros, zeros, 10, 12, 4).empty());
    // These cells are strong, so the empty result comes from the column count of 0, which allows
    // no column or row to be worked out.
    const std::vector<double> some(20, 0.3);
    EXPECT_TRUE(sampleCells(some, some, 0, 12, 4).empty());
    // Over the shorter of the two lists only.
    EXPECT_EQ(sampleCells(some, std::vector<double>(3, 0.0), 10, 12, 4).size(), 3u);
}

// A cell takes 8 bytes: red, green, blue and alpha at 2 bytes each, low byte first. Component 3 of
// cell 4 starts at byte 4 × 8 + 3 × 2 = 38.
std::uint16_t component(const std::vector<std::uint8_t> &bytes, std::size_t cell, int k) {
    return static_cast<std::uint16_t>(bytes[cell * 8 + k * 2] | bytes[cell * 8 + k * 2 + 1] << 8);
}

TEST(TrueBlackGainImage, SixteenBitLittleEndianHalvesUp) {
    const std::vector<double> red(48 * 27, 0.0), blue(48 * 27, 0.0);
    auto full = gainImageBytes(red, blue, 48, 27, Space::encoded);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), 48u * 27u * 8u);
    EXPECT_FALSE(gainImageBytes(red, std::vector<double>(48 * 27 - 1, 0.0), 48, 27,
                                Space::encoded)); // short blue
    // The grid must match the lists exactly: 47 × 27 is 1269, not 1296, and is refused although
    // there are more than enough values.
    EXPECT_FALSE(gainImageBytes(red, blue, 47, 27, Space::encoded));
    EXPECT_FALSE(gainImageBytes(red, blue, 0, 27, Space::encoded));

    // lessRed 0.5: the pixel is (0, 0.5, 0.5, 0.5); 0.5 × 65535 = 32767.5 goes up to 0x8000.
    const double r[] = {0.5, 0.0, -0.2, kNaN, 1.5};
    const double b[] = {0.0, 0.0, 0.0, 0.0, 0.0};
    auto bytes = gainImageBytes(r, b, 5, 1, Space::encoded);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + 8),
              (std::vector<std::uint8_t>{0, 0, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80}));
    // Bad reductions turn into no correction in that cell and do not make the whole image fail.
    for (std::size_t cell : {1u, 2u, 3u}) // no reduction, negative, not a number: clear
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(component(*bytes, cell, k), 0) << cell;
    // Reduction above 1: gain (0, 1, 1), a full-strength pixel.
    EXPECT_EQ(component(*bytes, 4, 0), 0);
    EXPECT_EQ(component(*bytes, 4, 1), 65535);
    EXPECT_EQ(component(*bytes, 4, 3), 65535);
}

TEST(TrueBlackVocabulary, RawValuesAreExact) {
    // Raw values are matched letter for letter, and the enumerator's own spelling is not accepted.
    // Nothing is trimmed here either, unlike in parseStored.
    EXPECT_EQ(fromRaw<Filter>("CIMultiplyBlendMode"), Filter::ciMultiplyBlendMode);
    EXPECT_EQ(fromRaw<Filter>("ciMultiplyBlendMode"), std::nullopt);
    EXPECT_EQ(fromRaw<Seen>(" tint"), std::nullopt);
    EXPECT_EQ(rawValue(Space::linear), "linear");
    EXPECT_TRUE(usesCoreImage(Filter::ciMultiplyCompositing));
    EXPECT_FALSE(usesCoreImage(Filter::multiply));
    // The probe list must hold the same filters in the same order as the enum, so a newly added
    // filter has to be added there as well.
    EXPECT_EQ(probeFilters, allCases<Filter>());
}

} // namespace
} // namespace corvex::TrueBlack
