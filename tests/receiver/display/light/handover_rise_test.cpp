/*
 * Drives the sunrise of a hand-over through its life: begin, hold, release by the first picture,
 * and end. The fixture builds a host layer with a picture layer in it and puts a settable clock
 * behind the UI's media time, so a test moves time, calls tick or picture_at, and reads positions
 * and opacities as presented at that moment. Moving the clock alone changes what is presented but
 * runs no step of the hand-over; the hold needs a tick. What was decided is also read back from a
 * temporary log file.
 */
#include "receiver/display/light/handover_rise.h"
#include "receiver/display/light/relight_model.h"

#include "platform/clock/clock.h"
#include "platform/ui/animation.h"
#include "platform/ui/render.h"
#include "platform/ui/surface.h"
#include "platform/ui/utf16.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

using mw::ui::Layer;
using mw::ui::LayerRef;
using mw::ui::Rect;

constexpr double kAt = 100; // media time of the call: the sunrise begins at 100.2, holds at 100.8

// Searches depth first and looks into a layer's mask before its sublayers, so a named layer is
// found wherever it hangs; null when the name is absent.
LayerRef find(const LayerRef &root, const std::string &name) {
    if (!root) return nullptr;
    if (root->name() == name) return root;
    if (LayerRef m = find(root->mask(), name)) return m;
    for (const LayerRef &s : root->sublayers())
        if (LayerRef f = find(s, name)) return f;
    return nullptr;
}

// The hand-over on a virtual media clock: the host's layers are read at the clock's time.
class HandoverRise : public ::testing::Test {
  protected:
    void SetUp() override {
        mwtest::useAppFonts();
        vc_ = mw_vclock_create(static_cast<int64_t>(kAt * MW_NS_PER_SEC));
        source_ = mw_vclock_source(vc_);
        // The UI is handed a pointer to source_, so the clock is a member that lasts as long as
        // the test; TearDown takes it back before the virtual clock behind it is destroyed.
        mw::ui::setMediaClock(&source_);
        log_ = std::tmpfile();
        host_->setActionsEnabled(false);
        picture_->setActionsEnabled(false);
        host_->setFrame(Rect::make(0, 0, 1280, 720));
        picture_->setFrame(Rect::make(0, 0, 1280, 720));
        picture_->setHole(true);
        host_->addSublayer(picture_);
    }
    void TearDown() override {
        mw::ui::setMediaClock(nullptr);
        mw_vclock_destroy(vc_);
        if (log_) std::fclose(log_);
    }
    double now() const { return mw::ui::mediaTime(); }
    // Rounded, not truncated: a time such as 100.85 has no exact double, and cutting it off could
    // land a nanosecond short of the moment meant.
    void to(double t) { mw_vclock_set(vc_, static_cast<int64_t>(std::llround(t * 1e9))); }

    // Starts a rise at the current media time over the fixture's layers; an empty line asks for no
    // waiting text.
    std::unique_ptr<mw_handover_rise> rise(std::string line = {}) {
        mw_handover_rise_args a;
        a.host = host_;
        a.picture = picture_;
        a.wisp_stage = 2;
        a.sheet = 0xF6F0E6;
        a.line = std::move(line);
        a.scale = 2;
        a.at = now();
        a.log = log_;
        return mw_handover_rise_over(a);
    }
    // The scene time the body shows now, read back through the body's keyframes.
    double body_y_now() {
        LayerRef body = find(host_, "tb.body");
        // Media time is first converted to the time of the body's parent, since animations are
        // evaluated in layer time, which a pause can hold back.
        return body->presentation(body->parentTimeAtMedia(now())).position.y;
    }
    double opacity_now(const LayerRef &l) {
        return l->presentation(l->parentTimeAtMedia(now())).opacity;
    }
    std::string logged() {
        std::fflush(log_);
        // Reads the log from its beginning, so each call returns what has been written since
        // SetUp. The loop runs to the end of the file, which is what lets the code under test go
        // on writing to the same stream afterwards.
        std::rewind(log_);
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, log_))
            out += buf;
        return out;
    }

    mw_vclock *vc_ = nullptr;
    mw_clock source_{};
    FILE *log_ = nullptr;
    LayerRef host_ = Layer::make("host");
    LayerRef picture_ = Layer::make("picture");
};

// The model's own height for the body at a scene time, in the fixture's 1280 by 720 area;
// body_y_now is compared with it.
double body_y_at(double scene) {
    return mw_relight_arrival_at(scene, 1280, 720).body_y;
}

TEST_F(HandoverRise, HoldsAtSixTenthsUntilTheFirstPictureThenRunsOn) {
    auto r = rise();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->gpu, 0);
    EXPECT_DOUBLE_EQ(r->begin, kAt + 0.2);
    EXPECT_DOUBLE_EQ(r->hold_at, kAt + 0.8);
    // Without a picture the hold has no known length, so the end is infinite until one is
    // reported.
    EXPECT_TRUE(std::isinf(mw_handover_rise_end(r.get())));

    // Rising, and a tick before the hold does nothing.
    to(kAt + 0.5);
    mw_handover_rise_tick(r.get(), now());
    EXPECT_FALSE(r->paused);
    EXPECT_NEAR(body_y_now(), body_y_at(0.3), 0.5);

    // The tick that comes after the hold holds the scene at 0.6 s, however long it waits.
    to(kAt + 0.85);
    // This tick is 0.05 s late, yet the scene must stand at 0.6 s and not at the 0.65 s that the
    // clock has reached.
    mw_handover_rise_tick(r.get(), now());
    EXPECT_TRUE(r->paused);
    for (double t : {kAt + 0.85, kAt + 2.0, kAt + 3.8}) {
        to(t);
        mw_handover_rise_tick(r.get(), now());
        EXPECT_NEAR(body_y_now(), body_y_at(0.6), 1e-6) << t;
    }
    // Four ticks came after the hold was due, and the line is logged once.
    EXPECT_EQ(logged(), "[tile] hand-over: the sunrise holds at 0.6 s for the first picture\n");

    // The picture, 3 s after the hold: the scene runs on from 0.6 s, and ends 7.65 s after the
    // sunrise began.
    to(kAt + 3.8);
    mw_handover_rise_picture_at(r.get(), now());
    // The run lasts 4.65 s without a hold; the picture at 103.8 comes 3 s after the hold at 100.8,
    // which gives 4.65 + 3 = 7.65.
    EXPECT_DOUBLE_EQ(mw_handover_rise_end(r.get()), r->begin + 7.65);
    to(kAt + 4.3);
    EXPECT_NEAR(body_y_now(), body_y_at(1.1), 1.0);
    // The rise counts in seconds and its clock in milliseconds, hence the factor of 1000.
    EXPECT_NEAR(mw_handover_clock_elapsed(&r->clock, now() * 1000), 1.1, 1e-9);

    // Once released: a later picture and later ticks change nothing.
    mw_handover_rise_picture_at(r.get(), kAt + 6);
    mw_handover_rise_tick(r.get(), kAt + 6);
    EXPECT_DOUBLE_EQ(mw_handover_rise_end(r.get()), r->begin + 7.65);
    EXPECT_NEAR(body_y_now(), body_y_at(1.1), 1.0);
    EXPECT_EQ(logged(), "[tile] hand-over: the sunrise holds at 0.6 s for the first picture\n"
                        "[tile] hand-over: the first picture is on screen: the sunrise runs on "
                        "after holding 3.00 s\n");
}

TEST_F(HandoverRise, APictureBeforeTheHoldNeverStopsTheSunrise) {
    auto r = rise("Still waiting for the first picture");
    ASSERT_TRUE(r);
    // 0.4 s into the sunrise, 0.2 s ahead of the hold.
    to(kAt + 0.6);
    mw_handover_rise_picture_at(r.get(), now());
    to(kAt + 1.0);
    mw_handover_rise_tick(r.get(), now());
    EXPECT_FALSE(r->paused);
    EXPECT_NEAR(body_y_now(), body_y_at(0.8), 0.5);
    EXPECT_DOUBLE_EQ(mw_handover_rise_end(r.get()), r->begin + 4.65);
    // The line never shows.
    ASSERT_TRUE(r->line);
    // These times lie past the moment the line was due, kAt + 4.8, so an appearance left scheduled
    // would show here.
    for (double t : {kAt + 5.0, kAt + 5.5, kAt + 9.0}) {
        to(t);
        EXPECT_EQ(opacity_now(r->line), 0) << t;
    }
    EXPECT_FALSE(r->line->animation("tb.handover.wait.out"));
    EXPECT_EQ(logged(), "[tile] hand-over: the first picture is on screen before the hold: the "
                        "sunrise runs on\n");
}

TEST_F(HandoverRise, TheLineComesOnlyForATextAndOnlyForALongWait) {
    struct Case {
        const char *what;
        std::string text;
        double picture; // after the call
        bool line;
        double shown; // the line's opacity as the picture comes
    } cases[] = {
        {"no text", "", 7, false, 0},
        {"picture before the line", "Waiting", 4.0, true, 0},
        {"picture while the line rises", "Waiting", 5.4, true, -1},
        {"picture after the line is up", "Waiting", 7, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh clock, log and layers. The framework has already run SetUp once,
        // so the loop tears down first, and the framework's own TearDown closes the last round.
        // The previous rise is gone by then, as it lives inside the loop's body.
        TearDown();
        host_ = Layer::make("host");
        picture_ = Layer::make("picture");
        SetUp();
        auto r = rise(c.text);
        ASSERT_TRUE(r);
        EXPECT_EQ(bool(find(host_, "tb.handover.line")), c.line);
        if (!c.line) continue;
        EXPECT_DOUBLE_EQ(r->line_at, kAt + 4.8);
        EXPECT_EQ(r->line->zPosition(), 7);
        to(kAt + 2);
        // This tick puts the scene on hold, so the picture that follows releases a held sunrise.
        mw_handover_rise_tick(r.get(), now());
        EXPECT_EQ(opacity_now(r->line), 0);
        to(kAt + c.picture);
        double before = opacity_now(r->line);
        // A negative value marks the case caught in the middle of the line's rise: its opacity is
        // not fixed here, just that the fade-out starts from it.
        if (c.shown >= 0) {
            EXPECT_NEAR(before, c.shown, 1e-9);
        }
        mw_handover_rise_picture_at(r.get(), now());
        // From what it showed, down to nothing in 0.2 s.
        EXPECT_NEAR(opacity_now(r->line), before, 1e-9);
        to(kAt + c.picture + 0.2);
        EXPECT_EQ(opacity_now(r->line), 0);
        // A line that showed nothing gets no fade-out animation, as with the picture at 4.0 s,
        // ahead of the line's start at 4.8 s.
        EXPECT_EQ(bool(r->line->animation("tb.handover.wait.out")), before > 0);
        bool up = c.picture >= 4.8;
        EXPECT_EQ(logged().find("(the line for a long wait was up)") != std::string::npos, up);
    }
}

TEST_F(HandoverRise, ALineThatIsNotUtf8IsRepairedBeforeLayout) {
    // Two bytes that can't occur in UTF-8, then a three-byte character cut off after its second
    // byte. The repaired text has one U+FFFD for each of the first two and a single one for the
    // cut character.
    const std::string bad("Wait\xff\xfe for it \xe2\x82", 16);
    auto r = rise(bad);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->line->sublayers().size(), 1u);
    const auto &text = r->line->sublayers()[0]->model().text;
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text.text.rfind("Wait\xEF\xBF\xBD\xEF\xBF\xBD for it \xEF\xBF\xBD", 0), 0u);
    EXPECT_EQ(text->text.text, mw::ui::validUtf8(bad));
    EXPECT_EQ(text->style.lineBreak, mw::ui::LineBreak::truncateTail);
    EXPECT_EQ(text->text.font.size, 38.4);
    EXPECT_EQ(text->text.font.weight, mw::ui::FontWeight::medium);
    Rect f = r->line->sublayers()[0]->frame();
    // 0.56 * 720 is 403.2, so the text's frame starts at the whole row 403.
    EXPECT_EQ(f.minY(), std::floor(0.56 * 720));
    EXPECT_EQ(f.width(), 1280);
    EXPECT_GT(f.height(), 38);
}

// The line stands in a y-down layer yet reads upright: a "T" has its widest row at the top of
// its ink, inside the line's band from 56 % of the height down.
TEST_F(HandoverRise, TheLineIsDrawnUprightInItsBand) {
    auto r = rise("TTTT");
    ASSERT_TRUE(r);
    mw::ui::Surface s{1280, 720};
    // The render time is passed in directly, so the media clock stays at kAt; at kAt + 6 the line
    // has come up.
    mw::ui::renderLayerTree(*r->line, s, kAt + 6);
    int top = -1, bottom = -1, widest = -1, most = 0;
    for (int y = 0; y < 720; ++y) {
        int ink = 0;
        for (int x = 0; x < 1280; ++x)
            ink += s.pixel(x, y).a > 80;
        if (ink == 0) continue;
        if (top < 0) top = y;
        bottom = y;
        // The strict comparison keeps the first of equally wide rows, which is the top of the bar
        // of the T. Upside down, the bar would lie at the bottom, more than 4 rows below the first
        // ink.
        if (ink > most) most = ink, widest = y;
    }
    ASSERT_GE(top, 0);
    const double band = std::floor(0.56 * 720);
    const double height = r->line->sublayers()[0]->frame().height();
    EXPECT_GE(top, band);
    EXPECT_LE(bottom, band + height);
    EXPECT_LE(widest, top + 4);
    EXPECT_GT(bottom - top, 20);
}

TEST_F(HandoverRise, TheSheetFadesOffBeforeTheSunriseAndTheLayersAreKept) {
    auto r = rise();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->layers.size(), 2u);
    // Both top layers and the picture's opening are held.
    ASSERT_EQ(r->held.size(), 3u);
    EXPECT_EQ(r->held[2]->name(), "tb.reveal");
    // The sheet's cover is the last sublayer of the second layer, so it is drawn over its siblings
    // of equal z.
    LayerRef cover = r->layers[1]->sublayers().back();
    ASSERT_TRUE(cover->animation("tb.handover.sky"));
    EXPECT_FALSE(cover->animation("tb.arrival"));
    EXPECT_EQ(cover->backgroundColor(), mw::ui::Colour::hex(0xF6F0E6));
    EXPECT_NEAR(opacity_now(cover), 1, 1e-9);
    to(kAt + 0.1);
    EXPECT_NEAR(opacity_now(cover), 0.5, 1e-9);
    // The sheet is gone at the very moment the sunrise begins, 0.2 s after the call.
    to(kAt + 0.2);
    EXPECT_EQ(opacity_now(cover), 0);
}

TEST_F(HandoverRise, NoRiseWithoutAHostOrArea) {
    mw_handover_rise_args a;
    EXPECT_FALSE(mw_handover_rise_over(a));
    a.host = Layer::make();
    a.host->setActionsEnabled(false);
    a.host->setBounds(Rect::make(0, 0, 0, 100));
    EXPECT_FALSE(mw_handover_rise_over(a));
    // A refused call leaves the host as it was, with no layer added.
    EXPECT_TRUE(a.host->sublayers().empty());
}

TEST_F(HandoverRise, PlainFormFadesTheSheetJustAboveThePicture) {
    LayerRef above = Layer::make("above");
    // A second layer over the picture tells "just above the picture" from "on top": the fade must
    // land between the two.
    host_->addSublayer(above);
    std::vector<LayerRef> added = mw_handover_sheet_fade(host_, picture_, 0x0E0B08, kAt);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]->name(), "tb.handover.fade");
    ASSERT_EQ(host_->sublayers().size(), 3u);
    EXPECT_EQ(host_->sublayers()[1], added[0]);
    EXPECT_EQ(added[0]->zPosition(), 5);
    EXPECT_NEAR(opacity_now(added[0]), 1, 1e-9);
    to(kAt + 0.2);
    EXPECT_EQ(opacity_now(added[0]), 0);
    EXPECT_TRUE(mw_handover_sheet_fade(nullptr, picture_, 0, kAt).empty());
}

#if defined(MW_CORVEX_BUNDLE) && defined(MW_RECEIVER_BUNDLE)
// The line's font comes from the bundle's fonts.conf: one file, carried by both bundles.
TEST(HandoverBundles, BothBundlesCarryTheOneFontsConf) {
    // A file that can't be opened reads as an empty string. The check that the source isn't empty
    // is therefore needed, or three absent files would compare as equal.
    auto read = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    std::string source = read(MW_SOURCE_DIR "/resources/shared/fonts.conf");
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(read(MW_RECEIVER_BUNDLE "/Contents/Resources/fonts.conf"), source);
    EXPECT_EQ(read(MW_CORVEX_BUNDLE "/Contents/Resources/fonts.conf"), source);
}
#endif

} // namespace
