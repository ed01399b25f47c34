// The ready window's draw pass on a real SDL window under a private Xvfb, on the display
// simulator's virtual clock, with a scene renderer that records what it is given.
#include "receiver/display/ready/mac_facts.h"
#include "receiver/display/ready/ready_record.h"
#include "receiver/display/ready/ready_window.h"

#include "platform/display/display_sim.h"
#include "platform/screen/screen.h"
#include "receiver/display/picture_window.h"
#include "tests/support/leaks/known_leaks.h"
#include "tests/support/scoped_env.h"
#include "tests/support/ui_fonts.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Runs the ready window's draw pass by pass and checks what it uploads, draws, logs and how long
// it asks to wait. The fixture wires a real window to a simulated display, a recording renderer
// and a log kept in memory. Each pass returns a wait, and the helper moves the virtual clock on by
// it, so animations and retries play out without real delays. Window events still travel through
// the X server in real time and need settling. The environment must be set and the fonts loaded
// before the window is created.
mwtest::XvfbServer &server() {
    static mwtest::XvfbServer s(1280, 720);
    mwtest::keep_gl_driver_loaded();
    return s;
}

// What the scene renderer was asked to do.
struct Recorder {
    int refuse = 0; // uploads fail
    int uploads = 0;
    int draws = 0;
    int moves = 0;
    // Width and height packed into one number as w * 10000 + h, so 400 by 279 is stored as
    // 4000279. The height has to stay below 10000 to be read back with % 10000.
    std::vector<int> crop_sizes;
};

Recorder *rec(void *r) {
    return static_cast<Recorder *>(r);
}

// The table's create function captures nothing and can only hand out the address of a global, so
// the recorder lives here and is replaced by a fresh one before each test.
Recorder g_recorder;
std::string g_trackpad_line;

// The entries are matched to the table's members by position, so they must stay in the order in
// which the struct declares them.
const mw_ready_renderer_ops kRenderer = {
    [](SDL_Renderer *) -> void * { return &g_recorder; },
    [](void *) { return 1; },
    [](void *, int) {},
    [](void *) {},
    [](void *r, int, int, const uint8_t *, int w, int h, int) {
        // Returns before anything is counted, so uploads and crop_sizes hold accepted crops only.
        if (rec(r)->refuse) return -1;
        rec(r)->uploads++;
        rec(r)->crop_sizes.push_back(w * 10000 + h);
        return 0;
    },
    [](void *, int) {},
    [](void *r, int, int) { rec(r)->moves++; },
    [](void *r, const mw_scene_item *, int) { rec(r)->draws++; },
    [](const char *name, const char *value, int *refused) {
        // As the scene renderer decides: never on OpenGL, where a set value is refused.
        if (strncmp(name, "opengl", 6) == 0) {
            *refused = value && value[0] && strcmp(value, "0") != 0;
            // On OpenGL the answer is 0 whatever the value. The value "1" also sets the refused
            // flag, while "0", an empty value or none leaves it at 0.
            return 0;
        }
        // The condition covers both checks, so a missing or empty value gives 0, "0" gives 0 and
        // "1" gives 1. The refused flag is not written on this path.
        return value && value[0] ? strcmp(value, "0") != 0 : 0;
    },
};

mw_input_ops trackpad_input() {
    mw_input_ops ops{};
    ops.trackpad_ready_line = [](uint32_t *gen) -> const char * {
        static std::string last;
        static uint32_t count = 0;
        // Both assignments belong to the if: the count rises only when the text differs from the
        // one seen last. The statics outlive a single test, so the count runs on and only a change
        // in it means anything.
        if (g_trackpad_line != last) last = g_trackpad_line, ++count;
        if (gen) *gen = count;
        return g_trackpad_line.empty() ? nullptr : g_trackpad_line.c_str();
    };
    return ops;
}

const char kThreeLines[] =
    "Your trackpad is still with the Mac. Press its button once and it comes back here, or "
    "switch it off and on again, and if that does not help, take it to this iMac and plug it "
    "in with its cable for a moment, then unplug it again.";

class ReadyWindow : public ::testing::Test {
  protected:
    // The driver name comes in through the constructor because the variable has to be set before
    // SetUp creates the window.
    explicit ReadyWindow(const char *driver = "software")
        : driver_("MW_RECEIVER_RENDER_DRIVER", driver) {}

    void SetUp() override {
        // A skip here leaves SetUp early, but TearDown still runs and finds the pointers null.
        if (!server().started()) GTEST_SKIP() << server().error();
        mwtest::useAppFonts();
        model_ = mw_screen_model_install();
        mw_ready_mac_facts_reset();
        g_recorder = Recorder{};
        g_trackpad_line.clear();
        mw_display_sim_options o;
        sim_ = mw_display_sim_create(&o);
        // The ready window and the display both get the address of this one clock, so they agree
        // on the time. It is a member because they hold on to it after SetUp returns.
        ticks_ = mw_vclock_source(mw_display_sim_vclock(sim_));
        input_ = trackpad_input();

        mw_ready_deps deps{};
        deps.renderer = &kRenderer;
        deps.occluded = [](void *ctx, mw_disp *) {
            // Read on each call, so a test covers or uncovers the window just by changing
            // covered_.
            return static_cast<ReadyWindow *>(ctx)->covered_;
        };
        deps.monitor_ctx = this;
        deps.input = &input_;
        deps.panel = mw_display_sim_display(sim_);
        deps.clock = &ticks_;
        deps.log = [](void *ctx, const char *line) {
            static_cast<ReadyWindow *>(ctx)->log_.emplace_back(line);
        };
        deps.log_ctx = this;
        rw_ = mw_ready_window_create(&deps);
        ASSERT_NE(rw_, nullptr);
        ops_ = mw_ready_scene_ops(rw_, nullptr);
        mw_disp_hooks hooks{};
        hooks.scenes = &ops_;
        hooks.ticks = &ticks_;
        d_ = mw_disp_create_with(0, &hooks);
        ASSERT_NE(d_, nullptr);
        // 400 by 279 is the size of a card with a one-line text at one pixel a point, so crop
        // sizes in pixels can be compared directly with card heights in points.
        SDL_SetWindowSize(mw_disp_window(d_), 400, 279);
        mw_disp_show(d_, 1);
        settle();
    }
    void TearDown() override {
        // Torn down in the reverse order of creation: the display uses the ready window's scene
        // table, and both use the simulator's clock. The null checks cover a SetUp that stopped
        // early.
        if (d_) mw_disp_destroy(d_);
        if (rw_) mw_ready_window_destroy(rw_);
        if (sim_) mw_display_sim_destroy(sim_);
        mw_screen_use(nullptr);
    }

    static void settle() {
        // Waits at least 40 ms of real time, because events from the X server do not follow the
        // virtual clock.
        for (int i = 0; i < 20; ++i) {
            SDL_PumpEvents();
            SDL_Delay(2);
        }
    }
    // One pass, then the virtual time it asks to wait (at least 1 ms, at most max_ms).
    int pass(int cable = 1, int reconnecting = 0, int max_ms = 1000, int mode = 0) {
        mw_ready_pass in{mode, cable, reconnecting};
        int wait = mw_disp_draw_standby(rw_, d_, &in);
        SDL_PumpEvents();
        // The lower bound of 1 ms keeps the virtual clock moving even when the pass asks for no
        // wait at all. The caller gets the wait as it was asked for, before clamping.
        mw_display_sim_run_for(sim_, std::clamp(wait, 1, max_ms) * MW_NS_PER_MS);
        return wait;
    }
    void passes(int n, int cable = 1, int reconnecting = 0) {
        for (int i = 0; i < n; ++i)
            pass(cable, reconnecting);
    }
    int logged(const std::string &part) const {
        // Counts lines that contain the text anywhere, so a short part such as "grows" matches
        // that message at every height.
        return int(std::count_if(log_.begin(), log_.end(), [&](const std::string &l) {
            return l.find(part) != std::string::npos;
        }));
    }
    std::pair<int, int> window_size() const {
        int w = 0, h = 0;
        SDL_GetWindowSize(mw_disp_window(d_), &w, &h);
        return {w, h};
    }

    mwtest::ScopedEnv audio_{"SDL_AUDIODRIVER", "dummy"};
    // Set while the fixture is being constructed, before SetUp runs, and restored when the fixture
    // is destroyed.
    mwtest::ScopedEnv driver_;
    mwtest::ScopedEnv appearance_{"MW_RECEIVER_APPEARANCE", "light"};
    mwtest::ScopedEnv motion_{"MW_RECEIVER_REDUCE_MOTION", "0"};
    mwtest::TempHome home_;
    mw_screen_model *model_ = nullptr;
    mw_display_sim *sim_ = nullptr;
    mw_clock ticks_{};
    mw_input_ops input_{};
    mw_ready_window *rw_ = nullptr;
    mw_disp_scene_ops ops_{};
    mw_disp *d_ = nullptr;
    int covered_ = 0;
    std::vector<std::string> log_;
};

TEST_F(ReadyWindow, TextPassOnlyWhenTheKeyChanges) {
    passes(30);
    EXPECT_EQ(mw_ready_text_passes(rw_), 1);
    EXPECT_EQ(g_recorder.uploads, 1);
    ASSERT_EQ(g_recorder.crop_sizes.size(), 1u);
    // The crop covers the whole 400 by 279 window, since the card fills it exactly.
    EXPECT_EQ(g_recorder.crop_sizes[0], 400 * 10000 + 279);
    EXPECT_EQ(mw_ready_scene(rw_)->kind, MW_SCENE_WINDOW);
    int draws = g_recorder.draws;
    EXPECT_GE(draws, 1);
    passes(10);
    EXPECT_EQ(g_recorder.draws, draws) << "a still scene is not drawn again";

    // The line changes to another one-line text: one more text pass, and the card answers in
    // place with the old card kept as the outgoing copy.
    passes(5, 1, 1);
    EXPECT_EQ(mw_ready_text_passes(rw_), 2);
    EXPECT_EQ(logged("the ready window answers: its line changes"), 1);
    EXPECT_EQ(g_recorder.moves, 1);
    // Enough passes to play the answer to its end. The 20 after it must then add no draw.
    passes(100, 1, 1);
    EXPECT_GT(g_recorder.draws, draws + 2) << "the answer animates";
    int after = g_recorder.draws;
    passes(20, 1, 1);
    EXPECT_EQ(g_recorder.draws, after) << "once the answer ends the scene is still";
    EXPECT_EQ(mw_ready_text_passes(rw_), 2);
}

TEST_F(ReadyWindow, ThreeLinesGrowTheWindowOnceAndGoBack) {
    passes(3);
    g_trackpad_line = kThreeLines;
    passes(20);
    // Two more lines of 16 points each take the card from 279 to 311.
    EXPECT_EQ(logged("the ready window grows to 311 pt for its line"), 1);
    // Lets the window events of the resize arrive before the size is read.
    settle();
    EXPECT_EQ(window_size(), std::make_pair(400, 311));
    passes(20);
    // Still one after 20 more passes: the new height must not set off another resize.
    EXPECT_EQ(logged("grows"), 1);
    EXPECT_EQ(g_recorder.crop_sizes.back(), 400 * 10000 + 311);

    g_trackpad_line.clear();
    passes(20);
    EXPECT_EQ(logged("the ready window goes back to 279 pt for its line"), 1);
    settle();
    EXPECT_EQ(window_size(), std::make_pair(400, 279));
    passes(20);
    EXPECT_EQ(logged("goes back"), 1);
    EXPECT_EQ(logged("grows"), 1);
}

TEST_F(ReadyWindow, AWindowSizedByTheUserNeverResizes) {
    // Stands in for a resize by hand: the size changes without the ready window asking for it, and
    // the width no longer matches the card's 400.
    SDL_SetWindowSize(mw_disp_window(d_), 500, 279);
    settle();
    g_trackpad_line = kThreeLines;
    passes(20);
    g_trackpad_line.clear();
    passes(20);
    // This part of the text begins the messages for growing, going back and answering, so none of
    // them may appear.
    EXPECT_EQ(logged("the ready window"), 0);
    EXPECT_EQ(window_size(), std::make_pair(500, 279));
}

TEST_F(ReadyWindow, ACoveredWindowDrawsNothingAndSaysSoOnce) {
    passes(5);
    covered_ = 1;
    for (int i = 0; i < 10; ++i) {
        pass();
        // Adds 300 ms to whatever the pass waited, so the ten passes span at least three seconds
        // of virtual time and the message must still appear only once.
        mw_display_sim_run_for(sim_, 300 * MW_NS_PER_MS);
    }
    EXPECT_EQ(logged("idle screen not visible (covered by other windows): drawing nothing"), 1);
    int draws = g_recorder.draws;
    for (int i = 0; i < 5; ++i) {
        pass(1, 1); // the line changes meanwhile
        mw_display_sim_run_for(sim_, 300 * MW_NS_PER_MS);
    }
    EXPECT_EQ(g_recorder.draws, draws);
    EXPECT_EQ(mw_ready_text_passes(rw_), 1) << "no text pass while covered";

    covered_ = 0;
    for (int i = 0; i < 5; ++i) {
        pass(1, 1);
        mw_display_sim_run_for(sim_, 300 * MW_NS_PER_MS);
    }
    EXPECT_EQ(logged("idle screen visible: drawing again"), 1);
    // The line that changed while the window was covered is picked up by a single text pass once
    // it shows again.
    EXPECT_EQ(mw_ready_text_passes(rw_), 2);
    EXPECT_GT(g_recorder.draws, draws);
    EXPECT_EQ(logged("covered by other windows"), 1);
}

TEST_F(ReadyWindow, ARefusedCropIsRetriedASecondLater) {
    ASSERT_EQ(mw_ready_text_passes(rw_), 1); // the first card, drawn as the window showed
    g_recorder.refuse = 1;
    pass(1, 1); // the line changes
    // The text pass is counted even though its crop was refused, so this counter shows attempts
    // and the recorder's uploads show successes.
    EXPECT_EQ(mw_ready_text_passes(rw_), 2);
    EXPECT_EQ(logged("idle screen 1: 0 of 1 crops"), 1);
    // Nothing half-made is kept, and nothing is tried again within the second.
    EXPECT_EQ(mw_ready_layout(rw_)->crop_count[1], 0);
    for (int i = 0; i < 8; ++i)
        pass(1, 1);
    EXPECT_EQ(mw_ready_text_passes(rw_), 2);
    passes(3, 1, 1);
    EXPECT_EQ(mw_ready_text_passes(rw_), 3);
    g_recorder.refuse = 0;
    passes(12, 1, 1);
    EXPECT_EQ(mw_ready_text_passes(rw_), 4);
    // Four text passes but two uploads: the first card and the last try. The two refused tries in
    // between never reached the count.
    EXPECT_EQ(g_recorder.uploads, 2);
    EXPECT_EQ(mw_ready_layout(rw_)->crop_count[1], 1);
}

TEST_F(ReadyWindow, TheCableComingInAnswersWithARipple) {
    passes(3, 0); // no cable
    int uploads = g_recorder.uploads;
    passes(3, 1);
    EXPECT_EQ(logged("the ready window answers: the cable is in"), 1);
    // The new card and the ripple strip: eight frames of 7 points at one pixel a point, each
    // the pill grown by 7 on every side.
    EXPECT_EQ(g_recorder.uploads, uploads + 2);
    const mw_scene_layout *l = mw_ready_layout(rw_);
    // Seven rings, one for each pixel of the 7 points, and one empty frame. At two pixels a point
    // the same rule gives 14 + 1 = 15.
    EXPECT_EQ(l->ripple_frames, 8);
    // The old card, kept as the outgoing copy, and the ripple strip.
    EXPECT_EQ(l->crop_count[2], 2);
    // The remainder takes the height back out of the packed size. The frames are stacked in one
    // strip, so it is eight frame heights tall.
    EXPECT_EQ(int(g_recorder.crop_sizes.back() % 10000), int(l->ripple_h) * 8);
    EXPECT_EQ(mw_ready_scene(rw_)->answer.delay, 1.1) << "the line waits for the ripple";
    EXPECT_EQ(mw_ready_scene(rw_)->answer.ripple, 1);
}

TEST_F(ReadyWindow, ModesOfThePass) {
    passes(3);
    // The panel blanked: the blank kind, nothing drawn, ten milliseconds.
    int draws = g_recorder.draws;
    // The last argument is the mode. The 1000 repeats the default cap and is there only to reach
    // it. The value compared is the wait as the pass asked for it.
    EXPECT_EQ(pass(1, 0, 1000, 2), 10);
    EXPECT_EQ(pass(1, 0, 1000, 2), 10);
    EXPECT_EQ(mw_ready_scene(rw_)->kind, MW_SCENE_BLANK);
    EXPECT_EQ(g_recorder.draws, draws);
    // A session without a picture: the window kind, connecting set.
    pass(1, 0, 1000, 1);
    EXPECT_EQ(mw_ready_scene(rw_)->kind, MW_SCENE_WINDOW);
    EXPECT_EQ(d_->connecting, 1);
    // The session ends: the dark kind for a moment, then the ready window again.
    pass(1, 0, 1, 0);
    EXPECT_EQ(d_->connecting, 0);
    EXPECT_EQ(mw_ready_scene(rw_)->kind, MW_SCENE_DARK);
    passes(10);
    EXPECT_EQ(mw_ready_scene(rw_)->kind, MW_SCENE_WINDOW);
}

TEST_F(ReadyWindow, VsyncWhereTheVariableAsksForIt) {
    // Set after the fixture has built the window, so the message below shows that the variable
    // still counts at a later pass. The recorder sees the software driver with the value "1" and
    // answers 1 without touching the refused flag.
    mwtest::ScopedEnv vsync("MW_RECEIVER_SCENE_VSYNC", "1");
    passes(3);
    passes(3, 1, 1); // the line changes: the answer animates
    EXPECT_EQ(logged("[disp] idle screen pacing: SDL vsync\n"), 1);
    EXPECT_EQ(logged("refused"), 0);
}

class ReadyWindowGL : public ReadyWindow {
  protected:
    // Only the driver changes; the rest of the fixture is set up as for the software renderer.
    ReadyWindowGL() : ReadyWindow("opengl") {}
};

TEST_F(ReadyWindowGL, OpenGLRefusesVsyncAndTheLinkPaces) {
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(d_->renderer, &info);
    // SDL may pick another renderer than the one asked for. Comparing six characters accepts both
    // "opengl" and "opengles2".
    if (strncmp(info.name, "opengl", 6) != 0) GTEST_SKIP() << "no OpenGL renderer here";
    mwtest::ScopedEnv vsync("MW_RECEIVER_SCENE_VSYNC", "1");
    passes(3);
    int waits_at_most_a_period = 0;
    for (int i = 0; i < 10; ++i)
        waits_at_most_a_period += pass(1, 1) <= 17;
    EXPECT_EQ(logged("[disp] idle screen pacing: display link, no SDL vsync "
                     "(MW_RECEIVER_SCENE_VSYNC=1 refused on OpenGL"),
              1);
    EXPECT_EQ(waits_at_most_a_period, 10) << "paced by the panel's refresh while it moves";
}

TEST(ReadySceneOps, TheWayAndTheShieldKeepTheirOwnContext) {
    struct Way {
        int steps = 0;
        int shield = -1;
    } way;
    // Copies the table of empty operations first, so the callbacks not replaced below keep a valid
    // default.
    mw_disp_scene_ops rest = *mw_disp_scene_ops_none();
    rest.ctx = &way;
    rest.way_in_step = [](void *ctx, mw_disp *) { return ++static_cast<Way *>(ctx)->steps; };
    rest.shield = [](void *ctx, mw_disp *, int up) { static_cast<Way *>(ctx)->shield = up; };
    // All members are null here: creating the window and asking it for its table must work without
    // a renderer, clock or log.
    mw_ready_deps deps{};
    mw_ready_window *rw = mw_ready_window_create(&deps);
    ASSERT_NE(rw, nullptr);
    // The combined table has a context of its own, so it must pass the two callbacks the one they
    // came with. Given the wrong one, they would write their step count and shield state into
    // another object.
    mw_disp_scene_ops ops = mw_ready_scene_ops(rw, &rest);
    EXPECT_EQ(ops.way_in_step(ops.ctx, nullptr), 1);
    ops.shield(ops.ctx, nullptr, 1);
    EXPECT_EQ(way.shield, 1);
    // Not replaced in the table above, so the default answers.
    EXPECT_EQ(ops.way_in_borderless(ops.ctx, nullptr), 0);
    EXPECT_EQ(ops.scene_kind(ops.ctx, nullptr), MW_SCENE_NONE);
    EXPECT_EQ(ops.draw_standby(ops.ctx, nullptr, 0, 1, 0), 1) << "no window: wait and retry";
    mw_ready_window_destroy(rw);
}

} // namespace

// A pill the card's layout should never give (not finite, wider or taller than a texture, out
// where no int reaches) makes no ripple and no buffer, and the answer still comes.
TEST_F(ReadyWindow, ARippleAroundAnImpossiblePillIsNotMade) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first five rows hold NaN or infinity; NaN matters because each ordered comparison with
    // it is false, so a plain upper limit would let it through. The others are finite: 3e38 is
    // just below the largest float, and -3e9 lies under the lowest 32-bit int, about -2.1e9.
    const mw_card_rect pills[] = {
        {0, 0, nan, 20},  {0, 0, 40, nan},    {nan, 0, 40, 20},   {0, -inf, 40, 20},
        {0, 0, inf, 20},  {0, 0, 1e9f, 20},   {0, 0, 3e38f, 20},  {0, 0, 16400, 20},
        {0, 0, 40, 1e9f}, {3e38f, 0, 40, 20}, {0, -3e9f, 40, 20},
    };
    mw_ready_texts t{};
    t.cable = 1;
    for (const mw_card_rect &pill : pills) {
        SCOPED_TRACE(testing::Message()
                     << pill.x << " " << pill.y << " " << pill.w << " " << pill.h);
        const int uploads = g_recorder.uploads;
        rw_->card.pill = pill;
        // Together with t.cable = 1 this makes each round look as if the cable had just come in.
        // Without it the missing ripple would prove nothing, since a mere change of line has none
        // either.
        rw_->cable_at_draw = 0;
        mw_ready_answer(rw_, d_, MW_SCENE_WINDOW, &t, 1.0);
        EXPECT_EQ(mw_ready_scene(rw_)->answer.ripple, 0);
        // An unchanged count shows that no strip was even handed to the renderer.
        EXPECT_EQ(g_recorder.uploads, uploads);
    }
    // A sound pill still ripples.
    rw_->card.pill = {10, 10, 80, 24};
    // cable_at_draw is not set again here, so this also relies on the previous answer having left
    // it at 0.
    mw_ready_answer(rw_, d_, MW_SCENE_WINDOW, &t, 1.0);
    EXPECT_EQ(mw_ready_scene(rw_)->answer.ripple, 1);
}
