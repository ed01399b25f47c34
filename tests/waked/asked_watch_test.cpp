// Naps the Mac asked for over the network, the asked-naps file, and watch mode: the watch
// status, the lease that holds naps back, and a console user who changes during a pass.
#include "tests/waked/waked_rig.h"

#include "platform/sysinfo/sysinfo.h"

#include <cstring>

namespace {

using wakedtest::Rig;

// Tests here drop a marker file ("nap-now" or "standby-dark") before a pass, run the pass through
// the Rig, and then judge it by the log, the model logind's sleep count and the files it wrote.
// The asked-nap tests follow the waits between naps and the line that reports them. The watch
// tests share a fixture that fixes the boot session and writes leases; a lease takes effect at the
// next pass, which echoes it into the status file. Order therefore matters: lease, pass, then
// look.
constexpr const char *kAskedNow =
    "the Mac on the cable asked over the network (it isn't seen): a nap now";
constexpr const char *kBoot = "6b1f0c52-2d4e-4c1a-8a57-1e0f3d2c9b80";

void asked_passes(Rig &r, int n) {
    for (int i = 0; i < n; ++i) {
        r.touch("nap-now");
        r.pass();
    }
}

TEST(Asked, NapsBackOff2_4_8_16_30Minutes) {
    Rig r;
    r.start();
    // The five waits add up to 3600 s and each may run up to 120 s late, 4200 s at worst. At a
    // second a pass, 4500 passes leave room for the sixth nap, which closes the fifth gap.
    asked_passes(r, 4500);
    auto times = r.times_of(kAskedNow);
    ASSERT_GE(times.size(), 6u);
    // In milliseconds, 2 to 30 minutes. Each wait doubles until the last, where 32 minutes is cut
    // to 30.
    const int64_t backoff[] = {120000, 240000, 480000, 960000, 1800000};
    for (size_t i = 0; i < 5; ++i) {
        int64_t gap = times[i + 1] - times[i];
        // Checked once a minute, and not within a minute of a wake.
        EXPECT_GE(gap, backoff[i]) << i;
        // Up to a minute goes to the once-a-minute check and up to another to the minute after a
        // wake, so the first gap lies from 120000 to below 240000.
        EXPECT_LT(gap, backoff[i] + 120000) << i;
    }
    EXPECT_TRUE(r.logged("asked nap 3 of this outage: the next one waits 8 min"));
    EXPECT_GT(r.times_of("the Mac on the cable asked over the network (it isn't seen): nap "
                         "skipped, asked naps back off: the next try in ")
                  .size(),
              0u);
}

TEST(Asked, TheLineIsRewrittenEveryMinuteInAskedModeOnly) {
    Rig r;
    r.start();
    r.pass();
    std::string first = r.read(r.asked_path);
    EXPECT_EQ(first, "MWW1 asked=0 next=0 at=" + std::to_string(r.wall_s()) + "\n");
    // Far more than the 60 s after which asked mode rewrites the line, so a rewrite would show as
    // a new "at".
    r.passes(200);
    EXPECT_EQ(r.read(r.asked_path), first) << "not rewritten outside asked mode";
    mw_logind_model_set_suspend(r.logind, MW_LOGIND_SUSPEND_PENDING, 0, 0);
    asked_passes(r, 1);
    std::string line = r.read(r.asked_path);
    // The first back-off step, 2 minutes, counted from the pass that asked for the nap.
    int64_t next = r.wall_s() + 120;
    EXPECT_EQ(line, "MWW1 asked=1 next=" + std::to_string(next) +
                        " at=" + std::to_string(r.wall_s()) + "\n");
    // The line is now 59 s old, one pass short of its rewrite; the single pass after this makes it
    // 60.
    asked_passes(r, 59);
    EXPECT_EQ(r.read(r.asked_path), line);
    asked_passes(r, 1);
    EXPECT_NE(r.read(r.asked_path), line) << "rewritten after 60 s";
}

TEST(Asked, APersonsCancelTakesOneOff) {
    Rig r;
    mw_logind_model_set_suspend(r.logind, MW_LOGIND_SUSPEND_PENDING, 0, 0);
    r.start();
    asked_passes(r, 1);
    ASSERT_TRUE(r.logged(kAskedNow));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the two times free.
    EXPECT_EQ(r.read(r.asked_path).rfind("MWW1 asked=1 ", 0), 0u);
    // Zero idle time means a person has just touched the machine while the nap is still pending,
    // which the next pass takes as a cancel. The count drops from 1 back to 0.
    r.idle_for(0);
    asked_passes(r, 1);
    EXPECT_TRUE(r.logged("a person cancelled the nap: waiting for quiet before another repair"));
    EXPECT_EQ(r.read(r.asked_path).rfind("MWW1 asked=0 ", 0), 0u);
}

struct Watch : testing::Test {
    Rig r;
    mw_console_identity id{};

    void SetUp() override {
        // Set before any start, so that the helper reads the same boot session as the one the
        // leases carry.
        mw_sysinfo_override_text("kern.bootsessionuuid", kBoot);
        strncpy(id.boot_session, kBoot, sizeof id.boot_session);
        id.uid = r.uid;
        id.login_time = 1699990000;
    }
    void TearDown() override { mw_sysinfo_override_reset(); }
    // Writes a lease as the receiver would. The default login time makes it the console user's
    // own; another value, with boot and uid unchanged, makes it foreign.
    void lease(uint32_t held, uint64_t counter, int64_t login = 1699990000) {
        mw_watch_lease rec{};
        rec.version = 1;
        rec.held = held;
        rec.counter = counter;
        rec.holder = id;
        rec.holder.login_time = login;
        std::filesystem::create_directories(r.support());
        std::string path = (r.support() / "watch-local").string();
        ASSERT_EQ(mw_record_write(path.c_str(), &rec, sizeof rec), 1);
        if (getuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), r.uid, r.uid), 0);
        }
    }
    void dark(int n) {
        for (int i = 0; i < n; ++i) {
            r.touch("standby-dark");
            r.pass();
        }
    }
};

TEST_F(Watch, StatusMatchesTheHandMadeRecordAndIsWrittenOnlyOnChange) {
    if (getuid() != 0) GTEST_SKIP() << "the status file is read only when root owns it";
    lease(1, 3);
    r.start(true);
    r.pass();
    // Laid out by byte offset and not through the struct, so a moved field or stray padding fails
    // the comparison. Bytes not filled in below must be zero in the file as well.
    std::string want(120, '\0');
    uint32_t one = 1, uid = r.uid;
    uint64_t counter = 3;
    int64_t login = 1699990000;
    memcpy(want.data(), &one, 4);
    memcpy(want.data() + 8, &counter, 8);
    memcpy(want.data() + 24, kBoot, strlen(kBoot));
    memcpy(want.data() + 64, kBoot, strlen(kBoot));
    memcpy(want.data() + 104, &uid, 4);
    memcpy(want.data() + 112, &login, 8);
    EXPECT_EQ(r.read(r.status_path), want);
    auto p = std::filesystem::path(r.status_path);
    // Set 30 s back, so that even a rewrite straight afterwards gives a visibly different time.
    auto old = std::filesystem::last_write_time(p) - std::chrono::seconds(30);
    std::filesystem::last_write_time(p, old);
    r.passes(3);
    EXPECT_EQ(std::filesystem::last_write_time(p), old);
    lease(0, 4);
    r.pass();
    EXPECT_NE(std::filesystem::last_write_time(p), old);
    // The counter is 4, lowest byte first. The explicit length keeps the zero bytes, at which the
    // literal would otherwise end.
    EXPECT_EQ(r.read(r.status_path).substr(8, 8), std::string("\4\0\0\0\0\0\0\0", 8));
}

TEST(WatchOff, NoStatusFile) {
    Rig r;
    r.start(false);
    r.passes(3);
    EXPECT_FALSE(std::filesystem::exists(r.status_path));
}

TEST_F(Watch, AHeldLeaseDisarmsNapsAndAReleasedOrForeignOneRearms) {
    if (getuid() != 0) GTEST_SKIP() << "the status file is read only when root owns it";
    lease(1, 1);
    r.start(true);
    // A nap needs only 121 dark passes, as below, so none in 300 is the lease's doing.
    dark(300);
    EXPECT_TRUE(r.times_of("nobody needs the iMac and no Mac").empty());
    EXPECT_EQ(mw_logind_model_sleeps(r.logind), 0);
    lease(1, 2, 1699990999); // another login's lease
    dark(121);
    EXPECT_EQ(mw_logind_model_sleeps(r.logind), 1);
    lease(1, 3);
    r.take();
    dark(1000);
    EXPECT_EQ(mw_logind_model_sleeps(r.logind), 1);
    lease(0, 4);
    dark(121);
    EXPECT_EQ(mw_logind_model_sleeps(r.logind), 2);
}

TEST_F(Watch, APendingWakeSurvivesARestart) {
    if (getuid() != 0) GTEST_SKIP() << "the status file is read only when root owns it";
    mw_logind_model_set_suspend(r.logind, MW_LOGIND_SUSPEND_PENDING, 0, 0);
    r.start(true);
    dark(121);
    ASSERT_EQ(r.times_of("nobody needs the iMac and no Mac").size(), 1u);
    mw_watch_status st{};
    ASSERT_EQ(mw_watch_status_read(r.status_path.c_str(), &st), 1);
    EXPECT_EQ(st.nap_pending, 1u);
    EXPECT_GT(st.wake_due, 0);
    int64_t due = r.d->plan.wake_due_at;
    EXPECT_NE(due, 0);
    // A new daemon object has nothing in memory, so the due time can only come back from the
    // status file.
    r.d = std::make_unique<mw_waked>();
    r.start(true);
    EXPECT_EQ(r.d->plan.wake_due_at, due);
    // Not from another boot.
    mw_sysinfo_override_text("kern.bootsessionuuid", "another-boot");
    r.d = std::make_unique<mw_waked>();
    r.start(true);
    EXPECT_EQ(r.d->plan.wake_due_at, 0);
}

TEST_F(Watch, AUserSwitchDuringThePassStopsTheNap) {
    if (getuid() != 0) GTEST_SKIP() << "the status file is read only when root owns it";
    r.start(true);
    // Stops one pass short of the nap, so the switch armed next falls in the very pass that would
    // issue it.
    dark(120);
    // Lookups of this pass: markers, the lease check, then the check before the nap.
    r.home_switch_in = 3;
    dark(1);
    EXPECT_TRUE(r.logged("watch: the console user changed during the tick; no nap was issued"));
    EXPECT_EQ(r.calls().size(), 0u);
}

} // namespace

namespace {

// The receiver's guard against the helper's passes: pending while the helper has not echoed
// the lease, acknowledged once a pass has.
TEST_F(Watch, TheGuardIsAcknowledgedByAHelperPass) {
    if (getuid() != 0) GTEST_SKIP() << "the lease and the status have different owners";
    std::ofstream(r.dir / "installed-helper") << "";
    mw_lease_files files{};
    snprintf(files.support_dir, sizeof files.support_dir, "%s", r.support().c_str());
    files.uid = r.uid;
    snprintf(files.status_path, sizeof files.status_path, "%s", r.status_path.c_str());
    snprintf(files.helper_path, sizeof files.helper_path, "%s",
             (r.dir / "installed-helper").c_str());
    mw_lease_client client{&mw_lease_file_ops, &files, id, true, true};
    r.start(true);
    r.pass();
    // Written as root here; the receiver writes it as the user.
    auto own = [&] { ASSERT_EQ(chown((r.support() / "watch-local").c_str(), r.uid, r.uid), 0); };
    // Returns 1 for pending: the lease is written, but the status still dates from before it. The
    // guard counts as held only once the next pass has echoed the lease, while a release returns 0
    // at once.
    EXPECT_EQ(mw_watch_nap_guard_set_with(&client, true), 1);
    own();
    EXPECT_FALSE(mw_watch_nap_guard_held_with(&client));
    r.pass();
    EXPECT_TRUE(mw_watch_nap_guard_held_with(&client));
    EXPECT_EQ(mw_watch_nap_guard_set_with(&client, false), 0);
    own();
    r.pass();
    EXPECT_FALSE(mw_watch_nap_guard_held_with(&client));
}

} // namespace
