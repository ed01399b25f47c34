/*
 * Feeds length-prefixed packet streams into an mw_net_rxbuf and checks both what its callback
 * delivers and what stays in the buffer. Most tests build a list of Delivered records, encode it
 * with stream_of, push the bytes in whole or in pieces, and compare the Recorder's list with the
 * original through expect_same. Bytes enter in one call through mw_net_rxbuf_append, or in steps:
 * reserve space, write into it, then commit the count with mw_net_frame_packets. The later tests
 * look at the storage itself: growth, refused sizes, and when an unfinished packet is moved.
 */
#include "receiver/link/framer.h"

#include "tests/receiver/link/transport/transport_util.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace transport;

namespace {

// The buffer is given the address of rec at construction and is freed in the destructor, so a
// Framer has to stay where it was built and must not be copied.
struct Framer {
    mw_net_rxbuf buf;
    Recorder rec;
    Framer() { mw_net_rxbuf_init(&buf, &Recorder::cb, &rec); }
    ~Framer() { mw_net_rxbuf_free(&buf); }
    // SIZE_MAX for n means everything from offset from to the end. When from equals b.size() this
    // becomes an append of 0 bytes, which has to succeed.
    int feed(const Bytes &b, size_t from = 0, size_t n = SIZE_MAX) {
        if (n == SIZE_MAX) n = b.size() - from;
        return mw_net_rxbuf_append(&buf, b.data() + from, n);
    }
};

Bytes concat(const std::vector<Bytes> &parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A stream with an empty packet, text, binary, an unknown type and a pairing packet.
std::vector<Delivered> sample_packets() {
    // Six packets with 369 payload bytes and 5 header bytes each make a stream of 399 bytes, short
    // enough to try each split point.
    return {
        {0x01, {}, true},
        {0x11, {'{', '"', 'v', '"', ':', '1', '}'}, true},
        {0x20, pattern(300, 1), true},
        {0xff, pattern(17, 2), true},
        {0x00, pattern(5, 3), true},
        {0x50, pattern(40, 4), true},
    };
}

Bytes stream_of(const std::vector<Delivered> &packets) {
    std::vector<Bytes> parts;
    for (const Delivered &d : packets)
        parts.push_back(packet(d.type, d.payload));
    return concat(parts);
}

// The size check comes first because ASSERT_EQ leaves this helper on a mismatch, before got is
// indexed out of range. It does not end the calling test. The zero_after field of want is not
// compared: each delivered packet has to have had a zero byte behind its payload.
void expect_same(const std::vector<Delivered> &got, const std::vector<Delivered> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].type, want[i].type) << "packet " << i;
        EXPECT_EQ(got[i].payload, want[i].payload) << "packet " << i;
        EXPECT_TRUE(got[i].zero_after) << "packet " << i;
    }
}

} // namespace

TEST(Framer, EverySplitPointDeliversTheSamePackets) {
    const auto want = sample_packets();
    const Bytes stream = stream_of(want);
    // Both ends are included, so the first and last rounds have one empty feed. A cut can fall
    // inside a length, before a type byte, within a payload or exactly between two packets.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        Framer f;
        ASSERT_EQ(f.feed(stream, 0, cut), 0) << "cut " << cut;
        ASSERT_EQ(f.feed(stream, cut), 0) << "cut " << cut;
        expect_same(f.rec.packets, want);
        // Nothing may be left over once the last packet is delivered, wherever the cut fell.
        EXPECT_EQ(f.buf.used, 0u);
    }
}

TEST(Framer, ByteByByteAndAllAtOnce) {
    const auto want = sample_packets();
    const Bytes stream = stream_of(want);
    Framer one;
    for (size_t i = 0; i < stream.size(); ++i)
        ASSERT_EQ(one.feed(stream, i, 1), 0);
    expect_same(one.rec.packets, want);

    Framer all;
    ASSERT_EQ(all.feed(stream), 0);
    expect_same(all.rec.packets, want);
}

// The header is four length bytes and a type byte, so none of these cuts completes it. The bytes
// have to be kept without a delivery, and the second feed has to carry on from them.
TEST(Framer, HeaderSplitAfterOneToFourBytesWaits) {
    const Bytes p = packet(0x22, {9, 8, 7});
    for (size_t cut = 1; cut <= 4; ++cut) {
        Framer f;
        ASSERT_EQ(f.feed(p, 0, cut), 0);
        EXPECT_TRUE(f.rec.packets.empty());
        EXPECT_EQ(f.buf.used, cut);
        ASSERT_EQ(f.feed(p, cut), 0);
        ASSERT_EQ(f.rec.packets.size(), 1u);
        EXPECT_EQ(f.rec.packets[0].payload, (Bytes{9, 8, 7}));
    }
}

// The length counts the type byte as well as the payload, so 1 is the smallest valid value and the
// five header bytes are the whole packet. Its empty payload starts just past the last received
// byte, which is why the buffer needs a spare byte for the zero.
TEST(Framer, LengthOneIsAnEmptyPayloadAtAZeroByte) {
    Framer f;
    ASSERT_EQ(f.feed(header(1, 0x33)), 0);
    ASSERT_EQ(f.rec.packets.size(), 1u);
    EXPECT_EQ(f.rec.packets[0].type, 0x33);
    EXPECT_TRUE(f.rec.packets[0].payload.empty());
    EXPECT_TRUE(f.rec.packets[0].zero_after);
}

TEST(Framer, NextPacketsFirstByteIsPutBack) {
    // The zero written behind a payload lands on the next packet's first length byte, which is
    // not zero for a 16 MiB packet.
    const Bytes next = concat({header(0x1000000, 0x20), pattern(100, 6)});
    const Bytes stream = concat({packet(0x43, {1}), next});
    Framer f;
    ASSERT_EQ(f.feed(stream), 0);
    ASSERT_EQ(f.rec.packets.size(), 1u);
    EXPECT_TRUE(f.rec.packets[0].zero_after);
    // The second packet has only 105 of its bytes here, so all of them have to remain. Its length
    // starts with 0x01, and that byte must be back in place after the callback has seen a zero
    // there; otherwise the length would be read wrongly on the next append.
    ASSERT_EQ(f.buf.used, next.size());
    EXPECT_TRUE(std::equal(f.buf.data, f.buf.data + f.buf.used, next.begin()));
}

// A refusal does not imply a message: some lengths are turned down with nothing printed, so
// refused and line are checked separately.
struct HeaderCase {
    uint32_t len;
    uint8_t type;
    bool refused;
    const char *line; // expected on standard error, or "" for none
};

class FramerHeader : public ::testing::TestWithParam<HeaderCase> {};

// Only the header of the second packet is fed, so the verdict cannot depend on its payload. The
// count stays at 1 in both outcomes: an accepted header is still waiting for its payload, and a
// refused one does not undo the earlier delivery.
TEST_P(FramerHeader, JudgedAsSoonAsFiveBytesArrive) {
    const HeaderCase &c = GetParam();
    Framer f;
    ASSERT_EQ(f.feed(packet(0x01, {1, 2})), 0); // delivered before the bad header
    // Capture starts after the good packet, so the text holds only what the header under test
    // prints.
    mwtest::StderrCapture err;
    int rc = f.feed(header(c.len, c.type));
    std::string text = err.finish();
    EXPECT_EQ(rc, c.refused ? -1 : 0);
    EXPECT_EQ(text, c.line);
    EXPECT_EQ(f.rec.packets.size(), 1u);
}

// The cases sit on either side of each limit. The general range is 1 to 0x4000000, which is
// 67108864. Type 0x50 is accepted at 65554 and refused at 65555. Type 0x51 is accepted at 65536,
// refused silently at 65537 and 65554, and refused with a message from 65555. Type 0x52 has no
// such lower limit, so 65555 passes.
INSTANTIATE_TEST_SUITE_P(
    Limits, FramerHeader,
    ::testing::Values(
        HeaderCase{0, 0x01, true, "[net] bad pkt_len=0\n"}, HeaderCase{2, 0x01, false, ""},
        HeaderCase{0x4000000, 0x01, false, ""},
        HeaderCase{0x4000001, 0x01, true, "[net] bad pkt_len=67108865\n"},
        HeaderCase{0xffffffff, 0x01, true, "[net] bad pkt_len=4294967295\n"},
        HeaderCase{65554, 0x50, false, ""},
        HeaderCase{65555, 0x50, true, "[net] bad pkt_len=65555 for pairing packet 0x50\n"},
        HeaderCase{65536, 0x51, false, ""}, HeaderCase{65537, 0x51, true, ""},
        HeaderCase{65554, 0x51, true, ""},
        HeaderCase{65555, 0x51, true, "[net] bad pkt_len=65555 for pairing packet 0x51\n"},
        HeaderCase{0x4000000, 0x51, true, "[net] bad pkt_len=67108864 for pairing packet 0x51\n"},
        HeaderCase{65555, 0x52, false, ""}));

TEST(Framer, LargestPacketIsWaitedForAndDelivered) {
    Framer f;
    const size_t len = 0x4000000;
    ASSERT_EQ(f.feed(header(len, 0x20)), 0);
    Bytes piece(1 << 20, 0xab);
    // The type byte already came with the header and counts towards len, so one byte fewer is left
    // to send.
    size_t left = len - 1;
    while (left > 0) {
        size_t n = left < piece.size() ? left : piece.size();
        ASSERT_EQ(f.feed(piece, 0, n), 0);
        left -= n;
        // No piece but the last may cause a delivery; the last one is 1048575 bytes, one short of
        // a full piece.
        if (left > 0) {
            ASSERT_TRUE(f.rec.packets.empty());
        }
    }
    ASSERT_EQ(f.rec.packets.size(), 1u);
    EXPECT_EQ(f.rec.packets[0].payload.size(), len - 1);
    EXPECT_EQ(f.buf.used, 0u);
}

TEST(Framer, ManyPacketsInOneReadInOrder) {
    std::vector<Delivered> want;
    // The lengths run from 0 to 96 and start again, so empty packets are mixed in, and the type
    // wraps after 255. Packets that share a type still differ in the pattern argument, so a swap
    // would show.
    for (uint32_t i = 0; i < 500; ++i)
        want.push_back({static_cast<uint8_t>(i), pattern(i % 97, i), true});
    Framer f;
    ASSERT_EQ(f.feed(stream_of(want)), 0);
    expect_same(f.rec.packets, want);
}

// A buffer that has been given nothing has no storage yet. A null source with length 0 and a
// commit of 0 are both accepted, and neither may allocate.
TEST(Framer, AppendingNothingDoesNothing) {
    Framer f;
    EXPECT_EQ(mw_net_rxbuf_append(&f.buf, nullptr, 0), 0);
    EXPECT_EQ(f.buf.data, nullptr);
    EXPECT_EQ(mw_net_frame_packets(&f.buf, 0), 0);
    EXPECT_TRUE(f.rec.packets.empty());
}

// Without a callback the packets are still consumed, so used has to drop to 0 instead of the bytes
// piling up. The calls with a null buffer only have to return.
TEST(Framer, NoCallbackStillFrames) {
    mw_net_rxbuf buf;
    mw_net_rxbuf_init(&buf, nullptr, nullptr);
    Bytes s = concat({packet(1, {1}), packet(2, {2, 2})});
    EXPECT_EQ(mw_net_rxbuf_append(&buf, s.data(), s.size()), 0);
    EXPECT_EQ(buf.used, 0u);
    mw_net_rxbuf_free(&buf);
    mw_net_rxbuf_init(nullptr, nullptr, nullptr);
    mw_net_rxbuf_free(nullptr);
}

// Nothing is committed here, so each request is measured from an empty buffer plus one byte for
// the trailing zero. 65535 + 1 still fits in 65536, but 65536 + 1 does not and doubles the
// capacity to 131072. For the same reason a request for 1 MiB ends at 2 MiB.
TEST(Framer, ReserveGrowsByDoublingAndKeepsTheSpareByte) {
    Framer f;
    ASSERT_NE(mw_net_rxbuf_reserve(&f.buf, 10), nullptr);
    EXPECT_EQ(f.buf.capacity, 65536u);
    ASSERT_NE(mw_net_rxbuf_reserve(&f.buf, 65535), nullptr);
    EXPECT_EQ(f.buf.capacity, 65536u);
    ASSERT_NE(mw_net_rxbuf_reserve(&f.buf, 65536), nullptr);
    EXPECT_EQ(f.buf.capacity, 131072u);
    ASSERT_NE(mw_net_rxbuf_reserve(&f.buf, 1 << 20), nullptr);
    EXPECT_EQ(f.buf.capacity, 2u << 20); // the main loop's 1 MiB reads
    EXPECT_EQ(f.buf.reserved, 1u << 20);
}

TEST(Framer, CommitIsCheckedAgainstTheReservation) {
    Framer f;
    EXPECT_EQ(mw_net_frame_packets(&f.buf, 1), -1); // no storage
    uint8_t *w = mw_net_rxbuf_reserve(&f.buf, 4);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(mw_net_frame_packets(&f.buf, 5), -1); // more than reserved
    // A new reservation is made after the refused commit, so the next check does not depend on
    // what the refusal left behind.
    w = mw_net_rxbuf_reserve(&f.buf, 4);
    // Three bytes are less than a length field, so the commit succeeds without framing anything
    // and still uses up the reservation.
    memcpy(w, "\0\0\0", 3);
    EXPECT_EQ(mw_net_frame_packets(&f.buf, 3), 0);
    EXPECT_EQ(f.buf.reserved, 0u);
    EXPECT_EQ(mw_net_frame_packets(&f.buf, 1), -1); // the reservation was used up
    EXPECT_EQ(mw_net_frame_packets(nullptr, 1), -1);
}

TEST(Framer, ImpossibleReservationKeepsTheContents) {
    Framer f;
    // Five bytes of an unfinished packet are held, so the sizes below are added to a used count of
    // 5.
    ASSERT_EQ(f.feed(header(100, 7)), 0);
    uint8_t *old = f.buf.data;
    size_t cap = f.buf.capacity;
    EXPECT_EQ(mw_net_rxbuf_reserve(&f.buf, SIZE_MAX), nullptr);
    // SIZE_MAX - 5 plus the 5 bytes held is exactly SIZE_MAX, and the spare byte would wrap the
    // sum to 0.
    EXPECT_EQ(mw_net_rxbuf_reserve(&f.buf, SIZE_MAX - 5), nullptr);
    // This sum does not wrap, but it is more than half the range of size_t, so doubling the
    // capacity to reach it would overflow.
    EXPECT_EQ(mw_net_rxbuf_reserve(&f.buf, SIZE_MAX / 2 + 2), nullptr);
    EXPECT_EQ(mw_net_rxbuf_reserve(nullptr, 1), nullptr);
    // The source is a two-byte literal, so the size has to be refused before anything is copied.
    EXPECT_EQ(mw_net_rxbuf_append(&f.buf, "x", SIZE_MAX), -1);
    EXPECT_EQ(f.buf.data, old);
    EXPECT_EQ(f.buf.capacity, cap);
    EXPECT_EQ(f.buf.used, 5u);
}

TEST(Framer, FreeClearsEverything) {
    Recorder rec;
    mw_net_rxbuf buf;
    mw_net_rxbuf_init(&buf, &Recorder::cb, &rec);
    // A header that promises 8 more bytes leaves the buffer with storage and a used count, so the
    // free has something to clear.
    Bytes h = header(9, 1);
    ASSERT_EQ(mw_net_rxbuf_append(&buf, h.data(), h.size()), 0);
    mw_net_rxbuf_free(&buf);
    EXPECT_EQ(buf.data, nullptr);
    EXPECT_EQ(buf.used, 0u);
    EXPECT_EQ(buf.capacity, 0u);
    EXPECT_EQ(buf.callback, nullptr);
    EXPECT_EQ(buf.user, nullptr);
}

// A framed packet is stepped over, not moved: the unfinished one stays where it arrived until
// a reservation cannot fit behind it, and then moves to the front once, intact.
TEST(Framer, UnfinishedPacketMovesOnlyWhenTheTailIsFull) {
    // With their headers the packets take 1005 and 70005 bytes. The second is larger than the
    // first allocation of 65536, so it cannot be completed without growing.
    const Bytes first = packet(0x20, pattern(1000, 1));
    const Bytes second = packet(0x21, pattern(70000, 2));
    Framer f;
    ASSERT_EQ(f.feed(concat({first, Bytes(second.begin(), second.begin() + 3)})), 0);
    ASSERT_EQ(f.rec.packets.size(), 1u);
    EXPECT_EQ(f.buf.data, f.buf.base + first.size()) << "the 3 bytes left were not moved";
    EXPECT_EQ(f.buf.used, 3u);
    const size_t allocated = mw_net_rxbuf_allocated(&f.buf);
    // Capacity is counted from data, not from base, so stepping over the first packet takes 1005
    // bytes off it while the allocation stays the same.
    EXPECT_EQ(f.buf.capacity + first.size(), allocated);

    // Room behind the tail: nothing moves.
    ASSERT_EQ(f.feed(second, 3, 100), 0);
    EXPECT_EQ(f.buf.data, f.buf.base + first.size());
    // No room behind the tail for the rest: it moves to the front (and the buffer grows).
    ASSERT_EQ(f.feed(second, 103), 0);
    ASSERT_EQ(f.rec.packets.size(), 2u);
    EXPECT_EQ(f.rec.packets[1].type, 0x21);
    EXPECT_EQ(f.rec.packets[1].payload, pattern(70000, 2));
    // Everything framed: the next bytes start at the front again.
    EXPECT_EQ(f.buf.used, 0u);
    EXPECT_EQ(f.buf.data, f.buf.base);
    EXPECT_EQ(f.buf.capacity, mw_net_rxbuf_allocated(&f.buf));
}

// Streams cut at every kind of place, through reservations of varied sizes, against the
// packets that went in: stepping over framed packets never loses or reorders a byte.
TEST(Framer, SlicedStreamsThroughSteppedBuffersArriveWhole) {
    std::vector<Delivered> want;
    // Lengths jump about below 20000 (0, 7919, 15838, 3757 and so on), so packet ends fall at
    // varied places within the slices.
    for (uint32_t i = 0; i < 300; ++i)
        want.push_back({uint8_t(i), pattern((i * 7919) % 20000, i), true});
    const Bytes stream = stream_of(want);
    for (size_t slice : {size_t(1), size_t(5), size_t(4099), size_t(65536), size_t(1) << 20}) {
        SCOPED_TRACE(slice);
        Framer f;
        for (size_t at = 0; at < stream.size();) {
            const size_t n = std::min(slice, stream.size() - at);
            // Reserve more than is read, as a socket read does.
            uint8_t *w = mw_net_rxbuf_reserve(&f.buf, n + slice / 3);
            ASSERT_NE(w, nullptr);
            std::memcpy(w, stream.data() + at, n);
            ASSERT_EQ(mw_net_frame_packets(&f.buf, n), 0);
            // Two rules hold after each commit: data never lies before the start of the
            // allocation, and at least one byte is free behind the used ones for the trailing
            // zero.
            ASSERT_GE(f.buf.data, f.buf.base);
            ASSERT_LE(f.buf.used + 1, f.buf.capacity);
            at += n;
        }
        expect_same(f.rec.packets, want);
        EXPECT_EQ(f.buf.used, 0u);
    }
}

// The secure session's pattern: record-sized reservations (each only partly filled) under
// packets a little longer than a record. The unfinished packet moves only when the space
// behind it runs out, so a first allocation of several records moves it seldom, and it never
// grows past what was asked for; the packets still arrive whole.
TEST(Framer, SizedBufferMovesTheUnfinishedPacketSeldom) {
    // A packet is 65536 + 5 = 65541 bytes, 22 more than a record, so the packet ends drift through
    // the records and most commits leave an unfinished packet behind.
    constexpr size_t kRecord = 65519;
    std::vector<Delivered> want;
    for (uint32_t i = 0; i < 40; ++i)
        want.push_back({0x24, pattern(65536, i), true});
    const Bytes stream = stream_of(want);
    // Rounded up: 40 packets make 2621640 bytes, which is 41 records with the last one partly
    // filled. The sized buffer may therefore move at most 41 / 5 = 8 times, and the unsized one
    // once per record.
    const size_t records = (stream.size() + kRecord - 1) / kRecord;
    struct Case {
        size_t first_capacity;
        size_t most_moves;
    };
    for (const Case c : {Case{8 * 65536, records / 5}, Case{0, records}}) {
        SCOPED_TRACE(c.first_capacity);
        mw_net_rxbuf buf;
        Recorder rec;
        mw_net_rxbuf_init_sized(&buf, &Recorder::cb, &rec, c.first_capacity);
        size_t moves = 0;
        for (size_t at = 0; at < stream.size();) {
            const size_t n = std::min(kRecord, stream.size() - at);
            const uint8_t *before = buf.data;
            const size_t held = buf.used;
            uint8_t *w = mw_net_rxbuf_reserve(&buf, kRecord);
            ASSERT_NE(w, nullptr);
            // A changed data pointer counts only when bytes were held, because a first allocation
            // or a return to the front of an empty buffer moves no contents.
            if (held && buf.data != before) ++moves;
            std::memcpy(w, stream.data() + at, n);
            ASSERT_EQ(mw_net_frame_packets(&buf, n), 0);
            at += n;
        }
        expect_same(rec.packets, want);
        EXPECT_LE(moves, c.most_moves);
        if (c.first_capacity) {
            EXPECT_GE(moves, 1u) << "the tail filled up at least once";
            // The allocation still has its first size, so room was made by moving the unfinished
            // packet and not by growing.
            EXPECT_EQ(mw_net_rxbuf_allocated(&buf), c.first_capacity);
        }
        mw_net_rxbuf_free(&buf);
    }
}
