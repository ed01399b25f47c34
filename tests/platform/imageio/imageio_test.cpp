/*
 * Encodes small known pictures as JPEG, PNG and HEIC, decodes them through mw::imageio and
 * compares size, pixels and metadata with values worked out by hand. Most tests go from an encoder
 * helper through decode to pixel and near, with a tolerance that depends on how lossy the format
 * is. Other tests damage or cut the encoded bytes and expect an empty result, and one measures
 * peak memory in a child process. The file tests work in a temporary directory of their own, and
 * scaling and PNG writing are checked on images built in memory.
 */
#include "platform/imageio/imageio.h"
#include "tests/platform/imageio/lying_grid_heic.h"
#include "tests/support/imagefiles/image_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using mw::imageio::Image;
using mwtest::Picture;

struct Rgba {
    int r, g, b, a;
};

// Rows are packed without padding, four bytes a pixel: in an image 9 wide, (2, 1) starts at byte
// (9 + 2) * 4 = 44. Nothing is checked against the bounds, so confirm the size of the image first.
Rgba pixel(const Image &image, std::int64_t x, std::int64_t y) {
    const std::uint8_t *p = image.rgba.data() + (y * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

::testing::AssertionResult near(Rgba got, Rgba want, int tolerance) {
    // Each channel has to be within the tolerance on its own, alpha included; a difference equal
    // to the tolerance still passes.
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a << ") want ("
           << want.r << ", " << want.g << ", " << want.b << ", " << want.a << ")";
}

// The default of 2000 is larger than most pictures here, so they come back at their own size.
std::optional<Image> decode(const std::vector<std::uint8_t> &bytes, int maxSide = 2000) {
    return mw::imageio::decodeThumbnail(bytes, maxSide);
}

// The middle of each quadrant of an upright quadrants picture.
void expectQuadrants(const Image &image, int tolerance) {
    // For 64 x 48 the samples are (16, 12), (48, 12), (16, 36) and (48, 36), well away from the
    // borders where lossy coding mixes the colours.
    std::int64_t w = image.width, h = image.height;
    EXPECT_TRUE(near(pixel(image, w / 4, h / 4), {255, 0, 0, 255}, tolerance)) << "top left";
    EXPECT_TRUE(near(pixel(image, 3 * w / 4, h / 4), {0, 255, 0, 255}, tolerance)) << "top right";
    EXPECT_TRUE(near(pixel(image, w / 4, 3 * h / 4), {0, 0, 255, 255}, tolerance)) << "bottom left";
    EXPECT_TRUE(near(pixel(image, 3 * w / 4, 3 * h / 4), {255, 255, 255, 255}, tolerance))
        << "bottom right";
}

TEST(ImageIOContentTypes, ByExtensionIgnoringCase) {
    struct Case {
        const char *extension;
        const char *identifier; // null: no type
        const char *preferred;
        bool decodable;
    };
    // Known image types that are not decodable still get an identifier and a preferred extension;
    // only an unknown extension gives no type at all.
    const Case cases[] = {
        {"jpg", "public.jpeg", "jpeg", true},
        {"JPG", "public.jpeg", "jpeg", true},
        {"jpeg", "public.jpeg", "jpeg", true},
        {"Jpe", "public.jpeg", "jpeg", true},
        {"png", "public.png", "png", true},
        {"PNG", "public.png", "png", true},
        {"heic", "public.heic", "heic", true},
        {"heif", "public.heif", "heif", true},
        {"tif", "public.tiff", "tiff", false},
        {"TIFF", "public.tiff", "tiff", false},
        {"gif", "com.compuserve.gif", "gif", false},
        {"bmp", "com.microsoft.bmp", "bmp", false},
        {"webp", "org.webmproject.webp", "webp", false},
        {"txt", nullptr, nullptr, false},
        {"", nullptr, nullptr, false},
        {"jpgx", nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extension);
        auto type = mw::imageio::contentTypeForExtension(c.extension);
        // Rows without an identifier end here, so the null preferred extension is never compared.
        if (!c.identifier) {
            EXPECT_FALSE(type);
            continue;
        }
        ASSERT_TRUE(type);
        EXPECT_EQ(type->identifier, c.identifier);
        EXPECT_EQ(type->preferredExtension, c.preferred);
        EXPECT_TRUE(type->image);
        EXPECT_EQ(type->decodable, c.decodable);
    }
    // The case is ignored in a path too, and the answer is the preferred "jpeg", not the spelling
    // in the name.
    EXPECT_EQ(mw::imageio::contentTypeForPath("/a/b.PhotO.JpG")->preferredExtension, "jpeg");
    EXPECT_FALSE(mw::imageio::contentTypeForPath("/a/jpg"));
    EXPECT_FALSE(mw::imageio::contentTypeForPath("/a/.jpg")); // a hidden name, no extension
}

TEST(ImageIOJpeg, LargePhotoArrivesReducedToTheLongestSide) {
    auto image = decode(mwtest::encodeJpeg(Picture::quadrants(4032, 3024), {.quality = 70}));
    ASSERT_TRUE(image);
    // The longer side goes from 4032 to 2000, and the other follows: 3024 * 2000 / 4032 = 1500.
    EXPECT_EQ(image->width, 2000);
    EXPECT_EQ(image->height, 1500);
    expectQuadrants(*image, 6);
    // A smaller one keeps its size.
    auto small = decode(mwtest::encodeJpeg(Picture::quadrants(1500, 1000)));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 1500);
    EXPECT_EQ(small->height, 1000);
}

TEST(ImageIOJpeg, EveryOrientationArrivesUpright) {
    Picture upright = Picture::quadrants(64, 48);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        // The stored picture is arranged so that applying the tag brings the upright one back.
        // Orientations 5 to 8 swap the sides, so the file then holds 48 x 64.
        Picture stored = mwtest::storedForOrientation(upright, orientation);
        auto image = decode(mwtest::encodeJpeg(stored, {.exif = mwtest::exifBlock(orientation)}));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 64);
        EXPECT_EQ(image->height, 48);
        expectQuadrants(*image, 12);
        // The temporary bytes live until the end of this statement, which is as long as the span
        // over them is needed.
        auto meta = mw::imageio::readMetadata(std::span<const std::uint8_t>(
            mwtest::encodeJpeg(stored, {.exif = mwtest::exifBlock(orientation)})));
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->orientation, orientation);
        // Metadata gives the width as stored, before any turn: 48 for orientation 6, although the
        // decoded image is 64 wide.
        EXPECT_EQ(meta->width, stored.width);
    }
}

TEST(ImageIOJpeg, GreyAndCmykBecomeRgb) {
    using C = mwtest::JpegOptions::Colour;
    Picture colour = Picture::filled(32, 16, 200, 120, 40);
    struct Case {
        C colour;
        Rgba want;
        const char *model;
    };
    // Grey is expected as 200, the red channel of the picture, and not as a weighted brightness of
    // about 135. Both CMYK variants have to give the same colour.
    const Case cases[] = {
        {C::gray, {200, 200, 200, 255}, "Gray"},
        {C::cmyk, {200, 120, 40, 255}, "CMYK"},
        {C::cmykAdobe, {200, 120, 40, 255}, "CMYK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        auto bytes = mwtest::encodeJpeg(colour, {.colour = c.colour});
        auto image = decode(bytes);
        ASSERT_TRUE(image);
        EXPECT_TRUE(near(pixel(*image, 16, 8), c.want, 3));
        auto meta = mw::imageio::readMetadata(std::span<const std::uint8_t>(bytes));
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->colourModel, c.model);
    }
}

TEST(ImageIOJpeg, ProgressiveDecodes) {
    auto image = decode(mwtest::encodeJpeg(Picture::quadrants(300, 200), {.progressive = true}));
    ASSERT_TRUE(image);
    expectQuadrants(*image, 6);
}

TEST(ImageIOPng, LayoutsBecomeEightBitPremultipliedRgba) {
    using C = mwtest::PngOptions::Colour;
    // The alpha is changed at two points while the colour stays, so the clear pixel still has
    // colour in the source that premultiplying has to turn to zero.
    Picture p = Picture::filled(9, 7, 10, 130, 250, 255);
    p.at(1, 1)[3] = 0;   // transparent
    p.at(2, 1)[3] = 128; // half
    struct Case {
        const char *name;
        mwtest::PngOptions options;
        Rgba solid, clear, half;
    };
    // Premultiplied at alpha 128, the colour 10, 130, 250 becomes 5, 65, 125, since 130 * 128 /
    // 255 = 65.25. Layouts without alpha lose the transparency, so all three samples are opaque
    // and equal.
    const Case cases[] = {
        {"rgba 8", {.colour = C::rgba}, {10, 130, 250, 255}, {0, 0, 0, 0}, {5, 65, 125, 128}},
        {"rgba 16",
         {.colour = C::rgba, .bitDepth = 16},
         {10, 130, 250, 255},
         {0, 0, 0, 0},
         {5, 65, 125, 128}},
        {"rgba interlaced",
         {.colour = C::rgba, .interlaced = true},
         {10, 130, 250, 255},
         {0, 0, 0, 0},
         {5, 65, 125, 128}},
        {"palette", {.colour = C::palette}, {10, 130, 250, 255}, {0, 0, 0, 0}, {5, 65, 125, 128}},
        {"rgb 16",
         {.colour = C::rgb, .bitDepth = 16},
         {10, 130, 250, 255},
         {10, 130, 250, 255},
         {10, 130, 250, 255}},
        {"grey", {.colour = C::gray}, {10, 10, 10, 255}, {10, 10, 10, 255}, {10, 10, 10, 255}},
        {"grey alpha 16",
         {.colour = C::grayAlpha, .bitDepth = 16},
         {10, 10, 10, 255},
         {0, 0, 0, 0},
         {5, 5, 5, 128}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode(mwtest::encodePng(p, c.options));
        ASSERT_TRUE(image);
        // The size has to hold before pixel indexes into the buffer, hence ASSERT here.
        ASSERT_EQ(image->width, 9);
        ASSERT_EQ(image->height, 7);
        EXPECT_TRUE(near(pixel(*image, 4, 4), c.solid, 0));
        EXPECT_TRUE(near(pixel(*image, 1, 1), c.clear, 0));
        // The half-clear pixel gets a tolerance of 1 because premultiplying rounds; the other two
        // have to be exact.
        EXPECT_TRUE(near(pixel(*image, 2, 1), c.half, 1));
    }
}

TEST(ImageIOPng, OrientationFromExifBeforeOrAfterThePicture) {
    Picture upright = Picture::quadrants(40, 20);
    // Orientation 6 is a quarter turn, so the file holds 20 x 40 and the decoded image is 40 x 20.
    Picture stored = mwtest::storedForOrientation(upright, 6);
    for (bool after : {false, true}) {
        SCOPED_TRACE(after);
        // Exif that comes after the picture data is found only by a reader that goes on past the
        // pixels.
        auto image = decode(
            mwtest::encodePng(stored, {.exif = mwtest::exifBlock(6), .exifAfterPicture = after}));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 40);
        EXPECT_EQ(image->height, 20);
        // PNG is lossless and turning moves whole pixels, so no tolerance is needed.
        expectQuadrants(*image, 0);
    }
}

// The sRGB value of a Display P3 colour through the standard matrices (D65 on both sides).
Rgba p3ToSrgb(int r, int g, int b) {
    // Display P3 and sRGB share one transfer curve, so lin undoes it for the input and enc applies
    // it again to the result.
    auto lin = [](double v) {
        v /= 255;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    auto enc = [](double v) {
        // P3 reaches beyond sRGB: pure P3 green gives a red of about -0.22, which is clamped to 0
        // before the curve.
        v = std::clamp(v, 0.0, 1.0);
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        return int(std::lround(v * 255));
    };
    double R = lin(r), G = lin(g), B = lin(b);
    // Goes from linear P3 to XYZ; the return statement then goes from XYZ to linear sRGB.
    double X = 0.4865709 * R + 0.2656677 * G + 0.1982173 * B;
    double Y = 0.2289746 * R + 0.6917385 * G + 0.0792869 * B;
    double Z = 0.0000000 * R + 0.0451134 * G + 1.0439444 * B;
    return {enc(3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z),
            enc(-0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z),
            enc(0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z), 255};
}

TEST(ImageIOColour, DisplayP3TaggedColourArrivesAsItsSrgbValue) {
    Picture p = Picture::filled(8, 8, 200, 120, 90);
    std::vector<std::uint8_t> icc = mwtest::displayP3Profile("Display P3");
    // This comes to about (213, 115, 83). Red moves by 13, well past the tolerances below, so a
    // decoder that ignored the profile would fail.
    Rgba want = p3ToSrgb(200, 120, 90);
    auto png = mwtest::encodePng(p, {.colour = mwtest::PngOptions::Colour::rgb, .icc = icc});
    auto fromPng = decode(png);
    ASSERT_TRUE(fromPng);
    EXPECT_TRUE(near(pixel(*fromPng, 3, 3), want, 2));
    auto jpeg = mwtest::encodeJpeg(p, {.quality = 100, .icc = icc});
    auto fromJpeg = decode(jpeg);
    ASSERT_TRUE(fromJpeg);
    EXPECT_TRUE(near(pixel(*fromJpeg, 3, 3), want, 3));
    // Untagged: the bytes are sRGB already.
    auto plain = decode(mwtest::encodePng(p, {.colour = mwtest::PngOptions::Colour::rgb}));
    EXPECT_TRUE(near(pixel(*plain, 3, 3), {200, 120, 90, 255}, 0));
    EXPECT_EQ(mw::imageio::readMetadata(std::span<const std::uint8_t>(png))->profile, "Display P3");
    EXPECT_EQ(mw::imageio::readMetadata(std::span<const std::uint8_t>(jpeg))->profile,
              "Display P3");
    // A profile of another colour space than the picture's is not applied.
    auto mismatched = decode(mwtest::encodeJpeg(p, {.quality = 100, .icc = mwtest::grayProfile()}));
    ASSERT_TRUE(mismatched);
    // The grey profile does not fit an RGB picture, so the original bytes are expected, give or
    // take the JPEG loss.
    EXPECT_TRUE(near(pixel(*mismatched, 3, 3), {200, 120, 90, 255}, 3));
}

TEST(ImageIOMetadata, HeaderSizeModelOrientationAndDate) {
    auto bytes = mwtest::encodeJpeg(Picture::filled(30, 20, 1, 2, 3),
                                    {.exif = mwtest::exifBlock(6, "2024:03:05 14:07:09")});
    auto meta = mw::imageio::readMetadata(std::span<const std::uint8_t>(bytes));
    ASSERT_TRUE(meta);
    // Size is reported as stored, so orientation 6 does not swap 30 and 20 here.
    EXPECT_EQ(meta->width, 30);
    EXPECT_EQ(meta->height, 20);
    EXPECT_EQ(meta->colourModel, "RGB");
    EXPECT_FALSE(meta->profile);
    EXPECT_EQ(meta->orientation, 6);
    EXPECT_EQ(meta->dateTimeOriginal, "2024:03:05 14:07:09");

    auto png = mwtest::encodePng(Picture::filled(5, 4, 9, 9, 9),
                                 {.colour = mwtest::PngOptions::Colour::gray});
    meta = mw::imageio::readMetadata(std::span<const std::uint8_t>(png));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->colourModel, "Gray");
    // Without an Exif block the orientation is 1, upright.
    EXPECT_EQ(meta->orientation, 1);
    EXPECT_FALSE(meta->dateTimeOriginal);
    // An orientation outside 1…8 counts as none.
    auto odd = mwtest::encodeJpeg(Picture::filled(8, 8, 1, 2, 3), {.exif = mwtest::exifBlock(9)});
    EXPECT_EQ(mw::imageio::readMetadata(std::span<const std::uint8_t>(odd))->orientation, 1);
}

TEST(ImageIOHeic, OwnRotationAppliedOnceAndExifNotAgain) {
    Picture upright = Picture::quadrants(64, 48);
    // The file holds the picture turned a quarter; its irot box and its EXIF tag both say so.
    Picture stored = mwtest::storedForOrientation(upright, 6);
    auto bytes = mwtest::encodeHeic(stored, 6, mwtest::exifBlock(6));
    // An empty result stands for an encoder that is not available, so the test is skipped and does
    // not fail.
    if (bytes.empty()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    auto image = decode(bytes);
    ASSERT_TRUE(image);
    // Turning twice would give 48 x 64, so the size alone shows whether the Exif tag was applied
    // on top of the file's own rotation.
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 48);
    expectQuadrants(*image, 24);
    auto meta = mw::imageio::readMetadata(std::span<const std::uint8_t>(bytes));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->colourModel, "RGB");
}

TEST(ImageIOHeic, ASizeFieldOverTheLimitsIsRefusedBeforeDecoding) {
    auto bytes = mwtest::encodeHeic(Picture::quadrants(64, 48));
    if (bytes.empty()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    // The unchanged file has to decode; otherwise the refusals below would prove nothing about the
    // size.
    ASSERT_TRUE(decode(bytes));
    // The picture's size box claims 10001 × 10000 (or 30001 × 1) over the same few bytes.
    auto lying = [&](std::uint32_t w, std::uint32_t h) {
        std::vector<std::uint8_t> b = bytes;
        // Patches each "ispe" it finds. The type is followed by 4 bytes of version and flags, so
        // the width is at i + 8 and the height at i + 12, and the loop bound keeps all 16 bytes
        // inside the buffer.
        for (std::size_t i = 0; i + 16 <= b.size(); ++i)
            if (std::memcmp(b.data() + i, "ispe", 4) == 0) {
                for (int k = 0; k < 4; ++k) {
                    // The numbers are big-endian: 10001 is 0x2711 and is written as 00 00 27 11.
                    b[i + 8 + k] = std::uint8_t(w >> (24 - 8 * k));
                    b[i + 12 + k] = std::uint8_t(h >> (24 - 8 * k));
                }
            }
        return b;
    };
    // The first size is 100,010,000 pixels with neither side over 30000; the second has few pixels
    // but one side too long. Each trips one limit.
    for (auto [w, h] : {std::pair{10001u, 10000u}, std::pair{30001u, 1u}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        auto b = lying(w, h);
        EXPECT_FALSE(decode(b));
        EXPECT_FALSE(mw::imageio::readMetadata(std::span<const std::uint8_t>(b)));
    }
}

// Refused at all is not enough: the decoder once made the whole grid first, then failed. In a
// child of its own, so that what it takes is measured apart from the tests before it.
[[noreturn]] void refuseLyingGridAndExit() {
    // A decode that hangs is ended by the signal, and the parent then sees no exit code 0.
    alarm(30);
    const std::vector<std::uint8_t> bytes(std::begin(kLyingGridHeic), std::end(kLyingGridHeic));
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    // Asks with two different side limits; the second call runs only if the first was refused.
    const bool refused =
        !decode(bytes) && !mw::imageio::decodeThumbnail(std::span<const std::uint8_t>(bytes), 256);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a peak in KiB on Linux and never goes down, so the difference shows the most
    // that both calls needed beyond what was in use before.
    const long grewMiB = (after.ru_maxrss - before.ru_maxrss) / 1024;
    std::fprintf(stderr, "refused %d, grew %ld MiB\n", int(refused), grewMiB);
    // Leaves at once without running exit handlers. The line above is not lost, since stderr is
    // unbuffered.
    _exit(refused && grewMiB < 256 ? 0 : 1);
}

TEST(ImageIOHeic, AGridLargerThanItsSizeBoxIsRefusedBeforeDecoding) {
    // EXPECT_EXIT runs the function in a child process and checks both its exit code and the text
    // it printed to stderr.
    EXPECT_EXIT(refuseLyingGridAndExit(), ::testing::ExitedWithCode(0), "refused 1");
}

TEST(ImageIOHostile, BrokenAndOversizeFilesAreRefusedCleanly) {
    Picture p = Picture::quadrants(200, 120);
    auto jpeg = mwtest::encodeJpeg(p);
    auto png = mwtest::encodePng(p);
    // Works on a copy. Without std::min, a length beyond the end would make resize pad the file
    // with zeros.
    auto cut = [](std::vector<std::uint8_t> b, std::size_t n) {
        b.resize(std::min(n, b.size()));
        return b;
    };
    // A JPEG whose frame header claims 65000 × 65000 over the same few bytes of scan data.
    auto lyingJpeg = jpeg;
    // Looks for the baseline frame marker FF C0. Two bytes of length and one of precision follow,
    // so the height is at i + 5 and the width at i + 7; 65000 is 0xFDE8.
    for (std::size_t i = 0; i + 9 < lyingJpeg.size(); ++i)
        if (lyingJpeg[i] == 0xFF && lyingJpeg[i + 1] == 0xC0) {
            lyingJpeg[i + 5] = 0xFD;
            lyingJpeg[i + 6] = 0xE8;
            lyingJpeg[i + 7] = 0xFD;
            lyingJpeg[i + 8] = 0xE8;
            break;
        }
    auto badCrc = png;
    // The signature takes 8 bytes and the header chunk 25, so the second chunk starts at 33 and
    // byte 40 is the last letter of its type, which its checksum covers.
    badCrc[40] ^= 0xFF;
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
    };
    const std::string text = "just some words, not a picture\n";
    // The order matters: the check after the loop picks a row by its index. 10000 x 10001 is one
    // row over 100 million pixels, and 30001 x 1 breaks the side limit alone.
    const Case cases[] = {
        {"empty", {}},
        {"text", {text.begin(), text.end()}},
        {"jpeg signature only", cut(jpeg, 3)},
        {"jpeg header only", cut(jpeg, 400)},
        {"jpeg cut in the scan", cut(jpeg, jpeg.size() / 2)},
        {"jpeg lying frame size", lyingJpeg},
        {"png signature only", cut(png, 8)},
        {"png cut in the header", cut(png, 20)},
        {"png cut in the picture", cut(png, png.size() / 2)},
        {"png damaged", badCrc},
        {"png 100 megapixels and one row", mwtest::pngHeaderOnly(10000, 10001)},
        {"png wider than 30000", mwtest::pngHeaderOnly(30001, 1)},
        {"png zero wide", mwtest::pngHeaderOnly(0, 10)},
        {"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}},
        {"tiff", {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}},
        {"heic box only", {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c',
                           0, 0, 0, 0,  'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode(c.bytes));
    }
    // Row 10 is the PNG header of 10000 x 10001, so reading metadata applies the pixel limit too.
    EXPECT_FALSE(mw::imageio::readMetadata(std::span<const std::uint8_t>(cases[10].bytes)));
}

TEST(ImageIOHostile, EveryTruncationOfSmallFilesEndsCleanly) {
    Picture p = Picture::quadrants(24, 16);
    for (auto bytes : {mwtest::encodeJpeg(p, {.exif = mwtest::exifBlock(3, "2024:01:01 00:00:00")}),
                       mwtest::encodePng(
                           p, {.exif = mwtest::exifBlock(3), .icc = mwtest::displayP3Profile()})}) {
        // Starts with an empty file and cuts at each seventh byte, which reaches many places in
        // the headers and the data without a decode for every length.
        for (std::size_t n = 0; n < bytes.size(); n += 7) {
            std::vector<std::uint8_t> b(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
            auto image = decode(b);
            // Either outcome is accepted, but an image that does come back has to have a buffer
            // matching its size.
            if (image) {
                EXPECT_EQ(image->rgba.size(), std::size_t(image->width * image->height * 4));
            }
            // The result is ignored on purpose; the call only has to return.
            mw::imageio::readMetadata(std::span<const std::uint8_t>(b));
        }
    }
}

class ImageIOFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/imageio-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(ImageIOFiles, OnlyRegularFilesAreReadNeverThroughALink) {
    auto png = mwtest::encodePng(Picture::filled(3, 2, 1, 2, 3));
    mwtest::writeFile(dir_ / "a.png", png);
    // Shows that the file itself loads, so the refusal of link.png comes from the link and not
    // from the content.
    ASSERT_TRUE(mw::imageio::loadThumbnail(dir_ / "a.png", 2000));
    std::filesystem::create_symlink(dir_ / "a.png", dir_ / "link.png");
    // A plain blocking open of a FIFO with no writer would hang here, so the reader has to turn it
    // down without waiting.
    ASSERT_EQ(mkfifo((dir_ / "fifo.png").c_str(), 0600), 0);
    std::filesystem::create_directory(dir_ / "folder.png");
    for (const char *name : {"link.png", "fifo.png", "folder.png", "missing.png"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(mw::imageio::readFile(dir_ / name));
        EXPECT_FALSE(mw::imageio::loadThumbnail(dir_ / name, 2000));
    }
}

TEST(ImageIOScale, HighQualityScalingKeepsColourAndClearPixels) {
    // The buffer starts as zeros, so the right half stays clear black and only the left half is
    // filled in.
    Image source{400, 100, std::vector<std::uint8_t>(400 * 100 * 4)};
    for (std::int64_t y = 0; y < 100; ++y)
        for (std::int64_t x = 0; x < 400; ++x) {
            std::uint8_t *p = source.rgba.data() + (y * 400 + x) * 4;
            if (x < 200) {
                p[0] = 100;
                p[1] = 150;
                p[2] = 200;
                p[3] = 255;
            }
        }
    // Ten source pixels go into one, which puts the colour edge from column 200 at column 20 of
    // the result.
    auto out = mw::imageio::scaled(source, 40, 10);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 40);
    EXPECT_EQ(out->height, 10);
    EXPECT_TRUE(near(pixel(*out, 0, 0), {100, 150, 200, 255}, 1));
    EXPECT_TRUE(near(pixel(*out, 10, 5), {100, 150, 200, 255}, 1));
    // Column 35 is well away from that edge, so not even a trace of colour is allowed.
    EXPECT_TRUE(near(pixel(*out, 35, 5), {0, 0, 0, 0}, 0));
    // A width of zero is refused, and so is an image whose buffer is empty where 2 x 2 pixels need
    // 16 bytes.
    EXPECT_FALSE(mw::imageio::scaled(source, 0, 10));
    EXPECT_FALSE(mw::imageio::scaled(Image{2, 2, {}}, 1, 1));
}

TEST_F(ImageIOFiles, WrittenPngReadsBackWithStraightAlphaInTheFile) {
    // These values are premultiplied, so no colour channel may exceed its alpha. The second
    // pixel's 64 at alpha 128 is 127.5 when straight.
    Image image{2, 1, {200, 100, 50, 255, 64, 32, 0, 128}};
    std::filesystem::path path = dir_ / "out.png";
    // The test opens the descriptor itself and closes it after writing, before the file is read
    // back by path.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(mw::imageio::writePng(fd, image));
    ::close(fd);
    auto back = mw::imageio::loadThumbnail(path, 2000);
    ASSERT_TRUE(back);
    EXPECT_TRUE(near(pixel(*back, 0, 0), {200, 100, 50, 255}, 0));
    // Red has to be rounded to 127 or 128 for the file and premultiplied again on loading, so it
    // may come back one off.
    EXPECT_TRUE(near(pixel(*back, 1, 0), {64, 32, 0, 128}, 1));
}

} // namespace
