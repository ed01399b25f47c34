/*
 * Tests the thread that reads a socket into a ring buffer while another thread takes the bytes
 * out. The consumer waits on a wake descriptor, drains it, peeks at a contiguous span, consumes
 * it, and asks for the end of the stream once nothing is left. The tests cover wrapping, a full
 * ring, end of file and read errors, wake-ups, statistics, and freeing the reader while its thread
 * sleeps. Conditions reached by the other thread are polled with a time bound, because the test
 * cannot know when that thread runs.
 */
#include "receiver/link/framer.h"
#include "receiver/link/reader_thread.h"

#include "tests/receiver/link/transport/transport_util.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace transport;

namespace {

constexpr size_t kMiB = 1024 * 1024;

// The counter is atomic because the callback can run on the reader's thread while the test looks
// at the value.
struct Wakes {
    std::atomic<int> calls{0};
    static void cb(void *user) { static_cast<Wakes *>(user)->calls.fetch_add(1); }
};

// Owns the reader and frees it at the end of the scope. Declare it after the TcpPair and the Wakes
// it uses: destruction runs in reverse order, so the thread is gone before its socket and counter
// are. A constructor cannot use ASSERT, so a failed creation throws instead.
struct Reader {
    mw_net_reader *r;
    explicit Reader(int fd, size_t size, Wakes *w = nullptr)
        : r(mw_net_reader_create(fd, size, w ? &Wakes::cb : nullptr, w)) {
        if (!r) throw std::runtime_error("reader not created");
    }
    ~Reader() { mw_net_reader_free(r); }
    uint64_t bytes_read() {
        mw_net_reader_stats_rec s;
        mw_net_reader_stats(r, &s);
        return s.bytes_read;
    }
    // Takes up to max bytes the way the main loop does.
    Bytes take(size_t max = SIZE_MAX) {
        // Draining comes before peeking so that bytes arriving during the loop can raise a new
        // wake-up; draining afterwards could swallow that signal.
        mw_net_reader_drain_wake(r);
        Bytes out;
        for (;;) {
            size_t n = 0;
            const uint8_t *p = mw_net_reader_peek(r, &n);
            // out never grows past max, so the subtraction cannot wrap. Once max is reached n
            // becomes 0, which ends the loop just as an empty ring does.
            if (n > max - out.size()) n = max - out.size();
            if (n == 0) break;
            out.insert(out.end(), p, p + n);
            mw_net_reader_consume(r, n);
        }
        return out;
    }
};

size_t peek_len(mw_net_reader *r) {
    size_t n = 0;
    mw_net_reader_peek(r, &n);
    return n;
}

} // namespace

TEST(Reader, CreationRefusals) {
    TcpPair pair;
    errno = 0;
    EXPECT_EQ(mw_net_reader_create(pair.server, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mw_net_reader_create(pair.client, 4096, nullptr, nullptr), nullptr); // blocking
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mw_net_reader_create(-1, 4096, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST(Reader, WrappedBytesArePeekedInTwoSpans) {
    TcpPair pair;
    // With 4096 bytes of storage, 3000 are read and consumed first. The next 2000 then fill the
    // 4096 - 3000 = 1096 bytes up to the end and continue with 904 at the start.
    Reader rd(pair.server, 4096);
    Bytes first = pattern(3000, 1), second = pattern(2000, 2);
    ASSERT_TRUE(write_all(pair.client, first));
    ASSERT_TRUE(eventually([&] { return rd.bytes_read() == 3000; }));
    EXPECT_EQ(rd.take(), first);
    ASSERT_TRUE(write_all(pair.client, second));
    // bytes_read is a running total that consuming does not lower, hence 3000 + 2000.
    ASSERT_TRUE(eventually([&] { return rd.bytes_read() == 5000; }));
    // The span stops at the end of the storage; the rest follows from the start.
    size_t n = 0;
    const uint8_t *p = mw_net_reader_peek(rd.r, &n);
    ASSERT_EQ(n, 1096u);
    EXPECT_TRUE(std::equal(p, p + n, second.begin()));
    mw_net_reader_consume(rd.r, n);
    p = mw_net_reader_peek(rd.r, &n);
    ASSERT_EQ(n, 904u);
    EXPECT_TRUE(std::equal(p, p + n, second.begin() + 1096));
    mw_net_reader_consume(rd.r, n);
    EXPECT_EQ(peek_len(rd.r), 0u);
    EXPECT_FALSE(mw_net_reader_pending(rd.r));
}

TEST(Reader, FullRingIsDistinctFromEmptyAndWaitsForAConsume) {
    TcpPair pair;
    Reader rd(pair.server, 2 * kMiB);
    Bytes data = pattern(3 * kMiB, 3);
    // The data is 1 MiB larger than the ring, so the write may block until the test consumes; it
    // needs a thread of its own.
    std::thread sender([&] { write_all(pair.client, data); });
    ASSERT_TRUE(eventually([&] { return rd.bytes_read() == 2 * kMiB; }));
    // The full spell is awaited separately, since it need not be counted at the same instant as
    // the last bytes.
    ASSERT_TRUE(eventually([&] {
        mw_net_reader_stats_rec s;
        mw_net_reader_stats(rd.r, &s);
        return s.times_full == 1;
    }));
    // Nothing has been consumed yet, so the full ring is one unbroken span. Its length of 2 MiB,
    // not 0, is what tells full from empty.
    EXPECT_EQ(peek_len(rd.r), 2 * kMiB);
    EXPECT_EQ(rd.bytes_read(), 2 * kMiB); // nothing more until space is freed
    EXPECT_TRUE(mw_net_reader_pending(rd.r));
    // Frees exactly the room that the last 1 MiB needs, so the total can now reach 3 MiB.
    Bytes got = rd.take(kMiB);
    ASSERT_TRUE(eventually([&] { return rd.bytes_read() == 3 * kMiB; }));
    while (got.size() < data.size()) {
        Bytes more = rd.take();
        got.insert(got.end(), more.begin(), more.end());
    }
    sender.join();
    EXPECT_EQ(got, data);
    mw_net_reader_stats_rec s;
    mw_net_reader_stats(rd.r, &s);
    EXPECT_EQ(s.high_water, 2 * kMiB);
    EXPECT_GE(s.times_full, 1u);
}

TEST(Reader, SlowConsumerGetsEveryByteInOrder) {
    TcpPair pair;
    Reader rd(pair.server, 65536);
    Bytes data = pattern(4 * kMiB + 123, 4);
    std::thread sender([&] {
        write_all(pair.client, data);
        shutdown(pair.client, SHUT_WR);
    });
    Bytes got;
    int end = 0, err = -1;
    while (end == 0) {
        // Waiting is right only when nothing is pending. The wake is given once until drained, and
        // take drains it even when it leaves bytes behind, so waiting with bytes still in the ring
        // could last until the time bound.
        if (!mw_net_reader_pending(rd.r)) {
            ASSERT_TRUE(wait_readable(mw_net_reader_wake_fd(rd.r)));
        }
        Bytes piece = rd.take(1000); // small pieces: the ring fills again and again
        got.insert(got.end(), piece.begin(), piece.end());
        // The end is asked for only after an empty take, since it is held back while bytes remain.
        if (piece.empty()) end = mw_net_reader_take_end(rd.r, &err);
    }
    sender.join();
    EXPECT_EQ(end, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, data);
    mw_net_reader_stats_rec s;
    mw_net_reader_stats(rd.r, &s);
    EXPECT_EQ(s.bytes_read, data.size());
    EXPECT_GE(s.times_full, 1u);
    EXPECT_LE(s.high_water, 65536u);
}

TEST(Reader, EndOfFileIsReportedOnceAfterTheBufferedBytes) {
    TcpPair pair;
    Reader rd(pair.server, 2 * kMiB);
    Bytes data = pattern(100 * 1024, 5);
    // The ring has room for all 100 KiB, so writing from the test's own thread does not have to
    // wait for a consumer.
    ASSERT_TRUE(write_all(pair.client, data));
    close_fd(pair.client);
    ASSERT_TRUE(eventually([&] { return mw_net_reader_ended(rd.r); }));
    int err = -1;
    EXPECT_TRUE(mw_net_reader_pending(rd.r));
    // The thread has already seen the end, but it is withheld while bytes are buffered, so a
    // consumer cannot stop too early.
    EXPECT_EQ(mw_net_reader_take_end(rd.r, &err), 0);
    Bytes got = rd.take(data.size() - 1);
    EXPECT_EQ(mw_net_reader_take_end(rd.r, &err), 0); // one byte still waits
    EXPECT_TRUE(mw_net_reader_pending(rd.r));
    Bytes last = rd.take();
    got.insert(got.end(), last.begin(), last.end());
    EXPECT_EQ(got, data);
    EXPECT_TRUE(mw_net_reader_pending(rd.r)); // the end is not reported yet
    EXPECT_EQ(mw_net_reader_take_end(rd.r, &err), 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(mw_net_reader_take_end(rd.r, &err), 0);
    EXPECT_FALSE(mw_net_reader_pending(rd.r));
}

TEST(Reader, ReadErrorComesAfterTheBufferedBytes) {
    TcpPair pair;
    Reader rd(pair.server, 2 * kMiB);
    Bytes data = pattern(5000, 6);
    ASSERT_TRUE(write_all(pair.client, data));
    // The bytes must be in the ring before the connection is reset, because a reset may discard
    // what has not yet been read from the socket.
    ASSERT_TRUE(eventually([&] { return rd.bytes_read() == data.size(); }));
    linger hard = {1, 0}; // close with a reset
    ASSERT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    close_fd(pair.client);
    ASSERT_TRUE(eventually([&] { return mw_net_reader_ended(rd.r); }));
    int err = 0;
    EXPECT_EQ(mw_net_reader_take_end(rd.r, &err), 0);
    EXPECT_EQ(rd.take(), data);
    EXPECT_EQ(mw_net_reader_take_end(rd.r, &err), -1);
    EXPECT_EQ(err, ECONNRESET);
    EXPECT_EQ(mw_net_reader_take_end(rd.r, &err), 0);
}

TEST(Reader, ClosingMidPacketDeliversTheCompletePacketsThenEnds) {
    TcpPair pair;
    Reader rd(pair.server, 2 * kMiB);
    Bytes whole = packet(0x20, pattern(70000, 7));
    Bytes cut = packet(0x21, pattern(50000, 8));
    // Keeps the first half of the packet, so the connection closes in the middle of it.
    cut.resize(cut.size() / 2);
    Bytes stream = whole;
    stream.insert(stream.end(), cut.begin(), cut.end());
    std::thread sender([&] {
        write_all(pair.client, stream);
        close_fd(pair.client);
    });
    Recorder rec;
    mw_net_rxbuf buf;
    mw_net_rxbuf_init(&buf, &Recorder::cb, &rec);
    int end = 0, err = 0;
    while (end == 0) {
        if (!mw_net_reader_pending(rd.r)) {
            ASSERT_TRUE(wait_readable(mw_net_reader_wake_fd(rd.r)));
        }
        mw_net_reader_drain_wake(rd.r);
        size_t n = 0;
        const uint8_t *p = mw_net_reader_peek(rd.r, &n);
        if (n == 0) {
            end = mw_net_reader_take_end(rd.r, &err);
            continue;
        }
        // The span belongs to the ring, so its bytes are handed over before being consumed; after
        // that the thread may overwrite them. Whole packets reach the recorder from this call.
        ASSERT_EQ(mw_net_rxbuf_append(&buf, p, n), 0);
        mw_net_reader_consume(rd.r, n);
    }
    sender.join();
    EXPECT_EQ(end, 1);
    ASSERT_EQ(rec.packets.size(), 1u);
    EXPECT_EQ(rec.packets[0].payload, pattern(70000, 7));
    EXPECT_EQ(buf.used, cut.size()); // the torn packet is left for the session end to drop
    mw_net_rxbuf_free(&buf);
}

TEST(Reader, WakeUpIsEdgeTriggered) {
    TcpPair pair;
    Wakes wakes;
    Reader rd(pair.server, 2 * kMiB, &wakes);
    for (int burst = 0; burst < 20; ++burst) {
        ASSERT_TRUE(write_all(pair.client, pattern(1000, static_cast<uint32_t>(burst))));
        ASSERT_TRUE(eventually([&] { return rd.bytes_read() == 1000u * (burst + 1); }));
        // Waiting for the first callback here makes the later check for exactly 1 meaningful, as
        // it can no longer be merely late.
        if (burst == 0) {
            ASSERT_TRUE(eventually([&] { return wakes.calls.load() == 1; }));
        }
    }
    // Twenty reads without a drain: one wake byte and one callback.
    EXPECT_EQ(wakes.calls.load(), 1);
    uint8_t bytes[16];
    // There is room for 16 bytes but one arrives, which shows that the later bursts added no wake
    // byte.
    EXPECT_EQ(read(mw_net_reader_wake_fd(rd.r), bytes, sizeof bytes), 1);
    EXPECT_EQ(rd.take().size(), 20000u);
    ASSERT_TRUE(write_all(pair.client, pattern(10, 9)));
    ASSERT_TRUE(wait_readable(mw_net_reader_wake_fd(rd.r)));
    // The callback follows the wake byte.
    EXPECT_TRUE(eventually([&] { return wakes.calls.load() == 2; }));
    EXPECT_EQ(rd.take().size(), 10u);
}

TEST(Reader, FreeEndsAThreadWaitingInPoll) {
    TcpPair pair;
    for (size_t size : {size_t{4096}, 2 * kMiB}) {
        mw_net_reader *r = mw_net_reader_create(pair.server, size, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        mw_net_reader_free(r); // returns: the wake byte ends the wait
    }
    // Also while the ring is full and the thread sleeps on its wake pipe alone.
    mw_net_reader *r = mw_net_reader_create(pair.server, 4096, nullptr, nullptr);
    // The ring takes 4096 of the 10000 bytes and nothing consumes them, so the thread cannot go
    // back to reading the socket.
    ASSERT_TRUE(write_all(pair.client, pattern(10000, 10)));
    ASSERT_TRUE(eventually([&] { return peek_len(r) == 4096; }));
    mw_net_reader_free(r);
    // The socket stays open.
    EXPECT_EQ(fcntl(pair.server, F_GETFD) >= 0, true);
}

// The 8192 bytes are twice the ring and are not consumed, so the full spell never ends during the
// test. It must still be counted once, with its time so far above zero.
TEST(Reader, StatsCountAFullSpellStillGoingOn) {
    TcpPair pair;
    Reader rd(pair.server, 4096);
    ASSERT_TRUE(write_all(pair.client, pattern(8192, 11)));
    ASSERT_TRUE(eventually([&] {
        mw_net_reader_stats_rec s;
        mw_net_reader_stats(rd.r, &s);
        return s.times_full == 1 && s.time_full_us > 0;
    }));
}

// Numbers are held between 2 and 32 MiB: "1" and "-3" give 2, "100" gives 32. No text at all gives
// 0, while empty or malformed text such as "12x" gives 8. The newline in "12\n" is accepted.
TEST(Reader, RingSizeFromTheSwitchText) {
    struct Case {
        const char *text;
        size_t mib;
    } cases[] = {{nullptr, 0}, {"1", 2},    {"2", 2},   {"3", 3},  {"16", 16},
                 {"32", 32},   {"100", 32}, {"on", 8},  {"", 8},   {"8 ", 8},
                 {"12\n", 12}, {"12x", 8},  {"4 5", 8}, {"-3", 2}, {"99999999999999999999", 32}};
    for (const Case &c : cases)
        EXPECT_EQ(mw_net_reader_parse_size(c.text), c.mib * kMiB) << (c.text ? c.text : "(none)");
}
