// The watch return on a real presenter over the display simulator, and the capability rules.
#include "platform/gpu/gpu.h"
#include "receiver/intake/tile_apply.h"
#include "receiver/present/advertised_facts.h"
#include "receiver/present/tile_watch_return.h"
#include "receiver/present/tile_way.h"
#include "tests/receiver/present/tile/presenter_rig.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using presenttest::Rig;
using tilestream::PacketBuilder;

namespace {

// A 64x64 picture on 32-pixel tiles makes a grid of two by two, and all four tiles are sent. The
// argument feeds both the picture and the packet's sequence number.
tilestream::Packet whole(uint32_t seq) {
    const tilestream::Picture p = tilestream::desktop_picture(64, 64, seq);
    return PacketBuilder(p.width, p.height, 32).sequence(seq).all_tiles_from(p, 1).build();
}

// Keeps each token the callback delivers, so a test can check which token came and also that it
// came just once.
struct Shown {
    std::vector<uint64_t> tokens;
    static void note(void *user, uint64_t token) {
        static_cast<Shown *>(user)->tokens.push_back(token);
    }
};

// Moves the virtual clock first and polls after, so 50 ms means ten polls, the first of them at 5
// ms. The callback under test is run from the poll, not from the clock alone.
void poll_for_ms(Rig &rig, int ms) {
    for (int t = 0; t < ms; t += 5) {
        rig.run_ms(5);
        mw_tile_watch_return_poll(rig.presenter);
    }
}

// In every present route.
TEST(WatchReturn, ShowsOnceTheFreshPictureWasPresented) {
    struct Case {
        const char *what;
        bool pending;
    };
    // The empty entry is the default route. It has no first element, which is why the trace text
    // below tests for empty before it reads one.
    const presenttest::Env routes[] = {
        {{"MW_RECEIVER_TILE_LATEST", "0"}}, {}, {{"MW_RECEIVER_TILE_PENDING", "1"}}};
    for (const presenttest::Env &env : routes)
        for (const Case c : {Case{"nothing pending: the first poll", false},
                             Case{"a present pending: after the next issue", true}}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(env.empty() ? "direct issue"
                                     : env.begin()->first + "=" + env.begin()->second);
            Rig rig(env);
            mw_tile_presenter *p = rig.presenter;
            Shown shown;
            // From here the view is hidden while showing stays 1: frames must still be presented
            // unseen, or there would be no fresh picture to reveal.
            mw_tile_watch_return_begin(p, 77);
            EXPECT_TRUE(p->way.view_hidden);
            EXPECT_EQ(p->showing.load(), 1) << "frames go on being presented, hidden";
            ASSERT_EQ(mw_tile_watch_return_on_shown(p, 77, Shown::note, &shown), 0);
            ASSERT_EQ(rig.take(whole(1)), 0);
            // Time passes without a poll, so the first look at the presented frame is the poll
            // that follows the mark below.
            rig.run_ms(50);
            // Sets the planned count by hand, under the lock that goes with it, to imitate a
            // present that was still pending when the mark is made. Such a present may carry an
            // older picture, so it must not count as the fresh one.
            if (c.pending) {
                std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
                p->planned.planned = 1;
            }
            // The last argument of 1 says the picture is complete; the bands test below passes 0.
            // With nothing pending, the single poll after it must already run the callback.
            mw_tile_watch_return_note_frame(p, 77, 1);
            mw_tile_watch_return_poll(p);
            if (c.pending) {
                EXPECT_TRUE(shown.tokens.empty()) << "waits for a present after the mark";
                {
                    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
                    p->planned.planned = 0;
                }
                // With the pending count back at 0, a second frame supplies the issue after the
                // mark, and the polls over the next 100 ms find it.
                ASSERT_EQ(rig.take(whole(2)), 0);
                poll_for_ms(rig, 100);
            }
            EXPECT_EQ(shown.tokens, std::vector<uint64_t>{77}) << rig.log_text();
            EXPECT_FALSE(p->way.view_hidden);
            EXPECT_NE(rig.log_text().find("watch return: fresh picture shown"), std::string::npos);
            EXPECT_EQ(mw_tile_watch_return_on_shown(p, 77, Shown::note, &shown), -1)
                << "a second registration after the callback ran";
            // Ten further polls must leave the list at one token: the callback is used up by its
            // first run.
            poll_for_ms(rig, 50);
            EXPECT_EQ(shown.tokens.size(), 1u);
        }
}

TEST(WatchReturn, BandsThatSayMoreFollowNeverShowThePicture) {
    Rig rig;
    mw_tile_presenter *p = rig.presenter;
    Shown shown;
    mw_tile_watch_return_begin(p, 5);
    ASSERT_EQ(mw_tile_watch_return_on_shown(p, 5, Shown::note, &shown), 0);
    EXPECT_EQ(mw_tile_watch_return_on_shown(p, 6, Shown::note, &shown), -1) << "another token";
    // Token 0 is refused even though a watch return is under way.
    EXPECT_EQ(mw_tile_watch_return_on_shown(p, 0, Shown::note, &shown), -1);
    // Five frames reach the presenter over 250 ms, each marked as having more to follow, so
    // presents alone must not reveal the view.
    for (uint32_t seq = 1; seq <= 5; ++seq) {
        ASSERT_EQ(rig.take(whole(seq)), 0);
        mw_tile_watch_return_note_frame(p, 5, 0);
        poll_for_ms(rig, 50);
    }
    EXPECT_TRUE(shown.tokens.empty());
    EXPECT_TRUE(p->way.view_hidden);
    // This picture is complete, but its token is 4 while the return was begun with 5, so the mark
    // must change nothing.
    mw_tile_watch_return_note_frame(p, 4, 1);
    poll_for_ms(rig, 50);
    EXPECT_TRUE(shown.tokens.empty()) << "another token's picture";
    mw_tile_watch_return_clear(p);
    EXPECT_EQ(p->showing.load(), 0);
    EXPECT_EQ(mw_tile_watch_return_on_shown(p, 5, Shown::note, &shown), -1) << "cleared";
}

TEST(TileCapabilities, KeptScreens) {
    // The figure works out as three pictures of 5120 x 2880 at four bytes a pixel, 176947200, plus
    // 209715200 bytes (200 MiB).
    EXPECT_EQ(mw_tile_kept_screens_need(5120, 2880), 386662400ull);
    struct Case {
        const char *what;
        mw_kept_screens_facts facts;
        int screens;
        const char *reason;
    };
    const uint64_t ws = 8ull << 30;
    // The first two rows pin the limit: exactly the needed bytes free is enough, one byte less is
    // not. In the third row a plain unsigned subtraction of allocated from working set would wrap
    // to a huge number and wrongly pass.
    const Case cases[] = {
        {"all well", {false, true, false, ws, ws - 386662400ull}, 3, ""},
        {"one byte short",
         {false, true, false, ws, ws - 386662399ull},
         0,
         "VRAM below the floor plus three pictures"},
        {"allocated above the working set",
         {false, true, false, ws, ws + 1},
         0,
         "VRAM below the floor plus three pictures"},
        {"switched off", {true, true, false, ws, 0}, 0, "MW_RECEIVER_MOTION_SCREENS=0"},
        {"no exact picture", {false, false, false, ws, 0}, 0, "no exact picture (scroll copy off)"},
        {"residual on",
         {false, true, true, ws, 0},
         0,
         "residual on (its history isn't kept with the screens)"},
    };
    for (const Case &c : cases) {
        const char *reason = nullptr;
        EXPECT_EQ(mw_tile_kept_screens_rule(&c.facts, 5120, 2880, &reason), c.screens) << c.what;
        // The reason must be set on success too, to an empty string: a null pointer would not
        // compare equal to "".
        EXPECT_STREQ(reason, c.reason) << c.what;
    }
}

TEST(TileCapabilities, NearCopiesLoggedOnce) {
    struct Case {
        mw_near_copies_facts facts;
        int on;
    };
    const Case cases[] = {
        {{1, false, false, false, false, true}, 1},
        {{2, false, false, false, false, true}, 0},  // verify is not on
        {{1, true, false, false, false, true}, 0},   // residuals
        {{1, false, false, true, false, true}, 0},   // warmth without a pool
        {{1, false, true, true, false, true}, 1},    // warmth with a pool
        {{1, false, false, false, true, true}, 0},   // the warmth table
        {{1, false, false, false, false, false}, 0}, // no support file
    };
    FILE *log = std::tmpfile();
    for (const Case &c : cases)
        EXPECT_EQ(mw_tile_near_copies_rule(&c.facts, log), c.on);
    // Together with the two rows above that answer 1, this makes five positive answers, yet one
    // line is expected in the log.
    for (int i = 0; i < 3; ++i)
        mw_tile_near_copies_rule(&cases[0].facts, log);
    // The stream was written until now; C requires a repositioning such as this before the same
    // stream is read.
    std::rewind(log);
    char line[128];
    int lines = 0;
    while (std::fgets(line, sizeof line, log)) {
        EXPECT_STREQ(line, "[tile] near copies advertised (support file near-copies)\n");
        ++lines;
    }
    std::fclose(log);
    EXPECT_EQ(lines, 1);
}

} // namespace

// The presenter gathers the rules' facts itself: its intake's switches, its device's working
// set, the variables and the support file under its home.
TEST(TileCapabilities, ThePresenterGathersItsOwnFacts) {
    Rig rig;
    mw_tile_presenter *p = rig.presenter;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mw_tile_supports_kept_screens(p, 1920, 1080), 0) << "scroll copy is off at first";
    EXPECT_EQ(mw_tile_supports_near_copies(p), 0);
    ASSERT_EQ(mw_tile_scroll_copy_pipeline(p->intake, 1), 1); // as a session's start does
    mw_kept_screens_facts kept = mw_tile_kept_screens_facts(p);
    EXPECT_TRUE(kept.exact_picture);
    EXPECT_FALSE(kept.residual_on);
    EXPECT_EQ(kept.working_set, mw_gpu_recommended_working_set(p->device));
    EXPECT_EQ(mw_tile_supports_kept_screens(p, 1920, 1080), 3) << rig.log_text();
    {
        // The answer changes under a living presenter, so the variable is read at the call and not
        // kept from creation. The scope ends before the memory check, which would otherwise fail
        // for the wrong reason.
        mwtest::ScopedEnv off("MW_RECEIVER_MOTION_SCREENS", "0");
        EXPECT_EQ(mw_tile_supports_kept_screens(p, 1920, 1080), 0);
    }
    // Leaves 1000 bytes above what is already allocated, far less than three 1920x1080 pictures
    // need.
    mw_gpu_set_recommended_working_set(p->device, mw_gpu_allocated_size(p->device) + 1000);
    EXPECT_EQ(mw_tile_supports_kept_screens(p, 1920, 1080), 0);
    kept = mw_tile_kept_screens_facts(p);
    const char *reason = nullptr;
    // The support call returns only a number, so the rule is run again on the gathered facts to
    // learn which condition refused.
    mw_tile_kept_screens_rule(&kept, 1920, 1080, &reason);
    EXPECT_STREQ(reason, "VRAM below the floor plus three pictures");

    EXPECT_EQ(mw_tile_supports_near_copies(p), 0) << "no support file";
    const std::string support = rig.home + "/Library/Application Support/Marlowave Display";
    std::filesystem::create_directories(support);
    // An empty file is enough, since its presence is what counts. The temporary stream closes at
    // the end of the statement, so the file exists before the next check.
    std::ofstream(support + "/near-copies") << "";
    EXPECT_TRUE(mw_tile_near_copies_facts(p).support_file_present);
    EXPECT_EQ(mw_tile_supports_near_copies(p), 1);
}
