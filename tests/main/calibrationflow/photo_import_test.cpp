/*
 * Turns camera pictures and files on disk into stored copies named after their shot, and reads a
 * copy's metadata back. The fixture gives each test a temporary home, so the default store and the
 * Downloads folder that sources are put in both lie beneath it. Imports report trouble by throwing
 * Failure, which the tests catch and compare by message: one text for a path or folder that cannot
 * be used, another for content that is no picture. The tests of extensions and raw values need no
 * home, since they touch no files.
 */
#include "main/calibrationflow/photo_import.h"
#include "tests/support/imagefiles/image_files.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace corvex {
namespace {

// Expected when a path is at fault: a source that is a link, pipe, folder or missing, a folder
// standing at the destination, or a store that cannot be made. The comparison is byte for byte,
// curly apostrophe included.
const char *const kUnreadableFile = "That file isn’t a photo this Mac can read.";
// Expected when the content is at fault: an image without pixels, or a file that was copied but
// does not decode.
const char *const kUnreadablePhoto = "That photo couldn’t be read.";

// GoogleTest builds a new fixture for each test, so each starts with a home of its own and nothing
// left by another test.
class PhotoImportStore : public ::testing::Test {
  protected:
    // Only works out the path. The folder itself appears with ensureFolder or with the first
    // import.
    std::filesystem::path store() const { return PhotoImport::defaultFolder(); }
    // Puts a source file into the home's Downloads, which is made on first use and accepted if
    // already there. The date loop in the metadata test puts the same name again and relies on the
    // earlier bytes being replaced.
    std::filesystem::path put(const std::string &name, const std::vector<std::uint8_t> &bytes) {
        std::filesystem::create_directories(home_.path() / "Downloads");
        std::filesystem::path p = home_.path() / "Downloads" / name;
        mwtest::writeFile(p, bytes);
        return p;
    }
    // Catches Failure alone; another exception escapes and fails the test.
    static std::string failureOf(const std::function<void()> &f) {
        try {
            f();
        } catch (const Failure &failure) {
            return failure.message;
        }
        // Matches neither expected message, so a call that wrongly succeeds fails the comparison
        // with readable text.
        return "no failure";
    }
    mwtest::TempHome home_;
    // The sides differ within each picture and between the two, so swapped sides or mixed-up
    // sources show in the checked sizes.
    std::vector<std::uint8_t> jpeg_ = mwtest::encodeJpeg(mwtest::Picture::filled(40, 30, 9, 8, 7));
    std::vector<std::uint8_t> png_ = mwtest::encodePng(mwtest::Picture::filled(20, 10, 1, 2, 3));
};

TEST_F(PhotoImportStore, FolderLivesUnderTheHomesApplicationSupport) {
    EXPECT_EQ(store(), home_.path() / "Library/Application Support/app.corvex.CorVex/Photos");
    // Asking for the path must not create anything.
    EXPECT_FALSE(std::filesystem::exists(store()));
    EXPECT_EQ(PhotoImport::ensureFolder(store()), store());
    EXPECT_TRUE(std::filesystem::is_directory(store()));
    EXPECT_EQ(PhotoImport::ensureFolder(store()), store()); // an existing folder is fine
}

TEST_F(PhotoImportStore, CameraImagesBecomeOnePngPerShotReplacedByTheNext) {
    // The longer side is brought down to 2000 and the other follows in proportion: 3024 × 2000 /
    // 4032 = 1500.
    mw::imageio::Image big{4032, 3024, std::vector<std::uint8_t>(4032 * 3024 * 4, 255)};
    ImportedPhoto first =
        PhotoImport::importImage(big, PhotoShot::grey, PhotoOrigin::iphone, store());
    EXPECT_EQ(first.url, store() / "grey.png");
    EXPECT_EQ(first.width, 2000);
    EXPECT_EQ(first.height, 1500);
    EXPECT_EQ(first.bytes, std::int64_t(std::filesystem::file_size(first.url)));
    EXPECT_EQ(first.shot, PhotoShot::grey);
    EXPECT_EQ(first.origin, PhotoOrigin::iphone);
    // Already below the limit, so it keeps its 30 pixels of width instead of being enlarged.
    mw::imageio::Image small{30, 20, std::vector<std::uint8_t>(30 * 20 * 4, 255)};
    ImportedPhoto second =
        PhotoImport::importImage(small, PhotoShot::grey, PhotoOrigin::iphone, store());
    EXPECT_EQ(second.url, first.url);
    EXPECT_EQ(second.width, 30);
    // The second import of a shot takes the place of the first, so one file remains after two
    // imports.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store()), {}), 1);
    // A default image has no pixels to encode and is refused as a bad photo, not as a bad file.
    EXPECT_EQ(failureOf([&] {
                  PhotoImport::importImage({}, PhotoShot::grey, PhotoOrigin::iphone, store());
              }),
              kUnreadablePhoto);
}

TEST_F(PhotoImportStore, FilesAreCopiedUnderTheirTypesExtension) {
    ImportedPhoto jpeg = PhotoImport::importFile(put("IMG_0001.JPG", jpeg_), PhotoShot::white,
                                                 PhotoOrigin::airDrop, store());
    // The name comes from the shot and the normalised extension; nothing of IMG_0001 survives, and
    // JPG becomes jpeg.
    EXPECT_EQ(jpeg.url, store() / "white.jpeg");
    EXPECT_EQ(jpeg.width, 40);
    EXPECT_EQ(jpeg.height, 30);
    EXPECT_EQ(jpeg.bytes, std::int64_t(jpeg_.size()));
    EXPECT_EQ(jpeg.origin, PhotoOrigin::airDrop);
    // Another extension for the same shot: a second file beside the first.
    ImportedPhoto png = PhotoImport::importFile(put("SHOT.PNG", png_), PhotoShot::white,
                                                PhotoOrigin::chosen, store());
    EXPECT_EQ(png.url, store() / "white.png");
    EXPECT_TRUE(std::filesystem::exists(store() / "white.jpeg"));
    // No extension: "jpg"; the copy is byte for byte.
    ImportedPhoto bare = PhotoImport::importFile(put("photo", jpeg_), PhotoShot::check,
                                                 PhotoOrigin::chosen, store());
    EXPECT_EQ(bare.url, store() / "check.jpg");
    std::ifstream in(bare.url, std::ios::binary);
    // Stream buffer iterators take raw bytes without skipping whitespace, and the empty braces
    // stand for the end of the stream.
    std::vector<std::uint8_t> back((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(back, jpeg_);
    // Nothing but the three copies: no temporary file left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store()), {}), 3);
}

TEST(PhotoImportNames, FileExtension) {
    struct Case {
        const char *path, *want;
    };
    // Only the last extension counts, in lower case, with jpg and jpe joined as jpeg and tif
    // turned into tiff. Eight characters are still accepted and nine are not. A missing, overlong
    // or oddly spelt extension gives the fallback jpg, which is not itself turned into jpeg.
    const Case cases[] = {
        {"/d/a.jpg", "jpeg"},          {"/d/a.JPE", "jpeg"},      {"/d/a.PNG", "png"},
        {"/d/a.Heic", "heic"},         {"/d/a.TIF", "tiff"},      {"/d/a.TXT", "txt"},
        {"/d/a.tar.GZ", "gz"},         {"/d/a", "jpg"},           {"/d/a.", "jpg"},
        {"/d/.hidden", "jpg"},         {"../x", "jpg"},           {"/d/x.j/..", "jpg"},
        {"/d/a.abcdefgh", "abcdefgh"}, {"/d/a.abcdefghi", "jpg"}, {"/d/a.j-g", "jpg"},
        {"/d/a.jp g", "jpg"},          {"/d/a.\xc3\xa9", "jpg"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PhotoImport::fileExtension(c.path), c.want) << c.path;
}

TEST_F(PhotoImportStore, NonImageIsCopiedThenFailsAsAnUnreadablePhoto) {
    std::string text = "shopping list\n";
    std::filesystem::path source = put("notes.txt", {text.begin(), text.end()});
    EXPECT_EQ(failureOf([&] {
                  PhotoImport::importFile(source, PhotoShot::white, PhotoOrigin::chosen, store());
              }),
              kUnreadablePhoto);
    // The copy is made before the content is decoded and stays behind when decoding fails, so a
    // failed import can still leave a file in the store.
    EXPECT_TRUE(std::filesystem::is_regular_file(store() / "white.txt"));
}

TEST_F(PhotoImportStore, SourcesThatAreNoPlainFileAreUnreadableFiles) {
    std::filesystem::path real = put("real.jpg", jpeg_);
    std::filesystem::path downloads = real.parent_path();
    // The target is a good JPEG, so the refusal must come from the link and not from the content.
    std::filesystem::create_symlink(real, downloads / "link.jpg");
    // Opening a pipe for reading normally blocks until a writer appears, so an importer that
    // simply opened it would hang here instead of failing.
    ASSERT_EQ(mkfifo((downloads / "pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(downloads / "folder.jpg");
    for (const char *name : {"link.jpg", "pipe.jpg", "folder.jpg", "missing.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf([&] {
                      PhotoImport::importFile(downloads / name, PhotoShot::grey,
                                              PhotoOrigin::airDrop, store());
                  }),
                  kUnreadableFile);
    }
    // The refused names share the shot and the extension, so a copy from any of them would have
    // landed at this one path.
    EXPECT_FALSE(std::filesystem::exists(store() / "grey.jpeg"));
    // A path through ".." is just a path: the store's name comes from the shot alone.
    std::filesystem::create_directory(downloads / "sub");
    ImportedPhoto up = PhotoImport::importFile(downloads / "sub" / ".." / "real.jpg",
                                               PhotoShot::grey, PhotoOrigin::chosen, store());
    EXPECT_EQ(up.url, store() / "grey.jpeg");
}

TEST_F(PhotoImportStore, TheStoredCopyItselfIsUsedInPlace) {
    ImportedPhoto first = PhotoImport::importFile(put("a.jpg", jpeg_), PhotoShot::check,
                                                  PhotoOrigin::chosen, store());
    // Source and destination are now the same file. Clearing the destination before reading the
    // source would lose the photo, so the size is checked again afterwards.
    ImportedPhoto again =
        PhotoImport::importFile(first.url, PhotoShot::check, PhotoOrigin::chosen, store());
    EXPECT_EQ(again.url, first.url);
    EXPECT_EQ(again.bytes, std::int64_t(jpeg_.size()));
}

TEST_F(PhotoImportStore, AFolderAtTheDestinationStaysAndALinkThereIsReplaced) {
    PhotoImport::ensureFolder(store());
    std::filesystem::create_directory(store() / "white.jpeg");
    // The temporary stream closes at the end of the statement. A file inside the folder shows that
    // neither the folder nor its contents were cleared to make room.
    std::ofstream(store() / "white.jpeg" / "keep") << "kept";
    EXPECT_EQ(failureOf([&] {
                  PhotoImport::importFile(put("a.jpg", jpeg_), PhotoShot::white,
                                          PhotoOrigin::chosen, store());
              }),
              kUnreadableFile);
    EXPECT_TRUE(std::filesystem::exists(store() / "white.jpeg" / "keep"));

    std::filesystem::path outside = home_.path() / "outside.jpeg";
    std::ofstream(outside) << "outside";
    std::filesystem::create_symlink(outside, store() / "grey.jpeg");
    ImportedPhoto grey =
        PhotoImport::importFile(put("b.jpg", jpeg_), PhotoShot::grey, PhotoOrigin::chosen, store());
    EXPECT_FALSE(std::filesystem::is_symlink(grey.url));
    // The word "outside" is seven bytes long. An import that wrote through the link would have put
    // the JPEG here instead.
    EXPECT_EQ(std::filesystem::file_size(outside), 7u);
}

TEST_F(PhotoImportStore, WhenTheFolderCannotBeMadeBothImportsFail) {
    // Only the parent is made, so that a plain file can take the store's own place.
    std::filesystem::create_directories(store().parent_path());
    std::ofstream(store()) << "a file where the folder belongs";
    // 3 × 3 pixels of four bytes make the 36, a valid image, so the failure can only come from the
    // folder.
    mw::imageio::Image small{3, 3, std::vector<std::uint8_t>(36, 255)};
    EXPECT_EQ(failureOf([&] {
                  PhotoImport::importImage(small, PhotoShot::white, PhotoOrigin::iphone, store());
              }),
              kUnreadableFile);
    EXPECT_EQ(failureOf([&] {
                  PhotoImport::importFile(put("a.jpg", jpeg_), PhotoShot::white,
                                          PhotoOrigin::chosen, store());
              }),
              kUnreadableFile);
    // A link in the folder's place is no folder either.
    std::filesystem::remove(store());
    std::filesystem::create_directory(home_.path() / "elsewhere");
    // The link leads to a real folder, which a check that follows links would accept.
    std::filesystem::create_directory_symlink(home_.path() / "elsewhere", store());
    EXPECT_EQ(failureOf([&] { PhotoImport::ensureFolder(store()); }), kUnreadableFile);
}

TEST_F(PhotoImportStore, MetadataOfTheCopy) {
    auto dated = mwtest::encodeJpeg(mwtest::Picture::filled(16, 8, 1, 2, 3),
                                    {.exif = mwtest::exifBlock(8, "2024:03:05 14:07:09")});
    auto meta = PhotoImport::readMetadata(put("dated.jpg", dated));
    ASSERT_TRUE(meta);
    // Width and height are those of the stored pixels. Orientation 8 means a quarter turn, yet 16
    // × 8 is not swapped to 8 × 16.
    EXPECT_EQ(meta->width, 16);
    EXPECT_EQ(meta->height, 8);
    EXPECT_EQ(meta->bytes, std::int64_t(dated.size()));
    EXPECT_EQ(meta->colourModel, "RGB");
    EXPECT_EQ(meta->orientation, 8);
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 124 and 2 are March 2024. The capture
    // time is read as local time, and -1 leaves daylight saving for mktime to settle.
    local.tm_year = 124;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 14;
    local.tm_min = 7;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    ASSERT_TRUE(meta->capturedAt);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*meta->capturedAt), std::mktime(&local));

    auto plain = PhotoImport::readMetadata(put("plain.png", png_));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->capturedAt);
    // Without Exif data the orientation falls back to 1, upright.
    EXPECT_EQ(plain->orientation, 1);
    EXPECT_FALSE(plain->profile);

    // In turn: wrong separators, a day February lacks, an hour past 23, no seconds, and a leading
    // space. The last has the right length of 19 characters, so a length check alone would let it
    // through.
    for (const char *date : {"2024-03-05 14:07:09", "2024:02:30 10:00:00", "2024:03:05 24:00:00",
                             "2024:03:05 14:07", " 2024:03:05 14:07:0"}) {
        SCOPED_TRACE(date);
        auto other = PhotoImport::readMetadata(
            put("other.jpg", mwtest::encodeJpeg(mwtest::Picture::filled(4, 4, 1, 2, 3),
                                                {.exif = mwtest::exifBlock(1, date)})));
        // A bad date costs only the capture time; the rest of the metadata is still returned.
        ASSERT_TRUE(other);
        EXPECT_FALSE(other->capturedAt);
    }
    // A missing file gives an empty result here, where importFile would throw.
    EXPECT_FALSE(PhotoImport::readMetadata(home_.path() / "none.jpg"));
}

TEST(PhotoImportNames, RawValues) {
    // The shot values are also the stems of the stored files, as in white.jpeg, so changing one
    // would change where copies are found.
    EXPECT_EQ(rawValue(PhotoShot::white), "white");
    EXPECT_EQ(rawValue(PhotoShot::grey), "grey");
    EXPECT_EQ(rawValue(PhotoShot::check), "check");
    EXPECT_EQ(rawValue(PhotoOrigin::iphone), "iphone");
    EXPECT_EQ(rawValue(PhotoOrigin::airDrop), "airDrop");
    EXPECT_EQ(rawValue(PhotoOrigin::chosen), "chosen");
}

} // namespace
} // namespace corvex
