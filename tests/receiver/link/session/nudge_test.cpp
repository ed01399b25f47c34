// Signed nudges: tokens and answers in both directions, checked against the Mac peer's own
// encoding, the wake helper's word, and the listener over real UDP on loopback.
#include "platform/clock/clock.h"
#include "receiver/link/nudge_listener.h"
#include "receiver/link/nudge_token.h"
#include "tests/support/macpeer/mac_lane.h"
#include "tests/support/macpeer/mac_nudge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using macpeer::Bytes;

// Tests tokens, answers and the helper's word on two levels: plain functions given a fixed time,
// and a listener reached by UDP. In the listener tests a MacUdp socket sends a token, the listener
// queues it and calls Listener::arrived, and the test plays the main loop with mw_nudge_take and
// mw_nudge_answer before the Mac's side reads the reply. The tests that send share one Listener,
// so they drain its queue first and count arrivals from a starting value, and they draw token ids
// from one counter.
const Bytes kKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                    0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
// Parentheses give sixteen bytes of 0x42; braces would make a two-byte key.
const Bytes kOtherKey(16, 0x42);

// Milliseconds, the unit tokens are stamped in; the helper's word uses the whole seconds of
// wall_s.
uint64_t wall_ms() {
    return static_cast<uint64_t>(mw_clock_wall_ns() / MW_NS_PER_MS);
}

int64_t wall_s() {
    return mw_clock_wall_ns() / MW_NS_PER_SEC;
}

// The one listener of this test program, on a free port, with the main loop's side recorded.
struct Listener {
    // Guards arrivals, which the callback raises while a test waits on cv.
    std::mutex lock;
    std::condition_variable cv;
    int arrivals = 0;
    std::filesystem::path naps;

    // The listener starts on the first call and is never started again. A failed start is
    // remembered, so each later call adds a failure instead of retrying.
    static Listener &get() {
        static Listener l;
        static const bool started = [] {
            char tmpl[] = "/tmp/mw-nudge-XXXXXX";
            // mkdtemp replaces the X's in place, so tmpl has to be a writable array and not a
            // pointer to a literal.
            if (!mkdtemp(tmpl)) return false;
            l.naps = std::filesystem::path(tmpl) / "asked-naps";
            // The pointer comes from the member's own string, so it stays valid after this
            // initialiser returns.
            mw_nudge_set_asked_naps_path(l.naps.c_str());
            // Port 0 lets the system choose; MacUdp reads the chosen port back. The last argument
            // is the ctx that arrived casts to Listener.
            return mw_nudge_listen_on(0, kKey.data(), nullptr, nullptr, 0, arrived, stamp, &l) == 0;
        }();
        if (!started) ADD_FAILURE() << "the nudge listener did not start";
        return l;
    }
    // Only counts. The nudge itself stays queued until a test calls mw_nudge_take.
    static void arrived(void *ctx) {
        auto *self = static_cast<Listener *>(ctx);
        std::lock_guard<std::mutex> hold(self->lock);
        self->arrivals++;
        self->cv.notify_all();
    }
    static uint64_t stamp(void *) { return wall_ms(); }

    // n is a total since the listener started, not a number of further arrivals, so callers pass
    // an earlier count plus what they expect. The predicate is tested before sleeping, so an
    // arrival that came before the call is not missed. Returns false after ten seconds.
    bool wait_arrivals(int n) {
        std::unique_lock<std::mutex> hold(lock);
        return cv.wait_for(hold, std::chrono::seconds(10), [&] { return arrivals >= n; });
    }
    int arrived_count() {
        std::lock_guard<std::mutex> hold(lock);
        return arrivals;
    }
    // Nudges left by an earlier test would be taken first, since the queue hands out the oldest,
    // so tests empty it before they send.
    void drain() {
        mw_nudge_msg m;
        while (mw_nudge_take(&m)) {
        }
    }
    // The temporary stream closes at the end of the statement, so the whole text is in the file on
    // return. Truncation removes the previous case's text.
    void write_naps(const std::string &text) {
        std::ofstream(naps, std::ios::binary | std::ios::trunc) << text;
    }
};

// The constructor reads the listener's port, so Listener::get() has to be called before one of
// these is made.
struct MacUdp {
    macpeer::LaneSocket sock;
    MacUdp() { sock.to("127.0.0.1", mw_nudge_listener_port()); }
    bool send(const Bytes &b) { return sock.send(b); }
    bool answer(Bytes &out) { return sock.receive(out, 10000); }
};

// Shared by the listener tests so that no id comes twice in a run and a good token is not refused
// as a replay of an earlier test's.
uint32_t g_next_id = 1;

Bytes fresh_id() {
    return macpeer::nudge_id(g_next_id++);
}

// Takes one queued nudge (after its arrival) and answers it.
void take_and_answer(Listener &l, int arrivals_before, int code, uint16_t value) {
    // arrivals_before has to be read before the token is sent; read later it could already include
    // this nudge, and the wait would run out.
    ASSERT_TRUE(l.wait_arrivals(arrivals_before + 1));
    mw_nudge_msg msg;
    ASSERT_TRUE(mw_nudge_take(&msg));
    EXPECT_EQ(mw_nudge_answer(&msg, code, value), 0);
}

TEST(NudgeListener, RefusedTokensAreLoggedAtMostEveryTenSecondsAndNeverAnswered) {
    Listener &l = Listener::get();
    l.drain();
    MacUdp mac;
    // Capture starts before the first send and ends once the good token's answer is in, so the
    // refusals before it fall inside.
    testing::internal::CaptureStderr();
    Bytes id = fresh_id();
    Bytes t = macpeer::nudge_token(kKey, wall_ms(), id, 0);
    ASSERT_TRUE(mac.send(Bytes(t.begin(), t.end() - 1))); // 63 bytes
    // 200000 ms is 200 seconds, beyond the two minutes allowed, while the signature is right, so
    // only the clock can be the reason.
    ASSERT_TRUE(mac.send(macpeer::nudge_token(kKey, wall_ms() - 200000, fresh_id(), 0))); // stale
    ASSERT_TRUE(mac.send(macpeer::nudge_token(kOtherKey, wall_ms(), fresh_id(), 0))); // wrong key
    int before = l.arrived_count();
    ASSERT_TRUE(mac.send(t));
    take_and_answer(l, before, MW_NUDGE_ANSWER_SESSION_UP, 0);
    Bytes answer;
    ASSERT_TRUE(mac.answer(answer));
    std::string err = testing::internal::GetCapturedStderr();
    macpeer::NudgeAnswer a = macpeer::read_nudge_answer(answer, kKey, id);
    EXPECT_TRUE(a.valid); // the first answer is the good token's
    EXPECT_FALSE(a.word);
    EXPECT_EQ(a.code, MW_NUDGE_ANSWER_SESSION_UP);
    // The clock line still appears although the 63-byte datagram came first, so a datagram of the
    // wrong size does not use up the log's turn.
    EXPECT_NE(err.find("[main] nudge from 127.0.0.1 ignored (its clock is off)\n"),
              std::string::npos)
        << err;
    // The wrong key comes right after the stale token, within the ten seconds, so its own line is
    // held back.
    EXPECT_EQ(err.find("not signed"), std::string::npos) << err;
    // The receiver's own check of the answer agrees with the Mac's.
    int code = 0;
    // Starts at 1 so that the 0 expected below proves the check wrote it.
    uint16_t value = 1;
    EXPECT_EQ(
        mw_nudge_answer1_check(answer.data(), answer.size(), kKey.data(), id.data(), &code, &value),
        MW_NUDGE_OK);
    EXPECT_EQ(code, MW_NUDGE_ANSWER_SESSION_UP);
    EXPECT_EQ(value, 0);
}

TEST(NudgeListener, ReplayedTokenIsNotQueuedAgain) {
    Listener &l = Listener::get();
    l.drain();
    MacUdp mac;
    Bytes id = fresh_id();
    Bytes t = macpeer::nudge_token(kKey, wall_ms(), id, mw_nudge_flags_value(0, 75));
    int before = l.arrived_count();
    ASSERT_TRUE(mac.send(t));
    ASSERT_TRUE(l.wait_arrivals(before + 1));
    mw_nudge_msg msg;
    ASSERT_TRUE(mw_nudge_take(&msg));
    EXPECT_EQ(Bytes(msg.id, msg.id + 16), id);
    EXPECT_EQ(mw_nudge_flag_value(msg.flags), 75);
    // Only a value was put in the flags, and -1 says that the Mac's state was not given.
    EXPECT_EQ(mw_nudge_mac_state(msg.flags), -1);

    ASSERT_TRUE(mac.send(t)); // replayed
    Bytes id2 = fresh_id();
    ASSERT_TRUE(
        mac.send(macpeer::nudge_token(kKey, wall_ms(), id2, mw_nudge_flags_state(true, false))));
    // The fresh token serves as a fence: once it has arrived, the replay sent before it has been
    // judged. The exact count below can then be checked without a sleep.
    ASSERT_TRUE(l.wait_arrivals(before + 2));
    ASSERT_TRUE(mw_nudge_take(&msg));
    EXPECT_EQ(Bytes(msg.id, msg.id + 16), id2);
    EXPECT_EQ(mw_nudge_mac_state(msg.flags), 1);
    // This empty take must leave msg as it was, because the answer below still uses it to reply to
    // id2.
    EXPECT_FALSE(mw_nudge_take(&msg));
    EXPECT_EQ(l.arrived_count(), before + 2);
    // 70000 does not fit in 16 bits, so the clamp turns it into 65535, the value the Mac reads
    // back.
    EXPECT_EQ(mw_nudge_answer(&msg, MW_NUDGE_ANSWER_IN_USE, mw_nudge_clamp_u16(70000)), 0);
    Bytes answer;
    ASSERT_TRUE(mac.answer(answer));
    macpeer::NudgeAnswer a = macpeer::read_nudge_answer(answer, kKey, id2);
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.code, MW_NUDGE_ANSWER_IN_USE);
    EXPECT_EQ(a.value, 65535);
}

TEST(NudgeListener, NinthNudgeBeforeTheMainLoopRunsIsAnsweredBusy) {
    Listener &l = Listener::get();
    l.drain();
    MacUdp mac;
    std::vector<Bytes> ids;
    int before = l.arrived_count();
    // Nothing is taken inside this loop, so the first eight nudges fill the queue and the ninth
    // finds no room.
    for (int i = 0; i < 9; i++) {
        ids.push_back(fresh_id());
        ASSERT_TRUE(mac.send(macpeer::nudge_token(kKey, wall_ms(), ids.back(), 0)));
    }
    Bytes answer;
    // The test has not answered anything yet, so this reply can only come from the listener
    // itself. It is read against ids[8], the ninth id.
    ASSERT_TRUE(mac.answer(answer));
    macpeer::NudgeAnswer busy = macpeer::read_nudge_answer(answer, kKey, ids[8]);
    EXPECT_TRUE(busy.valid);
    EXPECT_EQ(busy.code, MW_NUDGE_ANSWER_BUSY);
    // The busy nudge was not queued, so it did not count as an arrival either.
    EXPECT_EQ(l.arrived_count(), before + 8);
    for (int i = 0; i < 8; i++) {
        mw_nudge_msg msg;
        ASSERT_TRUE(mw_nudge_take(&msg));
        EXPECT_EQ(Bytes(msg.id, msg.id + 16), ids[i]); // oldest first
        EXPECT_EQ(mw_nudge_answer(&msg, MW_NUDGE_ANSWER_NAP_ASKED, 0), 0);
        // Each answer is read before the next nudge is taken, which ties every reply to its id.
        ASSERT_TRUE(mac.answer(answer));
        EXPECT_EQ(macpeer::read_nudge_answer(answer, kKey, ids[i]).code, MW_NUDGE_ANSWER_NAP_ASKED);
    }
}

TEST(NudgeListener, AnswerCarriesTheWakeHelpersWordWhenAskedFor) {
    Listener &l = Listener::get();
    l.drain();
    MacUdp mac;
    int64_t now = wall_s();
    struct Case {
        std::string file;
        uint8_t asked;
        uint16_t minutes;
    };
    // next is the time the word announces and at is the time it was written, both in seconds; at
    // is what decides whether the word is fresh.
    auto line = [&](int asked, int64_t next, int64_t at) {
        return "MWW1 asked=" + std::to_string(asked) + " next=" + std::to_string(next) +
               " at=" + std::to_string(at);
    };
    for (const Case &c : {
             Case{line(3, now + 3600, now) + "\n", 3, 60},
             Case{line(1, now - 5, now), 1, 0},
             Case{line(400, now, now), 254, 0},
             Case{line(3, now + 3600, now) + "\n\n", 255, 0xFFFF},
             Case{line(1001, now, now), 255, 0xFFFF},
             Case{line(2, now, now - 200), 255, 0xFFFF},
             Case{"", 255, 0xFFFF},
         }) {
        SCOPED_TRACE(c.file);
        // Written before the token goes out, so the file holds this case's text whenever it is
        // read for the answer.
        l.write_naps(c.file);
        Bytes id = fresh_id();
        int before = l.arrived_count();
        ASSERT_TRUE(mac.send(macpeer::nudge_token(kKey, wall_ms(), id, MW_NUDGE_FLAG_WANT_WORD)));
        take_and_answer(l, before, MW_NUDGE_ANSWER_NO_HELPER, 0);
        Bytes answer;
        ASSERT_TRUE(mac.answer(answer));
        macpeer::NudgeAnswer a = macpeer::read_nudge_answer(answer, kKey, id);
        ASSERT_TRUE(a.valid);
        EXPECT_TRUE(a.word);
        EXPECT_EQ(a.code, MW_NUDGE_ANSWER_NO_HELPER);
        EXPECT_EQ(a.asked, c.asked);
        // The minutes are rounded up from whole seconds; a second may pass between the two
        // clock readings.
        EXPECT_TRUE(a.minutes == c.minutes || (c.minutes == 60 && a.minutes == 59)) << a.minutes;
    }
}

TEST(NudgeListener, AnswerNeedsACodeAndAnAddress) {
    // Called for its effect: a listener must already be running for the second mw_nudge_listen_on
    // at the end to be refused.
    Listener::get();
    mw_nudge_msg msg{};
    // With an acceptable length the zero code alone causes the refusal. The next two calls turn
    // this round: code 1 with a length of 0, then of 129.
    msg.addr_len = 16;
    EXPECT_EQ(mw_nudge_answer(&msg, 0, 0), -1);
    msg.addr_len = 0;
    EXPECT_EQ(mw_nudge_answer(&msg, 1, 0), -1);
    msg.addr_len = 129;
    EXPECT_EQ(mw_nudge_answer(&msg, 1, 0), -1);
    // A second listener in the same process is refused.
    EXPECT_EQ(mw_nudge_listen_on(0, kKey.data(), nullptr, nullptr, 0, Listener::arrived,
                                 Listener::stamp, nullptr),
              -1);
}

TEST(NudgeToken, CheckedForSizeSignatureClockAndReplay) {
    const uint64_t now = 1700000000000ull;
    Bytes id = macpeer::nudge_id(7);
    uint8_t t[64];
    mw_nudge_token_make(t, kKey.data(), now, id.data(), 0x25);
    EXPECT_EQ(Bytes(t, t + 64), macpeer::nudge_token(kKey, now, id, 0x25));
    EXPECT_EQ(mw_nudge_token_flags(t), 0x25u);

    struct Case {
        const char *name;
        uint64_t stamped;
        int want;
    };
    // The window is the same on both sides and includes its ends: 120000 ms off passes and 120001
    // fails, behind or ahead.
    for (const Case &c : {
             Case{"exactly two minutes old", now - 120000, MW_NUDGE_OK},
             Case{"a millisecond older", now - 120001, MW_NUDGE_CLOCK_OFF},
             Case{"two minutes ahead", now + 120000, MW_NUDGE_OK},
             Case{"a millisecond further", now + 120001, MW_NUDGE_CLOCK_OFF},
         }) {
        SCOPED_TRACE(c.name);
        mw_nudge_token_make_plain(t, kKey.data(), c.stamped, id.data());
        // Without a ring no replay is looked for, so one id can serve every row.
        EXPECT_EQ(mw_nudge_token_check(t, 64, kKey.data(), now, nullptr), c.want);
    }
    mw_nudge_token_make_plain(t, kKey.data(), now, id.data());
    EXPECT_EQ(mw_nudge_token_check(t, 63, kKey.data(), now, nullptr), MW_NUDGE_NOT_TOKEN);
    EXPECT_EQ(mw_nudge_token_check(t, 65, kKey.data(), now, nullptr), MW_NUDGE_NOT_TOKEN);
    EXPECT_EQ(mw_nudge_token_check(t, 64, kOtherKey.data(), now, nullptr), MW_NUDGE_BAD_SIGNATURE);
    // The result is NOT_TOKEN although the signature no longer fits either, so the leading bytes
    // are judged before the signature.
    t[3] = '2';
    EXPECT_EQ(mw_nudge_token_check(t, 64, kKey.data(), now, nullptr), MW_NUDGE_NOT_TOKEN);
    // Rebuilt because t[3] was overwritten. The single bit flipped next leaves size and leading
    // bytes intact, so only the signature can fail.
    mw_nudge_token_make_plain(t, kKey.data(), now, id.data());
    t[40] ^= 1;
    EXPECT_EQ(mw_nudge_token_check(t, 64, kKey.data(), now, nullptr), MW_NUDGE_BAD_SIGNATURE);
}

TEST(NudgeToken, ReplayRingForgetsAfter64OtherTokens) {
    const uint64_t now = 1700000000000ull;
    mw_nudge_replay ring{};
    uint8_t first[64], t[64];
    Bytes id0 = macpeer::nudge_id(1000);
    mw_nudge_token_make_plain(first, kKey.data(), now, id0.data());
    // The accepted check is what records the token; the same call repeated is then a replay.
    EXPECT_EQ(mw_nudge_token_check(first, 64, kKey.data(), now, &ring), MW_NUDGE_OK);
    EXPECT_EQ(mw_nudge_token_check(first, 64, kKey.data(), now, &ring), MW_NUDGE_REPLAY);
    // A refused token does not enter the ring.
    mw_nudge_token_make_plain(t, kOtherKey.data(), now, macpeer::nudge_id(999).data());
    EXPECT_EQ(mw_nudge_token_check(t, 64, kKey.data(), now, &ring), MW_NUDGE_BAD_SIGNATURE);
    // The first token and these 63 make exactly 64, so first is still remembered. Had the badly
    // signed token been stored too, first would have been pushed out by now.
    for (uint32_t i = 0; i < 63; i++) {
        mw_nudge_token_make_plain(t, kKey.data(), now, macpeer::nudge_id(2000 + i).data());
        ASSERT_EQ(mw_nudge_token_check(t, 64, kKey.data(), now, &ring), MW_NUDGE_OK);
    }
    EXPECT_EQ(mw_nudge_token_check(first, 64, kKey.data(), now, &ring), MW_NUDGE_REPLAY);
    // The 65th accepted token takes the place of the oldest entry, which is first. count stays at
    // 64 and first is accepted again. This also needs the replayed checks above to leave first's
    // place in the ring unchanged.
    mw_nudge_token_make_plain(t, kKey.data(), now, macpeer::nudge_id(3000).data());
    ASSERT_EQ(mw_nudge_token_check(t, 64, kKey.data(), now, &ring), MW_NUDGE_OK);
    EXPECT_EQ(ring.count, 64u);
    EXPECT_EQ(mw_nudge_token_check(first, 64, kKey.data(), now, &ring), MW_NUDGE_OK);
}

TEST(NudgeToken, FlagsEncodeTheMacsStateAndIdleSeconds) {
    EXPECT_EQ(mw_nudge_mac_state(0), -1);
    EXPECT_EQ(mw_nudge_mac_state(mw_nudge_flags_state(false, false)), 0);
    EXPECT_EQ(mw_nudge_mac_state(mw_nudge_flags_state(true, false)), 1);
    EXPECT_EQ(mw_nudge_mac_state(mw_nudge_flags_state(false, true)), 2);
    // When both arguments are true the first one wins, so the state reads 1 and not 2.
    EXPECT_EQ(mw_nudge_mac_state(mw_nudge_flags_state(true, true)), 1);
    EXPECT_EQ(mw_nudge_flag_value(0), -1);
    // The value sits beside the other flags, so asking for the word does not disturb the 300.
    EXPECT_EQ(mw_nudge_flag_value(mw_nudge_flags_value(MW_NUDGE_FLAG_WANT_WORD, 300)), 300);
    EXPECT_EQ(mw_nudge_flag_value(mw_nudge_flags_value(0, 100000)), 65535);
    // A negative value means none is known: the flags passed in come back unchanged.
    EXPECT_EQ(mw_nudge_flags_value(5, -1), 5u);
    EXPECT_EQ(mw_nudge_clamp_u16(-3), 0);
    // The fraction is cut off, not rounded.
    EXPECT_EQ(mw_nudge_clamp_u16(12.9), 12);
    EXPECT_EQ(mw_nudge_clamp_u16(65535), 65535);
    EXPECT_EQ(mw_nudge_clamp_u16(1e9), 65535);
}

TEST(NudgeAnswer, BothFormsAreSignedAndCheckedByTheMac) {
    Bytes id = macpeer::nudge_id(5);
    // Sized for the longer form; the shorter one fills 56 of the 60 bytes.
    uint8_t out[60];
    // The word's count 9 and minutes 4 are passed in, but without MW_NUDGE_FLAG_WANT_WORD the
    // 56-byte form is made.
    ASSERT_EQ(mw_nudge_answer_make(out, kKey.data(), 0, 2, 321, true, 9, 4, id.data()), 56u);
    macpeer::NudgeAnswer a = macpeer::read_nudge_answer(Bytes(out, out + 56), kKey, id);
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.value, 321);
    ASSERT_EQ(mw_nudge_answer_make(out, kKey.data(), MW_NUDGE_FLAG_WANT_WORD, 1, 0, true, 300, 4,
                                   id.data()),
              60u);
    a = macpeer::read_nudge_answer(Bytes(out, out + 60), kKey, id);
    EXPECT_TRUE(a.word);
    // 300 was passed in and is capped at 254, which keeps 255 free to mean no word.
    EXPECT_EQ(a.asked, 254);
    EXPECT_EQ(a.minutes, 4);
    int code;
    uint16_t value, minutes;
    uint8_t asked;
    EXPECT_EQ(
        mw_nudge_answer2_check(out, 60, kKey.data(), id.data(), &code, &value, &asked, &minutes),
        MW_NUDGE_OK);
    EXPECT_EQ(mw_nudge_answer2_check(out, 60, kOtherKey.data(), id.data(), &code, &value, &asked,
                                     &minutes),
              MW_NUDGE_BAD_SIGNATURE);
    // The signature is good here, but the answer belongs to id 5 and not 6. An answer to another
    // nudge is reported as a replay, not as a bad signature.
    EXPECT_EQ(mw_nudge_answer2_check(out, 60, kKey.data(), macpeer::nudge_id(6).data(), &code,
                                     &value, &asked, &minutes),
              MW_NUDGE_REPLAY);
    // The two forms are not interchangeable: the check for the short one refuses 60 bytes.
    EXPECT_EQ(mw_nudge_answer1_check(out, 60, kKey.data(), id.data(), &code, &value),
              MW_NUDGE_NOT_TOKEN);
    // With the word marked as absent, the 3 and 4 passed in are not sent; the Mac reads 255 and
    // 0xFFFF instead.
    ASSERT_EQ(mw_nudge_answer_make(out, kKey.data(), MW_NUDGE_FLAG_WANT_WORD, 1, 0, false, 3, 4,
                                   id.data()),
              60u);
    a = macpeer::read_nudge_answer(Bytes(out, out + 60), kKey, id);
    EXPECT_EQ(a.asked, 255);
    EXPECT_EQ(a.minutes, 0xFFFF);
    // Code 0 stands for no answer, so the returned length is 0 and there is nothing to send.
    EXPECT_EQ(mw_nudge_answer_make(out, kKey.data(), 0, 0, 0, false, 0, 0, id.data()), 0u);
}

TEST(NudgeAnswer, CodesForTheNapVerdict) {
    // For verdict 1 the two booleans choose the code: no helper gives NO_HELPER, a helper without
    // a successful write gives NOT_WRITTEN, and both together give NAP_ASKED.
    EXPECT_EQ(mw_nudge_answer_code(1, true, true), MW_NUDGE_ANSWER_NAP_ASKED);
    EXPECT_EQ(mw_nudge_answer_code(1, true, false), MW_NUDGE_ANSWER_NOT_WRITTEN);
    EXPECT_EQ(mw_nudge_answer_code(1, false, false), MW_NUDGE_ANSWER_NO_HELPER);
    EXPECT_EQ(mw_nudge_answer_code(2, true, true), MW_NUDGE_ANSWER_SESSION_UP);
    EXPECT_EQ(mw_nudge_answer_code(3, true, true), MW_NUDGE_ANSWER_MAC_SEEN);
    EXPECT_EQ(mw_nudge_answer_code(4, true, true), MW_NUDGE_ANSWER_IN_USE);
    // A verdict of 0 has no code, and mw_nudge_answer refuses to send code 0.
    EXPECT_EQ(mw_nudge_answer_code(0, true, true), 0);
}

TEST(NudgeWord, ReadOnlyWhenWellFormedAndFresh) {
    const int64_t now = 1700000000;
    struct Case {
        std::string text;
        bool valid;
    };
    // One trailing newline is accepted, but a second one or a space is not. at may be 180 seconds
    // old (1699999820) but not 181, and 60 seconds ahead but not 61. next may be 0 but not
    // negative.
    for (const Case &c : {
             Case{"MWW1 asked=2 next=1700000100 at=1700000000", true},
             Case{"MWW1 asked=2 next=1700000100 at=1700000000\n", true},
             Case{"MWW1 asked=2 next=1700000100 at=1700000000\n\n", false},
             Case{"MWW1 asked=2 next=1700000100 at=1700000000 ", false},
             Case{"MWW1 asked=1001 next=0 at=1700000000", false},
             Case{"MWW1 asked=-1 next=0 at=1700000000", false},
             Case{"MWW1 asked=0 next=-5 at=1700000000", false},
             Case{"MWW1 asked=0 next=0 at=0", false},
             Case{"MWW1 asked=0 next=0 at=1699999820", true},
             Case{"MWW1 asked=0 next=0 at=1699999819", false},
             Case{"MWW1 asked=0 next=0 at=1700000060", true},
             Case{"MWW1 asked=0 next=0 at=1700000061", false},
             Case{"MWW2 asked=0 next=0 at=1700000000", false},
         }) {
        SCOPED_TRACE(c.text);
        mw_nudge_word w{};
        EXPECT_EQ(mw_nudge_word_parse(c.text.data(), c.text.size(), now, &w), c.valid);
    }
    EXPECT_EQ(mw_nudge_minutes_until(now - 1, now), 0);
    // Minutes are rounded up: 61 seconds make 2, while exactly 60 make 1.
    EXPECT_EQ(mw_nudge_minutes_until(now + 61, now), 2);
    EXPECT_EQ(mw_nudge_minutes_until(now + 60, now), 1);
    // 65533 * 60 is 3931980. One second more rounds up to 65534, or 0xFFFE, which stays below the
    // 0xFFFF that stands for no word.
    EXPECT_EQ(mw_nudge_minutes_until(now + 3931980, now), 65533);
    EXPECT_EQ(mw_nudge_minutes_until(now + 3931981, now), 0xFFFE);
}

// The Bonjour record goes through the registration that is installed.
TEST(NudgeRegister, UsesTheInstalledRegistration) {
    struct Recorder {
        std::string name, type;
        uint16_t port = 0;
        size_t txt = 0;
        int released = 0;
    } rec;
    mw_nudge_dns_ops ops{};
    // The lambdas capture nothing, so they can be stored as plain function pointers; they reach
    // rec through ctx instead.
    ops.register_service = [](void *ctx, const char *name, const char *type, uint16_t port,
                              const uint8_t *, size_t txt_len, void **handle) {
        auto *r = static_cast<Recorder *>(ctx);
        r->name = name;
        r->type = type;
        r->port = port;
        r->txt = txt_len;
        *handle = r;
        return 0;
    };
    ops.release = [](void *ctx, void *) { static_cast<Recorder *>(ctx)->released++; };
    ops.ctx = &rec;
    void *handle = nullptr;
    EXPECT_EQ(mw_nudge_register(nullptr, &handle, "iMac", nullptr, 0), -1); // nothing installed
    // A TXT record entry starts with its length: 5 counts the characters of a=bcd.
    const uint8_t txt[] = {5, 'a', '=', 'b', 'c', 'd'};
    EXPECT_EQ(mw_nudge_register(&ops, &handle, "iMac", txt, sizeof txt), 0);
    EXPECT_EQ(rec.name, "iMac");
    EXPECT_EQ(rec.type, "_marlowave-nudge._udp");
    EXPECT_EQ(rec.txt, sizeof txt);
    // 65536 is one more than a 16-bit length can hold. The array has only six bytes, so the length
    // has to be refused before anything reads that far.
    EXPECT_EQ(mw_nudge_register(&ops, &handle, "iMac", txt, 65536), -1);
}

} // namespace
