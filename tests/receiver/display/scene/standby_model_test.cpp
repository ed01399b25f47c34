/*
 * Checks the standby scene's model, which turns a state, a layout and a time into a list of items
 * to draw. Time is passed in as a number, so the tests step through holds and animations without a
 * clock, a window or a renderer. Most tests set a kind with mw_scene_set_kind, then fill in the
 * answer or the sheet, and inspect what mw_scene_build returns. That order matters, because a
 * change of kind clears a running answer. The timing, curve, list and cursor functions are also
 * called directly, and the tests share no state.
 */
#include "receiver/display/standby_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The buffer has at least one element, so its pointer is valid even for a capacity of 0, while the
// model gets the capacity as given. Afterwards the vector is cut to the returned count, so size()
// is the number of items built.
std::vector<mw_scene_item> build(const mw_scene_state &s, const mw_scene_layout &l, double now,
                                 int capacity = MW_SCENE_LIST_CAPACITY) {
    std::vector<mw_scene_item> items(size_t(capacity > 0 ? capacity : 1));
    int n = mw_scene_build(&s, &l, items.data(), capacity, now);
    items.resize(size_t(n));
    return items;
}

// Packs the colour as 0xRRGGBB, so an expected value reads like a colour code. Alpha is not part
// of it.
int colour_of(const mw_scene_item &it) {
    return (it.r << 16) | (it.g << 8) | it.b;
}

// A ready window on a 1600 x 900 target: one card crop, the old lines on idle screen 2.
mw_scene_layout ready_layout(int dark = 0) {
    // Left uninitialised until the reset fills it. The counts must be set after the reset, which
    // puts them back to 0.
    mw_scene_layout l;
    mw_scene_layout_reset(&l, 1600, 900, dark);
    l.crop_count[1] = 1;
    // The fractions are there on purpose: drawn crops sit on whole pixels, so 600.4 becomes 600
    // and 300.6 becomes 301. Both screens use the same rectangle, which lets old and new lines
    // share one set of source coordinates.
    l.crop[1][0] = {600.4f, 300.6f, 400, 300};
    l.crop_count[2] = 1;
    l.crop[2][0] = {600.4f, 300.6f, 400, 300};
    l.new_line1 = {700, 451, 200, 20};
    l.new_line2 = {650, 520, 300, 18};
    l.old_line1 = {690, 452, 150, 20};
    l.old_line2 = {650, 520, 280, 18};
    return l;
}

// The kind goes first: switching it clears the answer, so an answer set earlier would be lost. The
// window itself starts at 1.0, apart from the start of the answer.
mw_scene_state window_with_answer(double start, int calm, int ripple = 0) {
    mw_scene_state s{};
    mw_scene_set_kind(&s, MW_SCENE_WINDOW, 1.0, 0);
    s.calm = calm;
    s.answer = {1, start, 0.0, ripple};
    return s;
}

// Looks a line up by texture slot and left edge, since y and alpha change during the animation and
// x does not. Comparing floats exactly works because the layout gives whole numbers. The pointer
// refers into items and dies with it; null means no such item.
const mw_scene_item *find_line(const std::vector<mw_scene_item> &items, int id, float x) {
    for (const auto &it : items)
        if (it.id == id && it.x == x) return &it;
    return nullptr;
}

// ---- the dark hold ----

struct HoldCase {
    const char *name;
    int after_picture, calm, arrival_off;
    double since, now;
    int want;
};

// The hold is 0.3 s. It is 5 s only when the dark follows a picture and the arrival plays, meaning
// neither calm nor arrival_off is set.
TEST(StandbySceneHold, TheDarkFillHoldsItsTimeBeforeTheWindowComesBack) {
    // The late starts are there for rounding: in doubles 1.4 - 1.1 and 601.0 - 600.7 both come out
    // slightly below 0.3, and the window must still return. A bare comparison with 0.3 would hold
    // the dark fill one tick too long.
    const HoldCase cases[] = {
        {"0.29 s keeps the dark fill", 0, 0, 0, 0.0, 0.29, MW_SCENE_DARK},
        {"0.3 s brings the window", 0, 0, 0, 0.0, 0.3, MW_SCENE_WINDOW},
        {"0.3 s measured from a late start", 0, 0, 0, 1.1, 1.4, MW_SCENE_WINDOW},
        {"0.3 s from a start 10 minutes in", 0, 0, 0, 600.7, 601.0, MW_SCENE_WINDOW},
        {"after a picture with the arrival: 0.3 s is not enough", 1, 0, 0, 2.0, 2.3, MW_SCENE_DARK},
        {"after a picture with the arrival: 4.99 s", 1, 0, 0, 2.0, 6.99, MW_SCENE_DARK},
        {"after a picture with the arrival: 5 s", 1, 0, 0, 2.0, 7.0, MW_SCENE_WINDOW},
        {"after a picture, calm: 0.29 s", 1, 1, 0, 2.0, 2.29, MW_SCENE_DARK},
        {"after a picture, calm: 0.3 s", 1, 1, 0, 2.0, 2.3, MW_SCENE_WINDOW},
        {"after a picture, arrival off: 0.3 s", 1, 0, 1, 2.0, 2.3, MW_SCENE_WINDOW},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mw_scene_state s{};
        mw_scene_set_kind(&s, MW_SCENE_DARK, c.since, c.after_picture);
        s.calm = c.calm;
        s.arrival_off = c.arrival_off;
        // The tick both returns the kind and stores it in the state, so both are checked.
        EXPECT_EQ(mw_scene_tick(&s, MW_SCENE_WINDOW, c.now), c.want);
        EXPECT_EQ(s.kind, c.want);
    }
}

// A tick may replace the dark kind by the wanted one, but it does not take a window to dark,
// however long it waits. That switch goes through mw_scene_set_kind.
TEST(StandbySceneHold, OnlyTheDarkKindIsLeftByTheTick) {
    mw_scene_state dark{};
    mw_scene_set_kind(&dark, MW_SCENE_DARK, 0.0, 0);
    EXPECT_EQ(mw_scene_tick(&dark, MW_SCENE_DARK, 100.0), MW_SCENE_DARK);

    mw_scene_state window{};
    mw_scene_set_kind(&window, MW_SCENE_WINDOW, 0.0, 0);
    EXPECT_EQ(mw_scene_tick(&window, MW_SCENE_DARK, 100.0), MW_SCENE_WINDOW);

    // The window that comes back after a picture does not carry the picture's flag along.
    mw_scene_state after{};
    mw_scene_set_kind(&after, MW_SCENE_DARK, 0.0, 1);
    // At 5.0 the longer hold has just ended. The switch also stamps the new kind with the current
    // time.
    mw_scene_tick(&after, MW_SCENE_WINDOW, 5.0);
    EXPECT_EQ(after.after_picture, 0);
    EXPECT_DOUBLE_EQ(after.since, 5.0);
}

TEST(StandbySceneHold, ATimeThatIsNotFiniteCountsAsZero) {
    mw_scene_state s{};
    // A start that is not a number is stored as 0, so the hold can still end: 0.3 s later the
    // window is back. An infinite current time also counts as 0 and gives no elapsed time, where
    // taking it literally would end the hold at once.
    mw_scene_set_kind(&s, MW_SCENE_DARK, kNaN, 0);
    EXPECT_EQ(s.since, 0.0);
    EXPECT_EQ(mw_scene_tick(&s, MW_SCENE_WINDOW, kInf), MW_SCENE_DARK);
    EXPECT_EQ(mw_scene_tick(&s, MW_SCENE_WINDOW, -kInf), MW_SCENE_DARK);
    EXPECT_EQ(mw_scene_tick(&s, MW_SCENE_WINDOW, 0.3), MW_SCENE_WINDOW);
}

TEST(StandbySceneKind, ASwitchToTheCurrentKindKeepsARunningAnswer) {
    mw_scene_state s = window_with_answer(3.0, 0, 1);
    // Same kind again: neither the new time 3.2 nor the picture flag is taken over, so callers can
    // repeat the current kind without restarting anything.
    mw_scene_set_kind(&s, MW_SCENE_WINDOW, 3.2, 1);
    EXPECT_EQ(s.answer.on, 1);
    EXPECT_EQ(s.answer.ripple, 1);
    EXPECT_DOUBLE_EQ(s.since, 1.0);
    EXPECT_EQ(s.after_picture, 0);

    // A real change of kind wipes the whole answer, ripple included.
    mw_scene_set_kind(&s, MW_SCENE_DARK, 3.3, 0);
    EXPECT_EQ(s.answer.on, 0);
    EXPECT_EQ(s.answer.start, 0.0);
    EXPECT_EQ(s.answer.ripple, 0);
}

// ---- the answer values ----

struct AnswerCase {
    // Seconds into the answer, its two switches and the expected values. A negative rise is above
    // the resting place, a positive one below it.
    double t;
    int calm, ripple;
    double old_alpha, old_rise, new_alpha, new_rise;
    int done;
};

// The old lines are gone by 0.14 s, 4 points higher; only then do the new ones appear, from 5
// points below, and they stand at 0.38 s. A ripple postpones the end to 0.74 s without delaying
// the lines. Calm keeps the fades and their times but sets both rises to 0.
TEST(StandbySceneAnswer, TheLinesTradePlacesOnTheirSchedule) {
    const AnswerCase cases[] = {
        {0.0, 0, 0, 1, 0, 0, 5, 0},   {0.0, 1, 0, 1, 0, 0, 0, 0},   {0.14, 0, 0, 0, -4, 0, 5, 0},
        {0.14, 1, 0, 0, 0, 0, 0, 0},  {0.38, 0, 0, 0, -4, 1, 0, 1}, {0.38, 1, 0, 0, 0, 1, 0, 1},
        {0.38, 0, 1, 0, -4, 1, 0, 0}, {0.38, 1, 1, 0, 0, 1, 0, 0},  {0.74, 0, 1, 0, -4, 1, 0, 1},
        {0.74, 1, 1, 0, 0, 1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "t " << c.t << " calm " << c.calm << " ripple " << c.ripple);
        // Mind the order: ripple comes before calm here, the reverse of the table's columns.
        mw_answer_values v = mw_answer_at(c.ripple, c.calm, c.t, 0.0);
        EXPECT_NEAR(v.old_alpha, c.old_alpha, 1e-9);
        EXPECT_NEAR(v.old_rise, c.old_rise, 1e-9);
        EXPECT_NEAR(v.new_alpha, c.new_alpha, 1e-9);
        EXPECT_NEAR(v.new_rise, c.new_rise, 1e-9);
        EXPECT_EQ(v.done, c.done);
    }
}

TEST(StandbySceneAnswer, TheRippleRunsBetweenTheOldLinesGoingAndItsEnd) {
    // Not yet at 0.14 s, nor at its end.
    for (double t : {0.0, 0.14, 0.74, 1.0}) {
        mw_answer_values v = mw_answer_at(1, 0, t, 0.0);
        EXPECT_EQ(v.ripple_alpha, 0.0) << t;
    }
    // Within, it eases out: further along than the clock, fading as it goes.
    mw_answer_values early = mw_answer_at(1, 0, 0.2, 0.0);
    mw_answer_values late = mw_answer_at(1, 0, 0.6, 0.0);
    EXPECT_GT(early.ripple_progress, 0.1);
    EXPECT_GT(late.ripple_progress, early.ripple_progress);
    // Ties the two values together: the ripple starts at an opacity of 0.6 and loses it in step
    // with its progress, not with the clock.
    EXPECT_NEAR(early.ripple_alpha, 0.6 * (1 - early.ripple_progress), 1e-12);
    EXPECT_GT(early.ripple_alpha, late.ripple_alpha);
    EXPECT_GT(late.ripple_alpha, 0.0);
    // Without a ripple strip there is no ripple.
    EXPECT_EQ(mw_answer_at(0, 0, 0.4, 0.0).ripple_alpha, 0.0);
}

TEST(StandbySceneAnswer, DuringTheDelayTheOldLinesStandAndBadTimesCountAsZero) {
    // The last argument is subtracted from the time. At 1.0 against 1.1 nothing has started; at
    // 1.5 there are 0.4 s behind it, past the end at 0.38 s.
    mw_answer_values v = mw_answer_at(1, 0, 1.0, 1.1);
    EXPECT_EQ(v.old_alpha, 1.0);
    EXPECT_EQ(v.new_alpha, 0.0);
    EXPECT_EQ(v.done, 0);
    EXPECT_EQ(mw_answer_at(0, 0, 1.5, 1.1).done, 1);

    // A bad time reads as the very beginning, with the old lines standing. A bad delay reads as no
    // delay, so 0.38 s is the end as usual.
    for (double bad : {kNaN, kInf, -kInf}) {
        mw_answer_values b = mw_answer_at(0, 0, bad, 0.0);
        EXPECT_EQ(b.old_alpha, 1.0);
        EXPECT_EQ(b.done, 0);
        mw_answer_values d = mw_answer_at(0, 0, 0.38, bad);
        EXPECT_EQ(d.done, 1);
    }
}

TEST(StandbySceneAnswer, TheTimingCurveFollowsItsBezier) {
    // This curve is symmetric about its middle, so half the time is half the way. Below, control
    // points on the diagonal make the curve a straight line, where y equals x.
    EXPECT_NEAR(mw_ease_bezier(0.42, 0, 0.58, 1, 0.5), 0.5, 1e-9);
    for (double x : {0.1, 0.37, 0.9})
        EXPECT_DOUBLE_EQ(mw_ease_bezier(0.25, 0.25, 0.75, 0.75, x), x);
    // Points of the curve from its Bernstein form, for the curves the answer uses.
    const double curves[][4] = {{0.55, 0, 0.85, 0.35}, {0.2, 0.8, 0.2, 1}, {0.42, 0, 0.58, 1}};
    for (const auto &c : curves) {
        // The function gets x and must find the curve parameter by itself. Here the parameter u is
        // chosen first and both x and y follow from it, which gives an expected y without solving
        // anything. The end points are (0, 0) and (1, 1), so the last term has no factor. The
        // tolerance leaves room for an approximate solution.
        for (double u : {0.05, 0.3, 0.5, 0.8, 0.97}) {
            double m = 1 - u;
            double x = 3 * m * m * u * c[0] + 3 * m * u * u * c[2] + u * u * u;
            double y = 3 * m * m * u * c[1] + 3 * m * u * u * c[3] + u * u * u;
            EXPECT_NEAR(mw_ease_bezier(c[0], c[1], c[2], c[3], x), y, 1e-7)
                << c[0] << "," << c[1] << "," << c[2] << "," << c[3] << " at " << u;
        }
    }
    // Outside 0..1 the result stays at the nearer end, and a value that is not a number counts as
    // the start.
    EXPECT_EQ(mw_ease_bezier(0.2, 0.8, 0.2, 1, -0.5), 0.0);
    EXPECT_EQ(mw_ease_bezier(0.2, 0.8, 0.2, 1, 1.5), 1.0);
    EXPECT_EQ(mw_ease_bezier(0.2, 0.8, 0.2, 1, kNaN), 0.0);
}

// ---- the draw list ----

TEST(StandbySceneList, ItKeepsItsFirst48ItemsAndDropsWhatCannotShow) {
    // The buffer is larger than the stated capacity of 48, so pushes 49 and 50 are refused because
    // of the count and not for lack of memory.
    std::vector<mw_scene_item> items(60);
    mw_scene_list list{items.data(), 0, MW_SCENE_LIST_CAPACITY, 1.0f};
    for (int i = 0; i < 50; ++i) {
        mw_scene_item it{};
        // The index serves as a tag: item 47 at the end shows that the first 48 were kept in order
        // and none was overwritten.
        it.x = float(i);
        it.w = it.h = 1;
        it.alpha = 1;
        EXPECT_EQ(mw_scene_list_push(&list, &it), i < 48 ? 1 : 0);
    }
    EXPECT_EQ(list.count, 48);
    EXPECT_EQ(items[47].x, 47.0f);

    struct PushCase {
        const char *name;
        float alpha, w, h;
        int pushed;
        float stored_alpha;
    };
    // The limit 1/512 = 0.001953125 itself still shows, and 0.00195 just misses it. Sizes must be
    // above 0. An alpha above 1 is stored as 1, not dropped.
    const PushCase cases[] = {
        {"alpha 1/512 shows", 1.0f / 512.0f, 1, 1, 1, 1.0f / 512.0f},
        {"alpha just below 1/512", 0.00195f, 1, 1, 0, 0},
        {"alpha 0", 0, 1, 1, 0, 0},
        {"alpha not a number", std::nanf(""), 1, 1, 0, 0},
        {"alpha above 1 is clamped", 1.5f, 1, 1, 1, 1.0f},
        {"no width", 1, 0, 1, 0, 0},
        {"negative height", 1, 1, -1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh list with one place per case, so a refusal comes from the item itself and not
        // from a full list.
        mw_scene_item slot[1] = {};
        mw_scene_list one{slot, 0, 1, 1.0f};
        mw_scene_item it{};
        it.w = c.w;
        it.h = c.h;
        it.alpha = c.alpha;
        EXPECT_EQ(mw_scene_list_push(&one, &it), c.pushed);
        EXPECT_EQ(one.count, c.pushed);
        // A refused item leaves the slot as it was, so there is no stored alpha to compare.
        if (c.pushed) {
            EXPECT_EQ(slot[0].alpha, c.stored_alpha);
        }
    }
}

// The layout asks for four items, the fill and three crops. With room for two, the fill and the
// first crop remain, since the list is filled from back to front of the picture and cut at its
// end.
TEST(StandbySceneList, ABuildStopsAtTheCapacityGiven) {
    mw_scene_layout l = ready_layout();
    l.crop_count[1] = 3;
    l.crop[1][1] = {10, 10, 50, 50};
    l.crop[1][2] = {70, 10, 50, 50};
    mw_scene_state s{};
    mw_scene_set_kind(&s, MW_SCENE_WINDOW, 0.0, 0);
    auto items = build(s, l, 1.0, 2);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, 0);
    EXPECT_EQ(items[1].id, 10);
}

TEST(StandbySceneBuild, EachKindDrawsItsBase) {
    for (int dark : {0, 1}) {
        mw_scene_layout l = ready_layout(dark);
        l.crop_count[1] = 2;
        // Chosen for the rounding: 20.5 goes up to 21 and 30.49 down to 30. Only the position is
        // rounded; the size stays 64 x 32.
        l.crop[1][1] = {20.5f, 30.49f, 64, 32};
        mw_scene_state s{};
        mw_scene_set_kind(&s, MW_SCENE_WINDOW, 0.0, 0);
        auto w = build(s, l, 0.5);
        ASSERT_EQ(w.size(), 3u);
        EXPECT_EQ(colour_of(w[0]), dark ? 0x1E1D1B : 0xF4F2EF);
        EXPECT_EQ(w[0].w, 1600);
        EXPECT_EQ(w[0].h, 900);
        EXPECT_EQ(w[1].id, 10);
        EXPECT_EQ(w[1].x, 600);
        EXPECT_EQ(w[1].y, 301);
        EXPECT_EQ(w[2].id, 11);
        EXPECT_EQ(w[2].x, 21);
        EXPECT_EQ(w[2].y, 30);
        EXPECT_EQ(w[2].w, 64);
        // White is the neutral tint, which shows the crop in its own colours in the light and the
        // dark variant alike.
        EXPECT_EQ(colour_of(w[2]), 0xFFFFFF);

        // The layout still has its crops here, so the single item shows that it is the kind that
        // leaves them out.
        mw_scene_set_kind(&s, MW_SCENE_DARK, 0.5, 0);
        auto d = build(s, l, 0.6);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(colour_of(d[0]), dark ? 0x0E0B08 : 0x14100C);

        // These kinds give an empty list, without even a fill, so whoever draws it must not expect
        // a background from it.
        for (int kind : {MW_SCENE_NONE, MW_SCENE_BLANK}) {
            mw_scene_set_kind(&s, kind, 1.0, 0);
            EXPECT_TRUE(build(s, l, 1.0).empty());
        }
    }
    EXPECT_EQ(mw_scene_kind_colour(MW_SCENE_BLANK, 1), 0);
    EXPECT_EQ(mw_scene_kind_colour(1, 0), 0);
}

TEST(StandbySceneBuild, TheLayoutBaseCentresTheDesignCanvas) {
    mw_scene_layout l;
    // The target is twice the canvas width and exactly its height. The smaller ratio wins, scale
    // 1, and the spare 1600 pixels are split into 800 on each side.
    mw_scene_layout_reset(&l, 3200, 900, 1);
    EXPECT_EQ(l.scale, 1.0f);
    EXPECT_EQ(l.origin_x, 800.0f);
    EXPECT_EQ(l.origin_y, 0.0f);
    EXPECT_EQ(l.dark, 1);
    for (int cap : l.crop_capacity)
        EXPECT_EQ(cap, 6);
    // Sizes below 1 are raised to 1, so the values derived from them never come from an empty or
    // negative target.
    mw_scene_layout_reset(&l, 0, -5, 0);
    EXPECT_EQ(l.width, 1);
    EXPECT_EQ(l.height, 1);
    EXPECT_EQ(l.crop_count[1], 0);
}

// ---- the sheet ----

TEST(StandbySceneSheet, TheWindowsBandsFadeAndRiseUnderTheSheet) {
    mw_scene_layout l = ready_layout();
    l.crop[1][0] = {600.4f, 300.6f, 400, 300};
    l.band_count = 5;
    // The five bands cut the 300-pixel crop into strips of 60, starting at its own top edge.
    const float tops[5] = {300.6f, 360.6f, 420.6f, 480.6f, 540.6f};
    for (int j = 0; j < 5; ++j)
        l.band[j] = {tops[j], 60};
    l.band[3].height = 0; // an empty band draws nothing
    mw_scene_state s{};
    mw_scene_set_kind(&s, MW_SCENE_WINDOW, 0.0, 0);
    s.sheet.on = 1;
    s.sheet.progress = 0.5f;
    // At progress 0.5 the channels are 127.5, 0.5 and 11.5, which round up to 128, 1 and 12.
    const uint8_t from[3] = {0, 0, 10}, to[3] = {255, 1, 13};
    for (int i = 0; i < 3; ++i)
        s.sheet.colour_from[i] = from[i], s.sheet.colour_to[i] = to[i];
    // Band 2 drops out because of its alpha and band 3, which has an alpha, because of its height:
    // two separate reasons to draw nothing.
    const float alphas[5] = {1, 0.5f, 0, 0.25f, 1};
    const float rises[5] = {-3, -2, -1, 0, 4};
    for (int j = 0; j < 5; ++j)
        s.sheet.band_alpha[j] = alphas[j], s.sheet.band_rise[j] = rises[j];

    auto items = build(s, l, 2.0);
    // The fill, then bands 0, 1 and 4 (band 2 is transparent, band 3 empty).
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(colour_of(items[0]), (128 << 16) | (1 << 8) | 12);
    const int bands[3] = {0, 1, 4};
    for (int i = 0; i < 3; ++i) {
        const mw_scene_item &it = items[size_t(i) + 1];
        int j = bands[i];
        SCOPED_TRACE(j);
        EXPECT_EQ(it.id, 10);
        EXPECT_EQ(it.x, 600);
        // The crop's top is rounded once and the band's offset and rise are added to it: band 4
        // sits at 301 + 240 + 4 = 545. Its source moves along with it, 60 / 300 = 0.2 of the crop
        // per band.
        EXPECT_NEAR(it.y, 301 + 60 * j + rises[j], 1e-3);
        EXPECT_EQ(it.w, 400);
        EXPECT_EQ(it.h, 60);
        EXPECT_NEAR(it.v, 0.2 * j, 1e-5);
        EXPECT_NEAR(it.vh, 0.2, 1e-6);
        EXPECT_EQ(it.alpha, alphas[j]);
    }

    // Without five bands the crops move as one with band 0.
    l.band_count = 0;
    items = build(s, l, 2.0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].y, 301 - 3);
    EXPECT_EQ(items[1].vh, 1.0f);

    // In the dark kind, or at the end of its fade, only the fill.
    s.sheet.progress = 1.0f;
    s.sheet.band_alpha[0] = 0;
    items = build(s, l, 2.0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(colour_of(items[0]), (255 << 16) | (1 << 8) | 13);
    mw_scene_set_kind(&s, MW_SCENE_DARK, 2.0, 0);
    // Visible again on purpose: in the dark kind the crop must stay away even with a band alpha of
    // 1.
    s.sheet.band_alpha[0] = 1;
    EXPECT_EQ(build(s, l, 2.0).size(), 1u);
}

TEST(StandbySceneSheet, TheSheetHidesARunningAnswer) {
    mw_scene_layout l = ready_layout();
    mw_scene_state s = window_with_answer(1.0, 0);
    s.sheet.on = 1;
    // Not a number counts as progress 0, so the fill keeps the starting colour, 7 in red. The band
    // alphas are still 0 from the initialisation, which leaves the fill alone.
    s.sheet.progress = std::nanf("");
    s.sheet.colour_from[0] = 7;
    auto items = build(s, l, 1.05);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(colour_of(items[0]), 7 << 16);
    // The answer would still be running at 0.05 s, but under the sheet it is not drawn, so it does
    // not ask for new frames.
    EXPECT_EQ(mw_scene_is_still(&s, 1.05), 1);
}

// ---- the answer in the draw list ----

TEST(StandbySceneBuild, AnAnswerErasesTheLinesAndDrawsThemMoving) {
    mw_scene_layout l = ready_layout();
    // Margins and rises are in points, so this doubles them. With a scale of 1 a forgotten factor
    // would go unnoticed.
    l.ui_scale = 2;
    mw_scene_state s = window_with_answer(1.0, 0);

    auto start = build(s, l, 1.0);
    // Base (fill, card), two erase fills, the old lines; the new ones are still hidden.
    ASSERT_EQ(start.size(), 6u);
    // Line 1: the union of x 690..900 and y 451..472, grown by ceil(4*2) and ceil(5*2).
    EXPECT_EQ(start[2].x, 690);
    EXPECT_EQ(start[2].y, 443);
    EXPECT_EQ(start[2].w, 210);
    EXPECT_EQ(start[2].h, 39);
    EXPECT_EQ(colour_of(start[2]), 0xF4F2EF);
    EXPECT_EQ(start[3].y, 512);
    EXPECT_EQ(start[3].h, 36);
    EXPECT_EQ(colour_of(start[3]), 0xFFFFFF);
    const mw_scene_item *old1 = find_line(start, 16, 690);
    ASSERT_NE(old1, nullptr);
    EXPECT_EQ(old1->y, 452);
    EXPECT_EQ(old1->alpha, 1.0f);
    // Source fractions are measured from the rounded crop position: (690 - 600) / 400 and (452 -
    // 301) / 300. Using the unrounded 600.4 and 300.6 would shift the text against the card.
    EXPECT_NEAR(old1->u, 90.0 / 400, 1e-6);
    EXPECT_NEAR(old1->v, 151.0 / 300, 1e-6);
    EXPECT_NEAR(old1->uw, 150.0 / 400, 1e-6);
    EXPECT_NEAR(old1->vh, 20.0 / 300, 1e-6);

    // At 0.14 s both line sets are invisible: only the erase fills stand.
    EXPECT_EQ(build(s, l, 1.14).size(), 4u);

    // At 0.2 s the new lines rise into place from below (5 points x ui scale at most).
    auto mid = build(s, l, 1.2);
    // The card is drawn from slot 10 as well, at x 600, so the left edge is what singles out the
    // new line.
    const mw_scene_item *new1 = find_line(mid, 10, 700);
    ASSERT_NE(new1, nullptr);
    EXPECT_GT(new1->y, 451);
    // Its resting place 451 plus at most 5 * 2 pixels. It moves in whole pixels, which the next
    // check confirms.
    EXPECT_LE(new1->y, 461);
    EXPECT_EQ(new1->y, std::round(new1->y));
    EXPECT_EQ(find_line(mid, 16, 690), nullptr);

    // Done at 0.38 s: the window's base alone.
    EXPECT_EQ(build(s, l, 1.38).size(), 2u);
    EXPECT_EQ(mw_scene_is_still(&s, 1.38), 1);
    EXPECT_EQ(mw_scene_is_still(&s, 1.2), 0);
}

TEST(StandbySceneBuild, ACalmAnswerOnlyFades) {
    mw_scene_layout l = ready_layout();
    l.ui_scale = 2;
    mw_scene_state s = window_with_answer(1.0, 1);
    for (double t : {0.05, 0.1, 0.2, 0.3}) {
        auto items = build(s, l, 1.0 + t);
        for (const auto &it : items) {
            if (it.id == 16) {
                EXPECT_EQ(it.y, it.x == 690 ? 452 : 520) << t;
            }
            if (it.id == 10 && it.w != 400) {
                EXPECT_EQ(it.y, it.x == 700 ? 451 : 520) << t;
            }
        }
    }
}

TEST(StandbySceneBuild, AnAnswerWithoutItsOldLinesDrawsOnlyTheWindow) {
    mw_scene_layout l = ready_layout();
    // Without the old lines there is nothing to trade, so the answer is left out as a whole, its
    // erase fills and ripple too. Fill and card remain, though the answer is on.
    l.crop_count[2] = 0;
    mw_scene_state s = window_with_answer(1.0, 0, 1);
    EXPECT_EQ(build(s, l, 1.2).size(), 2u);
}

TEST(StandbySceneBuild, TheRippleShowsOneFrameOfItsStrip) {
    struct RippleCase {
        const char *name;
        int frames, screen2_crops, shown;
    };
    // The strip is the second crop of screen 2, slot 17, so that screen needs two crops. It must
    // also have more than one frame.
    const RippleCase cases[] = {
        {"ten frames", 10, 2, 1},
        {"one frame is no strip", 1, 2, 0},
        {"no strip uploaded", 10, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mw_scene_layout l = ready_layout();
        l.crop_count[2] = c.screen2_crops;
        l.ripple_frames = c.frames;
        l.ripple_x = 640;
        l.ripple_y = 440;
        l.ripple_w = 320;
        l.ripple_h = 40;
        mw_scene_state s = window_with_answer(1.0, 0, 1);
        const mw_scene_item *ripple = nullptr;
        // 0.5 s into the answer: the lines have settled and the ripple is still under way.
        auto items = build(s, l, 1.5);
        for (const auto &it : items)
            if (it.id == 17) ripple = &it;
        ASSERT_EQ(ripple != nullptr, c.shown == 1);
        if (!ripple) continue;
        EXPECT_EQ(ripple->x, 640);
        EXPECT_EQ(ripple->vh, 0.1f);
        // The frames are stacked, each a tenth of the strip's height, so v * 10 is the frame
        // number. It has to be whole, or parts of two frames would show at once.
        float k = ripple->v * 10;
        EXPECT_NEAR(k, std::round(k), 1e-4);
        EXPECT_GE(k, 1.0f); // eased out: well past its first frame by now
        EXPECT_LE(k, 9.0f);
        EXPECT_EQ(ripple->y, 440); // the new lines have settled by 0.5 s
    }
}

// ---- the idle cursor ----

TEST(StandbySceneCursor, TheCursorHidesAfter3000MsStillInTheDarkFullScreen) {
    struct CursorCase {
        const char *name;
        int kind, fullscreen;
        int64_t ms;
        int hidden;
    };
    // The age has to exceed 3000 ms, in the dark kind and in full screen together. A negative age
    // counts as recent movement.
    const CursorCase cases[] = {
        {"3000 ms is not more", MW_SCENE_DARK, 1, 3000, 0},
        {"3001 ms hides", MW_SCENE_DARK, 1, 3001, 1},
        {"windowed never hides", MW_SCENE_DARK, 0, 60000, 0},
        {"the ready window keeps it", MW_SCENE_WINDOW, 1, 60000, 0},
        {"a negative age", MW_SCENE_DARK, 1, -5, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int flag = 0;
        // The return value says whether the flag changed, not what it is. Starting from 0 the two
        // agree; the repeated call with the same input keeps the flag and returns 0.
        EXPECT_EQ(mw_scene_cursor_hide_update(&flag, c.kind, c.fullscreen, c.ms), c.hidden);
        EXPECT_EQ(flag, c.hidden);
        EXPECT_EQ(mw_scene_cursor_hide_update(&flag, c.kind, c.fullscreen, c.ms), 0);
    }
    int flag = 0;
    // Hidden first, then an age of 10 ms brings the cursor back: the call returns 1 for the change
    // while the flag drops to 0.
    mw_scene_cursor_hide_update(&flag, MW_SCENE_DARK, 1, 4000);
    EXPECT_EQ(mw_scene_cursor_hide_update(&flag, MW_SCENE_DARK, 1, 10), 1);
    EXPECT_EQ(flag, 0);

    flag = 1;
    // The reset likewise reports 1 only when there was a hidden cursor to bring back, so a second
    // reset returns 0.
    EXPECT_EQ(mw_scene_cursor_hide_reset(&flag), 1);
    EXPECT_EQ(mw_scene_cursor_hide_reset(&flag), 0);

    // The first argument hides the cursor by itself, the second cancels that, and the third hides
    // it even while the second is set.
    EXPECT_EQ(mw_scene_cursor_hidden(1, 0, 0), 1);
    EXPECT_EQ(mw_scene_cursor_hidden(1, 1, 0), 0);
    EXPECT_EQ(mw_scene_cursor_hidden(0, 1, 1), 1);
}

} // namespace
