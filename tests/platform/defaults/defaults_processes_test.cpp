// Two processes on one domain: a reader never sees half a write, sees the writer's changes, and
// a writer killed at any point leaves the previous file intact.
#include "platform/defaults/defaults_store.h"
#include "tests/platform/defaults/temp_folder.h"
#include "tests/platform/defaults/writer_record.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace mw {
namespace {

using test::recordCounter;
using test::TempFolder;

constexpr const char *kDomain = "app.example.Shared";

// The helper process, with its standard output on a pipe.
class Writer {
  public:
    explicit Writer(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        args.insert(args.begin(), MW_DEFAULTS_HELPER);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, MW_DEFAULTS_HELPER, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Writer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0) ::close(out_);
    }
    bool started() const { return pid_ > 0; }
    // Blocks until the helper prints a character; 0 when it ended without one.
    char readChar() {
        char c = 0;
        return ::read(out_, &c, 1) == 1 ? c : 0;
    }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        status_ = status;
        pid_ = -1;
        return false;
    }
    int wait() {
        if (pid_ > 0) {
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return status_;
    }
    void kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        wait();
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
};

std::vector<std::string> tempFilesIn(const std::string &folder) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".tmp") out.push_back(e.path().filename());
    return out;
}

TEST(DefaultsProcesses, AReaderSeesOnlyWholeRecordsWhileAnotherProcessWrites) {
    TempFolder tmp;
    DefaultsStore reader(tmp.path());
    constexpr int kCount = 300;
    Writer writer({"loop", tmp.path(), kDomain, std::to_string(kCount)});
    ASSERT_TRUE(writer.started());

    std::int64_t last = -1;
    int reads = 0;
    for (bool more = true; more;) {
        more = writer.running();
        std::int64_t n = recordCounter(reader.copyDomain(kDomain));
        ASSERT_NE(n, -2) << "a read saw a mixture of two writes";
        ASSERT_GE(n, last) << "a read went back to an older record";
        last = n;
        ++reads;
    }
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(recordCounter(reader.copyDomain(kDomain)), kCount);
    EXPECT_TRUE(tempFilesIn(tmp.path()).empty());
    EXPECT_GT(reads, 0);
}

TEST(DefaultsProcesses, AWriterKilledInTheMiddleOfAWriteLeavesTheOldFile) {
    for (const char *stage : {"written", "flushed"}) {
        SCOPED_TRACE(stage);
        TempFolder tmp;
        DefaultsStore store(tmp.path());
        ASSERT_EQ(test::writeRecord(store, kDomain, 7), 0);
        {
            Writer writer({"pause", tmp.path(), kDomain, stage});
            ASSERT_TRUE(writer.started());
            ASSERT_EQ(writer.readChar(), 'P'); // stopped inside its write, holding the lock
            writer.kill();
        }
        EXPECT_EQ(tempFilesIn(tmp.path()).size(), 1u); // its half-made file
        EXPECT_EQ(recordCounter(store.copyDomain(kDomain)), 7);
        EXPECT_EQ(recordCounter(DefaultsStore(tmp.path()).copyDomain(kDomain)), 7);

        // The lock died with the writer; the next write goes through and sweeps the leftover.
        ASSERT_EQ(test::writeRecord(store, kDomain, 8), 0);
        EXPECT_EQ(recordCounter(DefaultsStore(tmp.path()).copyDomain(kDomain)), 8);
        EXPECT_TRUE(tempFilesIn(tmp.path()).empty());
    }
}

TEST(DefaultsProcesses, KillsAtArbitraryMomentsNeverLeaveAnUnreadableFile) {
    TempFolder tmp;
    DefaultsStore reader(tmp.path());
    for (int round = 0; round < 5; ++round) {
        Writer writer({"loop", tmp.path(), kDomain, "1000000"});
        ASSERT_TRUE(writer.started());
        // Let it get some writes done, a different number each round, then kill it wherever
        // it is.
        std::int64_t target = 3 + 7 * round;
        std::int64_t n = -1;
        while ((n = recordCounter(reader.copyDomain(kDomain))) < target) {
            ASSERT_NE(n, -2);
            ASSERT_TRUE(writer.running()) << "writer ended early";
        }
        writer.kill();
        n = recordCounter(reader.copyDomain(kDomain));
        ASSERT_GE(n, target);
        // The next writer starts again from 1; a write over what this one left must work.
        ASSERT_EQ(test::writeRecord(reader, kDomain, 0), 0);
    }
    EXPECT_TRUE(tempFilesIn(tmp.path()).empty());
}

} // namespace
} // namespace mw
