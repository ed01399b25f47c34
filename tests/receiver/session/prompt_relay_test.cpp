// The prompt relay's steps, its status text and the strict answer reader.
#include "rig.h"

#include "receiver/base/input_log.h"
#include "receiver/session/prompt_relay.h"

#include <gtest/gtest.h>

namespace coretest {
namespace {

// Drives the prompt relay first through bare calls and then through a receiver. The step table
// gives a record and three conditions to the step function and compares the outcome it fills in;
// the parser and the status writer are checked on literal texts. The last test keeps one record
// inside a Rig: each step changes the record and fills an outcome, sending that outcome leaves a
// line in the input log, and an answer counts just when it carries the current sequence number.
struct StepCase {
    const char *what;
    mw_prompt_relay before;
    bool prompt, access, local;
    bool send;
    int open, relay, why;
    bool release;
};

// The reasons have an order: 2 stands where access is missing, but a person at the iMac gives 1
// even when access is missing too. A release is expected just from rows that begin in `relaying`,
// when the prompt goes, a person acts or access is lost.
TEST(PromptRelay, StepTable) {
    const mw_prompt_relay off{true, 5, false, false, 0, false};
    const mw_prompt_relay relaying{true, 5, true, true, 0, true};
    const mw_prompt_relay no_access{true, 5, true, false, 2, false};
    const mw_prompt_relay local{true, 5, true, false, 1, false};
    const StepCase cases[] = {
        {"a prompt comes", off, true, true, false, true, 1, 1, 0, false},
        {"a prompt without access", off, true, false, false, true, 1, 0, 2, false},
        {"nothing", off, false, true, false, false, 0, 0, 0, false},
        {"the prompt went", relaying, false, true, false, true, 0, 0, 0, true},
        {"a person at the iMac", relaying, true, true, true, true, 1, 0, 1, true},
        {"relaying, all well", relaying, true, true, false, false, 1, 1, 0, false},
        {"access lost", relaying, true, false, false, true, 1, 0, 2, true},
        {"access granted", no_access, true, true, false, true, 1, 1, 0, false},
        {"person, no access", no_access, true, false, true, true, 1, 0, 1, false},
        {"person stays", local, true, true, true, false, 1, 0, 1, false},
    };
    for (const StepCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The step writes to the record, and several rows share a starting state, so each row
        // works on its own copy.
        mw_prompt_relay p = c.before;
        mw_prompt_outcome out;
        mw_prompt_relay_step(&out, &p, c.prompt, c.access, c.local);
        EXPECT_EQ(out.send, c.send);
        // Where nothing changed, as in "person stays", no status is due and the three status
        // fields are not compared. The release flag is compared for every row.
        if (c.send) {
            EXPECT_EQ(out.open, c.open);
            EXPECT_EQ(out.relay, c.relay);
            EXPECT_EQ(out.why, c.why);
        }
        EXPECT_EQ(out.release, c.release);
    }
    // 2147483647 is the largest 32-bit signed number. The next prompt must restart at 1, because 0
    // is refused both by the answer parser and by the status writer.
    mw_prompt_relay wrap{true, 2147483647, false, false, 0, false};
    mw_prompt_outcome out;
    mw_prompt_relay_step(&out, &wrap, true, true, false);
    EXPECT_EQ(out.seq, 1);
}

// Key order, spaces and unknown keys with plain values are accepted. A repeated key, a nested
// object, text after the closing brace, or a relay value written as 1.0 or 1e0 makes the whole
// answer fail.
TEST(PromptRelay, AnswerParserIsStrict) {
    struct Case {
        const char *text;
        int rc;
    } cases[] = {
        {"{\"v\":1,\"seq\":3,\"relay\":1,\"note\":\"x\"}", 0},
        {" { \"relay\" : 0 ,\"seq\":3, \"v\":1, \"a\":null, \"b\":-1.5e3, \"c\":true } ", 0},
        {"{\"v\":1,\"seq\":3,\"relay\":1.0}", -1},
        {"{\"v\":1,\"seq\":3,\"seq\":3,\"relay\":1}", -1},
        {"{}", -1},
        {"{\"v\":2,\"seq\":3,\"relay\":1}", -1},
        {"{\"v\":1,\"seq\":0,\"relay\":1}", -1},
        {"{\"v\":1,\"seq\":2147483648,\"relay\":1}", -1},
        {"{\"v\":1,\"seq\":3,\"relay\":2}", -1},
        {"{\"v\":1,\"seq\":3}", -1},
        {"{\"v\":1,\"seq\":3,\"relay\":1,\"obj\":{}}", -1},
        {"{\"v\":1,\"seq\":3,\"relay\":1,\"averyveryverylongkey\":1}", -1},
        {"{\"v\":1,\"seq\":3,\"relay\":1}x", -1},
        {"{\"v\":1,\"seq\":3,\"relay\":1e0}", -1},
        {"{\"v\":1,\"seq\":00000000003,\"relay\":1}", -1},
    };
    for (const Case &c : cases) {
        int32_t seq = 0;
        int relay = -1;
        // Just the return code is compared, so these rows show which texts are accepted and not
        // which numbers are read from them.
        EXPECT_EQ(mw_prompt_relay_parse(reinterpret_cast<const uint8_t *>(c.text), strlen(c.text),
                                        &seq, &relay),
                  c.rc)
            << c.text;
    }
    // The text is well formed and has the wanted keys, but 30 + 230 + 2 characters make 262 bytes,
    // so its length alone must get it refused.
    std::string big = "{\"v\":1,\"seq\":3,\"relay\":1,\"n\":\"" + std::string(230, 'x') + "\"}";
    int32_t seq;
    int relay;
    EXPECT_EQ(mw_prompt_relay_parse(reinterpret_cast<const uint8_t *>(big.data()), big.size(), &seq,
                                    &relay),
              -1);
}

TEST(PromptRelay, StatusNeverSentWithoutItsReason) {
    char buf[256];
    // A return of 0 means no text. The four refusals are: open but not relaying without a reason,
    // relaying while closed, sequence number 0, and relaying together with a reason.
    EXPECT_EQ(mw_prompt_relay_status_json(buf, sizeof buf, 4, 1, 0, 0), 0u);
    EXPECT_EQ(mw_prompt_relay_status_json(buf, sizeof buf, 4, 0, 1, 0), 0u);
    EXPECT_EQ(mw_prompt_relay_status_json(buf, sizeof buf, 0, 0, 0, 0), 0u);
    EXPECT_EQ(mw_prompt_relay_status_json(buf, sizeof buf, 4, 1, 1, 1), 0u);
    // Reason 1 is written as the word "local". When the relay is on, the "why" key is left out
    // altogether instead of being sent empty.
    ASSERT_GT(mw_prompt_relay_status_json(buf, sizeof buf, 4, 1, 0, 1), 0u);
    EXPECT_STREQ(buf, "{\"v\":1,\"seq\":4,\"open\":1,\"relay\":0,\"why\":\"local\"}");
    ASSERT_GT(mw_prompt_relay_status_json(buf, sizeof buf, 4, 1, 1, 0), 0u);
    EXPECT_STREQ(buf, "{\"v\":1,\"seq\":4,\"open\":1,\"relay\":1}");
}

TEST(PromptRelay, AccessGrantedWhileOpenFollowsWithRelay) {
    Rig rig;
    rig.open(true);
    mw_prompt_relay_reset(&rig.r->prompt_relay, true);
    mw_prompt_outcome out;
    // The prompt opens without access and gets number 1. The next step changes access alone, so
    // its status keeps that number: it is still the same prompt.
    mw_prompt_relay_step(&out, &rig.r->prompt_relay, true, false, false);
    mw_prompt_relay_send(rig.r.get(), &out);
    mw_prompt_relay_step(&out, &rig.r->prompt_relay, true, true, false);
    mw_prompt_relay_send(rig.r.get(), &out);
    // The extra byte leaves room for the terminating zero behind a full ring.
    std::vector<char> log(MW_INPUT_RING_SIZE + 1);
    mw_input_log_copy(log.data(), log.size());
    std::string text(log.data());
    EXPECT_NE(text.find("[input] prompt relay seq=1 open=1 relay=0 (no Accessibility: nothing can "
                        "be posted)\n"),
              std::string::npos)
        << text;
    // The line break directly after relay=1 is part of the match, so a line with a reason behind
    // it would not pass.
    EXPECT_NE(text.find("[input] prompt relay seq=1 open=1 relay=1\n"), std::string::npos);
    // An answer for another prompt changes nothing; the right one lets the Mac's input through.
    mw_prompt_relay_take_answer(&out, &rig.r->prompt_relay, 7, 1);
    EXPECT_FALSE(rig.r->prompt_relay.answered);
    mw_prompt_relay_take_answer(&out, &rig.r->prompt_relay, 1, 1);
    EXPECT_TRUE(mw_prompt_relay_active(&rig.r->prompt_relay));
    // Taking back an answer that was in force has to ask for a release, as the input was already
    // getting through.
    mw_prompt_relay_take_answer(&out, &rig.r->prompt_relay, 1, 0);
    EXPECT_TRUE(out.release);
}

} // namespace
} // namespace coretest
