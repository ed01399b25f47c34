/*
 * Each test builds a zip with ZipWriter, unpacks it through mw_archive_unzip and checks the return
 * code, the reason text and what landed on disk. The fixture gives every test its own temporary
 * folder, with the target folder one level down, so a path that climbs out shows up where the test
 * can look for it. Tests that unpack more than once empty the target folder in between. The last
 * suite needs no disk: it checks the link rule on pairs of names and targets.
 */
#include "platform/archive/archive.h"

#include "tests/support/updatekit/update_kit.h"
#include "tests/support/updatekit/zip_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using updatekit::ZipEntry;
using updatekit::ZipWriter;

class Archive : public ::testing::Test {
  protected:
    void SetUp() override {
        // The target folder sits inside root, so an entry such as "../escaped" would land at
        // root/escaped, where the tests look and TearDown cleans up.
        root = updatekit::temp_folder("archive");
        into = root + "/into";
        fs::create_directory(into);
        zip = root + "/a.zip";
    }
    void TearDown() override { updatekit::remove_all(root); }

    // Writes the zip and unpacks it into the target folder. The check on the write is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value. Without a third
    // argument the limits are the struct's own defaults.
    int unzip(const ZipWriter &w, std::string *why, const mw_archive_limits &lim = {}) {
        EXPECT_TRUE(w.write(zip));
        return mw_archive_unzip(zip.c_str(), into.c_str(), lim, why);
    }

    std::string root, into, zip;
};

TEST_F(Archive, WritesFilesFoldersAndInsideLinksWithTheirPermissionsOnly) {
    ZipWriter w;
    w.folder("X.app/", 0755);
    w.folder("X.app/Contents/", 0750);
    // The mode is a full Unix one: 0100000 marks a regular file and 0755 is the permission part,
    // the only part the test expects to find again.
    w.add({"X.app/Contents/run", 0100755, "#!/bin/sh\n", 0, true});
    w.file("X.app/Contents/data", "abc", 0600);
    w.link("X.app/Contents/alias", "data");
    w.link("X.app/Contents/up", "../Contents/data");
    std::string why;
    ASSERT_EQ(unzip(w, &why), 0) << why;
    struct stat st;
    ASSERT_EQ(lstat((into + "/X.app/Contents/run").c_str(), &st), 0);
    // The mask 07777 drops the file type but keeps the set-id and sticky bits, so a stray one
    // would fail the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(lstat((into + "/X.app/Contents").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(lstat((into + "/X.app/Contents/data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(fs::read_symlink(into + "/X.app/Contents/alias"), "data");
    // Reads through the link: from X.app/Contents, "../Contents/data" goes up one folder and back
    // down to data, so it never leaves the tree.
    EXPECT_EQ(updatekit::read_file(into + "/X.app/Contents/up"), "abc");
}

struct Hostile {
    const char *what;
    std::function<void(ZipWriter &)> make;
    const char *outside; // a path under the test's folder that must not appear ("" none)
};

TEST_F(Archive, RefusesEveryHostileEntryAndWritesNothingOutside) {
    const Hostile cases[] = {
        {"dot-dot", [](ZipWriter &w) { w.file("a/../../escaped", "x"); }, "escaped"},
        {"dot-dot first", [](ZipWriter &w) { w.file("../escaped", "x"); }, "escaped"},
        {"absolute", [](ZipWriter &w) { w.file("/tmp/mw-archive-abs-escaped", "x"); }, ""},
        {"link out", [](ZipWriter &w) { w.link("out", "../"); }, ""},
        {"link out, then through it",
         [](ZipWriter &w) {
             // The second entry's name has no dot-dot in it; it would reach root/escaped only by
             // following the link the first entry made.
             w.link("out", "..");
             w.file("out/escaped", "x");
         },
         "escaped"},
        {"absolute link", [](ZipWriter &w) { w.link("etc", "/etc"); }, ""},
        {"link climbing after a name", [](ZipWriter &w) { w.link("l", "d/../../x"); }, ""},
        {"char device",
         [](ZipWriter &w) {
             // 0020000 is the character device type, 0666 the permissions.
             w.add({"null", 0020666, ""});
         },
         ""},
        {"block device",
         [](ZipWriter &w) {
             w.add({"disk", 0060660, ""});
         },
         ""},
        {"socket",
         [](ZipWriter &w) {
             w.add({"sock", 0140755, ""});
         },
         ""},
        {"setuid", [](ZipWriter &w) { w.file("su", "x", 04755); }, ""},
        {"setgid folder", [](ZipWriter &w) { w.folder("sg", 02755); }, ""},
        {"sticky", [](ZipWriter &w) { w.file("st", "x", 01644); }, ""},
        {"empty step", [](ZipWriter &w) { w.file("a//b", "x"); }, ""},
        {"name over 4096 bytes", [](ZipWriter &w) { w.file(std::string(4097, 'n'), "x"); }, ""},
        {"a good entry then a bad one",
         [](ZipWriter &w) {
             // The first entry is acceptable by itself, so this case shows that one bad entry
             // later on still fails the whole call.
             w.file("good", "x");
             w.add({"bad", 0020644, ""});
         },
         ""},
    };
    for (const Hostile &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the target folder is emptied between cases. A file that escaped into root would
        // stay there and also fail the later cases that look for the same path.
        fs::remove_all(into);
        fs::create_directory(into);
        ZipWriter w;
        c.make(w);
        // A new string for each case, so text found in it comes from this call and not from an
        // earlier refusal.
        std::string why;
        EXPECT_EQ(unzip(w, &why), -1);
        EXPECT_FALSE(why.empty());
        if (*c.outside) {
            EXPECT_FALSE(fs::exists(root + "/" + c.outside));
        }
        // This path lies outside the fixture's folder, so TearDown does not remove it; a copy left
        // there by anything else fails every case.
        EXPECT_FALSE(fs::exists("/tmp/mw-archive-abs-escaped"));
    }
}

TEST_F(Archive, AFifoEntryNeverBecomesAFifo) {
    // libarchive's zip reader gives a FIFO's attributes as a plain file; what lands is an empty
    // file, which the signed manifest of a release would not list.
    ZipWriter w;
    // 0010000 is the FIFO type in the Unix mode.
    w.add({"fifo", 0010644, ""});
    std::string why;
    ASSERT_EQ(unzip(w, &why), 0) << why;
    struct stat st;
    ASSERT_EQ(lstat((into + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(Archive, RefusesANameWrittenTwice) {
    // Zip has no hard links; a name given twice is its nearest way to make one path two things.
    ZipWriter w;
    w.file("a", "one");
    w.file("a", "two");
    std::string why;
    EXPECT_EQ(unzip(w, &why), -1);
    EXPECT_EQ(why, "a name written twice");
}

TEST_F(Archive, CapsEntriesAtTheLimitPlusOne) {
    ZipWriter over;
    std::string why;
    mw_archive_limits lim;
    // Refused at the 65,537th header, before anything is written.
    for (const ZipEntry &e : updatekit::folder_entries("d", 65537))
        over.add(e);
    // lim is untouched, so the cap under test is the struct's default: 65,536 entries pass the
    // count and one more does not.
    EXPECT_EQ(unzip(over, &why, lim), -1);
    EXPECT_EQ(why, "too many entries");
    EXPECT_TRUE(fs::is_empty(into));
}

TEST_F(Archive, CountsBytesWhileWriting) {
    mw_archive_limits lim;
    // 1 << 20 is 1,048,576 bytes. The first archive unpacks to exactly that and must succeed, so
    // the cap is inclusive.
    lim.bytes = 1 << 20;
    ZipWriter fits, over, lying;
    fits.add({"a", 0100644, "", (1 << 20), true});
    std::string why;
    ASSERT_EQ(unzip(fits, &why, lim), 0) << why;
    fs::remove_all(into);
    fs::create_directory(into);
    // Each entry fits alone; together they pass the cap, which is only seen while writing.
    over.add({"a", 0100644, "", (600 << 10), true});
    // 600 << 10 is 614,400 bytes, below the cap; two of them make 1,228,800, which is above it.
    over.add({"b", 0100644, "", (600 << 10), true});
    EXPECT_EQ(unzip(over, &why, lim), -1);
    EXPECT_EQ(why, "more bytes than the archive may unpack");
    fs::remove_all(into);
    fs::create_directory(into);
    // A header that claims little while the stream holds more.
    lying.add({"a", 0100644, "", (4 << 20), true, 100});
    // The stream holds 4,194,304 bytes against a claimed 100. Only the failure is checked, since
    // the reason may come from the mismatch or from the cap.
    EXPECT_EQ(unzip(lying, &why, lim), -1);
}

TEST_F(Archive, RefusesADeclared3GiBOfZerosBeforeWriting) {
    ZipWriter w;
    w.add(updatekit::zeros_entry("zeros"));
    std::string why;
    EXPECT_EQ(unzip(w, &why), -1);
    EXPECT_EQ(why, "an entry larger than the archive may unpack");
    // An empty folder shows that the declared size alone was enough to refuse, before the entry's
    // file was created.
    EXPECT_TRUE(fs::is_empty(into));
}

TEST_F(Archive, RefusesWhatIsNotAZip) {
    updatekit::write_file(zip, "not a zip at all");
    std::string why;
    EXPECT_EQ(mw_archive_unzip(zip.c_str(), into.c_str(), {}, &why), -1);
    // A path with no file behind it fails with the same code as a file of the wrong format.
    EXPECT_EQ(mw_archive_unzip((root + "/missing.zip").c_str(), into.c_str(), {}, &why), -1);
}

TEST(ArchiveLinkInside, ResolvesByTextAlone) {
    // The target is followed from the folder that holds the link. For "a/b/l", "../../c" climbs
    // two folders to the archive's top and stays inside; for "a/l", "../../x" climbs two from a
    // depth of one and is out. Reaching the top itself is allowed, as "a/l" to ".." shows.
    // "b/../c" is refused although it reads as a/c: b could itself be a link, and then text cannot
    // tell where the step up leads.
    struct Row {
        const char *name, *target;
        int inside;
    } rows[] = {
        {"a/l", "b", 1},       {"a/l", "../b", 1},  {"a/b/l", "../../c", 1}, {"l", "../x", 0},
        {"a/l", "../../x", 0}, {"a/l", "/etc", 0},  {"a/l", "", 0},          {"a/l", "b/../c", 0},
        {"a/l", "./b", 1},     {"a/l", "b/c/d", 1}, {"a/l", "..", 1},        {"l", "..", 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(mw_archive_link_inside(r.name, r.target), r.inside)
            << r.name << " -> " << r.target;
}

} // namespace
