/*
 * Checks the reading of the mount table at three levels: one line parsed into an entry, whole
 * files scanned, and this machine's own table compared with what findmnt prints. Scans go through
 * a table of operations, so the same helper reads a temporary file, the live system or the
 * in-memory model. The helper passes collect() as the callback, which turns each entry into a Row,
 * and reports how many lines were skipped. A scan result of -1 means the table could not be read
 * at all.
 */
#include "platform/mounts/mounts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Holds its own copies of the strings, so rows outlive the entry passed to the callback.
struct Row {
    std::string point, type, source;
    bool read_only;
};

// The context must point to a vector of rows once an entry is delivered. Returning true lets the
// scan go on to the next entry.
bool collect(void *ctx, const mw_mount_entry *e) {
    static_cast<std::vector<Row> *>(ctx)->push_back({e->point, e->type, e->source, e->read_only});
    return true;
}

std::vector<Row> scan(const mw_mounts_ops &ops, int *skipped = nullptr) {
    std::vector<Row> rows;
    const int s = ops.scan(ops.ctx, collect, &rows);
    if (skipped) *skipped = s;
    return rows;
}

// Puts the text in a new file for as long as the object lives. mkstemp writes the final name into
// its argument, so the path is copied only after that call.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &text) {
        char name[] = "/tmp/mw-mountinfo-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path = name;
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
};

// Escapes are a backslash and three octal digits: \040 is 32, a space, \011 is 9, a tab, and \134
// is 92, a backslash. Read-only comes from the mount's own options, as the vfat line shows: it is
// "ro" there although the options at its end say "rw".
TEST(MountInfoLine, ReadsFieldsAndDecodesEscapes) {
    struct Case {
        const char *line;
        int rc;
        const char *point, *type, *source;
        bool read_only;
    } cases[] = {
        {"36 35 98:0 / /media/ann/My\\040Disk rw,nosuid shared:1 - ext4 /dev/sdb1 rw", 0,
         "/media/ann/My Disk", "ext4", "/dev/sdb1", false},
        {"36 35 98:0 / /mnt/a\\011b\\134c ro,relatime - vfat /dev/sdc1 rw", 0, "/mnt/a\tb\\c",
         "vfat", "/dev/sdc1", true},
        // No optional fields at all; several of them.
        {"1 0 0:1 / /x rw - tmpfs tmpfs rw", 0, "/x", "tmpfs", "tmpfs", false},
        {"1 0 0:1 / /x rw shared:2 master:3 propagate_from:4 - nfs4 srv:/e rw", 0, "/x", "nfs4",
         "srv:/e", false},
        // A backslash that is not an escape stays; "ro" only as a whole option.
        {"1 0 0:1 / /a\\b rw,errors=ro - ext4 /dev/x rw", 0, "/a\\b", "ext4", "/dev/x", false},
        // Malformed: no separator, too few fields, bad numbers, relative point, a zero byte,
        // a field after the source, an empty type.
        {"36 35 98:0 / /m rw shared:1 ext4 /dev/sdb1 rw", -1, "", "", "", false},
        {"36 35 98:0 / /m rw -", -1, "", "", "", false},
        {"x 35 98:0 / /m rw - ext4 /dev/sdb1 rw", -1, "", "", "", false},
        {"36 35 980 / /m rw - ext4 /dev/sdb1 rw", -1, "", "", "", false},
        {"36 35 98:0 / m rw - ext4 /dev/sdb1 rw", -1, "", "", "", false},
        {"36 35 98:0 / /m\\000x rw - ext4 /dev/sdb1 rw", -1, "", "", "", false},
        {"36 35 98:0 / /m rw - ext4 /dev/sdb1 rw extra", -1, "", "", "", false},
        {"36 35 98:0 / /m rw -  /dev/sdb1 rw", -1, "", "", "", false},
        {"", -1, "", "", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        mw_mount_entry e{};
        ASSERT_EQ(mw_mounts_parse_line(c.line, strlen(c.line), &e), c.rc);
        // A rejected line promises nothing about the entry, so its fields are not looked at.
        if (c.rc != 0) continue;
        EXPECT_STREQ(e.point, c.point);
        EXPECT_STREQ(e.type, c.type);
        EXPECT_STREQ(e.source, c.source);
        EXPECT_EQ(e.read_only, c.read_only);
    }
}

// The point is one slash and MW_MOUNT_PATH_MAX letters, already one more than the limit before any
// terminator. It must be refused, since a shortened path would name another place.
TEST(MountInfoLine, FieldTooLongForItsBufferIsMalformed) {
    const std::string line =
        "1 0 0:1 / /" + std::string(MW_MOUNT_PATH_MAX, 'a') + " rw - ext4 /dev/sda1 rw";
    mw_mount_entry e{};
    EXPECT_EQ(mw_mounts_parse_line(line.data(), line.size(), &e), -1);
}

TEST(MountInfoFile, SkipsMalformedAndOverlongLinesAndKeepsTheRest) {
    const std::string overlong =
        "1 0 0:1 / /long" + std::string(MW_MOUNTS_LINE_MAX, 'a') + " rw - ext4 /dev/sda1 rw\n";
    // The overlong text ends its own line and the next piece starts with a line feed, so there is
    // an empty line between them. Only "garbage" and the overlong line make up the 2 skipped; the
    // empty one is not counted. The last line must be read without its line feed.
    TempFile f("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
               "garbage\n" +
               overlong + "\n40 22 8:17 / /media/ann/USB ro - vfat /dev/sdb1 rw\n" +
               "41 22 0:5 / /last rw - tmpfs tmpfs rw"); // no final line feed
    const mw_mounts_ops ops = mw_mounts_system(f.path.c_str());
    int skipped = 0;
    const auto rows = scan(ops, &skipped);
    EXPECT_EQ(skipped, 2);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].point, "/");
    EXPECT_EQ(rows[1].point, "/media/ann/USB");
    EXPECT_TRUE(rows[1].read_only);
    EXPECT_EQ(rows[2].point, "/last");
}

TEST(MountInfoFile, StopsAtTheLineBound) {
    std::string text;
    // Ten valid lines beyond the bound, so a result equal to the bound shows that the scan stopped
    // there and not at the end of the file.
    for (int i = 0; i < MW_MOUNTS_LINES_MAX + 10; i++)
        text += "1 0 0:1 / /m" + std::to_string(i) + " rw - tmpfs tmpfs rw\n";
    TempFile f(text);
    EXPECT_EQ(scan(mw_mounts_system(f.path.c_str())).size(), size_t{MW_MOUNTS_LINES_MAX});
}

TEST(MountInfoFile, MissingTableIsAnError) {
    EXPECT_EQ(scan(mw_mounts_system("/nonexistent/mountinfo"), nullptr).size(), 0u);
    const mw_mounts_ops ops = mw_mounts_system("/nonexistent/mountinfo");
    // A null context is fine only because the scan fails before it has an entry to deliver;
    // collect() would write through it.
    EXPECT_EQ(ops.scan(ops.ctx, collect, nullptr), -1);
}

// findmnt --raw writes unusual bytes as \xHH.
std::string findmnt_unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // The bound i + 3 makes sure both digits are there. In "My\x20Disk" the match is at i = 2:
        // "20" read as hex is 32, a space, and i then skips the three characters after the
        // backslash. Anything that does not match is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && isxdigit(s[i + 2]) &&
            isxdigit(s[i + 3])) {
            out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Sets ran only when the command exits with 0, so a findmnt that fails is not taken for an empty
// table.
std::vector<std::string> findmnt_rows(bool *ran) {
    std::vector<std::string> rows;
    *ran = false;
    FILE *p = popen("findmnt --raw --noheadings --output TARGET,FSTYPE 2>/dev/null", "r");
    if (!p) return rows;
    char line[MW_MOUNTS_LINE_MAX];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        // Raw output escapes spaces inside values, so the last space is the one between the mount
        // point and the type.
        const size_t space = s.rfind(' ');
        if (space == std::string::npos) continue;
        rows.push_back(findmnt_unescape(s.substr(0, space)) + "|" +
                       findmnt_unescape(s.substr(space + 1)));
    }
    *ran = pclose(p) == 0;
    // Both lists are sorted before they are compared, so the order in which each side reports
    // mounts does not matter.
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST(MountInfoFile, ThisMachinesTableReadsAsFindmntReadsIt) {
    if (system("command -v findmnt >/dev/null 2>&1") != 0) GTEST_SKIP() << "no findmnt here";
    // Mounts may come and go on a shared machine between the two reads: try a few times.
    std::vector<std::string> ours, theirs;
    for (int attempt = 0; attempt < 3; attempt++) {
        ours.clear();
        int skipped = -1;
        for (const auto &r : scan(mw_mounts_system(nullptr), &skipped))
            ours.push_back(r.point + "|" + r.type);
        // Every line of the real table has to parse, on each attempt, even when the lists then
        // differ.
        EXPECT_EQ(skipped, 0);
        std::sort(ours.begin(), ours.end());
        bool ran = false;
        theirs = findmnt_rows(&ran);
        if (!ran) GTEST_SKIP() << "findmnt does not run here";
        if (ours == theirs) break;
    }
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours, theirs);
}

// The last argument of each add is the result its space query gives: 0 hands back the stored
// figures, -1 stands for a file system that does not answer.
TEST(MountsModel, ServesItsTableAndRecordsStatvfs) {
    mw_mounts_model *m = mw_mounts_model_new();
    const mw_mount_space space{100, 40, false};
    mw_mounts_model_add(m, "/media/ann/A", "ext4", "/dev/sdb1", &space, 0);
    mw_mounts_model_add(m, "/net", "nfs4", "srv:/e", nullptr, -1);
    const mw_mounts_ops ops = mw_mounts_model_ops(m);
    ASSERT_EQ(scan(ops).size(), 2u);
    mw_mount_space got{};
    EXPECT_EQ(ops.space(ops.ctx, "/media/ann/A", &got), 0);
    EXPECT_EQ(got.free_bytes, 40u);
    EXPECT_EQ(ops.space(ops.ctx, "/net", &got), -1);
    EXPECT_EQ(ops.hint_ignore(ops.ctx, "/dev/sdb1"), 0);
    char asked[256];
    mw_mounts_model_space_asked(m, asked, sizeof asked);
    // Queries are recorded in the order asked, one to a line, and the failed one for /net is among
    // them.
    EXPECT_STREQ(asked, "/media/ann/A\n/net\n");
    mw_mounts_model_set_unreadable(m, true);
    EXPECT_EQ(ops.scan(ops.ctx, collect, nullptr), -1);
    mw_mounts_model_free(m);
}

TEST(MountsSystem, StatvfsOfTheRoot) {
    const mw_mounts_ops ops = mw_mounts_system(nullptr);
    mw_mount_space got{};
    ASSERT_EQ(ops.space(ops.ctx, "/", &got), 0);
    EXPECT_GT(got.total_bytes, 0u);
    // A path that does not exist is reported as a failure of the query.
    EXPECT_EQ(ops.space(ops.ctx, "/nonexistent/point", &got), -1);
}

} // namespace
