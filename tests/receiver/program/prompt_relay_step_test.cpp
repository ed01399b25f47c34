// The loop's prompt-relay step on a receiver record with recording neighbours: the statuses the
// Mac is sent, the conditions under which any is sent, and how long an
// Accessibility answer is trusted.
#include "receiver/base/input_log.h"
#include "receiver/base/packet_types.h"
#include "receiver/input/input_ops.h"
#include "receiver/input/posting.h"
#include "receiver/program/prompt_relay_step.h"
#include "receiver/session/permission_watch.h"
#include "receiver/session/workers.h"
#include "tests/receiver/session/rig.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr char kMark[] = "[test] prompt relay pass\n";

// The statuses the relay sent since the last mark, as their input-log lines tell them (the
// record's session is not secure, so the bytes themselves stay here).
std::vector<std::string> told() {
    std::vector<char> buf(1 << 17);
    const std::string log(buf.data(), mw_input_log_copy(buf.data(), buf.size()));
    std::vector<std::string> out;
    size_t at = log.rfind(kMark);
    if (at == std::string::npos) return out;
    const std::string prefix = "[input] prompt relay ";
    for (at += sizeof kMark - 1; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
        at = end + 1;
    }
    return out;
}

struct PromptUp {
    explicit PromptUp(int layer1) { mw_prompt_watch_default()->layer1.store(layer1); }
    ~PromptUp() { mw_prompt_watch_default()->layer1.store(0); }
};

struct RelayRig {
    RelayRig() {
        rig.open(true);
        rig.r->prompt_relay.on = true;
        rig.r->prompt_watcher_on = true;
        rig.r->permission_bits = MW_ASIDE_PICTURE;
    }
    std::vector<std::string> pass(uint64_t advance_ms = 0) {
        rig.now += advance_ms;
        mw_input_log("%s", kMark);
        mw_prompt_relay_loop_step(rig.r.get(), &state, rig.now.load());
        return told();
    }
    coretest::Rig rig;
    mw_prompt_relay_pass state;
};

const char *const kOpenRelayed = "seq=1 open=1 relay=1";

// Nothing is told unless the relay is on for the session, the session is live and the picture
// has stepped aside; told once when all hold.
TEST(PromptRelayStep, ToldOnlyWhileThePictureIsAsideInALiveSession) {
    struct Row {
        const char *name;
        void (*change)(mw_receiver *r);
        bool told;
    };
    const Row rows[] = {
        {"all hold", [](mw_receiver *) {}, true},
        {"relay off", [](mw_receiver *r) { r->prompt_relay.on = false; }, false},
        {"picture not aside", [](mw_receiver *r) { r->permission_bits = MW_ASIDE_ACCESSIBILITY; },
         false},
        {"session not live", [](mw_receiver *r) { r->session_live = false; }, false},
        {"no prompt watcher", [](mw_receiver *r) { r->prompt_watcher_on = false; }, false},
    };
    PromptUp up(25);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RelayRig w;
        row.change(w.rig.r.get());
        std::vector<std::string> sent = w.pass();
        if (row.told) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], kOpenRelayed);
            EXPECT_TRUE(w.pass(16).empty()) << "told once";
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

// A relayed prompt the Mac answers; when the picture comes back the relay ends: the Mac is told
// the prompt is closed to it and what its posted input holds down is let go.
TEST(PromptRelayStep, ThePictureComingBackEndsAnActiveRelay) {
    PromptUp up(25);
    RelayRig w;
    ASSERT_EQ(w.pass(), std::vector<std::string>{kOpenRelayed});
    w.rig.dispatch(MW_PKT_PROMPT_RELAY, std::string("{\"v\":1,\"seq\":1,\"relay\":1}"));
    ASSERT_TRUE(mw_prompt_relay_active(&w.rig.r->prompt_relay));
    w.rig.fakes.clear();
    w.rig.r->permission_bits = 0;
    EXPECT_EQ(w.pass(16), std::vector<std::string>{"seq=1 open=0 relay=0"});
    EXPECT_FALSE(mw_prompt_relay_active(&w.rig.r->prompt_relay));
    EXPECT_EQ(w.rig.fakes.count("input.release_held"), 1);
    EXPECT_EQ(w.rig.fakes.count("input.set_relay_active(0)"), 1);
    EXPECT_TRUE(w.pass(16).empty()) << "a relay no longer active is left alone";
}

// A prompt the Mac was told of but has not taken up (no answer yet, or no Accessibility here) is
// closed to it too when the picture comes back.
TEST(PromptRelayStep, ThePictureComingBackClosesAnUnansweredPrompt) {
    struct Row {
        const char *name;
        bool accessibility;
        const char *opened;
    };
    const Row rows[] = {
        {"not answered", true, kOpenRelayed},
        {"no Accessibility", false,
         "seq=1 open=1 relay=0 (no Accessibility: nothing can be posted)"},
    };
    PromptUp up(25);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RelayRig w;
        w.rig.fakes.accessibility = row.accessibility;
        ASSERT_EQ(w.pass(), std::vector<std::string>{row.opened});
        w.rig.r->permission_bits = 0;
        EXPECT_EQ(w.pass(16), std::vector<std::string>{"seq=1 open=0 relay=0"});
        EXPECT_FALSE(w.rig.r->prompt_relay.open);
        EXPECT_TRUE(w.pass(16).empty()) << "told once";
    }
}

// While the relay runs, Accessibility is asked again only 250 ms after the last read: its loss
// is told to the Mac no sooner.
TEST(PromptRelayStep, AccessibilityIsReadAgainEveryQuarterSecond) {
    PromptUp up(25);
    RelayRig w;
    ASSERT_EQ(w.pass(), std::vector<std::string>{kOpenRelayed});
    w.rig.dispatch(MW_PKT_PROMPT_RELAY, std::string("{\"v\":1,\"seq\":1,\"relay\":1}"));
    w.rig.fakes.accessibility = false;
    w.rig.fakes.clear();
    EXPECT_TRUE(w.pass(100).empty());
    EXPECT_TRUE(w.pass(100).empty());
    EXPECT_EQ(w.rig.fakes.count("input.accessibility_ok"), 0) << "the cached answer";
    EXPECT_EQ(w.pass(50),
              std::vector<std::string>{
                  "seq=1 open=1 relay=0 (no Accessibility: nothing can be posted)"});
    EXPECT_EQ(w.rig.fakes.count("input.accessibility_ok"), 1);
}

// Accessibility is asked only while a prompt is up, and then at most every 250 ms also before
// the Mac has answered; a prompt coming up is asked about at once.
TEST(PromptRelayStep, AccessibilityIsAskedOnlyForAPromptAndAtMostEveryQuarterSecond) {
    RelayRig w;
    w.rig.fakes.clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(w.pass(1).empty());
    EXPECT_EQ(w.rig.fakes.count("input.accessibility_ok"), 0) << "no prompt up";
    PromptUp up(25);
    ASSERT_EQ(w.pass(1), std::vector<std::string>{kOpenRelayed});
    EXPECT_EQ(w.rig.fakes.count("input.accessibility_ok"), 1) << "a new prompt";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(w.pass(16).empty());
    EXPECT_EQ(w.rig.fakes.count("input.accessibility_ok"), 1) << "unanswered: the cached answer";
    w.pass(250);
    EXPECT_EQ(w.rig.fakes.count("input.accessibility_ok"), 2);
}

// With the input service itself behind the table: while the relay runs the Mac's keys may be a
// password typed into the prompt, so they are not written to the input log; once the relay ends
// they are again.
TEST(PromptRelayStep, TheMacsKeysToARelayedPromptAreNotLogged) {
    mwtest::ScopedEnv no_post("MW_RECEIVER_TEST_NO_POST", "1");
    PromptUp up(25);
    RelayRig w;
    mw_input_post post;
    mw_input_ops input = mw_input_service_ops;
    input.accessibility_ok = [] { return true; };
    w.rig.r->input = &post;
    w.rig.r->ops.input = &input;
    const std::string key = R"({"kind":"keyDown","keyCode":0})";
    auto key_logged = [&] {
        mw_input_log("%s", kMark);
        mw_input_from_sender(&post, reinterpret_cast<const uint8_t *>(key.data()), key.size());
        std::vector<char> buf(1 << 17);
        const std::string log(buf.data(), mw_input_log_copy(buf.data(), buf.size()));
        return log.find("received kind=keyDown", log.rfind(kMark)) != std::string::npos;
    };
    ASSERT_EQ(w.pass(), std::vector<std::string>{kOpenRelayed});
    w.rig.dispatch(MW_PKT_PROMPT_RELAY, std::string("{\"v\":1,\"seq\":1,\"relay\":1}"));
    EXPECT_TRUE(post.prompt_active);
    EXPECT_FALSE(key_logged());
    w.rig.r->permission_bits = 0;
    w.pass(16);
    EXPECT_FALSE(post.prompt_active);
    EXPECT_TRUE(key_logged());
    w.rig.r->input = nullptr;
}

} // namespace
