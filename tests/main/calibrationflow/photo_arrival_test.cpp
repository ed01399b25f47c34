/*
 * Checks a folder watch that hands over one new photo and then stops. A photo counts once it is
 * newer than the start and two scans in a row that could list the folder see the same size, which
 * must not be zero. Most tests use a fixture with a hand-written listing and a virtual clock, so
 * each tick() is one scan. The last test uses a real folder with real events and keeps only the
 * timer virtual.
 */
#include "main/calibrationflow/photo_arrival.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvex {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
// The start time given to the watch, in nanoseconds. A photo created at kSince is old, and one
// created at kSince + 1 is already new.
constexpr std::int64_t kSince = 1'700'000'000 * kSecond;

using Entry = PhotoArrival::Entry;

// An entry that passes every filter as long as `created` lies after the start and `size` is not
// zero. Tests then spoil a single field to show that this field alone keeps it out.
Entry photo(const char *name, std::int64_t created, std::int64_t size) {
    return {std::filesystem::path("/dl") / name, true, created, size, true};
}

// A main queue on a virtual clock, and a folder listing the test writes by hand.
class PhotoArrivalFake : public ::testing::Test {
  protected:
    PhotoArrivalFake() : clock_(mw_vclock_create(0)) {
        mw_clock source = mw_vclock_source(clock_);
        queue_ = mw_main_queue_create(&source);
    }
    ~PhotoArrivalFake() override {
        // The order matters: the watch has a timer on the queue, and the queue reads the clock, so
        // each goes before what it depends on.
        watch_.reset();
        mw_main_queue_destroy(queue_);
        mw_vclock_destroy(clock_);
    }
    // May be called again within a test: the assignment destroys the earlier watch. Folder events
    // are off, which leaves the timer as the only thing that starts scans after this.
    void start() {
        PhotoArrival::Environment env;
        env.mainQueue = queue_;
        env.folder = "/dl";
        env.wallNow = [this] { return wall_; };
        env.lister = [this]() -> PhotoArrival::Lister {
            return [this](const std::filesystem::path &) -> std::optional<std::vector<Entry>> {
                ++listings_;
                if (failListing_) return std::nullopt;
                return listing_;
            };
        }();
        env.events = false;
        watch_ = PhotoArrival::make(
            kSince, [this](std::filesystem::path p) { delivered_.push_back(p); }, env);
        ASSERT_TRUE(watch_);
    }
    // One timer period: one scan.
    void tick() {
        // Both clocks move by the same period: the virtual one makes the timer due, and wall_ is
        // what the watch reads as the time of day.
        mw_vclock_advance(clock_, PhotoArrival::kScanIntervalNs);
        wall_ += PhotoArrival::kScanIntervalNs;
        mw_main_queue_run(queue_);
    }

    mw_vclock *clock_;
    mw_main_queue *queue_;
    std::unique_ptr<PhotoArrival> watch_;
    std::vector<Entry> listing_;
    bool failListing_ = false;
    int listings_ = 0;
    std::int64_t wall_ = kSince;
    std::vector<std::filesystem::path> delivered_;
};

TEST_F(PhotoArrivalFake, ACompletePhotoIsDeliveredByTheSecondScanThatSeesIt) {
    start();
    listing_ = {photo("a.jpg", kSince + 1, 500)};
    tick(); // the first scan only remembers
    EXPECT_TRUE(delivered_.empty());
    tick();
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0], "/dl/a.jpg");
    EXPECT_FALSE(watch_->running());
    EXPECT_EQ(watch_->eventFd(), -1);
    // Stopped: more time and more photos change nothing, and nothing is listed any more.
    int listed = listings_;
    listing_.push_back(photo("b.jpg", kSince + 9, 5));
    for (int i = 0; i < 4; ++i)
        tick();
    EXPECT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(listings_, listed);
}

TEST_F(PhotoArrivalFake, AGrowingFileWaitsUntilItsSizeHolds) {
    start();
    // The check at the top of the loop runs before each scan, so only the fifth may deliver. Scans
    // one and two agree on 0, which does not count; the third sees 100, the fourth 300, and the
    // fifth sees 300 again.
    const std::int64_t sizes[] = {0, 0, 100, 300, 300};
    for (std::int64_t size : sizes) {
        EXPECT_TRUE(delivered_.empty()) << size;
        listing_ = {photo("growing.jpg", kSince + 1, size)};
        tick();
    }
    EXPECT_EQ(delivered_.size(), 1u); // only once 300 was seen twice; 0 twice never counted
}

TEST_F(PhotoArrivalFake, OnlyNewRegularImagesCount) {
    start();
    // Each of the four entries breaks exactly one rule: creation date, regular file, image, known
    // size. Three scans are one more than a good photo would need.
    Entry old = photo("old.jpg", kSince, 10); // made at the start: never
    Entry folder = photo("folder.jpg", kSince + 1, 10);
    folder.regular = false;
    Entry text = photo("notes.txt", kSince + 1, 10);
    text.image = false;
    Entry sizeless = photo("nosize.jpg", kSince + 1, 10);
    sizeless.size.reset();
    listing_ = {old, folder, text, sizeless};
    for (int i = 0; i < 3; ++i)
        tick();
    // The new size settles at 20 over the next scans, so only the creation date still keeps this
    // file out.
    listing_[0].size = 20; // written to later: still old
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_TRUE(delivered_.empty());
    EXPECT_TRUE(watch_->running());
}

TEST_F(PhotoArrivalFake, TheLatestSettledPhotoWinsAndEqualDatesGoToTheFirstListed) {
    struct Case {
        std::vector<Entry> listing;
        const char *want;
    };
    // In the first case the newest photo is listed in the middle, so taking the first or the last
    // entry would fail. In the second the dates are equal and b.jpg is listed first, so sorting by
    // name would wrongly give a.jpg.
    const Case cases[] = {
        {{photo("early.jpg", kSince + 5, 10), photo("late.jpg", kSince + 9, 10),
          photo("middle.jpg", kSince + 7, 10)},
         "/dl/late.jpg"},
        {{photo("b.jpg", kSince + 5, 10), photo("a.jpg", kSince + 5, 10)}, "/dl/b.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        delivered_.clear();
        start();
        listing_ = c.listing;
        tick();
        tick();
        ASSERT_EQ(delivered_.size(), 1u);
        EXPECT_EQ(delivered_[0], c.want);
    }
}

TEST_F(PhotoArrivalFake, AFailedListingKeepsWhatTheLastScanSaw) {
    start();
    listing_ = {photo("a.jpg", kSince + 1, 42)};
    tick();
    // If a failed listing were taken for an empty folder, the size of 42 would be forgotten. The
    // third scan would then be a first sighting and deliver nothing.
    failListing_ = true;
    tick();
    failListing_ = false;
    tick();
    EXPECT_EQ(delivered_.size(), 1u);
}

TEST_F(PhotoArrivalFake, WithoutBirthTimesANameCountsFromWhenTheWatchSawIt) {
    Entry before = photo("before.jpg", 0, 10);
    before.created.reset();
    // Filled before start(), so the name is already there when the watch first looks. With no
    // creation date, that is all that marks it as old, however long its size holds.
    listing_ = {before};
    start();
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_TRUE(delivered_.empty());
    Entry after = photo("after.jpg", 0, 10);
    after.created.reset();
    listing_.push_back(after);
    tick();
    tick();
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0], "/dl/after.jpg");
}

TEST_F(PhotoArrivalFake, DroppingTheWatchStopsIt) {
    start();
    listing_ = {photo("a.jpg", kSince + 1, 42)};
    tick();
    watch_.reset(); // its queued timer finds nothing to run
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_TRUE(delivered_.empty());
}

TEST(PhotoArrivalFolders, NoDownloadsFolderNoWatch) {
    // A temporary home and an unset XDG_CONFIG_HOME keep the user's own folder settings out of the
    // lookup. env.folder is left unset, so make() has to find Downloads itself, and it returns
    // null until the directory exists.
    mwtest::TempHome home;
    mwtest::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    mw_main_queue *queue = mw_main_queue_create(nullptr);
    PhotoArrival::Environment env;
    env.mainQueue = queue;
    EXPECT_FALSE(PhotoArrival::make(
        0, [](std::filesystem::path) {}, env));
    std::filesystem::create_directory(home.path() / "Downloads");
    auto watch = PhotoArrival::make(
        0, [](std::filesystem::path) {}, env);
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->folder(), home.path() / "Downloads");
    watch.reset();
    mw_main_queue_destroy(queue);
}

// The real folder, lister and folder events; the timer on a virtual clock.
TEST(PhotoArrivalReal, AFileWrittenInTwoHalvesArrivesOnceItStopsGrowingAndLinksNever) {
    mwtest::TempHome home;
    std::filesystem::path folder = home.path() / "Incoming";
    std::filesystem::create_directory(folder);
    // Written before the start time is read, so it counts as old. It is also the target of the
    // link made below, which therefore points at a regular file.
    std::ofstream(folder / "old.jpg") << "already here";
    mw_vclock *clock = mw_vclock_create(0);
    mw_clock source = mw_vclock_source(clock);
    mw_main_queue *queue = mw_main_queue_create(&source);
    std::vector<std::filesystem::path> delivered;
    PhotoArrival::Environment env;
    env.mainQueue = queue;
    env.folder = folder;
    auto watch = PhotoArrival::make(
        mw_clock_wall_ns(), [&](std::filesystem::path p) { delivered.push_back(p); }, env);
    ASSERT_TRUE(watch);
    ASSERT_GE(watch->eventFd(), 0);
    // File times come from a coarse clock: let it pass the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Waits up to five seconds for the folder to report a change, then lets the watch handle it,
    // which scans the folder without moving the timer. The poll result is not checked: after a
    // timeout the test simply goes on to its expectations.
    auto events = [&] {
        pollfd p{watch->eventFd(), POLLIN, 0};
        ::poll(&p, 1, 5000);
        watch->handleEvents();
    };
    auto period = [&] {
        mw_vclock_advance(clock, PhotoArrival::kScanIntervalNs);
        mw_main_queue_run(queue);
    };

    // All four names end in .jpg and are made after the start, so only their kind, or the leading
    // dot, can keep them out.
    std::filesystem::create_symlink(folder / "old.jpg", folder / "link.jpg");
    ASSERT_EQ(mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "folder.jpg");
    std::ofstream(folder / ".hidden.jpg") << "hidden";
    events();
    for (int i = 0; i < 3; ++i)
        period();
    EXPECT_TRUE(delivered.empty());

    // Plain file descriptor writes reach the file at once, whereas a stream could hold back the
    // first half. The scan after the first write sees 4096 bytes, the one after the second sees
    // 8192, and the timer's scan sees 8192 again and delivers.
    int fd = ::open((folder / "new.jpg").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    std::string half(4096, 'x');
    ASSERT_EQ(::write(fd, half.data(), half.size()), ssize_t(half.size()));
    events();
    ASSERT_EQ(::write(fd, half.data(), half.size()), ssize_t(half.size()));
    ::close(fd);
    events(); // the size changed since the last scan: not yet
    EXPECT_TRUE(delivered.empty());
    period();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], folder / "new.jpg");
    EXPECT_EQ(watch->eventFd(), -1);

    watch.reset();
    mw_main_queue_destroy(queue);
    mw_vclock_destroy(clock);
}

} // namespace
} // namespace corvex
