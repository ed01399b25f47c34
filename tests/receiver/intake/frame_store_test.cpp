// The frame store's bookkeeping: slot choice, bands, copy planning, commits, views, claims
// and the motion-output reservations.
#include "receiver/intake/frame_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// 64 x 64 frame of 16-pixel tiles: a 4 x 4 grid.
constexpr uint32_t W = 64, H = 64, T = 16;

// Owns one store for the length of a test and frees it on scope exit. The arrow operator reaches
// the store's fields directly, so tests can check or set slots, claims and counters that no call
// returns.
struct Store {
    std::unique_ptr<mw_frame_store> s = std::make_unique<mw_frame_store>();
    explicit Store(uint32_t w = W, uint32_t h = H, uint32_t t = T) {
        EXPECT_EQ(mw_frame_store_init(s.get(), w, h, t), 0);
    }
    ~Store() { mw_frame_store_free(s.get()); }
    mw_frame_store *operator->() { return s.get(); }
    mw_frame_store *get() { return s.get(); }
};

// Fields not named here stay zero, among them capture_ns and colour, so two headers built from the
// same arguments describe the same frame and can be used for its separate bands.
mw_fs_header header(bool full, uint32_t sequence = 1, uint32_t depth = 1) {
    mw_fs_header h{};
    h.sequence = sequence;
    h.width = W;
    h.height = H;
    h.tile = T;
    h.depth = depth;
    h.full = full;
    return h;
}

// The result of one planning call. The summary is kept even when rc is an error, because several
// tests read the tile count of a refused plan.
struct Plan {
    int rc;
    std::vector<mw_fs_run> runs;
    mw_fs_copy_summary summary;
};

// The default capacity of 16 fits any plan for the 4 x 4 grid, as a run covers at least one tile.
// The buffer has at least one element even for a zero or negative capacity, while the capacity
// itself is passed on unchanged so that its check can be tested. Runs are then cut to the count in
// the summary.
Plan plan(mw_frame_store *s, int32_t capacity = 16) {
    Plan p{};
    p.runs.resize(size_t(std::max(capacity, 1)));
    p.rc = mw_frame_store_plan_copies(s, p.runs.data(), capacity, &p.summary);
    p.runs.resize(p.summary.run_count);
    return p;
}

bool same(const mw_fs_run &r, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return r.x == x && r.y == y && r.w == w && r.h == h;
}

// One single-band frame: begin, band, the written tiles (x, y in tiles), plan and commit.
// Answers the committed view (slot -1 when anything failed) and the plan.
mw_fs_view frame(mw_frame_store *s, bool full, std::vector<std::pair<uint32_t, uint32_t>> tiles,
                 Plan *out_plan = nullptr, uint32_t sequence = 1) {
    // Slot -1 marks failure on the early returns. Such a return leaves the frame open, so the next
    // begin on the same store abandons it.
    mw_fs_view v{0, 0, 0, -1};
    const mw_fs_header h = header(full, sequence);
    if (mw_frame_store_begin(s, &h, nullptr) != 0) return v;
    if (mw_frame_store_next_band(s, &h, 0, 0) != 0) return v;
    for (auto [x, y] : tiles)
        if (mw_frame_store_mark_written(s, x * T, y * T, T, T) != 0) return v;
    Plan p = plan(s);
    if (out_plan) *out_plan = p;
    if (p.rc != 0) return v;
    // The 0 says that this band is the last one; a 1 in its place would keep the frame open for
    // more bands.
    mw_frame_store_commit(s, 0, 1, &v);
    return v;
}

// The GPU finishes every write in flight: each completion releases its view.
void settle(mw_frame_store *s) {
    // The token is built from the slot's current identity with generation 0, which release accepts
    // for a slot whatever frame it holds. One release takes back one write, so a slot written in
    // several bands needs several rounds. Tests call this before they expect a slot to be reused.
    for (int32_t i = 0; i < MW_FS_SLOTS; ++i) {
        const mw_fs_view v{s->epoch, s->slots[i].identity, 0, i};
        while (s->slots[i].in_flight)
            mw_frame_store_view_release(s, 1, &v);
    }
}

// The fixed 4 x 4 matches W / T and H / T, so this list suits only a store of the default size.
std::vector<std::pair<uint32_t, uint32_t>> all_tiles() {
    std::vector<std::pair<uint32_t, uint32_t>> t;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            t.push_back({x, y});
    return t;
}

} // namespace

// The limits are 256 tiles in each direction and 65535 for a side or a tile: 2048 / 8 = 256
// passes, 2056 / 8 = 257 does not. Each case starts from a zeroed store because free also runs
// after a refused init.
TEST(FrameStore, InitRefusesWhatItCannotTrack) {
    struct Case {
        uint32_t w, h, t;
        int rc;
    } cases[] = {{64, 64, 16, 0},       {64, 64, 0, -1},        {64, 64, 65536, -1},
                 {2048, 64, 8, 0},      {2056, 64, 8, -1},      {64, 2056, 8, -1},
                 {65535, 64, 65535, 0}, {65536, 64, 65535, -1}, {0, 64, 16, -1},
                 {64, 0, 16, -1}};
    for (const Case &c : cases) {
        mw_frame_store s{};
        EXPECT_EQ(mw_frame_store_init(&s, c.w, c.h, c.t), c.rc) << c.w << "x" << c.h << "/" << c.t;
        mw_frame_store_free(&s);
    }
}

TEST(FrameStore, FirstFrameMustBeWhole) {
    Store s;
    EXPECT_EQ(s->needs_full, 1u);
    const mw_fs_header partial = header(false);
    // The two refusals differ: -2 means that a whole frame is needed first, -1 that the header
    // does not match the store's size.
    EXPECT_EQ(mw_frame_store_begin(s.get(), &partial, nullptr), -2);
    mw_fs_header other = header(true);
    other.width = 32;
    EXPECT_EQ(mw_frame_store_begin(s.get(), &other, nullptr), -1);

    Plan p;
    const mw_fs_view v = frame(s.get(), true, all_tiles(), &p);
    ASSERT_EQ(v.slot, 0);
    EXPECT_EQ(p.summary.run_count, 0u);
    // The flag tells that every unwritten tile was to be copied, not that copies exist. The slot
    // had no earlier content, and all 16 tiles were written, so the count is still 0.
    EXPECT_EQ(p.summary.whole, 1u);
    EXPECT_EQ(v.generation, 1u);
    EXPECT_EQ(v.epoch, 1u);
    EXPECT_TRUE(mw_frame_store_view_valid(s.get(), &v));
    EXPECT_EQ(s->needs_full, 0u);
    EXPECT_EQ(s->last, 0);
    EXPECT_EQ(s->slots[0].in_flight, 1u);

    // The GPU completes: writes done, the slot may be reused later.
    mw_frame_store_view_release(s.get(), 1, &v);
    EXPECT_EQ(s->slots[0].in_flight, 0u);
    EXPECT_EQ(s->slots[0].writes_done, 1u);
    mw_frame_store_view_release(s.get(), 1, &v); // nothing left in flight: ignored
    EXPECT_EQ(s->slots[0].writes_done, 1u);
}

TEST(FrameStore, PartialFrameWithoutABaseIsRefusedAtPlanning) {
    Store s;
    const mw_fs_header h = header(true);
    ASSERT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 0);
    ASSERT_EQ(mw_frame_store_next_band(s.get(), &h, 0, 0), 0);
    // Three of the four rows are written, which leaves 4 x 1 = 4 tiles. The header claims a whole
    // frame, but coverage is only checked at planning, where the missing tiles have no base to
    // come from.
    ASSERT_EQ(mw_frame_store_mark_written(s.get(), 0, 0, W, T * 3), 0);
    Plan p = plan(s.get());
    EXPECT_EQ(p.rc, -2);
    EXPECT_EQ(p.summary.tiles, 4u);
    EXPECT_EQ(s->copies_planned, 0u);
}

TEST(FrameStore, BeginOverAnOpenFrameAbandonsIt) {
    Store s;
    const mw_fs_view a = frame(s.get(), true, all_tiles());
    ASSERT_EQ(a.slot, 0);
    const mw_fs_header h = header(false, 2);
    // A partial frame takes a base reference on the last committed slot, which keeps that slot
    // from being overwritten while tiles may still be copied out of it.
    ASSERT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 0);
    EXPECT_EQ(s->slots[0].refs[MW_FS_REF_BASE], 1u);
    // This one call does two things: it drops the open frame with its base reference and sets
    // needs_full, and then it refuses the new partial header because needs_full is now set.
    EXPECT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), -2);
    EXPECT_EQ(s->open, -1);
    EXPECT_EQ(s->slots[0].refs[MW_FS_REF_BASE], 0u);
    EXPECT_EQ(s->needs_full, 1u);
    EXPECT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), -2);
    // Abort leaves needs_full as it was.
    const mw_fs_header whole = header(true, 3);
    ASSERT_EQ(mw_frame_store_begin(s.get(), &whole, nullptr), 0);
    mw_frame_store_abort(s.get());
    EXPECT_EQ(s->needs_full, 1u);
    // Neither the abandoned frame nor the aborted one touched slot 0, so the token of the last
    // committed frame still holds.
    EXPECT_TRUE(mw_frame_store_view_valid(s.get(), &a));
}

TEST(FrameStore, CopiesForwardExactlyWhatChanged) {
    Store s;
    ASSERT_EQ(frame(s.get(), true, all_tiles()).slot, 0);

    // B writes tile (0, 0) into an empty slot: everything else comes from A.
    Plan pb;
    const mw_fs_view b = frame(s.get(), false, {{0, 0}}, &pb, 2);
    ASSERT_EQ(b.slot, 1);
    ASSERT_EQ(pb.rc, 0);
    EXPECT_EQ(pb.summary.whole, 1u);
    EXPECT_EQ(pb.summary.tiles, 15u);
    EXPECT_EQ(pb.summary.pixels, 15u * T * T);
    ASSERT_EQ(pb.runs.size(), 2u);
    // The written tile splits row 0, so its three remaining tiles form a run of 3 x 16 = 48 pixels
    // that cannot join the full-width rows below.
    EXPECT_TRUE(same(pb.runs[0], 16, 0, 48, 16));
    EXPECT_TRUE(same(pb.runs[1], 0, 16, 64, 48)); // three full rows joined

    // C goes into slot 0 (held A, generation 1): only B's change is missing there.
    settle(s.get());
    Plan pc;
    const mw_fs_view c = frame(s.get(), false, {{1, 1}}, &pc, 3);
    // Slots 2 to 6 are still empty, yet slot 0 is chosen: its old content is known, so one tile
    // has to be copied instead of 15.
    ASSERT_EQ(c.slot, 0);
    EXPECT_EQ(pc.summary.whole, 0u);
    ASSERT_EQ(pc.runs.size(), 1u);
    EXPECT_TRUE(same(pc.runs[0], 0, 0, 16, 16));

    // D into slot 1 (held B): C's tile (1, 1). D writes that tile itself: nothing to copy.
    settle(s.get());
    Plan pd;
    const mw_fs_view d = frame(s.get(), false, {{1, 1}}, &pd, 4);
    ASSERT_EQ(d.slot, 1);
    EXPECT_EQ(pd.runs.size(), 0u);
    EXPECT_EQ(pd.summary.tiles, 0u);

    // The old tokens are gone with their slots' reuse; the newest is valid.
    EXPECT_FALSE(mw_frame_store_view_valid(s.get(), &b));
    EXPECT_TRUE(mw_frame_store_view_valid(s.get(), &d));
    EXPECT_TRUE(mw_frame_store_view_valid(s.get(), &c));
}

TEST(FrameStore, UnknownOrLargeChangesCopyEverythingUnwritten) {
    Store s;
    ASSERT_EQ(frame(s.get(), true, all_tiles()).slot, 0);
    settle(s.get());
    // Slot 1 takes generation 2 and is then held (a planned present) while 33 frames pass.
    const mw_fs_view held = frame(s.get(), false, {}, nullptr, 2);
    ASSERT_EQ(held.slot, 1);
    settle(s.get());
    // Without this reference slot 1 would be reused within the next frames and would never fall
    // far enough behind.
    ASSERT_EQ(mw_frame_store_view_ref(s.get(), MW_FS_REF_PLANNED, 1, &held), 0);
    mw_fs_view latest{};
    // These frames take generations 3 to 35 and write nothing. The base is then 35 - 2 = 33
    // generations ahead of slot 1. If the history still reached that far, the plan would find no
    // change at all, so a full copy shows that the range counts as unknown.
    for (uint32_t i = 0; i < 33; ++i) {
        latest = frame(s.get(), false, {}, nullptr, 3 + i);
        ASSERT_GE(latest.slot, 0);
        settle(s.get());
    }
    ASSERT_EQ(mw_frame_store_view_ref(s.get(), MW_FS_REF_PLANNED, -1, &held), 0);
    // Keep every other candidate busy so the begin has to take slot 1 again.
    std::vector<mw_fs_view> refs;
    for (int32_t i = 0; i < MW_FS_SLOTS; ++i) {
        // Slot 1 is the wanted target, and the last committed slot is the base, which a new frame
        // cannot write into.
        if (i == 1 || i == s->last) continue;
        mw_fs_view v{s->epoch, s->slots[i].identity, s->slots[i].generation, i};
        if (mw_frame_store_view_ref(s.get(), MW_FS_REF_READY_HELD, 1, &v) == 0)
            refs.push_back(v);
        else
            s->slots[i].pending = 1; // never committed: park it
    }
    Plan p;
    const mw_fs_view v = frame(s.get(), false, {{2, 2}}, &p, 99);
    ASSERT_EQ(v.slot, 1);
    EXPECT_EQ(p.summary.tiles, 15u) << "33 generations apart: every unwritten tile";
}

TEST(FrameStore, SixtyPercentDirtyCopiesEverything) {
    Store s;
    ASSERT_EQ(frame(s.get(), true, all_tiles()).slot, 0);
    settle(s.get());
    ASSERT_EQ(frame(s.get(), false, {}, nullptr, 2).slot, 1);
    settle(s.get());
    // Slot 0 (generation 1) is reused; frame 2 changed nothing, so nothing is copied.
    Plan quiet;
    ASSERT_EQ(frame(s.get(), false, {}, &quiet, 3).slot, 0);
    EXPECT_EQ(quiet.summary.tiles, 0u);
    settle(s.get());
    // Frame 4 writes 10 of 16 tiles (62.5%) into slot 1, which held frame 2.
    std::vector<std::pair<uint32_t, uint32_t>> most;
    for (uint32_t i = 0; i < 10; ++i)
        most.push_back({i % 4, i / 4});
    // The ten tiles are rows 0 and 1 and the first two of row 2.
    ASSERT_EQ(frame(s.get(), false, most, nullptr, 4).slot, 1);
    settle(s.get());
    // Frame 5 into slot 0 (held frame 3): frame 4 changed more than 60%, so all unwritten.
    Plan p;
    ASSERT_EQ(frame(s.get(), false, {{3, 3}}, &p, 5).slot, 0);
    // An exact plan would copy only the 10 tiles of frame 4, since (3, 3) is not among them. Above
    // the limit the plan stops being selective and takes all 16 - 1 = 15.
    EXPECT_EQ(p.summary.tiles, 15u);
}

TEST(FrameStore, SlotSixIsTheLastResort) {
    Store s;
    std::vector<int32_t> order;
    std::vector<mw_fs_view> held;
    for (uint32_t i = 0; i < 7; ++i) {
        const mw_fs_view v = frame(
            s.get(), i == 0, i == 0 ? all_tiles() : std::vector<std::pair<uint32_t, uint32_t>>{},
            nullptr, i + 1);
        ASSERT_GE(v.slot, 0);
        order.push_back(v.slot);
        settle(s.get());
        // The planned reference replaces the write in flight that settle has just ended, so each
        // pass has to move on to a slot not used before.
        ASSERT_EQ(mw_frame_store_view_ref(s.get(), MW_FS_REF_PLANNED, 1, &v), 0);
        held.push_back(v);
    }
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    // Every slot held: none free.
    const mw_fs_header h = header(false, 9);
    // The answer 2 means that no slot is free and none will become free by waiting for a claim.
    EXPECT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 2);
    // Slot 3 freed: the frame goes there.
    mw_frame_store_view_ref(s.get(), MW_FS_REF_PLANNED, -1, &held[3]);
    const mw_fs_view into3 = frame(s.get(), false, {}, nullptr, 9);
    ASSERT_EQ(into3.slot, 3);
    settle(s.get());
    // Slots 4 and 6 free: slot 6 holds the newer frame, but it is only the reserve.
    mw_frame_store_view_ref(s.get(), MW_FS_REF_PLANNED, -1, &held[4]);
    mw_frame_store_view_ref(s.get(), MW_FS_REF_PLANNED, -1, &held[6]);
    const mw_fs_header h2 = header(false, 10);
    ASSERT_EQ(mw_frame_store_begin(s.get(), &h2, nullptr), 0);
    // Slot 4 holds generation 5 and slot 6 generation 7. Slot 3 is the base of this frame and
    // therefore no candidate.
    EXPECT_EQ(s->open, 4);
}

TEST(FrameStore, BandsOfOneFrame) {
    Store s;
    mw_fs_header h = header(true, 7);
    ASSERT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 0);
    // The order is begin, then next_band, mark_written and commit for each band, with planning
    // only before the last commit. Calls out of that order answer -1 and leave the frame open, as
    // the following steps rely on.
    EXPECT_EQ(mw_frame_store_commit(s.get(), 1, 1, nullptr), -1) << "no band open";
    ASSERT_EQ(mw_frame_store_next_band(s.get(), &h, 0, 0), 0);
    EXPECT_EQ(mw_frame_store_next_band(s.get(), &h, 0, 0), -1) << "band already open";
    ASSERT_EQ(mw_frame_store_mark_written(s.get(), 0, 0, W, 32), 0);
    // Filled with ones so that the check for slot -1 proves the commit wrote it: a partial commit
    // hands out no view.
    mw_fs_view out{1, 1, 1, 1};
    ASSERT_EQ(mw_frame_store_commit(s.get(), 1, 1, &out), 0);
    EXPECT_EQ(out.slot, -1);
    EXPECT_EQ(s->slots[0].in_flight, 1u);
    // The open slot's token: generation 0, released with it by the band's completion.
    const mw_fs_view open = mw_frame_store_view_token(s.get());
    EXPECT_EQ(open.slot, 0);
    // The generation is assigned by the last commit, so the completion of an earlier band can only
    // carry 0.
    EXPECT_EQ(open.generation, 0u);
    mw_frame_store_view_release(s.get(), 1, &open);
    EXPECT_EQ(s->slots[0].in_flight, 0u);

    ASSERT_EQ(mw_frame_store_next_band(s.get(), &h, 0, 0), 0);
    ASSERT_EQ(mw_frame_store_mark_written(s.get(), 0, 32, W, 32), 0);
    // Each band wrote 32 / 16 = 2 rows, so together they cover all 16 tiles and the plan succeeds
    // without a base.
    ASSERT_EQ(plan(s.get()).rc, 0);
    // The plan fixes which tiles are copied. Another band could write more tiles after that, so
    // only the final commit is accepted now.
    EXPECT_EQ(mw_frame_store_commit(s.get(), 1, 1, nullptr), -1) << "partial after planning";
    mw_fs_view v{};
    ASSERT_EQ(mw_frame_store_commit(s.get(), 0, 1, &v), 0);
    EXPECT_EQ(s->bands_taken, 2u);
    EXPECT_EQ(v.slot, 0);

    // A band that does not continue the open frame abandons it.
    settle(s.get());
    h = header(false, 8);
    // The copies and screen values belong to the second band. The first band of each case passes 1
    // for both and is accepted, so the refusal comes from their position in the frame and not from
    // the values.
    struct Case {
        const char *name;
        mw_fs_header second;
        int copies, screen;
    } cases[] = {{"other sequence", header(false, 9), 0, 0},
                 {"other capture time",
                  [] {
                      auto x = header(false, 8);
                      x.capture_ns = 5;
                      return x;
                  }(),
                  0, 0},
                 {"copies after the first band", header(false, 8), 1, 0},
                 {"screen after the first band", header(false, 8), 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 0);
        ASSERT_EQ(mw_frame_store_next_band(s.get(), &h, 1, 1), 0);
        ASSERT_EQ(mw_frame_store_commit(s.get(), 1, 1, nullptr), 0);
        // Here the answer is -2 and not -1: the frame cannot be continued, so it is closed and the
        // next one has to be whole.
        EXPECT_EQ(mw_frame_store_next_band(s.get(), &c.second, c.copies, c.screen), -2);
        EXPECT_EQ(s->open, -1);
        EXPECT_EQ(s->needs_full, 1u);
        // Back to a whole frame so the next case can begin over a base.
        settle(s.get());
        ASSERT_GE(frame(s.get(), true, all_tiles(), nullptr, 8).slot, 0);
        settle(s.get());
    }
}

TEST(FrameStore, CopiesNeedABase) {
    Store s;
    const mw_fs_header h = header(true);
    ASSERT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 0);
    // Even a whole frame may not carry scroll copies when nothing was committed before, because
    // there are no pixels to move. The refusal also closes the frame.
    EXPECT_EQ(mw_frame_store_next_band(s.get(), &h, 1, 0), -2);
    EXPECT_EQ(s->open, -1);
}

TEST(FrameStore, MarkWrittenChecksTheRectangle) {
    Store s(60, 60, 16); // edge tiles 12 pixels
    mw_fs_header h = header(true);
    h.width = h.height = 60;
    ASSERT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 0);
    EXPECT_EQ(mw_frame_store_mark_written(s.get(), 0, 0, 16, 16), -1) << "no band open";
    ASSERT_EQ(mw_frame_store_next_band(s.get(), &h, 0, 0), 0);
    // With 60 pixels the last column starts at 48 and is 12 wide. A rectangle must start on a tile
    // edge and end on one or at the frame's edge: 16 + 44 = 60 passes, 48 + 13 = 61 does not. In
    // the last case 48 + 0xFFFFFFF0 wraps to 32 in 32 bits, which would look like a valid end, so
    // the sum must not be trusted to stay in range.
    struct Case {
        uint32_t x, y, w, h;
        int rc;
    } cases[] = {{0, 0, 16, 16, 0},  {48, 48, 12, 12, 0}, {16, 0, 44, 60, 0},
                 {0, 0, 0, 16, -1},  {0, 0, 16, 0, -1},   {60, 0, 1, 16, -1},
                 {0, 60, 16, 1, -1}, {48, 0, 13, 16, -1}, {8, 0, 16, 16, -1},
                 {0, 0, 17, 16, -1}, {0, 0, 16, 20, -1},  {48, 0, 0xFFFFFFF0u, 16, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(mw_frame_store_mark_written(s.get(), c.x, c.y, c.w, c.h), c.rc)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
    // The accepted rectangles cover tile (0, 0), the corner (3, 3) and all of columns 1 to 3. The
    // refused ones must not have marked anything, or the count below would be smaller.
    Plan p = plan(s.get());
    ASSERT_EQ(p.rc, -2);
    EXPECT_EQ(p.summary.tiles, 3u); // column 0, rows 1-3
    EXPECT_EQ(mw_frame_store_mark_written(s.get(), 0, 16, 16, 16), 0)
        << "a failed plan plans nothing";
    p = plan(s.get());
    EXPECT_EQ(p.rc, -2);
    EXPECT_EQ(p.summary.tiles, 2u);
    EXPECT_EQ(plan(s.get(), -1).rc, -1);
}

TEST(FrameStore, CapacityOfThePlan) {
    Store s;
    ASSERT_EQ(frame(s.get(), true, all_tiles()).slot, 0);
    settle(s.get());
    const mw_fs_header h = header(false, 2);
    ASSERT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 0);
    ASSERT_EQ(mw_frame_store_next_band(s.get(), &h, 0, 0), 0);
    // A checkerboard of written tiles leaves 8 single-tile runs.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = y % 2; x < 4; x += 2)
            ASSERT_EQ(mw_frame_store_mark_written(s.get(), x * T, y * T, T, T), 0);
    // No two unwritten tiles share a side, so nothing joins and 8 entries are needed. The refusal
    // for lack of room leaves the band open, and the same plan can be asked for again with a
    // larger buffer.
    EXPECT_EQ(plan(s.get(), 7).rc, -3);
    Plan p = plan(s.get(), 8);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.runs.size(), 8u);
}

TEST(FrameStore, GpuErrorInvalidatesEveryToken) {
    Store s;
    const mw_fs_view a = frame(s.get(), true, all_tiles());
    ASSERT_EQ(a.slot, 0);
    const mw_fs_header h = header(false, 2);
    ASSERT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 0);
    // The 0 reports a failed GPU write. The content of any slot is then in doubt, so the whole
    // store is invalidated, including the open frame that was based on this one.
    mw_frame_store_view_release(s.get(), 0, &a);
    EXPECT_FALSE(mw_frame_store_view_valid(s.get(), &a));
    EXPECT_EQ(s->open, -1);
    EXPECT_EQ(s->last, -1);
    EXPECT_EQ(s->needs_full, 1u);
    EXPECT_EQ(s->slots[0].refs[MW_FS_REF_BASE], 0u);
    EXPECT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), -2);
    // Claims that are done with an error do the same.
    settle(s.get());
    const mw_fs_view b = frame(s.get(), true, all_tiles(), nullptr, 3);
    ASSERT_GE(b.slot, 0);
    const uint64_t claim = mw_frame_store_claim(s.get(), &b);
    ASSERT_NE(claim, 0u);
    ASSERT_NE(mw_frame_store_claim_submit(s.get(), claim, 1), 0u);
    // The call itself succeeds, since the claim was known and submitted. The error it reports
    // shows in the store's state, not in the return value.
    EXPECT_EQ(mw_frame_store_claim_done(s.get(), claim, 0), 0);
    EXPECT_FALSE(mw_frame_store_view_valid(s.get(), &b));
    EXPECT_EQ(s->needs_full, 1u);
}

TEST(FrameStore, ClaimsLifecycle) {
    Store s;
    const mw_fs_view a = frame(s.get(), true, all_tiles());
    ASSERT_EQ(a.slot, 0);
    const uint64_t c1 = mw_frame_store_claim(s.get(), &a);
    // Claim numbers start at 1, because 0 stands for a refused claim in return values and for a
    // free entry in the table.
    EXPECT_EQ(c1, 1u);
    EXPECT_EQ(s->claims[0].ready_at_claim, s->slots[0].ready);
    // Cancelled before submit: the entry is free again.
    EXPECT_EQ(mw_frame_store_claim_cancel(s.get(), c1), 0);
    EXPECT_EQ(s->claims[0].claim, 0u);
    EXPECT_EQ(mw_frame_store_claim_cancel(s.get(), c1), -1);
    // Submitted claims end with done, not cancel.
    const uint64_t c2 = mw_frame_store_claim(s.get(), &a);
    EXPECT_EQ(mw_frame_store_claim_done(s.get(), c2, 1), -1) << "not submitted";
    EXPECT_EQ(mw_frame_store_claim_submit(s.get(), c2, 0), 1u);
    EXPECT_EQ(mw_frame_store_claim_submit(s.get(), c2, 0), 0u) << "already submitted";
    EXPECT_EQ(mw_frame_store_claim_cancel(s.get(), c2), -1);
    // A claim passes through claim, submit and done exactly once; cancel is open only before
    // submit. Each step is refused when repeated, so a late second completion cannot end another
    // claim.
    EXPECT_EQ(mw_frame_store_claim_done(s.get(), c2, 1), 0);
    EXPECT_EQ(mw_frame_store_claim_done(s.get(), c2, 1), -1);
    EXPECT_EQ(mw_frame_store_claim_submit(s.get(), 0, 0), 0u);
    // 64 at most.
    for (int i = 0; i < MW_FS_CLAIMS; ++i)
        ASSERT_NE(mw_frame_store_claim(s.get(), &a), 0u);
    EXPECT_EQ(mw_frame_store_claim(s.get(), &a), 0u);
    mw_fs_view stale = a;
    stale.generation++;
    EXPECT_EQ(mw_frame_store_claim(s.get(), &stale), 0u);
}

TEST(FrameStore, ClaimsHoldSlots) {
    Store s;
    const mw_fs_view a = frame(s.get(), true, all_tiles());
    settle(s.get());
    // This second frame makes slot 1 the base, which leaves slot 0 as a possible target that only
    // the claim can block.
    const mw_fs_view b = frame(s.get(), false, {}, nullptr, 2);
    ASSERT_EQ(b.slot, 1);
    settle(s.get());
    // Park slots 2-6 so slot 0 (A) is the only candidate.
    for (int32_t i = 2; i < MW_FS_SLOTS; ++i)
        s->slots[i].pending = 1;
    const mw_fs_header h = header(false, 3);
    const uint64_t claim = mw_frame_store_claim(s.get(), &a);
    EXPECT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 2) << "an unsubmitted claim blocks";
    mw_frame_store_claim_submit(s.get(), claim, 0);
    EXPECT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 2) << "not waitable";
    s->claims[0].waitable = 1;
    // The answer 1 differs from 2 in that the caller can wait for the reader and try again. None
    // of these refusals sets needs_full, or the partial header would not be accepted at the end.
    EXPECT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 1) << "waitable: wait for it";
    mw_frame_store_claim_done(s.get(), claim, 1);
    EXPECT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 0);
    EXPECT_EQ(s->open, 0);
}

TEST(FrameStore, ViewReferences) {
    Store s;
    const mw_fs_view a = frame(s.get(), true, all_tiles());
    EXPECT_EQ(mw_frame_store_view_ref(s.get(), MW_FS_REF_MOTION_BASE, 1, &a), 0);
    EXPECT_EQ(s->slots[0].refs[MW_FS_REF_MOTION_BASE], 1u);
    // The kind must be in range for taking and for dropping, as it indexes the slot's counters,
    // and the change must be 1 or -1. A drop at zero is refused because the unsigned count would
    // wrap and hold the slot for good.
    EXPECT_EQ(mw_frame_store_view_ref(s.get(), 7, 1, &a), -1);
    EXPECT_EQ(mw_frame_store_view_ref(s.get(), -1, -1, &a), -1);
    EXPECT_EQ(mw_frame_store_view_ref(s.get(), 7, -1, &a), -1);
    EXPECT_EQ(mw_frame_store_view_ref(s.get(), 0, 2, &a), -1);
    EXPECT_EQ(mw_frame_store_view_ref(s.get(), 0, -1, &a), -1) << "no count to drop";
    EXPECT_EQ(mw_frame_store_view_ref(s.get(), MW_FS_REF_MOTION_BASE, -1, &a), 0);
    mw_fs_view bad = a;
    // Slots run from 0 to 6, so 7 is the first index past the end.
    bad.slot = 7;
    EXPECT_EQ(mw_frame_store_view_ref(s.get(), 0, 1, &bad), -1);
    EXPECT_EQ(mw_frame_store_view_ref(s.get(), 0, 1, nullptr), -1);
    // An explicit base view must be committed and carry its generation.
    mw_fs_view zero_gen = a;
    zero_gen.generation = 0;
    settle(s.get());
    const mw_fs_header h = header(false, 2);
    EXPECT_EQ(mw_frame_store_begin(s.get(), &h, &zero_gen), -2);
    EXPECT_EQ(mw_frame_store_begin(s.get(), &h, &a), 0);
    EXPECT_EQ(s->base_given, 1u);
    mw_frame_store_abort(s.get());
}

TEST(FrameStore, DepthOrColourChangeNeedsAReset) {
    Store s;
    ASSERT_EQ(frame(s.get(), true, all_tiles()).slot, 0);
    settle(s.get());
    const mw_fs_header deep = header(true, 2, 2);
    // A whole frame does not help here: all slots share one depth and colour, and only a reset,
    // which starts a new epoch, lets them change.
    EXPECT_EQ(mw_frame_store_begin(s.get(), &deep, nullptr), -2);
    mw_fs_header p3 = header(true, 2);
    p3.colour = 1;
    EXPECT_EQ(mw_frame_store_begin(s.get(), &p3, nullptr), -2);
    mw_frame_store_reset(s.get());
    EXPECT_EQ(s->epoch, 2u);
    EXPECT_EQ(mw_frame_store_begin(s.get(), &deep, nullptr), 0);
}

TEST(FrameStore, ResetInvalidatesTokensAndKeepsCounters) {
    Store s;
    const mw_fs_view a = frame(s.get(), true, all_tiles());
    const uint64_t ready = s->ready_counter;
    mw_frame_store_reset(s.get());
    EXPECT_FALSE(mw_frame_store_view_valid(s.get(), &a));
    // The counters run on across the reset, so the next frame gets generation 2 and cannot be
    // confused with the one before it.
    EXPECT_EQ(s->ready_counter, ready);
    EXPECT_EQ(s->needs_full, 1u);
    const mw_fs_view b = frame(s.get(), true, all_tiles(), nullptr, 2);
    EXPECT_EQ(b.epoch, 2u);
    EXPECT_EQ(b.generation, 2u);
    mw_frame_store_view_release(s.get(), 1, &a); // old epoch: ignored
    // If the late completion of the old frame were counted here, the new frame's slot would seem
    // finished while the GPU still writes to it.
    EXPECT_EQ(s->slots[b.slot].in_flight, 1u);
}

TEST(FrameStore, MotionOutputReservations) {
    Store s;
    const mw_fs_view a = frame(s.get(), true, all_tiles());
    mw_fs_view r{};
    ASSERT_EQ(mw_frame_store_reserve_slot(s.get(), &r), 0);
    EXPECT_NE(r.slot, a.slot);
    EXPECT_EQ(r.generation, 0u);
    EXPECT_FALSE(mw_frame_store_view_valid(s.get(), &r)) << "pending until published";
    // An open frame refuses reservations.
    mw_fs_view r2{};
    // Publishing makes the token valid and gives the slot the newest ready stamp, but no
    // generation: the slot is not a frame of the committed sequence. Its one write in flight is
    // released like that of any frame.
    ASSERT_EQ(mw_frame_store_publish_reserved(s.get(), &r), 0);
    EXPECT_TRUE(mw_frame_store_view_valid(s.get(), &r));
    EXPECT_EQ(s->slots[r.slot].ready, s->ready_counter);
    EXPECT_EQ(s->slots[r.slot].generation, 0u);
    EXPECT_EQ(mw_frame_store_publish_reserved(s.get(), &r), -1) << "not pending any more";
    // Release accepts the generation-0 token.
    mw_frame_store_view_release(s.get(), 1, &r);
    EXPECT_EQ(s->slots[r.slot].in_flight, 0u);
    EXPECT_EQ(s->slots[r.slot].writes_done, 1u);

    ASSERT_EQ(mw_frame_store_reserve_slot(s.get(), &r2), 0);
    mw_frame_store_cancel_reserved(s.get(), &r2);
    EXPECT_EQ(s->slots[r2.slot].pending, 0u);
    // Clearing the identity makes the cancelled token match nothing, even when the slot is handed
    // out again.
    EXPECT_EQ(s->slots[r2.slot].identity, 0u);

    const mw_fs_header h = header(false, 2);
    settle(s.get());
    ASSERT_EQ(mw_frame_store_begin(s.get(), &h, nullptr), 0);
    EXPECT_EQ(mw_frame_store_reserve_slot(s.get(), &r2), -1);
    EXPECT_EQ(r2.slot, -1);
    // The open slot's token is no reservation.
    const mw_fs_view open = mw_frame_store_view_token(s.get());
    EXPECT_EQ(mw_frame_store_publish_reserved(s.get(), &open), -1);
    mw_frame_store_cancel_reserved(s.get(), &open);
    EXPECT_EQ(s->slots[open.slot].pending, 1u);
}
