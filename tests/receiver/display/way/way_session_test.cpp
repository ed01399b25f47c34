// The way in's session side with a recording presenter over the scripted display side: who
// lights the way, the first picture held back, the give-up at 4000 ms, a dropped connection and
// the connecting title.
#include "tests/receiver/display/way/way_log.h"
#include "tests/support/scenes/scripted_way.h"

#include "receiver/display/way/way_plan.h"
#include "receiver/display/way/way_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using mwtest::ScriptedWay;

// Joins the display's scripted way to the session side, mw_way_in_session_tick, and records what
// the session side tells the presenter. On each pass the display moves first and the tick then
// reads the way's state, chooses who lights it and decides whether the picture is held. The tests
// read that decision through pending() and holds(), the details in way.session and the presenter's
// calls in their order. The scene's clock in seconds and the tick's in milliseconds run
// separately, so a timeout can be tested by calling the tick alone.
constexpr double kStep = 1.0 / 64;

// Stands in for the tile presenter. The three int fields are the answers it gives and have to be
// set before the tick that asks; calls keeps one word for each thing it was told.
struct RecordingPresenter {
    int rise_starts = 1, cover_goes_up = 1, covered = 0;
    std::vector<std::string> calls;
    uint32_t armed_colour = 0;
    std::string armed_title;

    // The session side hands the presenter back as a bare pointer, so in.presenter must point to a
    // RecordingPresenter whenever this table is used.
    static RecordingPresenter *of(void *p) { return static_cast<RecordingPresenter *>(p); }
    // The entries are matched to the struct's members by position. Several share one signature, so
    // two swapped entries would still compile and only record the wrong word. The table is static
    // because its address is handed out.
    static const mw_way_presenter_ops *ops() {
        static const mw_way_presenter_ops o = {
            [](void *p, uint32_t colour, const char *title) {
                of(p)->calls.push_back("arm");
                of(p)->armed_colour = colour;
                // Copied into a string so that it can be read after the call, with null turned
                // into an empty title.
                of(p)->armed_title = title ? title : "";
            },
            [](void *p) { of(p)->calls.push_back("cover at once"); },
            [](void *p) {
                of(p)->calls.push_back("cover");
                return of(p)->cover_goes_up;
            },
            [](void *p) {
                of(p)->calls.push_back("rise");
                return of(p)->rise_starts;
            },
            [](void *p) { return of(p)->covered; },
            [](void *p) { of(p)->calls.push_back("space"); },
            [](void *p) { of(p)->calls.push_back("windowed"); },
            [](void *p) { of(p)->calls.push_back("session ended"); },
        };
        return &o;
    }
};

// The input struct points at this object's own scene and presenter, so a Session must stay where
// it was made: a copy would still point into the first one.
struct Session {
    ScriptedWay s;
    RecordingPresenter presenter;
    mw_way_session_in in{};
    uint64_t now_ms = 1000;

    // Starts as a connected Mac with an open socket; a test that drops the connection sets the
    // socket to -1. Without a presenter both of its pointers stay null from the empty initialiser.
    explicit Session(bool with_presenter = true) {
        in.display = &s.disp;
        in.way = &s.way;
        in.socket = 7;
        in.connected = 1;
        in.sender_name = "Studio";
        if (with_presenter) {
            in.presenter = &presenter;
            in.presenter_ops = RecordingPresenter::ops();
        }
    }
    // One main-loop pass: the display's draw pass, then the session side.
    void pass() {
        s.pass();
        mw_way_in_session_tick(&in, now_ms);
    }
    void run_for(double seconds) {
        const double until = s.now() + seconds;
        // The small allowance keeps rounding from adding a pass. run_for(0.1) makes 7 passes, as
        // 0.1 s is 6.4 steps; run_for(kStep) makes one.
        while (s.now() + 1e-9 < until) {
            s.advance(kStep);
            // 64 passes are one second for the scene and 960 ms here, so nothing may rely on the
            // two being equal.
            now_ms += 15; // the core's clock need not agree with the scene's
            pass();
        }
    }
    int pending() const { return mw_way_in_pending(&in); }
    int holds() const { return mw_way_in_holds_picture(&in); }
};

// Walks down the order of lights: the presenter's rise, then its plain cover, then the display's
// own cover. Each step is tried only if the one before it was refused.
TEST(WaySession, WhoLightsTheWayIn) {
    struct Case {
        const char *name;
        bool with_presenter;
        int rise, cover;
        std::vector<std::string> calls;
        int display_cover_stays; // the display's own cover lights the way
    } cases[] = {
        {"rise", true, 1, 1, {"arm", "rise"}, 0},
        {"plain cover", true, 0, 1, {"arm", "rise", "cover"}, 0},
        {"neither", true, 0, 0, {"arm", "rise", "cover", "session ended"}, 1},
        {"no presenter", false, 0, 0, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session t(c.with_presenter);
        t.presenter.rise_starts = c.rise;
        t.presenter.cover_goes_up = c.cover;
        testing::internal::CaptureStderr();
        t.s.mac_connects();
        t.pass();
        EXPECT_EQ(t.presenter.calls, c.calls);
        EXPECT_EQ(t.s.way.session.result, 1);
        // Set even when the display's own cover does the lighting: it says that the way is lit,
        // while st.no_light says by whom.
        EXPECT_EQ(t.s.way.session.light_running, 1);
        EXPECT_EQ(t.s.way.st.no_light, c.display_cover_stays);
        if (c.with_presenter) {
            EXPECT_EQ(t.presenter.armed_colour, MW_WAY_IN_DAY);
            EXPECT_EQ(t.presenter.armed_title, "Connecting to Studio\u2026");
        }
        EXPECT_EQ(t.pending(), 1);
        EXPECT_EQ(t.holds(), 1) << "held until the sheet is told";
        // One second is past the moment the sheet is full, so the session side has told it and the
        // picture is released.
        t.run_for(1);
        EXPECT_EQ(t.s.way.session.sheet_told, 1);
        EXPECT_EQ(t.holds(), 0);
        if (c.with_presenter && !c.display_cover_stays) {
            EXPECT_EQ(t.presenter.calls.back(), "space");
        }
        const auto lines = waytest::way_lines(testing::internal::GetCapturedStderr());
        if (c.display_cover_stays) {
            EXPECT_LINES(lines, {"[disp] way in: no light of the tile presenter's: the display's "
                                 "own cover stays until the picture",
                                 "[main] way in: no tile light for this session: the display's "
                                 "own cover stays until its picture"});
        }
    }
}

// Goes through the states that decide whether a picture is held, changing one input at a time on
// the same session.
TEST(WaySession, HoldTable) {
    Session t;
    t.presenter.covered = 1; // the presenter keeps a cover: nothing is armed this pass
    EXPECT_EQ(t.holds(), 1) << "nothing decided yet";
    EXPECT_EQ(t.pending(), 1);
    t.s.mac_connects(1);
    t.in.picture_waiting = 1;
    t.pass();
    // A presenter that is still covered is not armed over it; the tick tries again on the next
    // pass, and the picture stays held meanwhile.
    EXPECT_TRUE(t.presenter.calls.empty());
    EXPECT_EQ(t.holds(), 1);
    t.presenter.covered = 0;
    t.pass();
    // "cover at once" comes between arming and the rise only because a picture is waiting: the
    // screen must be dark before the light starts.
    EXPECT_EQ(t.presenter.calls, (std::vector<std::string>{"arm", "cover at once", "rise"}));
    EXPECT_EQ(t.pending(), 1) << "a way in runs: not decided";
    EXPECT_EQ(t.holds(), 1);
    t.in.stream_active = 1;
    EXPECT_EQ(t.holds(), 0) << "an active stream is never held";
    t.in.stream_active = 0;
    EXPECT_EQ(mw_way_in_holds_picture(nullptr), 0);
    EXPECT_EQ(mw_way_in_pending(nullptr), 0);
}

// A plain way is decided on the first pass: nothing is pending or held, and the presenter is not
// even armed, since there is no move to hide.
TEST(WaySession, PlainWayShowsThePictureInTheWindow) {
    Session t;
    t.s.disp.fullscreen = 0;
    testing::internal::CaptureStderr();
    t.s.mac_connects();
    t.pass();
    EXPECT_EQ(t.pending(), 0);
    EXPECT_EQ(t.holds(), 0);
    EXPECT_TRUE(t.presenter.calls.empty());
    EXPECT_LINES(waytest::way_lines(testing::internal::GetCapturedStderr()),
                 {"[main] way in: no full screen for this session: its picture shows in the "
                  "window"});
}

// The way is lit by the presenter and then loses its cover in the middle of the sheet. The
// presenter must learn that the window stays a window, and the held picture must be let go.
TEST(WaySession, AWayTurningPlainUnderThePresentersLightTellsIt) {
    Session t;
    t.s.finish_delay = -1; // the sheet never fills
    t.s.mac_connects();
    t.pass();
    ASSERT_EQ(t.s.way.session.light_running, 1);
    while (t.s.way.st.state != MW_WAY_SHEET && t.s.now() < 2)
        t.run_for(kStep);
    ASSERT_EQ(t.s.way.st.state, MW_WAY_SHEET);
    testing::internal::CaptureStderr();
    // The cover is lost under the sheet and no screen takes it again: the way turns plain.
    t.s.has_screen = 0;
    // has_screen is already 0 here, so the cover can't be put up again on the next pass; in the
    // other order nothing would differ until that pass.
    mw_light_away(&t.s.cover);
    t.run_for(0.1);
    const auto lines = waytest::way_lines(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(mw_way_is_plain(&t.s.way, &t.s.disp));
    EXPECT_EQ(t.presenter.calls.back(), "windowed");
    EXPECT_EQ(t.holds(), 0);
    EXPECT_EQ(t.pending(), 0);
    EXPECT_LINES(lines, {"[disp] way in: no covering window could be put up (no screen): no full "
                         "screen for this session, so the window does not move",
                         "[main] way in: the window stays a window for this session: its picture "
                         "shows in it"});
}

// Calls the tick without any display pass, so only its own clock can end the wait.
TEST(WaySession, GivesUpAt4000MsWhenTheDisplayBeginsNoWayIn) {
    Session t;
    // A Mac is connected, but the display never draws its idle screens: no way in begins.
    testing::internal::CaptureStderr();
    mw_way_in_session_tick(&t.in, 1000);
    // 3999 ms after the start at 1000, one short of the limit; the tick at 5000 meets it and the
    // result becomes -1.
    mw_way_in_session_tick(&t.in, 4999);
    EXPECT_EQ(t.s.way.session.decided, 0);
    EXPECT_EQ(t.holds(), 1);
    mw_way_in_session_tick(&t.in, 5000);
    EXPECT_EQ(t.s.way.session.decided, 1);
    EXPECT_EQ(t.s.way.session.result, -1);
    EXPECT_EQ(t.holds(), 0);
    EXPECT_EQ(t.pending(), 0);
    EXPECT_LINES(waytest::way_lines(testing::internal::GetCapturedStderr()),
                 {"[main] way in: the display began no way in after 4000 ms (its idle screens are "
                  "not drawn, so the window does not move): the picture shows without one"});
    // A start at 0 counts from 1.
    Session z;
    // A start of 0 means that no start has been noted, so a first tick at 0 is stored as 1. The
    // limit then falls at 4001, and 4000 is still one early.
    mw_way_in_session_tick(&z.in, 0);
    mw_way_in_session_tick(&z.in, 4000);
    EXPECT_EQ(z.s.way.session.decided, 0);
    mw_way_in_session_tick(&z.in, 4001);
    EXPECT_EQ(z.s.way.session.decided, 1);
}

// Closing the socket and losing the Mac must have the same effect: the armed light is ended once
// and the session's fields go back to their beginning.
TEST(WaySession, ADroppedConnectionEndsTheArmedLightAndStartsOver) {
    for (int drop_socket : {1, 0}) {
        SCOPED_TRACE(drop_socket ? "socket closed" : "Mac gone");
        Session t;
        t.s.mac_connects();
        t.pass();
        ASSERT_EQ(t.s.way.session.light_armed, 1);
        if (drop_socket)
            t.in.socket = -1;
        else
            t.in.connected = 0;
        mw_way_in_session_tick(&t.in, t.now_ms + 10);
        EXPECT_EQ(t.presenter.calls.back(), "session ended");
        EXPECT_EQ(t.s.way.session.light_armed, 0);
        EXPECT_EQ(t.s.way.session.result, 0);
        EXPECT_EQ(t.s.way.session.start, 0u);
        // The count is kept to show that the next tick without a connection adds no second
        // "session ended".
        const size_t told = t.presenter.calls.size();
        mw_way_in_session_tick(&t.in, t.now_ms + 20);
        EXPECT_EQ(t.presenter.calls.size(), told) << "an unarmed presenter is not told again";
        // The next connection counts from its own start.
        t.in.socket = 7;
        t.in.connected = 1;
        // Had the first start of 1000 been kept, 89000 ms would seem to have passed and this
        // connection would give up at once.
        mw_way_in_session_tick(&t.in, 90000);
        EXPECT_EQ(t.s.way.session.start, 90000u);
    }
}

// Covers a missing name, an empty one, one that looks like a placeholder, one with a broken byte
// and one that is too long.
TEST(WaySession, ConnectingTitles) {
    const std::string long_name(199, 'a');
    struct Case {
        const char *name;
        std::string want;
    } cases[] = {
        {"Studio", "Connecting to Studio\u2026"},
        {nullptr, "Connecting to your Mac\u2026"},
        {"", "Connecting to your Mac\u2026"},
        {"%{name} Mac", "Connecting to %{name} Mac\u2026"},
        {"Bad\xC3(x", "Connecting to Bad\uFFFD(x\u2026"},
    };
    for (const Case &c : cases) {
        Session t;
        t.in.sender_name = c.name;
        char out[MW_WAY_TITLE_SIZE];
        mw_way_connecting_title(&t.in, out);
        EXPECT_EQ(std::string(out), c.want) << (c.name ? c.name : "(none)");
    }
    // A name that takes the title past its 383 bytes is cut at a whole character.
    Session t;
    std::string name(360, 'b');
    // "Connecting to " is 14 bytes, and with 360 more there are 9 left of the 383. Four of these
    // characters fit and end at 382; a fifth would need 384, and cutting at 383 would split it.
    name += "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"; // two bytes each
    t.in.sender_name = name.c_str();
    char out[MW_WAY_TITLE_SIZE];
    mw_way_connecting_title(&t.in, out);
    const std::string title = out;
    EXPECT_LE(title.size(), 383u);
    EXPECT_GE(title.size(), 382u);
    EXPECT_EQ(title.rfind("Connecting to bbb", 0), 0u);
    // 0xA9 is the second byte of the two-byte character, so the last one is complete.
    EXPECT_EQ(static_cast<unsigned char>(title.back()), 0xA9) << "ends on a whole character";
}

} // namespace
