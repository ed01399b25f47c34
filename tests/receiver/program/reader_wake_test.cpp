// The socket reader's wake: each wake byte of a real reader thread pushes one event of the
// registered type; no registered type leaves the reader unstarted (the loop reads itself).
#include "receiver/link/reader_thread.h"
#include "receiver/program/reader_wake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Shared between the reader's thread, which pushes, and the test's thread, which polls, so each is
// atomic.
std::atomic<uint32_t> g_type{0};
std::atomic<int> g_pushes{0};
std::atomic<bool> g_accept{true};

// The type is stored before the count rises, so a test that has seen the count move reads the type
// of a finished push. Returning false plays a full event queue.
bool record_push(uint32_t type) {
    g_type = type;
    g_pushes++;
    return g_accept.load();
}

// The registration outlives a test, so the destructor clears it even when an ASSERT returns early.
struct WakeReset {
    ~WakeReset() { mw_reader_wake_setup(0, nullptr); }
};

TEST(ReaderWake, NothingIsInstalledWithoutATypeOrAPush) {
    WakeReset reset;
    mw_reader_wake_setup(0, record_push);
    EXPECT_FALSE(mw_reader_wake_ready());
    mw_reader_wake_setup(0x8001, nullptr);
    EXPECT_FALSE(mw_reader_wake_ready());
    g_pushes = 0;
    // Called directly, with no reader: the push given with type 0 must not have stayed behind.
    mw_reader_wake(nullptr);
    EXPECT_EQ(g_pushes.load(), 0);
}

TEST(ReaderWake, BytesOnTheSocketPushTheRegisteredEvent) {
    WakeReset reset;
    g_pushes = 0;
    g_accept = true;
    mw_reader_wake_setup(0x8001, record_push);
    ASSERT_TRUE(mw_reader_wake_ready());
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    // The count is not reset between tests, so only its growth is compared.
    uint64_t before = mw_reader_wake_count();
    mw_net_reader *reader = mw_net_reader_create(sv[0], 1 << 20, mw_reader_wake, nullptr);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(send(sv[1], "hello", 5, 0), 5);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_pushes.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(g_pushes.load(), 1);
    EXPECT_EQ(g_type.load(), 0x8001u);
    EXPECT_GE(mw_reader_wake_count(), before + 1);
    // A queue that refuses the event is counted, and the reader goes on.
    g_accept = false;
    uint64_t refused = mw_reader_wake_refused();
    size_t avail = 0;
    // The first bytes are consumed and their wake drained, so the second send can bring a wake of
    // its own.
    mw_net_reader_peek(reader, &avail);
    mw_net_reader_consume(reader, avail);
    mw_net_reader_drain_wake(reader);
    ASSERT_EQ(send(sv[1], "again", 5, 0), 5);
    until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mw_reader_wake_refused() == refused && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(mw_reader_wake_refused(), refused);
    // The reader goes before its socket is closed, while its thread may still be using the
    // descriptor.
    mw_net_reader_free(reader);
    close(sv[0]);
    close(sv[1]);
}

} // namespace
