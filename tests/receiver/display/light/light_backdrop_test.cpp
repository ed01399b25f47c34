// The cover's behaviour on a virtual media clock, with a modelled window: generations, the
// never-dark guard, a fade-out turned back, a hold during a fade, the settle times, the place it
// records beside the picture's window and the notes it logs.
#include "receiver/display/light/light_backdrop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Stands in for the window system: the flags are what a test sets or reads, and the counters tell
// how often the cover was ordered to the front or out.
struct FakeWindow {
    bool has_screen = true;
    bool made = false;
    bool shown = false;
    bool covered = false; // another window lies wholly over it
    bool full_screen = false;
    int fronts = 0, outs = 0;
    std::vector<mw_light_window_entry> in_front; // front to back, before the cover

    static FakeWindow *of(void *ctx) { return static_cast<FakeWindow *>(ctx); }
    // The callbacks are captureless lambdas, so they convert to plain function pointers and reach
    // the window through ctx. That is this object's address, so it must stay in place while the
    // cover uses the table.
    mw_light_window_ops ops() {
        mw_light_window_ops o{};
        o.screen_of = [](void *ctx, const void *, mw_light_rect *frame, double *scale) {
            if (!of(ctx)->has_screen) return false;
            *frame = {0, 0, 64, 36};
            *scale = 0; // read as 1
            return true;
        };
        o.make = [](void *ctx, mw_light_rect) { return of(ctx)->made = true; };
        o.order_front = [](void *ctx) {
            of(ctx)->fronts++;
            of(ctx)->shown = true;
        };
        o.order_out = [](void *ctx) {
            of(ctx)->outs++;
            of(ctx)->shown = false;
        };
        o.visible = [](void *ctx) { return of(ctx)->shown; };
        // Being visible is not enough to be seen: a window wholly over the cover leaves visible
        // true and makes this false.
        o.seen = [](void *ctx) { return of(ctx)->shown && !of(ctx)->covered; };
        o.picture_full_screen = [](void *ctx, const void *) { return of(ctx)->full_screen; };
        // Lists the windows in front and then the cover, if shown, and stops at max entries so the
        // caller's array is not overrun.
        o.windows_front_to_back = [](void *ctx, mw_light_window_entry *out, int max) {
            int n = 0;
            for (const auto &e : of(ctx)->in_front)
                if (n < max) out[n++] = e;
            if (n < max && of(ctx)->shown) {
                out[n] = mw_light_window_entry{};
                snprintf(out[n].owner, sizeof out[n].owner, "mw.light");
                out[n].level = MW_LIGHT_LEVEL;
                out[n++].is_cover = 1;
            }
            return n;
        };
        o.ctx = this;
        return o;
    }
};

// Holds one cover with its window, clock and main queue. The members are built in the order
// declared, which matters: the queue takes the address of source, and source comes from vc.
struct LightCover : ::testing::Test {
    mw_vclock *vc = mw_vclock_create(5 * MW_NS_PER_SEC);
    mw_clock source = mw_vclock_source(vc);
    mw_main_queue *queue = mw_main_queue_create(&source);
    FakeWindow win;
    mw_light_backdrop b;
    int picture = 0; // stands for the picture's window

    LightCover() {
        mw::ui::setMediaClock(&source);
        mw_light_window_ops ops = win.ops();
        mw_light_backdrop_init(&b, &ops, queue);
    }
    ~LightCover() override {
        // Taken down against the order of building: the queue goes while its clock still exists,
        // and the media clock is reset before the virtual one is destroyed.
        mw_main_queue_destroy(queue);
        mw::ui::setMediaClock(nullptr);
        mw_vclock_destroy(vc);
    }
    double now() const { return mw_light_now(&b); }
    // Moves the media clock and runs what came due on the main queue, step by step.
    void advance(double seconds) {
        // The end is fixed up front in whole nanoseconds, so steps that run on the way can't
        // lengthen the advance.
        const int64_t end = mw_vclock_now_ns(vc) + std::llround(seconds * 1e9);
        for (;;) {
            int64_t due = 0;
            // The queue is asked again after each run, so a step that schedules another inside the
            // same span has it run too. An empty queue or a step due after the end stops the loop.
            if (mw_main_queue_next_due(queue, &due) != 0 || due > end) break;
            // Each step runs with the clock at its own due time, not at the end of the advance.
            // One already overdue runs at the present time, as the clock is not set back.
            if (due > mw_vclock_now_ns(vc)) mw_vclock_set(vc, due);
            mw_main_queue_run(queue);
        }
        mw_vclock_set(vc, end);
        mw_main_queue_run(queue);
    }
    // Sets the cover up for the picture's window without showing it, and returns the root layer,
    // or null when there is no screen.
    mw::ui::Layer *prepare() { return mw_light_backdrop_up(&b, &picture); }
};

TEST_F(LightCover, ThePlainCoverFadesInAndSettles34MsAfterItsFade) {
    mw::ui::Layer *root = prepare();
    ASSERT_NE(root, nullptr);
    EXPECT_DOUBLE_EQ(root->bounds().size.width, 64);
    // The window reports a scale of 0, which must end up as 1 on the layer.
    EXPECT_DOUBLE_EQ(root->model().contentsScale, 1);
    EXPECT_FALSE(win.shown) << "prepared, not shown";
    testing::internal::CaptureStderr();
    mw_light_backdrop_reset(&b, MW_LIGHT_PLAIN_COVER_NIGHT, 0.2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[light] up over the whole screen (the plain cover, fading in)\n");
    EXPECT_EQ(win.fronts, 1);
    EXPECT_EQ(mw_light_fade_out_time(&b), 0.2);
    uint32_t colour = 0;
    EXPECT_TRUE(mw_light_backdrop_colour(&b, &colour));
    EXPECT_EQ(colour, 0x0E0B08u);
    ASSERT_EQ(root->sublayers().size(), 1u);
    EXPECT_EQ(root->sublayers()[0]->name(), MW_LIGHT_BACKDROP_NAME);

    struct Step {
        double at;
        int settled;
        double opacity;
    } steps[] = {
        {0.0, 0, 0}, {0.1, 0, 0.5}, {0.2, 0, 1}, {0.233, 0, 1}, {0.235, 1, 1}, {5, 1, 1},
    };
    const double start = now();
    for (const Step &s : steps) {
        // Advances by the distance to an absolute time, so rounding does not add up from step to
        // step. The fade takes 0.2 s and settling 0.034 s more, so the cover is unsettled at 0.233
        // and settled at 0.235.
        advance(start + s.at - now());
        EXPECT_EQ(mw_light_settled(&b), s.settled) << "at " << s.at;
        EXPECT_NEAR(mw_light_opacity_now(&b), s.opacity, 1e-6) << "at " << s.at;
    }
}

TEST_F(LightCover, TheGuardFadesAForgottenBackdropAfter12SAndARenewedCoverRestartsIt) {
    prepare();
    mw_light_up(&b, 1, 0x102030, 0);
    advance(5);
    testing::internal::CaptureStderr();
    mw_light_up(&b, 1, 0x102030, 0); // again within 12 s: the first guard does nothing
    // Now 12.5 s after the first put-up but 7.5 s after the second: the first guard's time has
    // passed without effect.
    advance(7.5);
    EXPECT_TRUE(mw_light_is_up(&b));
    EXPECT_FALSE(mw_light_fading_out(&b));
    // 11.99 s after the second put-up; the next 0.02 s cross the 12 s mark.
    advance(4.49);
    EXPECT_FALSE(mw_light_fading_out(&b));
    advance(0.02);
    EXPECT_TRUE(mw_light_fading_out(&b)) << "12 s after the second put-up";
    // The guard came at 12 s exactly: its fade and 0.05 s tail end 0.35 s after that.
    advance(0.339);
    EXPECT_TRUE(mw_light_is_up(&b));
    advance(0.002);
    EXPECT_FALSE(mw_light_is_up(&b)) << "the guard's 0.3 s fade and its 0.05 s tail";
    EXPECT_FALSE(win.shown);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[light] up over the whole screen (on its backdrop, over the cover already up)\n"
              "[light] the backdrop stayed up 12 s with nothing taking it down: fading it out "
              "(the iMac is never left dark)\n"
              "[light] fading out over 0.3 s\n"
              "[light] away\n");
    // A clear cover has no guard.
    mw_light_up(&b, 0, 0, 0);
    advance(30);
    EXPECT_TRUE(mw_light_is_up(&b));
}

TEST_F(LightCover, AFadeOutTurnsBackFromWhereItIsAndSettlesAfterTheRestOfTheFadeIn) {
    prepare();
    mw_light_up(&b, 1, 0x202020, 0);
    advance(1);
    // From here on the cover counts as neither settled nor covering, though it is still on screen.
    mw_light_fade_out(&b, 0.3);
    EXPECT_TRUE(mw_light_fading_out(&b));
    EXPECT_FALSE(mw_light_settled(&b));
    uint32_t colour = 0;
    EXPECT_FALSE(mw_light_backdrop_colour(&b, &colour)) << "fading: not counted as covering";
    advance(0.15);
    const double o = mw_light_opacity_now(&b);
    EXPECT_NEAR(o, 0.5, 1e-6) << "half way on the symmetric standard curve";

    testing::internal::CaptureStderr();
    mw_light_up(&b, 1, 0x202020, 0.2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[light] up over the whole screen (on its backdrop, over the cover already up)\n");
    // A fade turned back runs for the share of the way left: from 0.5 up to 1 takes half of 0.2 s,
    // and the cover settles 0.134 s after the call.
    const double rest = (1 - o) * 0.2;
    EXPECT_NEAR(b.settle_time, now() + rest + 0.034, 1e-9);
    EXPECT_NEAR(mw_light_opacity_now(&b), o, 1e-6) << "no jump";
    EXPECT_FALSE(mw_light_fading_out(&b));
    advance(rest / 2);
    EXPECT_GT(mw_light_opacity_now(&b), o);
    // This makes 0.133 s since the turn: fully opaque, but 0.001 s short of settled.
    advance(rest / 2 + 0.033);
    EXPECT_FALSE(mw_light_settled(&b));
    EXPECT_NEAR(mw_light_opacity_now(&b), 1, 1e-9);
    advance(0.002);
    EXPECT_TRUE(mw_light_settled(&b));
    // The old fade's end came and went: the generation moved, so it did nothing.
    advance(1);
    // The fade-out's end and tail were due 0.35 s after it began, which the last advance has
    // passed; acting on them would have ordered the window out.
    EXPECT_TRUE(mw_light_is_up(&b));
    EXPECT_EQ(win.outs, 0);
}

TEST_F(LightCover, AHoldDuringAFadeKeepsTheCoverUpAndRestartsTheGuard) {
    mw::ui::Layer *root = prepare();
    // A clear cover starts without a backdrop or a guard, so the guard seen at the end comes from
    // the hold.
    mw_light_up(&b, 0, 0, 0); // clear, over the picture
    mw_light_fade_out_soft(&b, 0.4);
    advance(0.2);
    EXPECT_LT(mw_light_opacity_now(&b), 1);
    mw_light_backdrop_hold(&b, 0x0A0B0C);
    EXPECT_NEAR(mw_light_opacity_now(&b), 1, 1e-9);
    // The hold must take the running fade off the root as well as restore its opacity, or the
    // animation would go on hiding the cover.
    EXPECT_TRUE(root->animationKeys().empty());
    EXPECT_FALSE(mw_light_settled(&b));
    advance(0.034);
    EXPECT_TRUE(mw_light_settled(&b));
    uint32_t colour = 0;
    EXPECT_TRUE(mw_light_backdrop_colour(&b, &colour));
    EXPECT_EQ(colour, 0x0A0B0Cu);
    advance(1); // well past the fade's end and tail
    EXPECT_TRUE(mw_light_is_up(&b));
    EXPECT_EQ(win.outs, 0);
    // 0.034 + 1 s have passed since the hold, so this brings the time to 11.999 s after it, and
    // the 0.002 s that follow cross 12 s.
    advance(12 - 1.034 - 0.001);
    EXPECT_FALSE(mw_light_fading_out(&b));
    advance(0.002);
    EXPECT_TRUE(mw_light_fading_out(&b)) << "the guard, 12 s after the hold";
    // A hold with nothing up does nothing.
    mw_light_away(&b);
    mw_light_backdrop_hold(&b, 0x0A0B0C);
    EXPECT_FALSE(mw_light_is_up(&b));
}

TEST_F(LightCover, DelayedStepsActOnlyWhileTheirGenerationStands) {
    mw::ui::Layer *root = prepare();
    // Each case schedules a drop of the backdrop 0.1 s ahead, acts at 0.05 s and looks at 0.15 s.
    // A hold or a put-up in between makes the scheduled drop void.
    struct Case {
        const char *what;
        void (*between)(mw_light_backdrop *);
        int backdrop_after;
    } cases[] = {
        {"nothing in between: the backdrop drops", [](mw_light_backdrop *) {}, 0},
        {"a hold in between keeps it", [](mw_light_backdrop *bd) { mw_light_backdrop_hold(bd, 1); },
         1},
        {"a put-up in between keeps it", [](mw_light_backdrop *bd) { mw_light_up(bd, 1, 2, 0); },
         1},
    };
    for (const Case &c : cases) {
        mw_light_up(&b, 1, 0x333333, 0);
        mw::ui::LayerRef scene = mw::ui::Layer::make("scene");
        // A scene layer beside the backdrop shows that the drop removes the backdrop alone: one
        // layer is left after a drop, two when the backdrop stays.
        root->addSublayer(scene);
        mw_light_drop_backdrop_after(&b, 0.1);
        advance(0.05);
        c.between(&b);
        advance(0.1);
        EXPECT_EQ(b.backdrop_on, c.backdrop_after) << c.what;
        EXPECT_EQ(root->sublayers().size(), size_t(1 + c.backdrop_after)) << c.what;
        EXPECT_TRUE(mw_light_is_up(&b)) << c.what;
        mw_light_away(&b);
        // Taking the cover away empties the root, the test's own scene layer included, so the next
        // case starts with no layers.
        EXPECT_TRUE(root->sublayers().empty()) << c.what;
    }
    // Not positive: at once.
    mw_light_up(&b, 1, 0x333333, 0);
    mw_light_drop_backdrop_after(&b, 0);
    EXPECT_EQ(b.backdrop_on, 0);
    // A fade-out of 0 s is away at once.
    testing::internal::CaptureStderr();
    mw_light_fade_out(&b, 0);
    // No line about fading is logged, since no fade is started.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[light] away\n");
    EXPECT_FALSE(win.shown);
}

TEST_F(LightCover, NoScreenNothingGoesUpAndAClearCoverFadesItsBackdropIn) {
    win.has_screen = false;
    EXPECT_EQ(prepare(), nullptr);
    // Without a screen a put-up changes nothing: no window is made and the cover is not up.
    mw_light_up(&b, 1, 0x111111, 0.2);
    EXPECT_FALSE(mw_light_is_up(&b));
    EXPECT_FALSE(win.made);
    win.has_screen = true;
    mw::ui::Layer *root = prepare();
    ASSERT_NE(root, nullptr);
    mw_light_up(&b, 0, 0, 0);
    // A put-up with no fade still waits the 0.034 s before it counts as settled.
    EXPECT_NEAR(b.settle_time, now() + 0.034, 1e-9);
    testing::internal::CaptureStderr();
    mw_light_up(&b, 1, 0x111111, 0.2); // up, no backdrop yet: the backdrop fades in
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[light] up over the whole screen (on its backdrop, fading in)\n");
    // The settle time is worked out anew from the second call, 0.234 s ahead, although the cover
    // itself was already up.
    EXPECT_NEAR(b.settle_time, now() + 0.2 + 0.034, 1e-9);
    // The fade sits on the backdrop and not on the root, so layers already over the picture are
    // not dimmed with it.
    EXPECT_NE(b.backdrop->animation(MW_LIGHT_FADE_KEY), nullptr);
    EXPECT_NEAR(b.backdrop->presentation(now() + 0.1).opacity, 0.5, 1e-6);
    EXPECT_EQ(win.fronts, 1) << "shown once, already visible the second time";
}

TEST_F(LightCover, TheCoverIsThePictureWindowsChildOnlyInFullScreenWithNoMove) {
    prepare();
    win.full_screen = true;
    testing::internal::CaptureStderr();
    mw_light_up(&b, 1, 0, 0);
    EXPECT_EQ(b.parent, &picture);
    EXPECT_EQ(b.behaviour, MW_LIGHT_BEHAVIOUR_CHILD);
    // A move takes the cover off the picture's window even though that is still in full screen,
    // and the end of the move puts it back.
    mw_light_set_moving(&b, 1);
    EXPECT_EQ(b.parent, nullptr);
    EXPECT_EQ(b.behaviour, MW_LIGHT_BEHAVIOUR_ALONE);
    EXPECT_EQ(b.level, MW_LIGHT_LEVEL);
    mw_light_set_moving(&b, 0);
    EXPECT_EQ(b.parent, &picture);
    win.full_screen = false;
    // The change of full_screen takes effect when the cover is arranged again; the flag by itself
    // alters nothing.
    mw_light_arrange(&b);
    EXPECT_EQ(b.parent, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[light] the covering window is the picture's window's child: on its Space, over "
              "it\n"
              "[light] up over the whole screen (on its backdrop)\n"
              "[light] the covering window stands alone again (off the picture's window)\n"
              "[light] the covering window is the picture's window's child: on its Space, over "
              "it\n"
              "[light] the covering window stands alone again (off the picture's window)\n");
    win.full_screen = true;
    mw_light_arrange(&b);
    mw_light_away(&b);
    EXPECT_EQ(b.parent, nullptr) << "away takes it off the picture's window";
    EXPECT_EQ(b.behaviour, MW_LIGHT_BEHAVIOUR_ALONE);
}

TEST_F(LightCover, TheSpaceCheckAndTheNoteTellWhereTheCoverStands) {
    prepare();
    mw_light_up(&b, 1, 0, 0);
    testing::internal::CaptureStderr();
    // The cover is seen, so this first check logs nothing; the one line captured belongs to the
    // second check, made with another window over it.
    mw_light_space_check(&b, "after the move");
    win.covered = true;
    mw_light_space_check(&b, "after the move");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[light] after the move: the covering window was not on the Space in view: put "
              "over it again\n");
    win.covered = false;

    // Windows in front: listed while the text stays under 220 bytes.
    for (int i = 0; i < 10; ++i) {
        mw_light_window_entry e{};
        snprintf(e.owner, sizeof e.owner, "%s", std::string(40, char('a' + i)).c_str());
        e.level = 2000 + i;
        win.in_front.push_back(e);
    }
    testing::internal::CaptureStderr();
    mw_light_note(&b, "a test");
    const std::string note = testing::internal::GetCapturedStderr();
    const std::string head =
        "[light] a test: the covering window is on screen with 10 in front of it: ";
    ASSERT_EQ(note.compare(0, head.size(), head), 0) << note;
    // Cuts out the list alone, between the head and the bracket with the state, so that its length
    // can be measured.
    const std::string list = note.substr(head.size(), note.find(" (on the Space") - head.size());
    EXPECT_LT(list.size(), 220u);
    EXPECT_NE(list.find(std::string(40, 'c') + " at level 2002"), std::string::npos) << list;
    EXPECT_EQ(list.find(std::string(40, 'd')), std::string::npos) << list;
    EXPECT_NE(note.find("(on the Space in view 1, seen 1, backdrop 1, opacity 1.00)"),
              std::string::npos)
        << note;

    mw_light_away(&b);
    // With the cover away and nothing in front, the window list is empty, which gives the 0 in the
    // note.
    win.in_front.clear();
    testing::internal::CaptureStderr();
    mw_light_note(&b, "gone");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[light] gone: the covering window is NOT among the 0 windows on screen (up 0, on "
              "the Space in view 0, seen 0, backdrop 0, opacity 1.00)\n");
}

TEST_F(LightCover, TheMoveWatchNotesEvery120MsAtMost16TimesAndANewWatchEndsTheOld) {
    prepare();
    mw_light_up(&b, 1, 0, 0);
    testing::internal::CaptureStderr();
    mw_light_move_watch(&b, 1);
    advance(0.079);
    // The first watch's note was due 0.08 s after its start, 0.001 s from now. The silence over
    // the next 0.079 s shows it was dropped.
    mw_light_move_watch(&b, 1); // the first watch's notes never come
    advance(0.079);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    // Reaches 0.08 s after the second watch began, when its first note comes, and then three more
    // at 0.12 s each: four notes.
    advance(0.001 + 0.120 * 3);
    std::string notes = testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t at = notes.find("during macOS's move"); at != std::string::npos;
         at = notes.find("during macOS's move", at + 1))
        count++;
    EXPECT_EQ(count, 4u);
    testing::internal::CaptureStderr();
    // The 12 notes left take 12 * 0.12 = 1.44 s, so in 10 s a watch without a limit would log far
    // more.
    advance(10);
    notes = testing::internal::GetCapturedStderr();
    count = 0;
    for (size_t at = notes.find("during macOS's move"); at != std::string::npos;
         at = notes.find("during macOS's move", at + 1))
        count++;
    EXPECT_EQ(count, 12u) << "16 in all";
    mw_light_move_watch(&b, 1);
    // Ending the watch before its first note is due cancels that note too.
    mw_light_move_watch(&b, 0);
    testing::internal::CaptureStderr();
    advance(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LightCover, AFrameComposesTheLayersOverTheUnderlay) {
    mw::ui::Layer *root = prepare();
    const int w = 64, h = 36;
    std::vector<uint32_t> under(size_t(w * h), 0xFF0080FFu), out(size_t(w * h), 0);
    mw_light_compose(&b, under.data(), out.data(), w, h, w, now());
    EXPECT_EQ(out[0], 0xFF0080FFu) << "away: the underlay alone";
    mw_light_backdrop_reset(&b, MW_LIGHT_PLAIN_COVER_DAY, 0.2);
    // The frame's time is an argument, so a later moment of the fade is composed without moving
    // the clock.
    mw_light_compose(&b, under.data(), out.data(), w, h, w, now() + 1);
    EXPECT_EQ(out[size_t(10 * w + 10)], 0xFF14100Cu);
    // Half way in: each channel half the cover's and half the underlay's, within one code.
    mw_light_compose(&b, under.data(), out.data(), w, h, w, now() + 0.1);
    const uint32_t px = out[size_t(10 * w + 10)];
    // Worked by channel with whole-number division: blue (12 + 255) / 2 = 133, green (16 + 128) /
    // 2 = 72, red (20 + 0) / 2 = 10. The loop's shift by 8 * c follows this order, as blue is the
    // lowest byte.
    const int want[3] = {(0x0C + 0xFF) / 2, (0x10 + 0x80) / 2, (0x14 + 0x00) / 2}; // b, g, r
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(int((px >> (8 * c)) & 0xFF), want[c], 1) << "channel " << c;
    // Clear without its backdrop: the underlay exactly, made opaque, wherever no layer lies.
    mw_light_away(&b);
    root = prepare();
    mw_light_up(&b, 0, 0, 0);
    // The same colour as the first underlay but with alpha 0, so the result equals that underlay
    // only if alpha is forced to 255 and the colour left alone.
    std::vector<uint32_t> seethrough(under.size(), 0x000080FFu);
    mw_light_compose(&b, seethrough.data(), out.data(), w, h, w, now() + 1);
    EXPECT_EQ(out, under);
    (void)root;
}

} // namespace
