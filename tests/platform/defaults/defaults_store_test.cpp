/*
 * Tests the file-backed defaults store: what it puts on disk, when it trusts its cache and how
 * writers share a folder. Each test but the last two works in its own temporary folder, and many
 * open a second store on it, whose separate cache forces a read from the file. Cache tests alter
 * the file behind a store's back and control its size, times and identity, so that one clue at a
 * time gives the change away. Failures come back as negative errno values.
 */
#include "platform/defaults/defaults_store.h"
#include "tests/platform/defaults/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mw {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// The domain is also the file's base name, so this one lives in app.example.Tool.plist.
constexpr const char *kDomain = "app.example.Tool";

// Returns an empty string when the file cannot be opened.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates and rewrites the existing file, so it keeps its identity, unlike a write by the store,
// which replaces the file.
void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Moves a file's times well into the past, so that a cached read of it counts as settled.
void ageFile(const std::string &path) {
    // The entries are the access and modification times. The change time cannot be set this way;
    // the call itself moves it to the present.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
}

std::vector<std::string> entries(const std::string &folder) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(folder))
        out.push_back(e.path().filename());
    // A directory is listed in no particular order, so the names are sorted for exact comparison.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DefaultsStore, ValuesPersistInOneXmlFilePerDomain) {
    TempFolder tmp;
    std::string folder = tmp / "Library/Preferences";
    {
        // The inner scope ends this store, so the checks after it can be met only from the files.
        DefaultsStore store(folder);
        EXPECT_FALSE(store.get(kDomain, "settings"));
        EXPECT_TRUE(store.copyDomain(kDomain).empty());
        ASSERT_EQ(store.set(kDomain, "settings", DefaultsValue::data("{\"a\":1}")), 0);
        ASSERT_EQ(store.set(kDomain, "count", DefaultsValue(3)), 0);
        ASSERT_EQ(store.set("other.domain", "flag", DefaultsValue(true)), 0);
    }
    std::string path = folder + "/" + kDomain + ".plist";
    // The exact listing also proves that no temporary or lock file stays beside the two domains.
    EXPECT_EQ(entries(folder),
              (std::vector<std::string>{std::string(kDomain) + ".plist", "other.domain.plist"}));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(readFile(path).rfind("<?xml", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    DefaultsStore again(folder);
    auto settings = again.get(kDomain, "settings");
    // asData yields nothing for a value of another kind, so it is tested before being
    // dereferenced.
    ASSERT_TRUE(settings && settings->asData());
    EXPECT_EQ(std::string(settings->asData()->begin(), settings->asData()->end()), "{\"a\":1}");
    EXPECT_EQ(again.get(kDomain, "count"), DefaultsValue(3));
    EXPECT_EQ(again.get("other.domain", "flag"), DefaultsValue(true));
    EXPECT_EQ(again.copyDomain(kDomain).size(), 2u);
}

TEST(DefaultsStore, RemoveDropsTheKeyAndAMissingKeyWritesNothing) {
    TempFolder tmp;
    DefaultsStore store(tmp.path());
    // Removing a missing key counts as success and must not create the domain's file.
    EXPECT_EQ(store.remove(kDomain, "nothing"), 0);
    EXPECT_FALSE(fs::exists(store.pathOf(kDomain)));
    ASSERT_EQ(store.set(kDomain, "a", DefaultsValue(1)), 0);
    ASSERT_EQ(store.set(kDomain, "b", DefaultsValue(2)), 0);
    ASSERT_EQ(store.remove(kDomain, "a"), 0);
    EXPECT_FALSE(store.get(kDomain, "a"));
    EXPECT_EQ(DefaultsStore(tmp.path()).copyDomain(kDomain),
              (DefaultsDictionary{{"b", DefaultsValue(2)}}));
}

TEST(DefaultsStore, DomainAndKeyNamesCannotLeaveTheFolder) {
    TempFolder tmp;
    DefaultsStore store(tmp / "prefs");
    for (const char *bad : {"", "../escape", "a/b", ".hidden", "with space", "semi;colon"}) {
        EXPECT_EQ(store.set(bad, "k", DefaultsValue(1)), -EINVAL) << bad;
        EXPECT_FALSE(store.get(bad, "k")) << bad;
    }
    EXPECT_EQ(store.set(kDomain, "", DefaultsValue(1)), -EINVAL);
    // The explicit length keeps the zero byte inside the key; a plain literal would stop at "a"
    // and be valid.
    EXPECT_EQ(store.set(kDomain, std::string("a\0b", 3), DefaultsValue(1)), -EINVAL);
    EXPECT_TRUE(DefaultsStore::validDomain("local.corvex"));
    EXPECT_TRUE(DefaultsStore::validDomain("app.corvex.CorVex"));
    EXPECT_FALSE(fs::exists(tmp / "escape.plist"));
}

TEST(DefaultsStore, AFileThatIsNoPropertyListIsReplacedOnWrite) {
    TempFolder tmp;
    DefaultsStore store(tmp.path());
    writeFile(store.pathOf(kDomain), "garbage, not a plist");
    EXPECT_FALSE(store.get(kDomain, "k"));
    // A file that was read but makes no sense counts as empty and may be replaced. The next test
    // covers files that could not be read, where the write must fail.
    ASSERT_EQ(store.set(kDomain, "k", DefaultsValue("v")), 0);
    EXPECT_EQ(DefaultsStore(tmp.path()).get(kDomain, "k"), DefaultsValue("v"));
}

TEST(DefaultsStore, AFileThatCannotBeReadIsLeftAlone) {
    TempFolder tmp;
    DefaultsStore store(tmp.path());
    // Too big to read: the store will not overwrite what it could not see.
    {
        int fd = ::open(store.pathOf(kDomain).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Extends the file to one byte over the limit without writing any data.
        ASSERT_EQ(::ftruncate(fd, kDefaultsFileMax + 1), 0);
        ::close(fd);
    }
    EXPECT_FALSE(store.get(kDomain, "k"));
    // A domain is stored as one file, so setting a key means reading the other keys first. When
    // that read fails, writing would lose them.
    EXPECT_EQ(store.set(kDomain, "k", DefaultsValue(1)), -EFBIG);
    EXPECT_EQ(fs::file_size(store.pathOf(kDomain)), kDefaultsFileMax + 1);

    // Not a regular file.
    fs::create_directory(store.pathOf("other"));
    // Only the sign is checked, so the test does not depend on which error a directory gives.
    EXPECT_LT(store.set("other", "k", DefaultsValue(1)), 0);
    EXPECT_TRUE(fs::is_directory(store.pathOf("other")));
}

TEST(DefaultsStore, AValueTooBigToReadBackIsNotWritten) {
    TempFolder tmp;
    DefaultsStore store(tmp.path());
    ASSERT_EQ(store.set(kDomain, "keep", DefaultsValue(1)), 0);
    // The value alone fills the limit, so the file around it must exceed it. The earlier key has
    // to survive the refusal.
    EXPECT_EQ(store.set(kDomain, "big", DefaultsValue(DefaultsData(kDefaultsFileMax))), -EFBIG);
    EXPECT_EQ(DefaultsStore(tmp.path()).copyDomain(kDomain),
              (DefaultsDictionary{{"keep", DefaultsValue(1)}}));
}

TEST(DefaultsStore, SeesWritesOfAnotherWriterWithoutBeingTold) {
    TempFolder tmp;
    DefaultsStore reader(tmp.path());
    DefaultsStore writer(tmp.path());
    std::string path = reader.pathOf(kDomain);

    ASSERT_EQ(writer.set(kDomain, "k", DefaultsValue("one")), 0);
    ageFile(path);
    EXPECT_EQ(reader.get(kDomain, "k"), DefaultsValue("one")); // now cached as settled

    // A replace by the other writer: a new file, found by its identity.
    ASSERT_EQ(writer.set(kDomain, "k", DefaultsValue("two")), 0);
    // The new file now has the same times as the old one, and "one" and "two" are equally long, so
    // neither time nor size gives the replacement away.
    ageFile(path);
    EXPECT_EQ(reader.get(kDomain, "k"), DefaultsValue("two"));

    // A rewrite in place of the same size with the old times put back: the change time still
    // tells.
    std::string bytes = readFile(path);
    auto at = bytes.find("two");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 3, "six");
    {
        // Opened without truncation and written from offset 0, so the file keeps both its identity
        // and its size.
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    ageFile(path);
    EXPECT_EQ(reader.get(kDomain, "k"), DefaultsValue("six"));

    // The file removed.
    fs::remove(path);
    EXPECT_FALSE(reader.get(kDomain, "k"));
}

TEST(DefaultsStore, ARecentFileIsReadAgainEvenWhenItLooksUnchanged) {
    TempFolder tmp;
    DefaultsStore reader(tmp.path());
    std::string path = reader.pathOf(kDomain);
    // Written through a temporary store, so the reader has nothing cached until its own first get.
    ASSERT_EQ(DefaultsStore(tmp.path()).set(kDomain, "k", DefaultsValue("aaa")), 0);
    EXPECT_EQ(reader.get(kDomain, "k"), DefaultsValue("aaa"));
    // Same size, and the times set back to exactly what the reader saw: only the recency of the
    // file makes the reader look again.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::string bytes = readFile(path);
    bytes.replace(bytes.find("aaa"), 3, "bbb");
    // The rewrite keeps the file's identity, and "bbb" is as long as "aaa". ageFile is left out on
    // purpose, as an aged file would count as settled.
    writeFile(path, bytes);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(reader.get(kDomain, "k"), DefaultsValue("bbb"));
}

TEST(DefaultsStore, SynchronizeForgetsTheCache) {
    TempFolder tmp;
    DefaultsStore store(tmp.path());
    ASSERT_EQ(store.set(kDomain, "k", DefaultsValue(1)), 0);
    EXPECT_EQ(store.get(kDomain, "k"), DefaultsValue(1));
    // set has already put the value on disk, so dropping the cache loses nothing and the next get
    // reads the file again.
    store.synchronize(kDomain);
    EXPECT_EQ(store.get(kDomain, "k"), DefaultsValue(1));
}

TEST(DefaultsStore, WriteStagesAreReportedInOrderAndTempFilesNeverStay) {
    TempFolder tmp;
    std::vector<std::string> stages;
    DefaultsStoreOptions options;
    // Each stage name is copied into a string, as the view need not outlive the call. The vector
    // is declared before the store, so it is still there whenever the observer runs.
    options.writeObserver = [&](std::string_view s) { stages.emplace_back(s); };
    DefaultsStore store(tmp.path(), options);
    ASSERT_EQ(store.set(kDomain, "k", DefaultsValue(1)), 0);
    EXPECT_EQ(stages, (std::vector<std::string>{"written", "flushed"}));
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{std::string(kDomain) + ".plist"}));
}

TEST(DefaultsStore, LeftoverTempFilesOfADeadWriterAreRemovedOnTheNextWrite) {
    TempFolder tmp;
    DefaultsStore store(tmp.path());
    std::string name = std::string(kDomain) + ".plist";
    // Has the form of a writer's temporary file: the domain's file name, 16 hex digits and .tmp.
    // The second file differs only in the name in front, so the sweep must go by that and not by
    // the ending alone.
    writeFile(tmp / (name + ".0123456789abcdef.tmp"), "half a fi");
    writeFile(tmp / "unrelated.0123456789abcdef.tmp", "not ours");
    ASSERT_EQ(store.set(kDomain, "k", DefaultsValue(1)), 0);
    EXPECT_EQ(entries(tmp.path()),
              (std::vector<std::string>{name, "unrelated.0123456789abcdef.tmp"}));
}

TEST(DefaultsStore, AWriterWaitsForTheFolderLockOnlySoLong) {
    TempFolder tmp;
    DefaultsStoreOptions options;
    // Keeps the expected timeout short.
    options.lockWaitMs = 20;
    DefaultsStore store(tmp.path(), options);
    {
        // The lock is taken in this same process and still blocks the store, so it excludes other
        // holders here as well as in other processes.
        DefaultsFolderLock held(tmp.path());
        ASSERT_EQ(held.status(), 0);
        EXPECT_EQ(store.set(kDomain, "k", DefaultsValue(1)), -ETIMEDOUT);
    }
    // The lock was released at the end of the scope, so the same store can write without being
    // reopened.
    EXPECT_EQ(store.set(kDomain, "k", DefaultsValue(1)), 0);
}

TEST(DefaultsStore, ConcurrentWritersThroughTwoStoresLoseNoUpdate) {
    TempFolder tmp;
    DefaultsStore first(tmp.path());
    DefaultsStore second(tmp.path()); // as another process would hold it
    constexpr int kThreads = 4, kWrites = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Even threads use the first store and odd ones the second, so writers compete both
            // within one store and between two.
            DefaultsStore &store = t % 2 ? second : first;
            for (int n = 0; n < kWrites; ++n) {
                // Keys such as t2.7 are unique, so every write must leave one entry. A writer that
                // read the file outside the lock would put back an older copy and drop another's
                // key.
                std::string key = "t" + std::to_string(t) + "." + std::to_string(n);
                ASSERT_EQ(store.set(kDomain, key, DefaultsValue(n)), 0);
                ASSERT_EQ(store.get(kDomain, key), DefaultsValue(n));
            }
        });
    }
    for (auto &t : threads)
        t.join();
    // 4 threads with 15 writes each make 60 keys, counted by a new store from the file.
    EXPECT_EQ(DefaultsStore(tmp.path()).copyDomain(kDomain).size(),
              static_cast<std::size_t>(kThreads * kWrites));
}

TEST(DefaultsStore, StandardFolderFollowsHome) {
    const char *old = std::getenv("HOME");
    // Copied because the setenv below may invalidate the pointer from getenv.
    std::string saved = old ? old : "";
    ::setenv("HOME", "/home/someone/", 1);
    // The slash at the end of HOME must not be doubled in the result.
    EXPECT_EQ(DefaultsStore::standardFolder(), "/home/someone/Library/Preferences");
    // HOME belongs to the whole process, so it is put back for later tests, or unset again if it
    // was missing.
    if (old)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(DefaultsStore, AStoreWithoutAFolderRefusesEverything) {
    // With no folder, a read finds nothing and a write reports -ENOENT.
    DefaultsStore store("");
    EXPECT_FALSE(store.get(kDomain, "k"));
    EXPECT_EQ(store.set(kDomain, "k", DefaultsValue(1)), -ENOENT);
}

} // namespace
} // namespace mw
