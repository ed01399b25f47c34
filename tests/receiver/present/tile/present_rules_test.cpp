// The presenter's rules that need no panel: switches, the display link's tick, the target
// time of a ready frame, claims outside and inside the pool kinds, the presented handler's
// statistics.
#include "tests/receiver/present/tile/presenter_rig.h"

#include "receiver/present/frame_claims.h"
#include "receiver/present/present_handlers.h"
#include "receiver/present/ready_path.h"
#include "shared/support_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using presenttest::Env;

namespace {

// A variable that is not set gives nullptr, which differs from one set to an empty text. The
// pointer returned belongs to the map's own string, so it holds only as long as the Env lives
// unchanged.
const char *lookup(void *ctx, const char *name) {
    auto *env = static_cast<Env *>(ctx);
    auto it = env->find(name);
    return it == env->end() ? nullptr : it->second.c_str();
}

// The environment is taken by value, so its address, handed over as the lookup's context, stays
// good for the whole read. The log goes to a temporary file and is dropped.
mw_tile_switches read_switches(Env env, const char *home = "", bool pool = false) {
    FILE *log = std::tmpfile();
    const mw_tile_switches s = mw_tile_switches_read(home, pool, lookup, &env, log);
    std::fclose(log);
    return s;
}

TEST(TileSwitches, DefaultsAndTheRulesOfEachSwitch) {
    const mw_tile_switches d = read_switches({});
    EXPECT_TRUE(d.latest);
    EXPECT_TRUE(d.two_queues);
    EXPECT_TRUE(d.pacer);
    EXPECT_TRUE(d.vsync);
    EXPECT_EQ(d.pending_depth_default, 2);
    EXPECT_DOUBLE_EQ(d.flip_lead, 0.0065);
    EXPECT_EQ(d.snapshot_count, 5);
    EXPECT_EQ(read_switches({}, "", true).snapshot_count, 7);

    // Both variables are set on purpose: paced operation wins, and the schedule asked for beside
    // it stays off. The snapshot count falls from 5 to 3 as well.
    const mw_tile_switches paced = read_switches(
        {{"MW_RECEIVER_TILE_PACED", "1"}, {"MW_RECEIVER_TILE_SCHEDULE", "1"}});
    EXPECT_FALSE(paced.latest);
    EXPECT_FALSE(paced.two_queues);
    EXPECT_FALSE(paced.pacer);
    EXPECT_FALSE(paced.scheduled);
    EXPECT_FALSE(paced.vsync);
    EXPECT_EQ(paced.snapshot_count, 3);

    // The getters turn flags, counts and times into double, so one table and one comparison serve
    // them all. They capture nothing, which is what lets a lambda become a plain function pointer.
    struct Case {
        const char *name, *value;
        double (*field)(const mw_tile_switches &);
        double want;
    };
    // Values out of range are not treated alike. A pending depth of 0 or 7 falls back to the
    // default 2, while a flip lead of 20 ms is cut to the upper limit of 14 ms. Text that is no
    // number gives the lower limit of 2 ms, not the default 6.5 ms. A pace of 12 gives 0, so it
    // isn't taken for its first digit.
    const Case cases[] = {
        {"MW_RECEIVER_TILE_QUEUES", "1", [](const mw_tile_switches &s) { return double(s.two_queues); }, 0},
        {"MW_RECEIVER_TILE_QUEUES", "2", [](const mw_tile_switches &s) { return double(s.two_queues); }, 1},
        {"MW_RECEIVER_TILE_PENDING", "0", [](const mw_tile_switches &s) { return double(s.pending_depth_default); }, 2},
        {"MW_RECEIVER_TILE_PENDING", "7", [](const mw_tile_switches &s) { return double(s.pending_depth_default); }, 2},
        {"MW_RECEIVER_TILE_PENDING", "3", [](const mw_tile_switches &s) { return double(s.pending_depth_default); }, 3},
        {"MW_RECEIVER_TILE_PACE", "12", [](const mw_tile_switches &s) { return double(s.pace_kind); }, 0},
        {"MW_RECEIVER_TILE_PACE", "2", [](const mw_tile_switches &s) { return double(s.pace_kind); }, 2},
        {"MW_RECEIVER_TILE_PACE_PHASE", "1", [](const mw_tile_switches &s) { return s.pace_phase; }, 0.95},
        {"MW_RECEIVER_TILE_PACE_PHASE", "0.5", [](const mw_tile_switches &s) { return s.pace_phase; }, 0.5},
        {"MW_RECEIVER_TILE_SCHEDULE_PCT", "49", [](const mw_tile_switches &s) { return s.schedule_pct; }, 95},
        {"MW_RECEIVER_TILE_SCHEDULE_PCT", "100", [](const mw_tile_switches &s) { return s.schedule_pct; }, 100},
        {"MW_RECEIVER_TILE_SMOOTH_MS", "0", [](const mw_tile_switches &s) { return s.smooth_slack; }, 0.016},
        {"MW_RECEIVER_FLIP_LEAD_MS", "20", [](const mw_tile_switches &s) { return s.flip_lead; }, 0.014},
        {"MW_RECEIVER_FLIP_LEAD_MS", "junk", [](const mw_tile_switches &s) { return s.flip_lead; }, 0.002},
        {"MW_RECEIVER_FLIP_LEAD_MS", "8", [](const mw_tile_switches &s) { return s.flip_lead; }, 0.008},
        {"MW_RECEIVER_TILE_SCHEDULE_MARGIN_MS", "30", [](const mw_tile_switches &s) { return s.schedule_margin; }, 0.020},
        {"MW_RECEIVER_TILE_DRAWABLES", "4", [](const mw_tile_switches &s) { return double(s.drawables); }, 0},
        {"MW_RECEIVER_TILE_DRAWABLES", "2", [](const mw_tile_switches &s) { return double(s.drawables); }, 2},
        {"MW_RECEIVER_TILE_VSYNC", "0", [](const mw_tile_switches &s) { return double(s.vsync); }, 0},
        {"MW_RECEIVER_HW_CURSOR", "0", [](const mw_tile_switches &s) { return double(s.hw_cursor); }, 0},
        {"MW_RECEIVER_TILE_DIRECT", "yes", [](const mw_tile_switches &s) { return double(s.direct); }, 0},
    };
    // Each row is read in an environment holding its one variable, so rows can't affect each other
    // and may be added in any order.
    for (const Case &c : cases)
        EXPECT_NEAR(c.field(read_switches({{c.name, c.value}})), c.want, 1e-12)
            << c.name << "=" << c.value;
}

TEST(TileSwitches, LatencyProbeFileUnlessTheVariableSaysNo) {
    char dir[] = "/tmp/mw-switches-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(mw_cfg_make_support_dir(dir), 0);
    char path[4096];
    ASSERT_EQ(mw_cfg_support_path(dir, "latency-probe", path, sizeof path), 0);
    // Opening the stream creates the file, and that it exists is enough: it stays empty. The
    // variable set to 0 still overrules it, and set to 1 needs no file at all.
    std::ofstream(path) << "";
    EXPECT_TRUE(read_switches({}, dir).latency_probe);
    EXPECT_FALSE(read_switches({{"MW_RECEIVER_LATENCY_PROBE", "0"}}, dir).latency_probe);
    EXPECT_TRUE(read_switches({{"MW_RECEIVER_LATENCY_PROBE", "1"}}, "").latency_probe);
    EXPECT_FALSE(read_switches({}, "").latency_probe);
    std::filesystem::remove_all(dir);
}

// A presenter record without a panel, for the rules that only read its fields.
struct Bare {
    // The log and the tick filter are what has to be prepared by hand. Everything else keeps the
    // record's initial values, and there is no layer or queue behind it, so rules that present
    // something need the full rig.
    Bare() {
        p.log = std::tmpfile();
        mw_seq_init(&p.tick_filter);
    }
    ~Bare() { std::fclose(p.log); }
    // The flush brings out what is still buffered before the file is read from its start. Reading
    // on to the end of the file also leaves the stream ready for writing again, so the log may be
    // read in the middle of a test and go on growing.
    std::string log_text() {
        std::fflush(p.log);
        std::rewind(p.log);
        std::string text;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p.log))
            text += buf;
        return text;
    }
    mw_tile_presenter p;
};

// Converts seconds to whole nanoseconds over a scale of 1000000000. A period of 1/60 s becomes
// 16666667 ns, and this rounding is why the checks on derived times allow 1e-9 s.
void tick(mw_tile_presenter *p, double t, double period) {
    mw_display_link_time time{int64_t(std::llround(t * 1e9)), 1000000000,
                              int64_t(std::llround(period * 1e9))};
    mw_tile_display_link_tick(p, &time);
}

TEST(TileDisplayLink, PublishesTheGridAndCountsHitches) {
    Bare b;
    const double T = 1.0 / 60;
    tick(&b.p, 1.0, T);
    EXPECT_NEAR(b.p.refresh_period.load(), T, 1e-9);
    EXPECT_DOUBLE_EQ(b.p.last_vblank.load(), 1.0);
    tick(&b.p, 1.0 + 1.2 * T, T); // not a hitch
    EXPECT_EQ(b.p.hitch_count, 0u);
    // The interval is measured from the tick before, not from the first: 2.5 - 1.2 = 1.3
    // refreshes. Together with the 1.2 above, this puts the hitch limit between those two values.
    tick(&b.p, 1.0 + 2.5 * T, T); // 1.3 refreshes: a hitch
    EXPECT_EQ(b.p.hitch_count, 1u);
    EXPECT_NE(b.log_text().find("[tile] hitch #1: presentation interval"), std::string::npos);
    // A repeated or older host time is ignored.
    tick(&b.p, 1.0 + 2.5 * T, T);
    tick(&b.p, 1.0, T);
    EXPECT_NEAR(b.p.last_vblank.load(), 1.0 + 2.5 * T, 1e-9);
    // Three ticks were accepted but the count is 2: the first has no tick before it and so closes
    // no interval. The repeated and the older tick add nothing.
    EXPECT_EQ(b.p.tick_count, 2u);
    // A period outside 4..50 ms keeps the one the hitch test uses.
    tick(&b.p, 1.2, 0.2);
    EXPECT_NEAR(b.p.tick_period, T, 1e-9);
    tick(&b.p, 1.3, 0.002);
    EXPECT_NEAR(b.p.tick_period, T, 1e-9);
}

// The grid is 10 ms with a refresh at 100.0, and the answer is the first refresh the frame can
// still make. Without an estimate it needs 2.9 ms: 100.0051 + 0.0029 = 100.008, so 100.01. With an
// estimate it needs that time plus 0.9 ms: 3 ms gives 100.009 and still 100.01, but 4.5 ms gives
// 100.0105 and so 100.02. An unknown period or base gives 0, meaning no target.
TEST(TileTargetTime, Table) {
    const double T = 0.01, B = 100.0;
    struct Case {
        const char *name;
        double period, base, now, gpu;
        int in_flight, depth;
        double last_planned;
        bool scheduled;
        double capture, delay;
        double want;
    };
    // With as many presents in flight as the depth allows, the last plan counts too: a refresh
    // after 100.025 is 100.035, and the next grid point is 100.04. With one in flight of two, the
    // same plan is ignored. A scheduled time of 100.0 + 0.2 lies about 195 ms ahead, over the
    // limit of 105 ms, so the plain answer of 100.01 stands.
    const Case cases[] = {
        {"unknown grid", 0, B, 100.5, 0, 0, 2, 0, false, 0, NAN, 0},
        {"no base", T, 0, 100.5, 0, 0, 2, 0, false, 0, NAN, 0},
        {"next refresh after 2.9 ms", T, B, 100.0051, 0, 0, 2, 0, false, 0, NAN, 100.01},
        {"a GPU estimate adds 0.9 ms", T, B, 100.0051, 0.003, 0, 2, 0, false, 0, NAN, 100.01},
        {"estimate past the refresh", T, B, 100.0051, 0.0045, 0, 2, 0, false, 0, NAN, 100.02},
        {"queue full: after the last plan", T, B, 100.0051, 0, 2, 2, 100.025, false, 0, NAN, 100.04},
        {"queue not full", T, B, 100.0051, 0, 1, 2, 100.025, false, 0, NAN, 100.01},
        {"scheduled flip taken", T, B, 100.0051, 0, 0, 2, 0, true, 100.0, 0.03, 100.04},
        {"scheduled beyond 0.1 s + T/2 ignored", T, B, 100.0051, 0, 0, 2, 0, true, 100.0, 0.2,
         100.01},
    };
    // A new record for each row, so that no plan or count left by one row enters the next.
    for (const Case &c : cases) {
        Bare b;
        b.p.refresh_period.store(c.period);
        b.p.last_vblank.store(c.base);
        b.p.pending_depth.store(c.depth);
        b.p.in_flight_presents.store(uint64_t(c.in_flight));
        b.p.last_planned_target = c.last_planned;
        b.p.sw.scheduled = c.scheduled;
        b.p.modes.scheduled.store(c.scheduled ? 1 : 0); // what the mode reload keeps in force
        b.p.sw.latest = false; // arrival pacing apart
        const double got = mw_tile_present_target_time(&b.p, 0, c.now, c.capture, c.gpu, c.delay);
        EXPECT_NEAR(got, c.want, 1e-9) << c.name;
    }
}

// With the phase lock on, the ready path aims where the lock would put the frame, stepping
// a copy of the lock as the last planned present left it; the lock itself never moves here.
TEST(TileTargetTime, PhaseLockStepsACopyOfThePlannedLock) {
    const double T = 1.0 / 60, B = 100.0;
    struct Case {
        const char *name;
        bool lock_on, burst, locked;
        double planned_flip; // the copy's planned flip (s)
        uint64_t last_content, capture;
        double now;
        double want;
    };
    // A refresh takes 16.7 ms. At 100.045 the earliest is B + 3T, since 100.0479 is just before
    // 100.05. Content 33 ms newer is two steps, so a flip planned at B + 2T leads to B + 4T. At
    // 100.02 the earliest is B + 2T, and B + 4T would wait two refreshes longer than needed, so
    // one step is taken off. At 100.07 the locked B + 3T has gone by, and the earliest, B + 5T, is
    // used.
    const Case cases[] = {
        {"lock off: the earliest refresh", false, false, true, B + 2 * T, 1000, 1033, 100.045,
         B + 3 * T},
        {"no copy yet: the earliest refresh", true, false, false, 0, 0, 1033, 100.045, B + 3 * T},
        {"30 fps keeps every second refresh", true, false, true, B + 2 * T, 1000, 1033, 100.045,
         B + 4 * T},
        {"a frame waiting long takes one step less", true, false, true, B + 2 * T, 1000, 1033,
         100.02, B + 3 * T},
        {"a late frame jumps to the earliest", true, false, true, B + 2 * T, 1000, 1017, 100.07,
         B + 5 * T},
        {"content not newer resets the copy", true, false, true, B + 4 * T, 1000, 1000, 100.045,
         B + 3 * T},
        {"content 600 ms on resets the copy", true, false, true, B + 4 * T, 1000, 1600, 100.045,
         B + 3 * T},
        {"unknown capture time: no lock", true, false, true, B + 4 * T, 1000, 0, 100.045,
         B + 3 * T},
        {"outside a burst: no lock", true, true, true, B + 4 * T, 1000, 1017, 100.045, B + 3 * T},
    };
    for (const Case &c : cases) {
        Bare b;
        b.p.refresh_period.store(T);
        b.p.last_vblank.store(B);
        b.p.pending_depth.store(2);
        b.p.sw.latest = true;
        b.p.modes.lock_on.store(c.lock_on ? 1 : 0);
        b.p.modes.lock_burst.store(c.burst ? 1 : 0);
        mw_tile_plan_state &ps = b.p.plan_state;
        ps.lock_copy.locked = c.locked ? 1 : 0;
        // With an index this far off, the expected targets can come only from the planned flip,
        // which is an absolute time. A calculation that trusted the index across a change of base
        // would fail here.
        ps.lock_copy.last_index = -40; // made against an older grid base
        ps.lock_planned_flip_copy = c.planned_flip;
        ps.lock_last_content_copy = c.last_content;
        // Kept for comparison after the call. Asking for a target must not advance the lock copy,
        // or asking twice for one frame would move it two steps.
        const mw_present_lock before = ps.lock_copy;
        const double got = mw_tile_present_target_time(&b.p, c.capture, c.now, 0, 0, NAN);
        EXPECT_NEAR(got, c.want, 1e-9) << c.name;
        EXPECT_EQ(ps.lock_copy.locked, before.locked) << c.name;
        EXPECT_EQ(ps.lock_copy.last_index, before.last_index) << c.name;
    }
}

TEST(TileTargetTime, ArrivalPacingFollowsTheArrivalsOnlyWhileTheyAreRecent) {
    Bare b;
    const double T = 1.0 / 60, B = 50.0;
    b.p.refresh_period.store(T);
    b.p.last_vblank.store(B);
    b.p.sw.latest = true;
    mw_arrival_jitter_note(&b.p.jitter, 50.001, 1);
    mw_arrival_jitter_note(&b.p.jitter, 50.001 + T, 2);
    // The last target lies one refresh past the plain answer. Now plus 2.9 ms is about 1.24
    // refreshes after the base, so the plain target is B + 2T, and pacing may keep that or add one
    // refresh, but never aim earlier.
    b.p.jitter.last_target = B + 3 * T;
    const double now = 50.001 + T + 0.0001;
    const double plain = B + std::ceil((now + 0.0029 - B) / T) * T;
    const double paced = mw_tile_present_target_time(&b.p, 0, now, 0, 0, NAN);
    EXPECT_GE(paced, plain);
    EXPECT_LE(paced, plain + T + 1e-9);
    // An arrival record more than 0.5 s old is not used.
    const double later = now + 0.6;
    const double plain_later = B + std::ceil((later + 0.0029 - B) / T) * T;
    EXPECT_NEAR(mw_tile_present_target_time(&b.p, 0, later, 0, 0, NAN), plain_later, 1e-9);
}

// Without the pool a claim is just the next number: it always confirms, and cancel and release
// find nothing to undo. Slot -1 stands for no slot, so that claim is noted nowhere, while slot 2
// remembers its own.
TEST(TileClaims, PlainNumbersOutsideThePool) {
    Bare b;
    const uint64_t first = mw_tile_claim_frame_view(&b.p, -1);
    const uint64_t second = mw_tile_claim_frame_view(&b.p, 2);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(b.p.slots[2].last_claim, second);
    EXPECT_TRUE(mw_tile_claim_confirm(&b.p, second));
    EXPECT_EQ(mw_tile_claim_cancel(&b.p, second), 0);
    EXPECT_FALSE(mw_tile_claim_release(&b.p, second, true));
    mw_tile_claim_done(&b.p, second);
    // Claims may finish out of order. The older one arriving last must leave the highest finished
    // number where it is.
    mw_tile_claim_done(&b.p, first); // never lowers
    EXPECT_EQ(b.p.highest_finished_claim.load(), second);
}

// A pool frame's slot as the panel shows it: each case spoils one thing about it, and the claim
// is refused (0) and still raises the counter. Unspoilt, the claim is taken; once confirmed it
// can no longer be cancelled and stays until its present releases it.
TEST(TileClaims, PoolRefusalsRaiseTheCounterAndConfirmedClaimsStay) {
    presenttest::Rig rig(Env{{"MW_RECEIVER_FRAMESTORE", "pool"}});
    mw_tile_presenter *p = rig.presenter;
    ASSERT_NE(p, nullptr) << rig.log_text();
    ASSERT_TRUE(p->fs_pool) << rig.log_text();
    ASSERT_FALSE(p->intake->pool.pool_bounded);
    mw_tile_set_showing(p, true);
    const auto desk = tilestream::desktop_picture(96, 64, 1);
    ASSERT_EQ(rig.take(tilestream::PacketBuilder(96, 64, 32)
                           .sequence(1)
                           .full_frame()
                           .all_tiles_from(desk, 1)
                           .build()),
              0)
        << rig.log_text();
    // The frame's own present has to be over by now, since the refusals below expect an empty
    // claim table.
    rig.run_ms(50);
    const struct {
        const char *name;
        void (*spoil)(mw_tile_presenter *p, mw_tile_slot_data &s);
    } refusals[] = {
        {"kind 3 is never shown", [](mw_tile_presenter *, mw_tile_slot_data &s) { s.kind = 3; }},
        {"a view the store does not know",
         [](mw_tile_presenter *, mw_tile_slot_data &s) { s.view = mw_fs_view{1, 1, 1, 1}; }},
        {"no frame in the slot",
         [](mw_tile_presenter *, mw_tile_slot_data &s) { s.view = mw_fs_view{0, 0, 0, -1}; }},
        {"presents are being quiesced",
         [](mw_tile_presenter *p, mw_tile_slot_data &) { p->quiescing = true; }},
    };
    uint64_t claim = 0;
    {
        // The claim is taken with the pool's lock held, while confirm, cancel and release further
        // down are called without it. Keep to that split: a std::mutex must not be locked again by
        // the thread that holds it.
        std::lock_guard<std::mutex> hold(p->intake->pool.pending_lock);
        const int32_t slot = p->latest_slot;
        ASSERT_GE(slot, 0);
        ASSERT_LT(slot, MW_TILE_SLOTS);
        mw_tile_slot_data &s = p->slots[slot];
        ASSERT_GE(s.view.slot, 0);
        ASSERT_NE(s.kind, 3);
        for (const auto &r : refusals) {
            SCOPED_TRACE(r.name);
            // The whole slot is saved and put back after each case, along with the quiescing flag.
            // A refusal can then be due only to the one thing that case spoiled.
            const mw_tile_slot_data kept = s;
            const uint64_t before = p->claim_counter.load();
            r.spoil(p, s);
            EXPECT_EQ(mw_tile_claim_frame_view(p, slot), 0u);
            // A refused claim uses up its number all the same, so the counter moves by exactly one
            // and no later claim gets that number again.
            EXPECT_EQ(p->claim_counter.load(), before + 1);
            EXPECT_TRUE(p->claims.empty());
            s = kept;
            p->quiescing = false;
        }
        claim = mw_tile_claim_frame_view(p, slot);
        ASSERT_NE(claim, 0u);
        EXPECT_EQ(s.last_claim, claim);
    }
    EXPECT_TRUE(mw_tile_claim_confirm(p, claim));
    EXPECT_FALSE(mw_tile_claim_confirm(p, claim)); // once
    // A return of 0 here means nothing was cancelled. The entry is still in the table afterwards,
    // and only the release takes it out.
    EXPECT_EQ(mw_tile_claim_cancel(p, claim), 0);
    {
        std::lock_guard<std::mutex> hold(p->intake->pool.pending_lock);
        EXPECT_EQ(p->claims.count(claim), 1u);
    }
    EXPECT_TRUE(mw_tile_claim_release(p, claim, true));
    std::lock_guard<std::mutex> hold(p->intake->pool.pending_lock);
    EXPECT_TRUE(p->claims.empty());
}

TEST(TileHandlers, RefreshIntervalsAndMissedRefreshes) {
    Bare b;
    const double T = 1.0 / 60;
    b.p.refresh_period.store(T);
    b.p.last_vblank.store(10.0);
    // The caller holds the statistics lock around these calls, here and in the next test.
    std::lock_guard<std::mutex> lock(b.p.stats_lock);
    // The first flip only sets the starting point, so four calls give three intervals but four
    // phases. An interval of n refreshes is counted at index n - 1. The third flip took three
    // refreshes for 50 ms of content, also three steps, so nothing was missed. The fourth took two
    // for 16 ms, a single step, and that one counts as below.
    mw_tile_note_presented(&b.p, 10.0 + T, 1000, 0, 0);
    mw_tile_note_presented(&b.p, 10.0 + 2 * T, 1017, 0, 0); // one refresh, one source step
    mw_tile_note_presented(&b.p, 10.0 + 5 * T, 1067, 0, 0); // three refreshes
    mw_tile_note_presented(&b.p, 10.0 + 7 * T, 1083, 0, 0); // two refreshes, one step: missed
    EXPECT_EQ(b.p.stats.intervals[0], 1u);
    EXPECT_EQ(b.p.stats.intervals[1], 1u);
    EXPECT_EQ(b.p.stats.intervals[2], 1u);
    EXPECT_EQ(b.p.stats.steps_below, 1u);
    EXPECT_EQ(b.p.stats.phases, 4u);
    EXPECT_EQ(b.p.presented_once.load(), 1);
}

TEST(TileHandlers, PacedFlipsKeepTheFlipLeadWithin2To14Ms) {
    Bare b;
    const double T = 1.0 / 60;
    b.p.refresh_period.store(T);
    b.p.last_vblank.store(10.0);
    b.p.sw.paced_flips = true;
    b.p.flip_lead = 0.0065;
    std::lock_guard<std::mutex> lock(b.p.stats_lock);
    // A flip within 0.02 of a refresh of the grid is close enough to leave the lead alone.
    mw_tile_note_presented(&b.p, 10.0 + 0.02 * T, 0, 0, 0); // phase 0.02: unchanged
    EXPECT_NEAR(b.p.flip_lead, 0.0065, 1e-12);
    // Flips 0.45 of a refresh past the grid push the lead up, and those at 0.55, nearer to the
    // next refresh, push it down. 200 rounds are enough to reach the limit either way, so the
    // result is compared with the limit itself and does not depend on the size of a step.
    for (int i = 0; i < 200; ++i)
        mw_tile_note_presented(&b.p, 10.0 + (i + 0.45) * T, 0, 0, 0);
    EXPECT_DOUBLE_EQ(b.p.flip_lead, 0.014);
    for (int i = 0; i < 200; ++i)
        mw_tile_note_presented(&b.p, 10.0 + (i + 0.55) * T, 0, 0, 0);
    EXPECT_DOUBLE_EQ(b.p.flip_lead, 0.002);
}

TEST(TileHandlers, KeepWarmTouchesNoStatisticsAndAClosedPresenterNothing) {
    presenttest::Rig rig;
    mw_tile_presenter *p = rig.presenter;
    auto c = std::make_shared<mw_tile_present_capture>();
    c->presenter = p;
    c->keep_warm = true;
    // The handler gets the generation that raising the count returned, as a real present would
    // carry it. The second half raises again and so needs a new one.
    c->generation = mw_tile_in_flight_raise(p);
    mw_tile_on_drawable_presented(c, nullptr, mw_tile_now(p));
    EXPECT_EQ(mw_tile_in_flight_count(p), 0); // the gate opens all the same
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        EXPECT_EQ(p->stats.phases, 0u);
        EXPECT_EQ(p->stats.capture_to_glass.count, 0);
    }
    c->keep_warm = false;
    c->generation = mw_tile_in_flight_raise(p);
    p->closed.store(true);
    mw_tile_on_drawable_presented(c, nullptr, mw_tile_now(p));
    // The closed presenter's count stays at 1, which shows that the handler left before touching
    // even the gate. The flag and the count are then put back, so the rig's teardown finds an open
    // presenter with nothing in flight.
    EXPECT_EQ(mw_tile_in_flight_count(p), 1);
    p->closed.store(false);
    mw_tile_in_flight_reset(p);
    EXPECT_EQ(mw_tile_in_flight_count(p), 0);
}

} // namespace
