/*
 * Checks how decoded images become RGBA frames and how photo files on disk become frames. The
 * frame tests hand images built in memory straight to makeRGBAFrame, while the PhotoLoad tests
 * write files into a temporary directory and go through Photo::load. Rejected input is expected as
 * a thrown Failure, whose message tells an unreadable file from an image without usable pixels.
 */
#include "main/calibration/photo_frame.h"
#include "tests/support/imagefiles/image_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace corvex {
namespace {

const char *const kUnreadableFile = "That file isn’t a photo this Mac can read.";
const char *const kUnreadablePhoto = "That photo couldn’t be read.";

mw::imageio::Image opaque(std::int64_t w, std::int64_t h) {
    return {w, h, std::vector<std::uint8_t>(std::size_t(w * h * 4), 255)};
}

TEST(PhotoFrame, FramesAreLimitedTo2000AndNeverEnlarged) {
    struct Case {
        std::int64_t w, h, wantW, wantH;
    };
    // The longer side is brought down to 2000 and the other follows: 3024 × 2000 / 4032 = 1500.
    // For 3 × 4000 the width comes to 1.5 and becomes 2; for 1 × 5000 it comes to 0.4 and is held
    // at 1, so no side vanishes.
    const Case cases[] = {
        {4032, 3024, 2000, 1500}, {1500, 1000, 1500, 1000}, {1, 5000, 1, 2000},
        {3, 4000, 2, 2000},       {2000, 2000, 2000, 2000}, {1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        Photo photo = makeRGBAFrame(opaque(c.w, c.h));
        EXPECT_EQ(photo.width, c.wantW);
        EXPECT_EQ(photo.height, c.wantH);
        ASSERT_EQ(photo.rgba.size(), std::size_t(c.wantW * c.wantH * 4));
        EXPECT_EQ(photo.rgba[0], 255);
        EXPECT_EQ(photo.rgba[photo.rgba.size() - 1], 255);
    }
}

TEST(PhotoFrame, AnImageWithoutPixelsIsAnUnreadablePhoto) {
    for (const mw::imageio::Image &image :
         {mw::imageio::Image{}, mw::imageio::Image{0, 10, {}}, mw::imageio::Image{4, 4, {1, 2}}}) {
        try {
            makeRGBAFrame(image);
            ADD_FAILURE() << "no failure";
        } catch (const Failure &f) {
            EXPECT_EQ(f.message, kUnreadablePhoto);
        }
    }
}

class PhotoLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/photo-frame-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(PhotoLoad, RotatedCameraPhotoArrivesUprightWithSidesSwapped) {
    mwtest::Picture upright = mwtest::Picture::quadrants(300, 400);
    mwtest::Picture stored = mwtest::storedForOrientation(upright, 6);
    mwtest::writeFile(dir_ / "turned.jpg",
                      mwtest::encodeJpeg(stored, {.exif = mwtest::exifBlock(6)}));
    Photo photo = Photo::load(dir_ / "turned.jpg");
    EXPECT_EQ(photo.width, 300);
    EXPECT_EQ(photo.height, 400);
    // Pixel (75, 100) is the middle of the 150 × 200 top-left quadrant, away from the seams where
    // JPEG mixes colours.
    const std::uint8_t *topLeft = photo.rgba.data() + (100 * 300 + 75) * 4;
    EXPECT_GT(topLeft[0], 240);
    EXPECT_LT(topLeft[1], 15);
}

TEST_F(PhotoLoad, TransparentPngReadsAsZeros) {
    mwtest::Picture p = mwtest::Picture::filled(4, 4, 90, 80, 70);
    p.at(2, 3)[3] = 0;
    mwtest::writeFile(dir_ / "clear.png", mwtest::encodePng(p));
    Photo photo = Photo::load(dir_ / "clear.png");
    // Row 3, column 2 starts at byte 56. The pixel was written as 90, 80, 70, so the zeros show
    // that colour is cleared along with alpha.
    const std::uint8_t *clear = photo.rgba.data() + (3 * 4 + 2) * 4;
    EXPECT_EQ(std::vector<int>(clear, clear + 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(photo.rgba[3], 255);
}

TEST_F(PhotoLoad, TextEmptyAndMissingFilesAreUnreadableFiles) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load.
    std::ofstream(dir_ / "notes.jpg") << "not a photo";
    std::ofstream(dir_ / "empty.png");
    for (const char *name : {"notes.jpg", "empty.png", "missing.jpg"}) {
        SCOPED_TRACE(name);
        try {
            Photo::load(dir_ / name);
            ADD_FAILURE() << "no failure";
        } catch (const Failure &f) {
            EXPECT_EQ(f.message, kUnreadableFile);
            EXPECT_STREQ(f.what(), kUnreadableFile);
        }
    }
}

} // namespace
} // namespace corvex
