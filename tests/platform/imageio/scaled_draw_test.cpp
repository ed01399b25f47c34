// Drawing in mirrored bands on several threads gives exactly the pixels of one plain Cairo draw.
#include "platform/imageio/scaled_draw.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

// Premultiplied words with detail in every pixel: noise, and alpha that varies.
std::vector<std::uint8_t> detailedWords(int w, int h) {
    std::mt19937 random(std::uint32_t(w * 7919 + h));
    std::vector<std::uint8_t> words(std::size_t(w) * std::size_t(h) * 4);
    for (std::size_t i = 0; i < words.size(); i += 4) {
        std::uint32_t a = (i / 4) % 5 == 0 ? random() & 0xFF : 255;
        for (int c = 0; c < 3; ++c)
            words[i + std::size_t(c)] = std::uint8_t((random() & 0xFF) * a / 255);
        words[i + 3] = std::uint8_t(a);
    }
    return words;
}

// The reference: one paint of the whole target.
std::vector<std::uint8_t> wholeDraw(std::vector<std::uint8_t> &source, int w, int h, int tw,
                                    int th) {
    std::vector<std::uint8_t> target(std::size_t(tw) * std::size_t(th) * 4);
    cairo_surface_t *from =
        cairo_image_surface_create_for_data(source.data(), CAIRO_FORMAT_ARGB32, w, h, w * 4);
    cairo_surface_t *to =
        cairo_image_surface_create_for_data(target.data(), CAIRO_FORMAT_ARGB32, tw, th, tw * 4);
    cairo_t *cr = cairo_create(to);
    cairo_scale(cr, double(tw) / w, double(th) / h);
    cairo_set_source_surface(cr, from, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(to);
    cairo_surface_destroy(from);
    return target;
}

struct Case {
    int w, h, tw, th;
};

TEST(ImageIOScaledDraw, BandsOnThreadsMatchOneWholeDrawToTheBit) {
    const Case cases[] = {
        {2016, 1512, 2000, 1500}, // a camera photo's reduced decode to the analysis frame
        {1000, 1000, 1000, 999},  // a one-row squeeze, where any shift of the samples shows
        {301, 207, 97, 61},       // odd sides, a third
        {64, 999, 21, 333},       // tall
        {50, 40, 173, 131},       // enlarged
        {999, 3, 7, 1},           // one target row
        {5, 9, 4, 2},             // more bands than rows
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> source = detailedWords(c.w, c.h);
        std::vector<std::uint8_t> want = wholeDraw(source, c.w, c.h, c.tw, c.th);
        // Band counts that divide the rows or not, fewer threads than bands, one thread for all.
        const std::pair<int, int> splits[] = {{1, 1}, {2, 2}, {3, 3}, {7, 3}, {5, 1}, {32, 8}};
        for (auto [bands, threads] : splits) {
            SCOPED_TRACE(testing::Message()
                         << c.w << "x" << c.h << " to " << c.tw << "x" << c.th << " in " << bands
                         << " bands on " << threads << " threads");
            std::vector<std::uint8_t> got(want.size(), 0x5A);
            ASSERT_TRUE(mw::imageio::drawScaled(source.data(), c.w, c.h, got.data(), c.tw, c.th,
                                                bands, threads));
            std::size_t differing = 0, first = want.size();
            for (std::size_t i = 0; i < want.size(); ++i)
                if (got[i] != want[i]) {
                    ++differing;
                    first = std::min(first, i);
                }
            EXPECT_EQ(differing, 0u)
                << "first at byte " << first << " (row " << first / (std::size_t(c.tw) * 4) << ")";
        }
    }
}

TEST(ImageIOScaledDraw, SizesOutsideCairosLimitsAreRefused) {
    std::vector<std::uint8_t> source(4 * 4, 0), target(4 * 4, 0);
    EXPECT_FALSE(mw::imageio::drawScaled(source.data(), 0, 4, target.data(), 2, 2, 2, 2));
    EXPECT_FALSE(mw::imageio::drawScaled(source.data(), 2, 2, target.data(), 2, -1, 2, 2));
    EXPECT_FALSE(mw::imageio::drawScaled(source.data(), 40000, 1, target.data(), 2, 2, 2, 2));
}

} // namespace
