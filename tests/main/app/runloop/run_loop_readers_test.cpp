// The Downloads watch's folder events reach the run loop through the main queue's readers: an
// arrival is scanned when its events come, not only by the watch's 0.5 s timer, and a watch that
// has ended leaves no descriptor for the loop to poll.
#include "main/app/run_loop.h"
#include "main/calibrationflow/photo_arrival.h"
#include "platform/clock/clock.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvex {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// A run loop over a main queue on a virtual clock that the test never moves: the watch's timer
// is never due, so whatever the watch does, its folder events made it do.
class RunLoopArrival : public ::testing::Test {
  protected:
    RunLoopArrival() : clock_(mw_vclock_create(0)) {
        mw_clock source = mw_vclock_source(clock_);
        queue_ = mw_main_queue_create(&source);
        std::filesystem::create_directory(folder_);
        RunLoopSources s;
        s.queue = queue_;
        loop_ = std::make_unique<RunLoop>(s);
    }
    ~RunLoopArrival() override {
        watch_.reset();
        loop_.reset();
        mw_main_queue_destroy(queue_);
        mw_vclock_destroy(clock_);
    }

    void startWatch() {
        PhotoArrival::Environment env;
        env.mainQueue = queue_;
        env.folder = folder_;
        // A second back: a coarse file-time clock never puts the new file at or before it.
        watch_ = PhotoArrival::make(
            mw_clock_wall_ns() - kSecond,
            [this](std::filesystem::path p) { delivered_.push_back(std::move(p)); }, env);
        ASSERT_TRUE(watch_);
        ASSERT_GE(watch_->eventFd(), 0);
    }

    std::vector<int> readerFds() const {
        std::vector<pollfd> fds;
        mw_main_queue_reader_fds(queue_, &fds);
        std::vector<int> out;
        for (const pollfd &p : fds)
            out.push_back(p.fd);
        return out;
    }

    // Opening for writing and closing again: a close-write event, the size unchanged.
    void closeWrite(const std::filesystem::path &file) {
        int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }

    mwtest::TempHome home_;
    std::filesystem::path folder_ = home_.path() / "Incoming";
    mw_vclock *clock_;
    mw_main_queue *queue_ = nullptr;
    std::unique_ptr<RunLoop> loop_;
    std::unique_ptr<PhotoArrival> watch_;
    std::vector<std::filesystem::path> delivered_;
};

TEST_F(RunLoopArrival, AnArrivalIsDeliveredFromItsFolderEventsWithTheTimerNotDue) {
    startWatch();
    EXPECT_EQ(readerFds(), std::vector<int>{watch_->eventFd()});

    const std::filesystem::path shot = folder_ / "shot.jpg";
    int fd = ::open(shot.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    const std::string bytes(4096, 'x');
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
    // Its arrival wakes the pass and runs the first scan, which never delivers.
    loop_->pass(60'000);
    EXPECT_TRUE(delivered_.empty());
    // The next event runs the second scan: the same size, so settled.
    closeWrite(shot);
    loop_->pass(60'000);

    ASSERT_EQ(delivered_, std::vector<std::filesystem::path>{shot});
    EXPECT_EQ(mw_main_queue_now_ns(queue_), 0); // no timer could have fired
    EXPECT_EQ(watch_->eventFd(), -1);
    EXPECT_TRUE(readerFds().empty());
}

TEST_F(RunLoopArrival, AnEndedWatchLeavesNoDescriptorToPoll) {
    startWatch();
    watch_->stop();
    EXPECT_TRUE(readerFds().empty());
    watch_->stop(); // again: nothing left to take away

    startWatch();
    EXPECT_EQ(readerFds().size(), 1u);
    watch_.reset(); // the flow lets go of it
    EXPECT_TRUE(readerFds().empty());
}

} // namespace
} // namespace corvex
