/*
 * Checks how a user's mounted volumes are picked from a mount table, how their names become JSON,
 * and when the counting thread gives its list a new generation. Some tests write a temporary
 * mountinfo file and read it through the system operations with the space and hint callbacks
 * replaced. Others use an in-memory model whose mounts carry their own space and hint answers and
 * which records the mount points asked for space. The thread tests share a fixture that owns the
 * model and the census; they wake the thread, wait until its round counter moves, and then compare
 * text and generation.
 */
#include "receiver/devices/disks_census.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Owns a temporary file holding the given table. The destructor deletes it, so the object must
// stay alive until the count that reads it is done.
struct MountInfo {
    std::string path;
    explicit MountInfo(const std::string &text) {
        // mkstemp writes the final name over the X characters, so this must be a writable array,
        // and path is copied from it only afterwards.
        char name[] = "/tmp/mw-disks-mountinfo-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path = name;
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    ~MountInfo() { unlink(path.c_str()); }
};

// Builds one mountinfo row in which only mount point, type and source vary. They go in as given,
// so a caller has to write a space in a name as \040, the way the kernel does.
std::string line(const std::string &point, const std::string &type, const std::string &source) {
    return "50 1 8:17 / " + point + " rw,nosuid shared:7 - " + type + " " + source + " rw\n";
}

// The table's statvfs answers for any point, so the fixture's mount points need not exist.
int space_ok(void *, const char *, mw_mount_space *out) {
    *out = {1000, 500, false};
    return 0;
}

// Expects the count itself to succeed, so it suits readable tables only. The default login matches
// the /media/ann and /run/media/ann folders of the fixtures.
std::vector<std::string> names_of(const mw_mounts_ops &ops, const char *login = "ann") {
    mw_disks_list list{};
    EXPECT_EQ(mw_disks_count(&ops, login, &list), 0);
    return std::vector<std::string>(list.names, list.names + list.count);
}

TEST(DisksCount, KeepsTheVolumesOfThisUsersMediaFolders) {
    struct Case {
        const char *what;
        std::string line;
        bool listed;
    } cases[] = {
        {"a USB exFAT disk", line("/media/ann/USB", "exfat", "/dev/sdb1"), true},
        {"under /run/media", line("/run/media/ann/Work", "ext4", "/dev/sdc1"), true},
        {"a name with a space", line("/media/ann/My\\040Disk", "vfat", "/dev/sdd1"), true},
        {"an NTFS disk through FUSE", line("/media/ann/Win", "fuseblk", "/dev/sde1"), true},
        {"a mounted disk image", line("/media/ann/Image", "iso9660", "/dev/loop3"), false},
        {"a name beginning with a dot", line("/media/ann/.hidden", "ext4", "/dev/sdf1"), false},
        {"the start-up volume", line("/", "ext4", "/dev/sda1"), false},
        {"another user's volume", line("/media/bob/Stick", "vfat", "/dev/sdg1"), false},
        {"a login that only begins the same", line("/media/anne/Stick", "vfat", "/dev/sdg2"),
         false},
        {"the user's media folder itself", line("/media/ann", "ext4", "/dev/sdh1"), false},
        {"a folder inside a volume", line("/media/ann/USB/inner", "ext4", "/dev/sdi1"), false},
        {"a network share", line("/media/ann/Share", "nfs4", "server:/export"), false},
        {"a file system of no disk", line("/media/ann/Ram", "tmpfs", "tmpfs"), false},
        {"a listed type from no device", line("/media/ann/Odd", "ext4", "none"), false},
        {"outside the media folders", line("/mnt/data", "ext4", "/dev/sdj1"), false},
    };
    // Every table has a single row, so a list size of 1 or 0 says whether that row was kept. The
    // name itself is not compared here.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MountInfo table(c.line);
        mw_mounts_ops ops = mw_mounts_system(table.path.c_str());
        ops.space = space_ok;
        ops.hint_ignore = nullptr; // the machine's own UDisks has no say over a fixture
        EXPECT_EQ(names_of(ops).size(), c.listed ? 1u : 0u);
    }
}

// The table has 19 rows with 18 different names. The two rows called Same give one entry, V0 to
// V14 fill the other 15 places, and V15 and V16 find the list full.
TEST(DisksCount, SameNameOnceAndNoSeventeenth) {
    std::string text = line("/media/ann/Same", "ext4", "/dev/sdb1") +
                       line("/run/media/ann/Same", "ext4", "/dev/sdc1");
    for (int i = 0; i < 17; i++)
        text += line("/media/ann/V" + std::to_string(i), "vfat", "/dev/sdd" + std::to_string(i));
    MountInfo table(text);
    mw_mounts_ops ops = mw_mounts_system(table.path.c_str());
    ops.space = space_ok;
    ops.hint_ignore = nullptr; // the machine's own UDisks has no say over a fixture
    const auto names = names_of(ops);
    ASSERT_EQ(names.size(), 16u);
    EXPECT_EQ(names[0], "Same");
    EXPECT_EQ(names[1], "V0");
    EXPECT_EQ(names[15], "V14");
}

// A name of exactly MW_DISKS_NAME_MAX bytes is listed whole, while the row with one byte more adds
// no entry.
TEST(DisksCount, NameLengthBound) {
    const std::string longest(MW_DISKS_NAME_MAX, 'n');
    MountInfo table(line("/media/ann/" + longest, "ext4", "/dev/sdb1") +
                    line("/media/ann/" + longest + "x", "ext4", "/dev/sdc1"));
    mw_mounts_ops ops = mw_mounts_system(table.path.c_str());
    ops.space = space_ok;
    ops.hint_ignore = nullptr; // the machine's own UDisks has no say over a fixture
    const auto names = names_of(ops);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], longest);
}

// Each mount drops out at a different step. Share goes by its type and Hidden by its hint of 1,
// both before statvfs, so neither is in the asked text. Gone is asked but has no space answer and
// is left out. Unknown has no hint answer (-1) and is still listed.
TEST(DisksCount, AsksStatvfsAndTheHintOnlyOfKeptMounts) {
    mw_mounts_model *m = mw_mounts_model_new();
    const mw_mount_space space{1000, 10, false};
    mw_mounts_model_add(m, "/media/ann/Share", "cifs", "//srv/share", nullptr, -1);
    mw_mounts_model_add(m, "/media/ann/Hidden", "ext4", "/dev/sdb1", &space, 1);
    mw_mounts_model_add(m, "/media/ann/Shown", "ext4", "/dev/sdc1", &space, 0);
    mw_mounts_model_add(m, "/media/ann/Gone", "ext4", "/dev/sdd1", nullptr, -1);
    mw_mounts_model_add(m, "/media/ann/Unknown", "btrfs", "/dev/sde1", &space, -1);
    const mw_mounts_ops ops = mw_mounts_model_ops(m);
    EXPECT_EQ(names_of(ops), (std::vector<std::string>{"Shown", "Unknown"}));
    char asked[512];
    mw_mounts_model_space_asked(m, asked, sizeof asked);
    EXPECT_STREQ(asked, "/media/ann/Shown\n/media/ann/Gone\n/media/ann/Unknown\n");
    mw_mounts_model_free(m);
}

// A bus that does not answer: each hint takes its whole bound.
std::atomic<int> g_slow_hints{0};
int slow_hint(void *, const char *) {
    g_slow_hints++;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return -1;
}

// An unanswered hint hides nothing, so all three volumes are listed. After the first 600 ms wait
// the others are not asked, which keeps the count near 0.6 seconds instead of 1.8.
TEST(DisksCount, StopsAskingTheHintAfterOneGoesUnanswered) {
    MountInfo table(line("/media/ann/A", "ext4", "/dev/sdb1") +
                    line("/media/ann/B", "ext4", "/dev/sdc1") +
                    line("/media/ann/C", "ext4", "/dev/sdd1"));
    mw_mounts_ops ops = mw_mounts_system(table.path.c_str());
    ops.space = space_ok;
    ops.hint_ignore = slow_hint;
    EXPECT_EQ(names_of(ops), (std::vector<std::string>{"A", "B", "C"}));
    // The counter is global and starts at zero; the exact value holds because no other test here
    // installs slow_hint.
    EXPECT_EQ(g_slow_hints.load(), 1);
}

TEST(DisksCount, UnreadableTableGivesAnEmptyList) {
    mw_mounts_ops ops = mw_mounts_system("/nonexistent/mountinfo");
    mw_disks_list list{};
    // A stale count set beforehand shows that a failed read really empties the list and does not
    // just leave it as it was.
    list.count = 3;
    EXPECT_EQ(mw_disks_count(&ops, "ann", &list), -1);
    EXPECT_EQ(list.count, 0);
}

TEST(DisksJson, ByteForByte) {
    mw_disks_list list{};
    char buf[MW_DISKS_JSON_MAX + 1];
    EXPECT_EQ(mw_disks_json(&list, buf, sizeof buf), 18u);
    EXPECT_STREQ(buf, "{\"v\":1,\"disks\":[]}");
    list.count = 2;
    snprintf(list.names[0], sizeof list.names[0], "USB");
    snprintf(list.names[1], sizeof list.names[1], "My \"Disk\"\\\x01");
    const std::string want =
        "{\"v\":1,\"disks\":[{\"name\":\"USB\"},{\"name\":\"My \\\"Disk\\\"\\\\\\u0001\"}]}";
    EXPECT_EQ(mw_disks_json(&list, buf, sizeof buf), want.size());
    EXPECT_EQ(std::string(buf), want);
    // One byte short of the text and its terminator: nothing.
    char small[64];
    // The text is 63 bytes long. A size of 63 leaves no room for the terminating zero and gives
    // nothing, while 64, the whole of small, is just enough.
    EXPECT_EQ(mw_disks_json(&list, small, want.size()), 0u);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(mw_disks_json(&list, small, want.size() + 1), want.size());
}

TEST(DisksJson, TooLargeForThePacketIsEmpty) {
    mw_disks_list list{};
    // A full list of names made of control bytes is the worst case for escaping: each name alone
    // takes 6 times MW_DISKS_NAME_MAX bytes of JSON.
    list.count = MW_DISKS_MAX;
    for (auto &name : list.names) {
        memset(name, 0x01, MW_DISKS_NAME_MAX); // six bytes each once escaped
        name[MW_DISKS_NAME_MAX] = 0;
    }
    std::vector<char> buf(64 * 1024);
    EXPECT_EQ(mw_disks_json(&list, buf.data(), buf.size()), 0u);
    EXPECT_EQ(buf[0], 0);
}

// Members are initialised in declaration order and each needs the one before: model, then ops,
// then census. The destructor goes the other way, because the census reads through the model until
// it is freed.
struct Census {
    mw_mounts_model *model = mw_mounts_model_new();
    mw_mounts_ops ops = mw_mounts_model_ops(model);
    mw_disks_census *census = mw_disks_census_new(&ops, "ann");
    ~Census() {
        mw_disks_census_free(census);
        mw_mounts_model_free(model);
    }
    void add(const char *point, const char *source) {
        const mw_mount_space space{1000, 10, false};
        mw_mounts_model_add(model, point, "ext4", source, &space, -1);
    }
    // Wakes the thread (enable as it is) and waits for its next count.
    void count_again(bool on = true) {
        // The counter is read before the enable so that the round it causes cannot be missed. The
        // loop has no time limit: call this only on a started census and with on true, since a
        // disabled one counts no rounds.
        const uint64_t before = mw_disks_census_rounds(census);
        mw_disks_census_enable(census, on);
        while (mw_disks_census_rounds(census) == before)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Gives an empty string while the census has no text, which differs from the JSON of an empty
    // list.
    std::string json(uint64_t *generation = nullptr) {
        char buf[MW_DISKS_JSON_MAX + 1];
        mw_disks_census_read(census, buf, sizeof buf, generation);
        return buf;
    }
};

TEST(DisksCensus, GenerationMovesOnlyWhenTheListChangesOrALookIsForced) {
    Census c;
    c.add("/media/ann/A", "/dev/sdb1");
    ASSERT_EQ(mw_disks_census_start(c.census), 0);
    EXPECT_EQ(mw_disks_census_generation(c.census), 0u);
    EXPECT_EQ(c.json(), ""); // nothing until enabled
    c.count_again();
    uint64_t g1 = 0;
    EXPECT_EQ(c.json(&g1), "{\"v\":1,\"disks\":[{\"name\":\"A\"}]}");
    EXPECT_EQ(g1, 1u);

    c.count_again(); // same list, not forced
    EXPECT_EQ(mw_disks_census_generation(c.census), 1u);

    c.add("/media/ann/B", "/dev/sdc1");
    c.count_again();
    uint64_t g2 = 0;
    EXPECT_EQ(c.json(&g2), "{\"v\":1,\"disks\":[{\"name\":\"A\"},{\"name\":\"B\"}]}");
    EXPECT_EQ(g2, 2u);

    // Off then on: the JSON is dropped at once (the thread is stopped meanwhile so that it
    // cannot count again first) and made again, forced, with the same list.
    mw_disks_census_stop(c.census);
    mw_disks_census_enable(c.census, false);
    mw_disks_census_enable(c.census, true);
    EXPECT_EQ(c.json(), "");
    ASSERT_EQ(mw_disks_census_start(c.census), 0);
    c.count_again();
    // However many rounds have passed since the restart, only one was forced and the list stayed
    // the same, so the generation moves by one, from 2 to 3.
    EXPECT_EQ(mw_disks_census_generation(c.census), 3u);
    EXPECT_NE(c.json(), "");

    // A table that cannot be read is an empty list, which differs from the last one.
    mw_mounts_model_set_unreadable(c.model, true);
    c.count_again();
    uint64_t g4 = 0;
    EXPECT_EQ(c.json(&g4), "{\"v\":1,\"disks\":[]}");
    EXPECT_EQ(g4, 4u);

    // Disabled, it counts nothing more.
    mw_mounts_model_set_unreadable(c.model, false);
    // The table is readable again and would give A and B, so a further count would change the list
    // and show as generation 5.
    mw_disks_census_enable(c.census, false);
    const uint64_t rounds = mw_disks_census_rounds(c.census);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(mw_disks_census_rounds(c.census), rounds);
    EXPECT_EQ(mw_disks_census_generation(c.census), 4u);
    mw_disks_census_stop(c.census);
}

TEST(DisksCensus, ReadNeedsRoomForTheWholeText) {
    Census c;
    c.add("/media/ann/A", "/dev/sdb1");
    ASSERT_EQ(mw_disks_census_start(c.census), 0);
    c.count_again();
    const std::string want = "{\"v\":1,\"disks\":[{\"name\":\"A\"}]}";
    char buf[64];
    uint64_t g = 0;
    // The text is 30 bytes long, so a size of 30 is refused and 31 is the smallest that works.
    EXPECT_EQ(mw_disks_census_read(c.census, buf, want.size(), &g), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(mw_disks_census_read(c.census, buf, want.size() + 1, &g), want.size());
    EXPECT_EQ(g, 1u);
}

TEST(DisksCensus, StopsAndStartsAgain) {
    Census c;
    ASSERT_EQ(mw_disks_census_start(c.census), 0);
    ASSERT_EQ(mw_disks_census_start(c.census), 0);
    c.count_again();
    mw_disks_census_stop(c.census);
    mw_disks_census_stop(c.census);
    ASSERT_EQ(mw_disks_census_start(c.census), 0);
    c.count_again();
    // Without mounts the text is still a full JSON object; an empty string here would mean that
    // nothing had been counted.
    EXPECT_EQ(c.json(), "{\"v\":1,\"disks\":[]}");
}

} // namespace
