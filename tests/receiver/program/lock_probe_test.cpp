// The lock probe's steps on a modelled console and a clock the test sets.
#include "receiver/program/lock_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The defaults describe a machine that passes the checks: locked, idle for 20 s, with a file that
// can be removed. A test therefore changes just the field it is about.
struct Host {
    uint64_t count = 0;
    int64_t idle_ms = 20000;
    bool locked = true;
    uint64_t now = 0;
    bool file = true, removable = true;
    int declared = 0;
    std::vector<std::string> keys;
    int refuse_after = -1; // the post refuses from this key on (-1 never)
};

Host *h(void *ctx) { return static_cast<Host *>(ctx); }

// The initialisers are positional, so their order has to match the fields of mw_lock_probe_ops.
// The lambdas capture nothing, which lets them convert to plain function pointers; their state
// arrives through ctx.
const mw_lock_probe_ops kOps = {
    [](void *c) { return h(c)->count; },
    [](void *c) { return h(c)->idle_ms; },
    [](void *c) { return h(c)->locked; },
    [](void *c) { return h(c)->now; },
    [](void *c) {
        // Success consumes the file, so a later file_present() on this host answers false. A
        // failure leaves it as it was.
        if (!h(c)->file || !h(c)->removable) return false;
        h(c)->file = false;
        return true;
    },
    [](void *c) { h(c)->declared++; },
    [](void *c, uint64_t at_start) { return h(c)->locked && h(c)->count == at_start; },
    [](void *c, int, int key, bool down) {
        Host *host = h(c);
        // Downs and ups count separately here: after one full key the list holds two entries. With
        // refuse_after 0 the very first down is refused; a negative value turns the limit off.
        if (host->refuse_after >= 0 && static_cast<int>(host->keys.size()) >= host->refuse_after)
            return -1;
        host->keys.push_back(std::to_string(key) + (down ? " down" : " up"));
        return 0;
    },
};

// file_present takes no context, so a test that calls mw_lock_probe_tick has to point this at its
// own host first.
Host *g_host = nullptr;
bool file_present() { return g_host->file; }

TEST(LockProbe, AsksOnlyWhenLockedAndNobodyIsHere) {
    struct Case {
        const char *name;
        bool locked;
        int64_t idle_ms;
        bool removable;
        int state;
        bool file_left;
    };
    // The idle limit is inclusive at 10 s: 9,999 ms leaves the probe idle and 10,000 ms makes it
    // ask. A file that cannot be removed ends in REFUSED with nothing declared.
    const Case cases[] = {
        {"unlocked: nothing, the file stays", false, 20000, true, MW_LOCK_PROBE_IDLE, true},
        {"someone was here 9.999 s ago", true, 9999, true, MW_LOCK_PROBE_IDLE, true},
        {"locked and idle: asked", true, 10000, true, MW_LOCK_PROBE_ASKED, false},
        {"the file cannot be removed", true, 20000, false, MW_LOCK_PROBE_REFUSED, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Host host;
        host.locked = k.locked;
        host.idle_ms = k.idle_ms;
        host.removable = k.removable;
        mw_lock_probe p;
        mw_lock_probe_step(&p, &kOps, &host, host.file);
        EXPECT_EQ(p.state, k.state);
        EXPECT_EQ(host.file, k.file_left);
        EXPECT_EQ(host.declared, k.state == MW_LOCK_PROBE_ASKED ? 1 : 0);
    }
}

TEST(LockProbe, KeysComeAfter800MsUnlessSomebodyCame) {
    Host host;
    g_host = &host;
    mw_lock_probe p;
    testing::internal::CaptureStderr();
    mw_lock_probe_tick(&p, &kOps, &host, file_present);
    ASSERT_EQ(p.state, MW_LOCK_PROBE_ASKED);
    // The ask happened at 0 on the modelled clock, so 700 is 100 ms too early and 800 is the first
    // moment the keys are due.
    host.now = 700;
    mw_lock_probe_tick(&p, &kOps, &host, file_present);
    EXPECT_EQ(p.state, MW_LOCK_PROBE_ASKED) << "every 100 ms while asked, keys not yet due";
    host.now = 800;
    mw_lock_probe_tick(&p, &kOps, &host, file_present);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.state, MW_LOCK_PROBE_IDLE);
    EXPECT_EQ(host.keys, (std::vector<std::string>{"7 down", "7 up", "36 down", "36 up"}));
    EXPECT_NE(err.find("[lock-probe] posted one letter and Return"), std::string::npos) << err;

    // Somebody touched this machine while it waited: called off, no key.
    Host touched;
    // Without this, file_present would still look at the first host, whose file the ask has
    // already consumed, and q would have nothing to act on.
    g_host = &touched;
    mw_lock_probe q;
    mw_lock_probe_tick(&q, &kOps, &touched, file_present);
    // The ask was made at count 0. With the count at 1 the comparison against at_start fails, so
    // the wait ends at 100 ms instead of running to 800.
    touched.count++;
    touched.now = 100;
    testing::internal::CaptureStderr();
    mw_lock_probe_tick(&q, &kOps, &touched, file_present);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(q.state, MW_LOCK_PROBE_IDLE);
    EXPECT_TRUE(touched.keys.empty());
    EXPECT_NE(err.find("called off before any key"), std::string::npos) << err;
}

TEST(LockProbe, PostingStopsAtTheFirstRefusalOrChange) {
    struct Case {
        const char *name;
        int refuse_after;
        bool unlock_after_first;
        // Counts whole keys, a down with its up, not single events.
        int posted;
        const char *line;
    };
    const Case cases[] = {
        {"no lock screen process to post to", 0, false, 0,
         "stopped after 0 of 2 keys: no loginwindow process found"},
        {"unlocked after the letter", -1, true, 1,
         "stopped after 1 of 2 keys: the screen was unlocked or somebody touched this Mac"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Host host;
        host.refuse_after = k.refuse_after;
        struct Ctx {
            Host *host;
            bool unlock;
        } ctx{&host, k.unlock_after_first};
        testing::internal::CaptureStderr();
        int posted = mw_lock_probe_post_keys(
            [](void *c) { return static_cast<Ctx *>(c)->host->locked; },
            [](void *c, int key, bool down) {
                auto *x = static_cast<Ctx *>(c);
                int rc = kOps.post_one_key(x->host, 0, key, down);
                // The unlock waits for the letter's up, so that key is complete and counts as 1;
                // the lock check then stops Return from being posted.
                if (!down && x->unlock) x->host->locked = false;
                return rc;
            },
            &ctx);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(posted, k.posted);
        EXPECT_NE(err.find(k.line), std::string::npos) << err;
    }
}

TEST(LockProbe, ARefusedFileIsForgottenOnceItIsGone) {
    Host host;
    host.removable = false;
    mw_lock_probe p;
    mw_lock_probe_step(&p, &kOps, &host, true);
    ASSERT_EQ(p.state, MW_LOCK_PROBE_REFUSED);
    mw_lock_probe_step(&p, &kOps, &host, true);
    EXPECT_EQ(p.state, MW_LOCK_PROBE_REFUSED);
    // The caller reports whether the file is there, so passing false stands for its removal by
    // hand. REFUSED holds while the file remains and falls back to IDLE once it is gone.
    mw_lock_probe_step(&p, &kOps, &host, false);
    EXPECT_EQ(p.state, MW_LOCK_PROBE_IDLE);
}

} // namespace
