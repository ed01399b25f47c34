// The Mac's trackpad choices written into this machine's settings and put back: the state
// file's line, applying once, restoring absent entries as absent, the restore after a crash,
// and failing closed on a file it cannot read or a folder it cannot use. The settings live in
// a store in memory; the state file in a temporary folder.
#include "receiver/input/trackpad_sync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Store {
    std::map<std::string, int> values;
    std::vector<std::string> log;
    std::string stuck;   // a key whose writes are lost
    std::string refused; // a key whose writes fail
    int reads = 0;

    static Store *of(void *ctx) { return static_cast<Store *>(ctx); }
    static std::string name(const char *d, const char *k) { return std::string(d) + "/" + k; }
    void set(int entry, int v) {
        values[name(mw_trackpad_entries[entry].domain, mw_trackpad_entries[entry].key)] = v;
    }
    bool has(int entry) const {
        return values.count(name(mw_trackpad_entries[entry].domain, mw_trackpad_entries[entry].key));
    }
    int get(int entry) const {
        return values.at(name(mw_trackpad_entries[entry].domain, mw_trackpad_entries[entry].key));
    }
};

const mw_trackpad_prefs kPrefs = [] {
    mw_trackpad_prefs p{};
    p.read = [](void *ctx, const char *d, const char *k, int *present) {
        Store *s = Store::of(ctx);
        s->reads++;
        auto it = s->values.find(Store::name(d, k));
        *present = it != s->values.end();
        return *present ? it->second : 0;
    };
    p.write = [](void *ctx, const char *d, const char *k, int v) {
        Store *s = Store::of(ctx);
        if (Store::name(d, k) == s->refused) return -1;
        if (Store::name(d, k) != s->stuck) s->values[Store::name(d, k)] = v;
        s->log.push_back("write " + Store::name(d, k) + "=" + std::to_string(v));
        return 0;
    };
    p.remove = [](void *ctx, const char *d, const char *k) {
        Store::of(ctx)->values.erase(Store::name(d, k));
        Store::of(ctx)->log.push_back("remove " + Store::name(d, k));
        return 0;
    };
    p.sync = [](void *, const char *) {};
    p.notify = [](void *ctx, const char *n) {
        Store::of(ctx)->log.push_back(std::string("notify ") + n);
    };
    return p;
}();

class Trackpad : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mw-trackpad-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/support/trackpad-restore";
        prefs = kPrefs;
        prefs.ctx = &store;
        fresh(&s);
        // This machine's own: tap to click on, the rest off, no three-finger drag entries.
        for (int i : {0, 1, 2, 4, 5, 6})
            store.set(i, i % 4 == 0 ? 1 : 0);
        store.set(8, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void fresh(mw_trackpad_sync *t) {
        *t = mw_trackpad_sync{};
        t->prefs = &prefs;
        snprintf(t->state_path, sizeof t->state_path, "%s", path.c_str());
    }
    std::string file() const {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write_file(const std::string &text) const {
        std::filesystem::create_directories(dir + "/support");
        std::ofstream(path) << text;
    }

    std::string dir, path;
    Store store;
    mw_trackpad_prefs prefs{};
    mw_trackpad_sync s;
};

TEST(TrackpadChoices, ReadFromTheControlModeMessage) {
    struct Case {
        const char *json;
        bool sync;
        mw_trackpad_choices c;
    };
    const Case cases[] = {
        {R"({"mode":"receiverMaster"})", false, {1, 0, 0, 0, 1}},
        {R"({"trackpadSync":true,"clicking":0,"dragging":1,"dragLock":true,"threeFingerDrag":2,)"
         R"("naturalScroll":false})",
         true, {0, 1, 1, 1, 0}},
        {R"({"trackpadSync":1,"dragging":0.5})", true, {1, 1, 0, 0, 1}},
        {R"({"trackpadSync":0})", false, {1, 0, 0, 0, 1}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.json);
        mw_trackpad_choices c{};
        bool sync = !k.sync;
        ASSERT_EQ(mw_trackpad_sync_parse(reinterpret_cast<const uint8_t *>(k.json),
                                         strlen(k.json), &c, &sync),
                  0);
        EXPECT_EQ(sync, k.sync);
        EXPECT_TRUE(c == k.c);
    }
    EXPECT_EQ(mw_trackpad_sync_parse(nullptr, 0, nullptr, nullptr), -1);
}

TEST(TrackpadStateFile, OnlyTheExactLineIsReadable) {
    int present[9], value[9];
    struct Case {
        const char *text;
        bool ok;
    };
    const Case cases[] = {
        {"2 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 1\n", true},
        {"2 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 1", true},
        {"2 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 2\n", false},     // a value of 2
        {"2 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 1 1 0\n", false}, // ten pairs
        {"2 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0\n", false},         // eight pairs
        {"3 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 1\n", false},     // another version
        {"2 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 1 x\n", false},
        {"", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(mw_trackpad_state_parse(k.text, present, value), k.ok);
    }
    const int p[9] = {1, 1, 1, 0, 1, 1, 1, 0, 1}, v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    char line[64];
    ASSERT_GT(mw_trackpad_state_format(p, v, line, sizeof line), 0);
    EXPECT_STREQ(line, "2 1 1 1 0 1 0 0 0 1 1 1 0 1 0 0 0 1 1\n");
    ASSERT_TRUE(mw_trackpad_state_parse(line, present, value));
    EXPECT_EQ(std::vector<int>(present, present + 9), std::vector<int>(p, p + 9));
    EXPECT_EQ(std::vector<int>(value, value + 9), std::vector<int>(v, v + 9));
}

TEST_F(Trackpad, AppliedOnceSavedOnceAndAbsentEntriesComeBackAbsent) {
    const mw_trackpad_choices mac{0, 1, 0, 1, 1};
    ASSERT_EQ(mw_trackpad_apply(&s, &mac), 0);
    EXPECT_EQ(file(), "2 1 1 1 0 1 0 0 0 1 1 1 0 1 0 0 0 1 0\n");
    EXPECT_EQ(store.get(3), 1); // three-finger drag written in both domains
    EXPECT_EQ(store.get(7), 1);
    EXPECT_EQ(store.get(8), 1);
    size_t writes = store.log.size();
    int reads = store.reads;
    ASSERT_EQ(mw_trackpad_apply(&s, &mac), 0); // the same again: nothing
    EXPECT_EQ(store.log.size(), writes);
    const mw_trackpad_choices dragging_off{0, 0, 0, 1, 1};
    ASSERT_EQ(mw_trackpad_apply(&s, &dragging_off), 0);
    EXPECT_GT(store.log.size(), writes);
    EXPECT_EQ(store.reads, reads); // the originals were not read again
    EXPECT_EQ(store.get(1), 0);

    store.log.clear();
    ASSERT_EQ(mw_trackpad_restore(&s), 0);
    EXPECT_FALSE(store.has(3)); // deleted again, not written as 0
    EXPECT_FALSE(store.has(7));
    EXPECT_EQ(store.get(0), 1);
    EXPECT_EQ(store.get(1), 0);
    EXPECT_EQ(store.get(8), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(store.log.back(), "notify com.apple.swipescrolldirection.preferenceChanged");
    EXPECT_FALSE(s.saved || s.applied);
    EXPECT_EQ(mw_trackpad_restore(&s), 0); // nothing left to do
}

TEST_F(Trackpad, AfterACrashTheNextLaunchRestoresFromTheFile) {
    const mw_trackpad_choices mac{0, 1, 1, 1, 1};
    ASSERT_EQ(mw_trackpad_apply(&s, &mac), 0);
    // The process died here; the next one starts with nothing in memory.
    mw_trackpad_sync next;
    fresh(&next);
    ASSERT_EQ(mw_trackpad_restore_at_launch(&next), 0);
    EXPECT_EQ(store.get(0), 1);
    EXPECT_EQ(store.get(2), 0);
    EXPECT_FALSE(store.has(3));
    EXPECT_EQ(store.get(8), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(mw_trackpad_restore_at_launch(&next), 1); // no file any more
}

TEST_F(Trackpad, AFileItCannotReadOrAFolderItCannotUseChangesNothing) {
    write_file("2 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 2\n");
    auto before = store.values;
    const mw_trackpad_choices mac{0, 1, 1, 1, 1};
    EXPECT_EQ(mw_trackpad_apply(&s, &mac), -1);
    EXPECT_EQ(mw_trackpad_restore(&s), -1);
    EXPECT_EQ(mw_trackpad_restore_at_launch(&s), -1);
    EXPECT_EQ(store.values, before);
    EXPECT_EQ(file(), "2 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 2\n"); // left for a person to read

    // No support folder: no place for the originals, so nothing is changed.
    mw_trackpad_sync none;
    fresh(&none);
    none.state_path[0] = 0;
    EXPECT_EQ(mw_trackpad_apply(&none, &mac), -1);
    EXPECT_EQ(store.values, before);
    // A folder that cannot be made fails the same way.
    snprintf(none.state_path, sizeof none.state_path, "%s", (path + "/below/a/file").c_str());
    EXPECT_EQ(mw_trackpad_apply(&none, &mac), -1);
    EXPECT_EQ(store.values, before);
}

TEST_F(Trackpad, AReadbackMismatchKeepsTheFileForTheNextTry) {
    const mw_trackpad_choices mac{0, 1, 1, 1, 1};
    ASSERT_EQ(mw_trackpad_apply(&s, &mac), 0);
    store.stuck = std::string(mw_trackpad_entries[0].domain) + "/Clicking";
    EXPECT_EQ(mw_trackpad_restore(&s), -1);
    EXPECT_TRUE(std::filesystem::exists(path));
    store.stuck.clear();
    EXPECT_EQ(mw_trackpad_restore_at_exit(&s), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(store.get(0), 1);
}

TEST_F(Trackpad, AWriteThatFailsLeavesTheChoicesUnappliedForTheNextTry) {
    const int entries[] = {0, 3, 7, 8}; // first, absent here, last of a domain, the global one
    for (int entry : entries) {
        SCOPED_TRACE(entry);
        fresh(&s);
        const mw_trackpad_choices mac{0, 1, 0, 1, 1};
        store.refused = Store::name(mw_trackpad_entries[entry].domain, mw_trackpad_entries[entry].key);
        EXPECT_EQ(mw_trackpad_apply(&s, &mac), -1);
        EXPECT_FALSE(s.applied);
        EXPECT_TRUE(std::filesystem::exists(path)); // the originals stay saved
        store.refused.clear();
        ASSERT_EQ(mw_trackpad_apply(&s, &mac), 0); // the same choices are written again
        EXPECT_TRUE(s.applied);
        const int want[9] = {0, 1, 0, 1, 0, 1, 0, 1, 1};
        EXPECT_EQ(store.get(entry), want[entry]);
        ASSERT_EQ(mw_trackpad_restore(&s), 0);
    }
}

} // namespace
