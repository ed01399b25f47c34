// The worker threads' logic: watch messages, system prompts, the level under a prompt, the
// condition worker's generations and the lock probe's host operations.
#include "rig.h"

#include "platform/power/console.h"
#include "receiver/session/watch_msg.h"
#include "receiver/session/workers.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace coretest {
namespace {

// Row fields run direction, kind, mode, reason, token, value, then the code expected from
// encoding. A mode passes with Mac kind 1 but not with kind 3 or from the iMac. iMac kind 5 needs
// a reason, while kind 4 refuses one. Token and value may not be 0.
TEST(WatchMsg, CodecTable) {
    struct Case {
        const char *what;
        mw_watch_msg m;
        int rc;
    } cases[] = {
        {"Mac kind 1 with a mode", {MW_WATCH_FROM_MAC, 1, 3, 0, 7, 9}, 0},
        {"Mac kind 3 with a mode", {MW_WATCH_FROM_MAC, 3, 3, 0, 7, 9}, -1},
        {"Mac kind 6", {MW_WATCH_FROM_MAC, 6, 0, 0, 7, 9}, -1},
        {"Mac with a reason", {MW_WATCH_FROM_MAC, 1, 0, 1, 7, 9}, -1},
        {"iMac kind 5 with a reason", {MW_WATCH_FROM_IMAC, 5, 0, 6, 7, 9}, 0},
        {"iMac kind 5 without", {MW_WATCH_FROM_IMAC, 5, 0, 0, 7, 9}, -1},
        {"iMac kind 4 with a reason", {MW_WATCH_FROM_IMAC, 4, 0, 2, 7, 9}, -1},
        {"iMac with a mode", {MW_WATCH_FROM_IMAC, 1, 1, 0, 7, 9}, -1},
        {"token 0", {MW_WATCH_FROM_MAC, 1, 0, 0, 0, 9}, -1},
        {"value 0", {MW_WATCH_FROM_MAC, 1, 0, 0, 7, 0}, -1},
        {"mode 5", {MW_WATCH_FROM_MAC, 1, 5, 0, 7, 9}, -1},
        {"reason 7", {MW_WATCH_FROM_IMAC, 5, 0, 7, 7, 9}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t bytes[16];
        ASSERT_EQ(mw_watch_msg_encode(&c.m, bytes), c.rc);
        if (c.rc) continue;
        mw_watch_msg back{};
        ASSERT_EQ(mw_watch_msg_decode(c.m.direction, bytes, 16, &back), 0);
        EXPECT_EQ(back.kind, c.m.kind);
        EXPECT_EQ(back.token, c.m.token);
        EXPECT_EQ(back.value, c.m.value);
        // One byte short is refused. The first byte is spoilt only after the good decode above, to
        // show that 2 is refused there.
        EXPECT_EQ(mw_watch_msg_decode(c.m.direction, bytes, 15, &back), -1);
        bytes[0] = 2;
        EXPECT_EQ(mw_watch_msg_decode(c.m.direction, bytes, 16, &back), -1);
    }
    // Bytes 4 to 11 hold the token, highest byte first, so 0x80 in front and 1 at the end give
    // 0x8000000000000001. The set top bit would show a decoder that loses the upper half.
    const uint8_t big_token[16] = {1, 1, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2};
    mw_watch_msg m{};
    ASSERT_EQ(mw_watch_msg_decode(MW_WATCH_FROM_MAC, big_token, 16, &m), 0);
    EXPECT_EQ(m.token, 0x8000000000000001ull);
    EXPECT_TRUE(mw_watch_allowed(1, 1));
    EXPECT_FALSE(mw_watch_allowed(1, 2));
}

// The default pid differs from the 1 that the tests pass as their own, so a window belongs to
// another program unless a test asks otherwise.
mw_window_info win(const char *owner, int layer, int w, int h, int pid = 4242) {
    mw_window_info i{};
    snprintf(i.owner, sizeof i.owner, "%s", owner);
    i.layer = layer;
    i.pid = pid;
    i.width = w;
    i.height = h;
    return i;
}

TEST(SystemPrompt, Owners) {
    // 1 is our own pid and 2560 by 1440 the screen, so a loginwindow of exactly that size is the
    // lock screen, while one of 300 by 200 is a prompt.
    auto owner = [](const mw_window_info &w) { return mw_system_prompt_owner(&w, 1, 2560, 1440); };
    EXPECT_EQ(owner(win("loginwindow", 5, 2560, 1440)), -1) << "the lock screen itself";
    EXPECT_GE(owner(win("loginwindow", 5, 300, 200)), 0);
    EXPECT_GE(owner(win("SecurityAgent", 5, 300, 200)), 0);
    EXPECT_GE(owner(win("Gcr-prompter", 5, 300, 200)), 0);
    EXPECT_GE(owner(win("Polkit-gnome-authentication-agent-1", 5, 300, 200)), 0);
    EXPECT_GE(owner(win("Pinentry", 5, 300, 200)), 0);
    EXPECT_EQ(owner(win("Pinentry", 5, 39, 200)), -1);
    EXPECT_EQ(owner(win("Terminal", 5, 300, 200)), -1);
    EXPECT_EQ(owner(win("SecurityAgent", 5, 300, 200, 1)), -1) << "our own window";
    // Terminal has the lowest layer but is no prompt, so it is passed over. Among the prompts
    // layer 4 beats 9, and of the two at 4 the one listed first is returned.
    const mw_window_info list[] = {win("Terminal", 1, 800, 600), win("Gcr-prompter", 9, 300, 200),
                                   win("SecurityAgent", 4, 300, 200), win("Pinentry", 4, 300, 200)};
    int layer = 0;
    int got = mw_system_prompt_pick(list, 4, 1, 2560, 1440, &layer);
    ASSERT_GE(got, 0);
    EXPECT_STREQ(mw_system_prompt_names[got], "SecurityAgent");
    EXPECT_EQ(layer, 4);
}

int fake_list(void *, mw_window_info *out, int max, int *sw, int *sh) {
    if (max < 1) return 0;
    out[0] = win("Gcr-prompter", 3, 300, 200);
    *sw = 1280;
    *sh = 800;
    return 1;
}

TEST(SystemPrompt, WatcherRoundAndItsSwitch) {
    Rig rig;
    mw_window_list_use(fake_list, nullptr);
    mw_prompt_watch pw;
    mw_prompt_watch_once(&pw);
    ASSERT_GE(pw.owner.load(), 0);
    EXPECT_STREQ(mw_system_prompt_names[pw.owner.load()], "Gcr-prompter");
    // layer1 holds the layer plus one, here 3 + 1, so that 0 can mean no prompt, as it does once
    // the switch file exists.
    EXPECT_EQ(pw.layer1.load(), 4);
    rig.write_support("system-prompts-off", "");
    mw_prompt_watch_once(&pw);
    EXPECT_EQ(pw.owner.load(), -1);
    EXPECT_EQ(pw.layer1.load(), 0);
    mw_window_list_use(nullptr, nullptr);
}

TEST(SystemPrompt, LevelUnderAPrompt) {
    // With a prompt up the result is the smaller of the first and third arguments, but at least 1:
    // 1000 and 20 give 20, 10 and 20 give 10, and -3 gives 1. With the prompt gone, the lower
    // level holds until the last argument reaches 1000.
    EXPECT_EQ(mw_prompt_level(1000, true, 20, 0), 20);
    EXPECT_EQ(mw_prompt_level(10, true, 20, 0), 10);
    EXPECT_EQ(mw_prompt_level(1000, true, -3, 0), 1);
    EXPECT_EQ(mw_prompt_level(1000, false, 20, 999), 20);
    EXPECT_EQ(mw_prompt_level(1000, false, 20, 1000), 1000);
}

TEST(ConditionWorker, NeverReportsAnOlderGeneration) {
    Rig rig;
    mw_console_model_set(1, 1, 0);
    rig.r->condition_request.store(MW_CONDITION_SCREEN);
    std::thread worker([&] {
        for (int i = 0; i < 2000; i++)
            mw_condition_check_once(rig.r.get());
    });
    int stale = 0;
    for (int i = 0; i < 2000; i++) {
        uint32_t before = rig.r->condition_generation.load();
        rig.r->condition_generation.fetch_add(1);
        uint32_t bits = 0;
        if (mw_condition_current(rig.r.get(), &bits)) {
            uint64_t res = rig.r->condition_result.load();
            // The result's upper 32 bits are the generation it was worked out for. Only this
            // thread raises the generation, so after an answer accepted as current, a value of
            // before or less could only come from an earlier request.
            if (static_cast<uint32_t>(res >> 32) <= before) stale++;
            EXPECT_EQ(bits & 1u, 1u);
        }
    }
    worker.join();
    EXPECT_EQ(stale, 0);
    mw_condition_check_once(rig.r.get());
    uint32_t bits = 0;
    ASSERT_TRUE(mw_condition_current(rig.r.get(), &bits));
    EXPECT_EQ(bits, 1u) << "locked";
    mw_console_model_reset();
    mw_condition_check_once(rig.r.get());
    ASSERT_TRUE(mw_condition_current(rig.r.get(), &bits));
    EXPECT_EQ(bits, 0u);
    // Set before the call, because the worker runs on this thread here and would otherwise keep
    // it.
    rig.r->condition_stop.store(true);
    mw_condition_worker(rig.r.get()); // returns at once
}

TEST(LockProbe, HostOperations) {
    Rig rig;
    const mw_lock_probe_ops *ops = mw_lock_probe_host_ops();
    EXPECT_FALSE(ops->take_request_file(rig.r.get()));
    rig.write_support("lock-key-probe", "");
    // Taking the request also deletes its file, so one file asks for one probe.
    EXPECT_TRUE(ops->take_request_file(rig.r.get()));
    EXPECT_FALSE(std::filesystem::exists(rig.support("lock-key-probe")));
    mw_console_model_set(1, 1, 12000);
    EXPECT_TRUE(ops->screen_locked(rig.r.get()));
    EXPECT_EQ(ops->ms_since_input(rig.r.get()), 12000);
    EXPECT_TRUE(ops->still_probing(rig.r.get(), 0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ops->post_one_key(rig.r.get(), 1, 0, true), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no loginwindow process found"),
              std::string::npos);
    mw_console_model_set(0, 0, 0);
    EXPECT_TRUE(ops->screen_locked(rig.r.get())) << "not on the console counts as locked";
    mw_console_model_reset();
    EXPECT_EQ(ops->now_ms(rig.r.get()), rig.now.load());
}

// Start-up's threads do their work and shutdown joins every one of them.
TEST(Workers, StartedThreadsWorkAndStopJoinsThem) {
    Rig rig;
    rig.open(true);
    mw_workers_start(rig.r.get());
    EXPECT_TRUE(rig.r->clipboard_worker_on);
    EXPECT_TRUE(rig.r->condition_worker_on);
    EXPECT_TRUE(rig.r->prompt_watcher_on);
    rig.r->condition_request.store(MW_CONDITION_SCREEN);
    rig.r->condition_generation.fetch_add(1);
    // The length is given because the string starts with zero bytes, where the plain constructor
    // would stop. The first four bytes count the three after them.
    const std::string packet("\x00\x00\x00\x03\x36hi", 7);
    ASSERT_EQ(mw_outbox_post(&rig.r->outbox, packet.data(), packet.size()), 0);
    std::string got;
    uint32_t bits = 0;
    bool checked = false;
    // Waits at most 500 times 10 ms, five seconds, and ends early once both workers have
    // delivered. A read may bring only part of the packet, so the pieces are added up.
    for (int i = 0; i < 500 && (got.size() < packet.size() || !checked); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got += rig.read_peer();
        checked = checked || mw_condition_current(rig.r.get(), &bits);
    }
    EXPECT_EQ(got, packet) << "the clipboard worker wrote the posted packet";
    EXPECT_TRUE(checked) << "the condition worker answered the current generation";
    mw_workers_stop(rig.r.get());
    EXPECT_FALSE(rig.r->clipboard_worker_on);
    EXPECT_FALSE(rig.r->condition_worker_on);
    EXPECT_FALSE(rig.r->prompt_watcher_on);
    mw_workers_stop(rig.r.get()); // nothing left to stop
}

} // namespace
} // namespace coretest
