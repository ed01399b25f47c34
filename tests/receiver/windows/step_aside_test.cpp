// Step aside on a virtual clock: the packet rules, the phases and their times, the held
// relay-begin, the system prompt, deferred reasons and the session's end.
#include "aside_rig.h"

#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using asidetest::Rig;

// Each payload goes to a fresh Rig, so no case starts in a phase left by another. A request acts
// only when it is exactly three bytes, starts with 1, has op 1 and carries reason 1 or 2. Payloads
// of zero, two or four bytes, a first byte of 2, and ops 2 to 5 while idle get no answer and leave
// the phase alone.
TEST(StepAsidePacket, OnlyWellFormedRequestsAct) {
    struct Case {
        std::vector<uint8_t> payload;
        // Whether the camera question is still open. It decides the case for reason 1: {1, 1, 1}
        // is answered 3 and starts leaving when true, but is answered 4 and stays idle when false.
        bool undetermined;
        std::vector<uint8_t> answers; // ops sent back
        uint32_t phase;
    } cases[] = {
        {{1, 1, 2}, true, {3}, MW_ASIDE_LEAVING}, {{1, 1, 1}, true, {3}, MW_ASIDE_LEAVING},
        {{1, 1, 1}, false, {4}, MW_ASIDE_IDLE}, // the camera is decided: nothing to ask
        {{1, 2, 2}, true, {}, MW_ASIDE_IDLE},     {{1, 3, 0}, true, {}, MW_ASIDE_IDLE},
        {{1, 4, 0}, true, {}, MW_ASIDE_IDLE},     {{1, 3, 1}, true, {}, MW_ASIDE_IDLE},
        {{1, 1, 4}, true, {}, MW_ASIDE_IDLE}, // the receiver's own reasons are not the Mac's
        {{1, 1, 0}, true, {}, MW_ASIDE_IDLE},     {{1, 5, 1}, true, {}, MW_ASIDE_IDLE},
        {{2, 1, 2}, true, {}, MW_ASIDE_IDLE},     {{1, 1}, true, {}, MW_ASIDE_IDLE},
        {{1, 1, 2, 0}, true, {}, MW_ASIDE_IDLE},  {{}, true, {}, MW_ASIDE_IDLE},
    };
    for (const Case &c : cases) {
        Rig rig;
        rig.undetermined = c.undetermined;
        // The bytes go in directly because rig.packet takes just an op and a reason, which could
        // not express a wrong first byte or a wrong length.
        mw_aside_on_packet(&rig.s, c.payload.data(), c.payload.size());
        std::string what;
        for (uint8_t b : c.payload)
            what += std::to_string(b) + " ";
        EXPECT_EQ(rig.ops, c.answers) << what;
        EXPECT_EQ(rig.s.rec.phase, c.phase) << what;
    }
}

// With no full-screen picture there is nothing to step aside from, so the 4 goes out within the
// same call, with no 3 before it. The negative checks matter as much as the answer: a busy flag or
// overlay set here would have no return phase to undo it.
TEST(StepAside, AWindowedPictureAnswersAtOnceAndChangesNothing) {
    Rig rig;
    rig.full = 0;
    rig.packet(1, 2);
    EXPECT_EQ(rig.ops, (std::vector<uint8_t>{4}));
    EXPECT_EQ(rig.s.rec.phase, MW_ASIDE_IDLE);
    EXPECT_FALSE(rig.called("busy on"));
    EXPECT_FALSE(rig.called("stepped aside on"));
    EXPECT_EQ(rig.s.overlay, nullptr);
}

// The same packet is answered 4 when it arrives idle. During a step-aside a 4 is what tells the
// Mac that the picture is back, so sending it here would end the wait for Settings too early. The
// camera reason is not added either.
TEST(StepAside, ACameraDecidedMeanwhileSendsNothingWhileAside) {
    Rig rig;
    rig.packet(1, 2);
    rig.undetermined = false;
    rig.packet(1, 1);
    EXPECT_EQ(rig.ops, (std::vector<uint8_t>{3}));
    EXPECT_EQ(rig.s.rec.reasons, uint32_t(MW_ASIDE_SETTINGS));
}

TEST(StepAside, TheWholeRoundTrip) {
    Rig rig;
    // Capturing starts before the first packet, so the lines for both the way out and the way back
    // land in the one string read at the end.
    testing::internal::CaptureStderr();
    rig.packet(1, 2);
    // Lent, busy, cursor, capture, then the display is told, then the Mac.
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"lend", "busy on", "cursor on", "capture",
                                                   "stepped aside on", "send 3"}));
    ASSERT_NE(rig.s.overlay, nullptr);
    EXPECT_TRUE(rig.s.overlay->isVisible());
    EXPECT_EQ(rig.s.overlay->level(), 25);
    EXPECT_TRUE(rig.s.overlay->ignoresMouseEvents());
    EXPECT_EQ(rig.s.overlay->collectionBehavior(), 0x151u);
    // run(0) lets due work happen without moving the clock. The rig's display follows the request
    // at once here, so leaving ends with no wait; when it does not follow, the phase lasts until
    // its time limit.
    rig.run(0);
    EXPECT_EQ(rig.s.rec.phase, MW_ASIDE_ASIDE);
    EXPECT_TRUE(rig.called("picture hidden"));
    // Two seconds is well past the card's 800 ms minimum, so the return starts as soon as the
    // reason is cleared and until_phase below measures the play-out alone.
    rig.run(2000);
    rig.packet(2, 2);
    // The play-out: the ribbon, label and card (0.72 s) end before the window comes back.
    uint64_t out = rig.until_phase(MW_ASIDE_RESTORING);
    // 0.72 s is 720 ms; the upper bound leaves 2 ms for the steps of the virtual clock.
    EXPECT_GE(out, 720u);
    EXPECT_LE(out, 722u);
    rig.run(0);
    EXPECT_EQ(rig.s.rec.phase, MW_ASIDE_IDLE);
    // One 3 when the picture leaves and one 4 when it is back: the Mac gets a single pair for the
    // whole trip.
    EXPECT_EQ(rig.ops, (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(rig.s.overlay, nullptr);
    EXPECT_TRUE(rig.called("return"));
    EXPECT_TRUE(rig.called("cursor off"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("step aside: the picture is a card while macOS asks on this iMac"),
              std::string::npos);
    EXPECT_NE(log.find("step aside: the picture is back"), std::string::npos);
}

TEST(StepAside, TheCardStaysAtLeast800Ms) {
    Rig rig;
    rig.packet(1, 2);
    rig.run(0);
    rig.packet(2, 2);
    // run(0) moved no time, so the card came up at the same instant the reason was cleared, and
    // the whole 800 ms minimum is still to run.
    EXPECT_EQ(rig.until_phase(MW_ASIDE_RETURNING), 800u);
}

TEST(StepAside, LeavingAndRestoringWaitAtMost1500Ms) {
    Rig rig;
    rig.follow_display = false; // the window never reports leaving full screen
    rig.packet(1, 2);
    // Counted from the packet, since leaving starts inside that call. After the limit the
    // step-aside goes on as if the window had reported.
    EXPECT_EQ(rig.until_phase(MW_ASIDE_ASIDE), 1500u);
    rig.packet(2, 2);
    rig.until_phase(MW_ASIDE_RESTORING);
    // The window never left full screen, so the flag is still set and would read as already back.
    // Clearing it makes restoring run into its own limit.
    rig.full = 0; // nor coming back
    EXPECT_EQ(rig.until_phase(MW_ASIDE_IDLE), 1500u);
}

TEST(StepAside, TheHeldRelayBeginGoesOutWhenTheCameraSettles) {
    Rig rig;
    rig.packet(1, 1);
    rig.run(0);
    ASSERT_EQ(rig.s.rec.phase, MW_ASIDE_ASIDE);
    // The settling time counts from the moment the phase became aside, not from the packet or from
    // when the relay was held, so the loop below measures from here.
    const uint64_t aside_at = rig.s.rec.phase_ms;
    rig.run(100);
    const uint8_t relay[] = {1, 2, 3, 4};
    EXPECT_TRUE(mw_aside_hold_relay_begin(&rig.s, relay, sizeof relay));
    const uint8_t big[17] = {};
    // Seventeen bytes are more than can be held. The refusal leaves the four bytes already held
    // untouched, as the delivery below shows.
    EXPECT_FALSE(mw_aside_hold_relay_begin(&rig.s, big, sizeof big));
    // Single-millisecond steps pin the edge: nothing is delivered at 519 ms and the held bytes go
    // out at 520 ms.
    while (rig.now() - aside_at < 519)
        rig.run(1, 1);
    EXPECT_TRUE(rig.delivered.empty());
    rig.run(1, 1);
    ASSERT_EQ(rig.delivered.size(), 1u);
    EXPECT_EQ(rig.delivered[0], std::vector<uint8_t>(relay, relay + 4));
    // Settled: the camera reason lasts until the question is answered.
    EXPECT_EQ(rig.s.rec.reasons, uint32_t(MW_ASIDE_CAMERA));
    // Once settled there is nothing to wait for, so false tells the caller that this relay-begin
    // was not kept.
    EXPECT_FALSE(mw_aside_hold_relay_begin(&rig.s, relay, sizeof relay));
    // This runs past the card's 800 ms minimum, so it is the unanswered camera question alone that
    // keeps the picture aside.
    rig.run(1000);
    EXPECT_EQ(rig.s.rec.phase, MW_ASIDE_ASIDE);
    rig.answers++;
    rig.run(10);
    EXPECT_EQ(rig.s.rec.reasons, 0u);
}

// The other end of the settling time: with no relay-begin held, no question is coming, so the
// reason is dropped at 520 ms instead of waiting for an answer. At 510 ms it is still there.
TEST(StepAside, WithNoRelayTheCameraReasonEndsAt520Ms) {
    Rig rig;
    rig.packet(1, 1);
    rig.run(0);
    rig.run(510);
    EXPECT_EQ(rig.s.rec.reasons, uint32_t(MW_ASIDE_CAMERA));
    rig.run(10);
    EXPECT_EQ(rig.s.rec.reasons, 0u);
    // And the card still keeps its 800 ms.
    EXPECT_EQ(rig.s.rec.phase, MW_ASIDE_ASIDE);
}

TEST(StepAside, ARelayClosedBeforeSettlingDropsTheHeldOneAndTheReason) {
    Rig rig;
    rig.packet(1, 1);
    rig.run(100);
    const uint8_t relay[] = {9};
    ASSERT_TRUE(mw_aside_hold_relay_begin(&rig.s, relay, 1));
    // The close comes before the 520 ms settling point. It must drop both the held bytes and the
    // reason: bytes left behind would be delivered for a relay that is gone, and a reason left
    // behind would keep the picture aside.
    mw_aside_relay_closed(&rig.s);
    rig.run(1000);
    EXPECT_TRUE(rig.delivered.empty());
    EXPECT_EQ(rig.s.rec.reasons, 0u);
}

TEST(StepAside, ASystemPromptThatFlickersKeepsItsReason) {
    Rig rig;
    testing::internal::CaptureStderr();
    // Plays a prompt that is up or down for ms milliseconds in 10 ms rounds, feeding the watcher
    // before each tick, as both work from the same clock.
    auto pass = [&](bool up, uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 10) {
            mw_aside_prompt_step(&rig.s, true, up, rig.now());
            mw_aside_tick(&rig.s);
            mw_vclock_advance(rig.vc, 10 * MW_NS_PER_MS);
        }
    };
    pass(true, 100);
    EXPECT_EQ(rig.s.rec.reasons, uint32_t(MW_ASIDE_PROMPT));
    // A gap of 900 ms is too short to count as the prompt's end. The next pass shows it again,
    // which restarts the count: the 990 ms that follow are not added to these 900, and only the
    // last 20 ms bring the unbroken absence to a full second.
    pass(false, 900);
    EXPECT_EQ(rig.s.rec.reasons, uint32_t(MW_ASIDE_PROMPT));
    pass(true, 100);
    pass(false, 990);
    EXPECT_EQ(rig.s.rec.reasons, uint32_t(MW_ASIDE_PROMPT));
    pass(false, 20);
    EXPECT_EQ(rig.s.rec.reasons, 0u);
    std::string log = testing::internal::GetCapturedStderr();
    // Noticed once for the whole flicker.
    const std::string line = "macOS asks something on this iMac";
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
}

TEST(StepAside, AWindowedPromptIsRaisedAndLoggedOnce) {
    Rig rig;
    rig.full = 0;
    testing::internal::CaptureStderr();
    // Fifty rounds 10 ms apart, half a second with the prompt up throughout, give the watcher
    // every chance to repeat itself.
    for (int i = 0; i < 50; i++) {
        mw_aside_prompt_step(&rig.s, true, true, rig.now());
        rig.run(10);
    }
    std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "macOS asks something on this iMac";
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
    // Its conditions gone, the watcher starts again.
    mw_aside_prompt_step(&rig.s, false, true, rig.now());
    // The prompt is still passed as up, so it is the false conditions alone that reset both
    // fields. A time of -1 stands for no prompt seen, since 0 could be a real clock value.
    EXPECT_FALSE(rig.s.prompt_noticed);
    EXPECT_EQ(rig.s.prompt_seen_ms, -1);
}

TEST(StepAside, RequestsWhileReturningAreReplayedInOrderOnceBack) {
    Rig rig;
    rig.packet(1, 2);
    rig.run(0);
    rig.packet(2, 2);
    rig.until_phase(MW_ASIDE_RETURNING);
    // Op 2 does not stop the return; the new reasons wait for it.
    for (uint32_t r : {8u, 4u, 2u, 1u})
        mw_aside_request(&rig.s, r);
    rig.packet(2, 1);
    // Reasons are bits, so the four requests make 8 + 4 + 2 + 1 = 15, and op 2 with reason 1 takes
    // the camera's bit out again, leaving 14. Clearing a reason thus also reaches those still
    // waiting.
    EXPECT_EQ(rig.s.rec.deferred,
              uint32_t(MW_ASIDE_SETTINGS | MW_ASIDE_PROMPT | MW_ASIDE_BLUETOOTH));
    // The camera's bit comes back and the other three are duplicates, which change nothing: each
    // reason is replayed once however often it was asked.
    for (uint32_t r : {8u, 4u, 2u, 1u})
        mw_aside_request(&rig.s, r);
    rig.until_phase(MW_ASIDE_RESTORING);
    // Back in a window this time, so each replayed reason shows what it does at once.
    rig.follow_display = false;
    rig.full = 0;
    rig.calls.clear();
    testing::internal::CaptureStderr();
    rig.until_phase(MW_ASIDE_IDLE);
    std::string log = testing::internal::GetCapturedStderr();
    // The first 4 closes the finished step-aside; the next two answer the Mac's own reasons,
    // camera and settings. Bluetooth was asked for before those two but comes after them, so the
    // replay follows its own fixed order and not the order of arrival.
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"return", "busy off", "cursor off", "capture",
                                                   "send 4", "send 4", "send 4", "bluetooth ask"}));
    EXPECT_LT(log.find("the picture is back"), log.find("macOS asks for Bluetooth at once"));
    EXPECT_EQ(rig.s.rec.deferred, 0u);
}

TEST(StepAside, ReplayedReasonsBeginTheNextStepAsideAtOnce) {
    Rig rig;
    rig.packet(1, 2);
    rig.run(0);
    rig.packet(2, 2);
    rig.until_phase(MW_ASIDE_RESTORING);
    mw_aside_request(&rig.s, MW_ASIDE_PROMPT);
    mw_aside_request(&rig.s, MW_ASIDE_SETTINGS);
    rig.ops.clear();
    rig.run(0);
    // The 4 that ends the first step-aside must go out before the 3 that begins the next, or the
    // Mac would take the new one as over. Both reasons share a single 3.
    EXPECT_EQ(rig.ops, (std::vector<uint8_t>{4, 3}));
    EXPECT_EQ(rig.s.rec.phase, MW_ASIDE_LEAVING);
    EXPECT_EQ(rig.s.rec.reasons, uint32_t(MW_ASIDE_SETTINGS | MW_ASIDE_PROMPT));
}

TEST(StepAside, AReasonNeverClearedEndsAfterFiveMinutes) {
    Rig rig;
    rig.packet(1, 2);
    const uint64_t began = rig.s.rec.started_ms;
    // Whole seconds up to 299 s, then single milliseconds, find the exact edge in about 1,300
    // rounds instead of 300,000. The reason survives at 299,999 ms and is gone at 300,000.
    while (rig.now() - began < 299000)
        rig.run(1000, 1000);
    while (rig.now() - began < 299999)
        rig.run(1, 1);
    EXPECT_EQ(rig.s.rec.reasons, uint32_t(MW_ASIDE_SETTINGS));
    rig.run(1, 1);
    EXPECT_EQ(rig.s.rec.reasons, 0u);
    EXPECT_EQ(rig.s.rec.phase, MW_ASIDE_RETURNING);
}

TEST(StepAside, BluetoothIsAskedOnceTheCardIsAside) {
    Rig rig;
    testing::internal::CaptureStderr();
    mw_aside_bluetooth_hook(&rig.s);
    rig.run(0);
    // Bluetooth waits for the same settling time as the camera: nothing is asked at 510 ms, and
    // the question goes out at 520 ms, when the card is in place.
    rig.run(510);
    EXPECT_FALSE(rig.called("bluetooth ask"));
    rig.run(10);
    EXPECT_TRUE(rig.called("bluetooth ask"));
    rig.bt_state = 2;
    rig.run(10);
    EXPECT_EQ(rig.s.rec.reasons, 0u);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("trackpad-follows needs Bluetooth"), std::string::npos);
    EXPECT_NE(log.find("macOS's Bluetooth question is answered"), std::string::npos);
}

TEST(StepAside, TheSessionsEndPutsEverythingBackAndSendsNothing) {
    Rig rig;
    rig.packet(1, 1);
    rig.run(100);
    const uint8_t relay[] = {7, 7};
    ASSERT_TRUE(mw_aside_hold_relay_begin(&rig.s, relay, 2));
    // Both records are emptied so that what follows is the work of the session's end alone.
    rig.ops.clear();
    rig.calls.clear();
    mw_aside_session_end(&rig.s);
    EXPECT_TRUE(rig.ops.empty());
    // Everything is undone inside the one call, with no play-out and no minimum time for the card.
    // There is no send in the list, though an ordinary return ends with a 4.
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"return", "picture shown", "stepped aside off",
                                                   "busy off", "cursor off", "capture"}));
    EXPECT_EQ(rig.s.rec.phase, MW_ASIDE_IDLE);
    EXPECT_EQ(rig.s.rec.held_len, 0u);
    EXPECT_EQ(rig.s.overlay, nullptr);
    // Well past the 520 ms at which the held bytes would have been delivered, which shows they
    // were dropped and not just delayed.
    rig.run(1000);
    EXPECT_TRUE(rig.delivered.empty());
}

// The session's end normally turns the cursor off, as the list in the test before shows. Here
// something else is still busy, and the cursor belongs to that too.
TEST(StepAside, AnotherBusyFlagKeepsTheCursorOn) {
    Rig rig;
    rig.busy = 1;
    rig.packet(1, 2);
    mw_aside_session_end(&rig.s);
    EXPECT_FALSE(rig.called("cursor off"));
}

// The picture must make room for the question even when the Mac cannot be told, so a failed send
// costs a log line and does not roll the phase back.
TEST(StepAside, AFailedAnswerIsLoggedAndTheStepAsideGoesOn) {
    Rig rig;
    rig.send_fails = true;
    testing::internal::CaptureStderr();
    rig.packet(1, 2);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("step aside: the answer to the Mac did not go out"), std::string::npos);
    EXPECT_EQ(rig.s.rec.phase, MW_ASIDE_LEAVING);
}

} // namespace
