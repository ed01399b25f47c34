// The desktop visit: message checks both ways, and the state machine on the test's clock.
#include "receiver/input/visit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> msg(uint8_t version, uint8_t state, uint8_t side, uint8_t detail,
                         uint64_t token, size_t len = 12) {
    std::vector<uint8_t> b = {version, state, side, detail};
    for (int i = 0; i < 8; i++)
        b.push_back(static_cast<uint8_t>(token >> (56 - 8 * i)));
    b.resize(len);
    return b;
}

mw_visit_message from_mac(uint8_t state, uint8_t side, uint64_t token) {
    mw_visit_message m;
    auto b = msg(1, state, side, 0, token);
    EXPECT_EQ(mw_visit_read_packet(0, b.data(), b.size(), &m), 0);
    return m;
}

// The message's address for the step, kept alive for the call.
const mw_visit_message *ptr(const mw_visit_message &m) {
    static mw_visit_message kept;
    kept = m;
    return &kept;
}

std::string said(const mw_visit_actions &a) {
    return a.answer ? std::to_string(a.answer_state) + "/" + std::to_string(a.answer_reason) : "-";
}

TEST(Visit, MessagesAreCheckedBothWays) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool ok;
    };
    const Case cases[] = {
        {"request right", msg(1, 1, 2, 2, 7), true},
        {"end", msg(1, 2, 0, 0, 7), true},
        {"side 3", msg(1, 1, 3, 0, 7), false},
        {"detail 3", msg(1, 1, 1, 3, 7), false},
        {"11 bytes", msg(1, 1, 1, 0, 7, 11), false},
        {"version 2", msg(2, 1, 1, 0, 7), false},
        {"token 0", msg(1, 1, 1, 0, 0), false},
        {"end with a side", msg(1, 2, 1, 0, 7), false},
    };
    for (const Case &c : cases) {
        mw_visit_message m;
        EXPECT_EQ(mw_visit_read_packet(0, c.bytes.data(), c.bytes.size(), &m) == 0, c.ok) << c.name;
    }
    uint8_t out[12];
    mw_visit_message ok{1, 4, 0, 1, 0x0102030405060708ull};
    ASSERT_EQ(mw_visit_check(&ok, out), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), msg(1, 4, 0, 1, 0x0102030405060708ull));
    for (mw_visit_message bad : {mw_visit_message{1, 3, 0, 0, 5}, mw_visit_message{1, 1, 0, 1, 5},
                                 mw_visit_message{1, 4, 0, 2, 5}, mw_visit_message{1, 2, 1, 0, 5},
                                 mw_visit_message{1, 5, 0, 0, 5}})
        EXPECT_EQ(mw_visit_check(&bad, out), -1) << int(bad.state) << "/" << int(bad.detail);
}

TEST(Visit, RequestVisitSwipeKeyAndReturn) {
    mw_visit v;
    mw_visit_actions a;
    mw_visit_on_packet(&a, &v, ptr(from_mac(1, 2, 9)), 1000, 0);
    EXPECT_TRUE(a.started);
    EXPECT_EQ(a.space_switch, 2);
    mw_visit_tick(&a, &v, 1100, false, false);
    EXPECT_EQ(said(a), "1/0");
    EXPECT_TRUE(mw_visit_active(&v));
    // A repeated request changes nothing; another token is refused and the visit goes on.
    mw_visit_on_packet(&a, &v, ptr(from_mac(1, 2, 9)), 1150, 0);
    EXPECT_EQ(said(a), "-");
    mw_visit_on_packet(&a, &v, ptr(from_mac(1, 1, 10)), 1160, 0);
    EXPECT_EQ(said(a), "3/3");
    EXPECT_EQ(a.answer_token, 10u);
    std::string swipes;
    for (bool held : {false, true, true, false}) {
        mw_visit_tick(&a, &v, 1200, false, held);
        swipes += said(a) + " ";
    }
    EXPECT_EQ(swipes, "4/0 4/1 - 4/0 ");
    // An end with another token does nothing; the right one brings the picture back.
    mw_visit_on_packet(&a, &v, ptr(from_mac(2, 0, 10)), 1300, 0);
    EXPECT_FALSE(a.bring_back);
    mw_visit_on_packet(&a, &v, ptr(from_mac(2, 0, 9)), 1300, 0);
    EXPECT_TRUE(a.bring_back);
    mw_visit_tick(&a, &v, 1310, true, false);
    EXPECT_EQ(said(a), "2/0");
    EXPECT_TRUE(a.ended);
    EXPECT_EQ(v.state, MW_VISIT_NONE);
}

TEST(Visit, TimeoutsAndTheReturnHint) {
    mw_visit v;
    mw_visit_actions a;
    mw_visit_on_packet(&a, &v, ptr(from_mac(1, 1, 5)), 0, 0);
    mw_visit_tick(&a, &v, 1499, true, false);
    EXPECT_EQ(said(a), "-");
    mw_visit_tick(&a, &v, 1500, true, false);
    EXPECT_EQ(said(a), "3/2");
    EXPECT_TRUE(a.ended);
    // A new request is taken; a refusal is answered with its reason.
    mw_visit_on_packet(&a, &v, ptr(from_mac(1, 1, 6)), 2000, 0);
    EXPECT_TRUE(a.started);
    mw_visit w;
    mw_visit_on_packet(&a, &w, ptr(from_mac(1, 1, 6)), 2000, 1);
    EXPECT_EQ(said(a), "3/1");
    // Returning without the picture coming back: one hint at 700 ms to the other side, 3/2
    // at 1500 ms.
    mw_visit_tick(&a, &v, 2010, false, false);
    mw_visit_on_packet(&a, &v, ptr(from_mac(2, 0, 6)), 3000, 0);
    std::vector<int> hints;
    for (uint64_t t : {3699, 3700, 3800, 4499}) {
        mw_visit_tick(&a, &v, t, false, false);
        hints.push_back(a.space_switch);
    }
    EXPECT_EQ(hints, (std::vector<int>{0, 2, 0, 0}));
    mw_visit_tick(&a, &v, 4500, false, false);
    EXPECT_EQ(said(a), "3/2");
    // An end while no visit exists does nothing.
    mw_visit_on_packet(&a, &v, ptr(from_mac(2, 0, 6)), 5000, 0);
    EXPECT_FALSE(a.bring_back);
}

} // namespace
