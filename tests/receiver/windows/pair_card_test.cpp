// The pairing card on the offscreen window layer, one virtual clock driving uptime, media time
// and the layer's timers: its states and texts, keys and buttons, the leave sequences and their
// cancelling by a new code, the posted-event guard, P on the layer, its layout and pixels.

#include "receiver/windows/pair_card.h"

#include "platform/clock/clock.h"
#include "platform/ui/layer.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/resources.h"
#include "receiver/uikit/host/window_layer.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/uikit/palette.h"
#include "receiver/windows/pair_card_views.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using mw::ui::Event;
using mw::ui::Rect;

// The first three count callbacks. g_quiet and g_allowed go the other way: the card reads them
// through its callbacks, so a test can change the answer at any moment.
int g_confirms = 0, g_cancels = 0, g_actions = 0, g_quiet = 0, g_allowed = 1;

class PairCard : public ::testing::Test {
  protected:
    void SetUp() override {
        mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
        mwtest::useAppFonts();
        // Reduced motion is switched off, as the tests below count on the shake, dim and fade
        // running their full times.
        mw_imac_motion_set_reduce(0);
        // The clock starts at 1000 s, so now() begins at 1000000 ms and moves only when a test
        // advances it.
        vc_ = mw_vclock_create(1000 * MW_NS_PER_SEC);
        // The source is a member because its address goes to both the host and the card, which use
        // it until TearDown.
        src_ = mw_vclock_source(vc_);
        host_ = mw_uikit_host_create_offscreen(&src_);
        server().setScreens({{Rect::make(0, 0, 1280, 800), Rect::make(0, 0, 1280, 775), 1, "s"}});
        g_confirms = g_cancels = g_actions = g_quiet = 0;
        g_allowed = 1;
        // The reset comes before the clock, the application and the callbacks are set, because it
        // drops them; the Escape test has to install them again after its own reset.
        mw_pair_card_reset_all();
        mw_pair_card_set_clock(&src_);
        mw_uikit_host_app(host_)->activate(); // the receiver is the active application
        mw_pair_card_use_app(mw_uikit_host_app(host_));
        mw_pair_card_set_answers([] { g_confirms++; }, [] { g_cancels++; });
        mw_pair_card_set_quiet([] { return g_quiet; });
        // The pair action opens the waiting card itself, so an accepted P shows both in g_actions
        // and in the card's state.
        mw_pair_card_set_pair_action([] { return g_allowed; },
                                     [](const Event *) {
                                         g_actions++;
                                         mw_pair_card_wait();
                                     });
    }
    void TearDown() override {
        // This window was made on the host's server, so it must go before the host does. The clock
        // goes after the host, which reads it.
        other_.reset();
        mw_pair_card_reset_all();
        mw_uikit_host_destroy(host_);
        mw_vclock_destroy(vc_);
        mw_imac_motion_set_reduce(-1);
        mw::ui::setAppResourcesFolder(std::nullopt);
    }
    mw::ui::OffscreenWindowServer &server() {
        return *static_cast<mw::ui::OffscreenWindowServer *>(mw_uikit_host_server(host_));
    }
    // Nanoseconds to milliseconds, the unit mw_pair_card_tick_at takes.
    uint64_t now() const { return static_cast<uint64_t>(mw_vclock_now_ns(vc_) / 1000000); }
    // Moves the clock on and runs one pass of the layer (its timers and completions).
    void advance(double seconds) {
        // The clock jumps in one step and the layer gets a single pass. An animation started by
        // that pass begins at the new time, so following it to its end needs a second advance;
        // this is why some tests split their waits.
        mw_vclock_advance(vc_, static_cast<int64_t>(seconds * MW_NS_PER_SEC));
        mw_uikit_host_pump(host_);
    }
    bool visible() {
        // The null check lets a test ask even when no panel exists.
        mw::ui::Window *p = mw_pair_card_panel();
        return p && p->isVisible();
    }
    void key(uint16_t code, uint32_t mods = 0, bool posted = false) {
        Event e = Event::key(Event::Type::keyDown, code, "", mods);
        // A posted event is one sent by software. The default, false, stands for a person's key.
        e.posted = posted;
        server().injectKey(e);
    }
    // The card's views by their place in its content.
    mw::ui::View *content() {
        // The panel's content view holds a wrapper round the views. Tests reach digits and buttons
        // through this inner view, while the shake runs on the layer of its superview.
        return mw_pair_card_panel()->contentView()->subviews().front().get();
    }
    // Boxes come back in subview order, which is left to right: index 0 is the first digit and
    // index 5 the last.
    std::vector<mw::ui::View *> digits() {
        std::vector<mw::ui::View *> out;
        for (auto &v : content()->subviews())
            if (dynamic_cast<PairDigitBox *>(v.get())) out.push_back(v.get());
        return out;
    }
    std::vector<SetupCardButton *> buttons() {
        std::vector<SetupCardButton *> out;
        for (auto &v : content()->subviews())
            if (auto *b = dynamic_cast<SetupCardButton *>(v.get())) out.push_back(b);
        return out; // Cancel, Confirm, OK
    }
    Rect onScreen(mw::ui::View *v) {
        // Converting to nullptr gives window coordinates; the panel's origin is then added to get
        // the screen point injectMouse needs.
        Rect local = *v->convertRectTo(v->bounds(), nullptr);
        mw::ui::Window *p = mw_pair_card_panel();
        return local.offsetBy(p->frame().minX(), p->frame().minY());
    }
    double opacity(mw::ui::View *v) {
        // Reads the animated value at the present media time. The layer's own opacity could
        // already hold the final value while the dim is still running.
        return v->layer()->presentation(mw::ui::mediaTime()).opacity;
    }

    mw_vclock *vc_ = nullptr;
    mw_clock src_{};
    mw_uikit_host *host_ = nullptr;
    // A member rather than a local, so that TearDown destroys it ahead of the host even when a
    // test stops early.
    std::unique_ptr<mw::ui::Window> other_;
};

TEST_F(PairCard, CodeExpiresAtTwoMinutesNotBefore) {
    uint64_t t = now();
    mw_pair_card_show_code("Studio", "123456");
    ASSERT_TRUE(visible());
    EXPECT_EQ(mw_pair_card_shown(), 1);
    EXPECT_EQ(mw_pair_card_peek().title, "Pairing with Studio");
    EXPECT_EQ(mw_pair_card_peek().body, "Check this code matches your Mac.");
    // One millisecond short of the 120000 ms limit the code must still be up; at exactly the limit
    // it ends. The clock stands still between taking t and showing the code, so both share one
    // start.
    mw_pair_card_tick_at(t + 119999);
    EXPECT_EQ(mw_pair_card_peek().state, MW_PAIRCARD_CODE);
    mw_pair_card_tick_at(t + 120000);
    mw_pair_card_look l = mw_pair_card_peek();
    EXPECT_EQ(l.state, MW_PAIRCARD_ENDED);
    EXPECT_EQ(l.end_reason, 0);
    EXPECT_EQ(l.title, "The code expired");
    EXPECT_EQ(l.body, "Choose Pair a Mac on this iMac to try again.");
    auto b = buttons();
    EXPECT_TRUE(b[0]->isHidden());
    EXPECT_TRUE(b[1]->isHidden());
    EXPECT_FALSE(b[2]->isHidden());                                           // OK alone
    EXPECT_TRUE(content()->superview()->layer()->animationKeys().size() > 0); // the shake
    for (mw::ui::View *d : digits())
        EXPECT_TRUE(d->isHidden());
    // Return dismisses the outcome.
    key(mw::ui::KeyCode::returnKey);
    EXPECT_EQ(mw_pair_card_peek().state, MW_PAIRCARD_HIDDEN);
    EXPECT_FALSE(visible());
    // On an ended card Return means OK, so it must not reach the confirm answer.
    EXPECT_EQ(g_confirms, 0);
}

TEST_F(PairCard, WaitingCountsDownAndHidesAtTwoMinutes) {
    uint64_t t = now();
    mw_pair_card_wait();
    // The seconds left are rounded up. At 119001 there are 999 ms left and the text says 1 s; at
    // 119999 a single millisecond still says 1 s, so the card never shows 0.
    struct Case {
        uint64_t at;
        const char *body;
    } cases[] = {
        {0, "On your Mac, choose Pair. 120 s left"},
        {1000, "On your Mac, choose Pair. 119 s left"},
        {119001, "On your Mac, choose Pair. 1 s left"},
        {119999, "On your Mac, choose Pair. 1 s left"},
    };
    for (const Case &c : cases) {
        mw_pair_card_tick_at(t + c.at);
        EXPECT_EQ(mw_pair_card_peek().body, c.body) << c.at;
        EXPECT_TRUE(visible()) << c.at;
    }
    EXPECT_EQ(mw_pair_card_peek().title, "Waiting for a Mac to pair…");
    EXPECT_TRUE(buttons()[1]->isHidden()); // no Confirm while waiting
    // Unlike a code, which turns into an "expired" outcome, a wait that runs out simply takes the
    // card away.
    mw_pair_card_tick_at(t + 120000);
    EXPECT_EQ(mw_pair_card_peek().state, MW_PAIRCARD_HIDDEN);
    EXPECT_FALSE(visible());
    EXPECT_EQ(mw_pair_card_shown(), 0);
}

TEST_F(PairCard, ReturnAndKeypadEnterConfirmOnce) {
    for (uint16_t code : {mw::ui::KeyCode::returnKey, mw::ui::KeyCode::keypadEnter}) {
        g_confirms = 0;
        // The second pass has an empty name, which the text replaces with "your Mac". Showing a
        // new code also has to clear the confirmed state left by the first pass, or its key would
        // do nothing.
        mw_pair_card_show_code(code == mw::ui::KeyCode::returnKey ? "Studio" : "", "123456");
        key(code);
        EXPECT_EQ(g_confirms, 1);
        mw_pair_card_look l = mw_pair_card_peek();
        EXPECT_TRUE(l.confirmed);
        EXPECT_EQ(l.body, code == mw::ui::KeyCode::returnKey ? "Waiting for Studio to confirm…"
                                                             : "Waiting for your Mac to confirm…");
        auto b = buttons();
        EXPECT_TRUE(b[1]->isHidden());
        ASSERT_FALSE(b[0]->isHidden());
        // Cancel alone, centred on the card.
        double card_w = content()->frame().width();
        EXPECT_NEAR(b[0]->frame().midX(), card_w / 2, 0.5);
        // The card is still up and waiting for the Mac, but a repeated key must not send a second
        // confirmation.
        key(code);
        EXPECT_EQ(g_confirms, 1);
    }
}

TEST_F(PairCard, ConfirmButtonClickedWithThePointer) {
    mw_pair_card_show_code("Studio", "123456");
    // The click goes through the server at the button's middle on the screen, so hit testing is
    // covered too. mw_pair_card_wake has not been called, so Confirm has to answer while it is
    // still dimmed.
    Rect r = onScreen(buttons()[1]);
    server().injectMouse(Event::Type::leftMouseDown, {r.midX(), r.midY()});
    server().injectMouse(Event::Type::leftMouseUp, {r.midX(), r.midY()});
    EXPECT_EQ(g_confirms, 1);
    EXPECT_TRUE(mw_pair_card_peek().confirmed);
}

TEST_F(PairCard, EscapeShakesDimsAndFadesOutUnlessANewCodeComes) {
    // The first pass lets the leave run to its end; the second brings a new code in the middle of
    // it, which must cancel every step still to come.
    for (bool new_code : {false, true}) {
        g_cancels = 0;
        mw_pair_card_show_code("Studio", "123456");
        advance(1); // the arrival is over
        key(mw::ui::KeyCode::escape);
        EXPECT_EQ(g_cancels, 1);
        mw_pair_card_look l = mw_pair_card_peek();
        // The state turns hidden at once, though the panel stays on screen: closing is what tells
        // a leaving card from one that is gone.
        EXPECT_EQ(l.state, MW_PAIRCARD_HIDDEN);
        EXPECT_TRUE(l.closing);
        EXPECT_TRUE(visible()); // kept for the leave
        EXPECT_EQ(mw_pair_card_shown(), 0);
        EXPECT_TRUE(mw_pair_card_panel()->ignoresMouseEvents());
        EXPECT_FALSE(mw_pair_card_panel()->isKeyWindow()); // the leaving card takes no keys
        // The dim waits for the shake. At 0.37 s the digits are still full; the pass at 0.39 s
        // starts the dim, and 0.3 s more covers its 0.26 s, ending at opacity 0.3.
        advance(0.37);
        EXPECT_DOUBLE_EQ(opacity(digits()[0]), 1);
        advance(0.02);
        advance(0.3); // the dim ran its 0.26 s
        EXPECT_NEAR(opacity(digits()[0]), 0.3, 1e-9);
        if (new_code) {
            mw_pair_card_show_code("Other", "654321");
            // Three seconds go well past 1.6 s, when the old leave would have begun its close
            // fade. A step left over from it would hide the new code or leave its digits dim.
            advance(3);
            EXPECT_TRUE(visible());
            EXPECT_EQ(mw_pair_card_peek().state, MW_PAIRCARD_CODE);
            EXPECT_FALSE(mw_pair_card_peek().closing);
            EXPECT_DOUBLE_EQ(opacity(digits()[0]), 1);
            mw_pair_card_signal(MW_PAIRCARD_DISMISS); // not an outcome: nothing
            EXPECT_TRUE(visible());
            // The reset also drops the application, clock and answers, so they are put back. The
            // quiet and pair callbacks are not, as nothing later in this test needs them.
            mw_pair_card_reset_all();
            mw_pair_card_use_app(mw_uikit_host_app(host_));
            mw_pair_card_set_clock(&src_);
            mw_pair_card_set_answers([] { g_confirms++; }, [] { g_cancels++; });
            continue;
        }
        // The steps so far add up: 0.37 + 0.02 + 0.3 + 0.9 = 1.59 s. The close fade starts in the
        // pass at 1.61 s and is over by 1.91 s.
        advance(0.9); // 1.59 s
        EXPECT_TRUE(visible());
        advance(0.02); // 1.61: the close fade begins
        EXPECT_TRUE(visible());
        advance(0.3);
        EXPECT_FALSE(visible());
        EXPECT_FALSE(mw_pair_card_peek().closing);
    }
}

TEST_F(PairCard, EscapeOnAWaitingCardHidesAtOnce) {
    mw_pair_card_wait();
    ASSERT_TRUE(visible());
    // A waiting card has no code to shake or dim, so it goes with no time passing, yet the cancel
    // answer is still sent.
    key(mw::ui::KeyCode::escape);
    EXPECT_EQ(g_cancels, 1);
    EXPECT_FALSE(visible());
    EXPECT_FALSE(mw_pair_card_peek().closing);
    // A second Escape finds nothing to cancel.
    mw_pair_card_signal(MW_PAIRCARD_CANCEL);
    EXPECT_EQ(g_cancels, 1);
}

TEST_F(PairCard, PairedWhileThePictureIsUpHidesAtOnceOtherwiseShowsTheBadge) {
    // The quiet answer decides how a paired card leaves: non-zero hides it in the same call, zero
    // plays the paired look first.
    g_quiet = 1;
    mw_pair_card_show_code("Studio", "123456");
    mw_pair_card_signal(MW_PAIRCARD_PAIRED);
    EXPECT_FALSE(visible());
    g_quiet = 0;
    mw_pair_card_show_code("Studio", "123456");
    advance(1);
    mw_pair_card_signal(MW_PAIRCARD_PAIRED);
    EXPECT_TRUE(visible());
    // The paired look comes in a later step, not in the signal itself, so the clock has to move
    // before the new texts are read.
    advance(0.33);
    mw_pair_card_look l = mw_pair_card_peek();
    EXPECT_TRUE(l.paired_look);
    EXPECT_EQ(l.title, "Paired with Studio");
    EXPECT_EQ(l.body, "The link to your Mac is encrypted.");
    for (SetupCardButton *b : buttons())
        EXPECT_TRUE(b->isHidden());
    // An outcome after paired changes nothing; a settle ends the leave at once.
    mw_pair_card_end(2);
    EXPECT_EQ(mw_pair_card_peek().state, MW_PAIRCARD_HIDDEN);
    // The settle is only queued: the card must still be visible after this call and go when the
    // queue is run.
    mw_pair_card_settle_async();
    EXPECT_TRUE(visible());
    mw_pair_card_run_queued();
    EXPECT_FALSE(visible());
}

TEST_F(PairCard, CodeCharactersOtherThanDigitsAreBlank) {
    // The shown code is six places, one for each byte. "12a4" ends at its first null, so the
    // letter and the two missing places are blank. The é is two bytes and takes two blanks, giving
    // "1  23 ". A null code gives six blanks. That literal is split because a hex escape would
    // take the digits after it as its own.
    struct Case {
        const char *code;
        const char *shown;
    } cases[] = {
        {"12a4\0\0", "12 4  "},
        {"123456", "123456"},
        {nullptr, "      "},
        {"1\xC3\xA9"
         "23",
         "1  23 "},
    };
    for (const Case &c : cases) {
        mw_pair_card_show_code(nullptr, c.code);
        EXPECT_STREQ(mw_pair_card_peek().code, c.shown);
        auto d = digits();
        // A blank is a space in the peeked code but an empty string in its digit box.
        for (size_t i = 0; i < 6; i++)
            EXPECT_EQ(static_cast<PairDigitBox *>(d[i])->digit(),
                      c.shown[i] == ' ' ? std::string() : std::string(1, c.shown[i]));
    }
    EXPECT_EQ(mw_pair_card_peek().title, "Pairing with your Mac");
}

TEST_F(PairCard, NameIsTextOnlyAndBadBytesShowReplacement) {
    // The name must never act as a format string, so %s%n comes out as typed. The byte FF is not
    // valid UTF-8 and becomes U+FFFD, which is EF BF BD; a proper two-byte é passes unchanged.
    struct Case {
        const char *name;
        const char *title;
    } cases[] = {
        {"%s%n", "Pairing with %s%n"},
        {"Mac\xFF", "Pairing with Mac\xEF\xBF\xBD"},
        {"\xC3\xA9t\xC3\xA9", "Pairing with \xC3\xA9t\xC3\xA9"},
    };
    for (const Case &c : cases) {
        mw_pair_card_show_code(c.name, "123456");
        EXPECT_EQ(mw_pair_card_peek().title, c.title);
    }
    // A name of 100 one-byte characters is cut to 64, so a long one can't stretch the title
    // without limit.
    std::string longName(100, 'x');
    mw_pair_card_show_code(longName.c_str(), "123456");
    EXPECT_EQ(mw_pair_card_peek().title, "Pairing with " + std::string(64, 'x'));
}

TEST_F(PairCard, ScaleFollowsTheScreenWidth) {
    // The scale is the screen width over 520, held between 1 and 1.75, and the card is 320 times
    // that. 780 gives 1.5 and 480; 400 would give 0.77 and is raised to 1; 1000 would give 1.92
    // and is held at 1.75, so 560.
    struct Case {
        double width;
        double k;
        double card_w;
    } cases[] = {
        {400, 1, 320}, {520, 1, 320}, {780, 1.5, 480}, {1000, 1.75, 560}, {2560, 1.75, 560}};
    for (const Case &c : cases) {
        server().setScreens(
            {{Rect::make(0, 0, c.width, 900), Rect::make(0, 0, c.width, 900), 1, "s"}});
        EXPECT_DOUBLE_EQ(mw_card_scale(c.width), c.k);
        mw_pair_card_show_code("Studio", "123456");
        EXPECT_DOUBLE_EQ(content()->frame().width(), c.card_w) << c.width;
        // The 128 added round the card is fixed and does not grow with the scale.
        EXPECT_DOUBLE_EQ(mw_pair_card_panel()->frame().width(), c.card_w + 128) << c.width;
        // The digit row: 222 k wide in all, centred.
        auto d = digits();
        // At a scale of 1.5 the row is 333 wide on a card of 480, so the first box starts at 73.5.
        EXPECT_NEAR(d[0]->frame().minX(), (c.card_w - 222 * c.k) / 2, 1e-9);
        EXPECT_NEAR(d[5]->frame().maxX() - d[0]->frame().minX(), 222 * c.k, 1e-9);
    }
}

TEST_F(PairCard, AnInactiveReceiversCardShowsWithoutTakingTheKeys) {
    // With the application inactive the card may show but must not take the keys from whatever has
    // them. The answer then comes as a signal, which needs no key window.
    mw_uikit_host_app(host_)->deactivate();
    mw_pair_card_show_code("Studio", "123456");
    EXPECT_TRUE(visible());
    EXPECT_FALSE(mw_pair_card_panel()->isKeyWindow());
    mw_pair_card_signal(MW_PAIRCARD_CONFIRM); // the terminal's y
    EXPECT_EQ(g_confirms, 1);
}

TEST_F(PairCard, PostedKeysAndClicksAreIgnoredWithTheirLines) {
    // Our own poster's clicks, marked before anything of the application sees them (as the
    // live server marks them).
    mw::ui::Application *app = mw_uikit_host_app(host_);
    // The card is detached while the marking monitor is added and attached again afterwards, so
    // the marker is registered first and the card sees events already marked.
    mw_pair_card_use_app(nullptr);
    bool mark_clicks = true;
    // The monitor returns a changed copy in place of the event. It holds mark_clicks by reference,
    // so the later change to false takes effect without adding it again.
    int mark = app->addLocalMonitor({Event::Type::leftMouseDown, Event::Type::leftMouseUp},
                                    [&](const Event &e) -> std::optional<Event> {
                                        Event m = e;
                                        m.posted = mark_clicks;
                                        return m;
                                    });
    mw_pair_card_use_app(app);
    mw_pair_card_show_code("Studio", "123456");
    testing::internal::CaptureStderr();
    key(mw::ui::KeyCode::returnKey, 0, true);
    key(mw::ui::KeyCode::escape, 0, true);
    Rect r = onScreen(buttons()[1]);
    server().injectMouse(Event::Type::leftMouseDown, {r.midX(), r.midY()});
    server().injectMouse(Event::Type::leftMouseUp, {r.midX(), r.midY()});
    std::string err = testing::internal::GetCapturedStderr();
    // Each refused key logs its own line, but the click logs one line for its down and up
    // together.
    EXPECT_EQ(err, "[pair] a pairing key from a posted event was ignored\n"
                   "[pair] a pairing key from a posted event was ignored\n"
                   "[pair] a pairing button pressed by a posted event was ignored\n");
    EXPECT_EQ(g_confirms, 0);
    EXPECT_EQ(g_cancels, 0);
    EXPECT_EQ(mw_pair_card_peek().state, MW_PAIRCARD_CODE);
    EXPECT_FALSE(mw_pair_card_peek().confirmed);
    // A person's click and key do.
    mark_clicks = false;
    server().injectMouse(Event::Type::leftMouseDown, {r.midX(), r.midY()});
    server().injectMouse(Event::Type::leftMouseUp, {r.midX(), r.midY()});
    EXPECT_EQ(g_confirms, 1);
    // The monitor refers to a local variable of this test, so it has to be removed before the test
    // returns.
    app->removeMonitor(mark);
}

TEST_F(PairCard, PairAMacFromAPostedEventIsRefused) {
    Event p = Event::key(Event::Type::keyDown, 35, "p");
    p.posted = true;
    testing::internal::CaptureStderr();
    // g_allowed is 1 here, so the posted mark alone is the reason for the refusal.
    EXPECT_FALSE(mw_pair_card_pair_a_mac(&p));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[pair] Pair a Mac from a posted event was ignored\n");
    EXPECT_EQ(g_actions, 0);
}

// Another window of the layer has the keys (as the ready screen's picture window does).
TEST_F(PairCard, POnTheLayerOpensPairingButNotWithCommandNorDuringACode) {
    // The window says it can become key, so that it, not the card, holds the keys when P is
    // pressed.
    class KeyWindow : public mw::ui::Window {
      public:
        using mw::ui::Window::Window;
        bool canBecomeKeyWindow() const override { return true; }
    };
    other_ = std::make_unique<KeyWindow>(Rect::make(0, 0, 200, 200), mw::ui::StyleMask::titled,
                                         &server());
    other_->setContentView(mw::ui::View::make());
    other_->makeKeyAndOrderFront();
    // The three presses change one condition at a time: the command key held, pairing not allowed,
    // then neither in the way. Only the last runs the action.
    key(35, mw::ui::Modifier::command);
    EXPECT_EQ(g_actions, 0);
    g_allowed = 0;
    key(35);
    EXPECT_EQ(g_actions, 0);
    g_allowed = 1;
    key(35);
    EXPECT_EQ(g_actions, 1);
    EXPECT_TRUE(mw_pair_card_waiting());
    mw_pair_card_show_code("Studio", "123456");
    // Showing the code gave the card the keys. They are handed back so that P arrives as it did
    // before and is refused because of the code, not because of where it was typed.
    other_->makeKeyAndOrderFront();
    key(35);
    EXPECT_EQ(g_actions, 1);
    // g_allowed is still 1: a code on screen is enough to rule out pairing.
    EXPECT_TRUE(mw_pair_card_can_pair() == false);
}

TEST_F(PairCard, OutcomesFollowTheCore) {
    // An outcome the card does not know, such as 7, falls back to reason 2, "didn't finish".
    // Outcome 0 gives the same title as a code that runs out by the clock.
    struct Case {
        int outcome;
        int reason;
        const char *title;
    } cases[] = {{1, 1, "Pairing cancelled"},
                 {2, 2, "Pairing didn’t finish"},
                 {3, 3, "Pairing couldn’t be saved"},
                 {7, 2, "Pairing didn’t finish"},
                 {0, 0, "The code expired"}};
    for (const Case &c : cases) {
        mw_pair_card_show_code("Studio", "123456");
        mw_pair_card_end(c.outcome);
        mw_pair_card_look l = mw_pair_card_peek();
        EXPECT_EQ(l.state, MW_PAIRCARD_ENDED) << c.outcome;
        EXPECT_EQ(l.end_reason, c.reason) << c.outcome;
        EXPECT_EQ(l.title, c.title) << c.outcome;
        // Ticks leave an outcome alone; Escape hides it without an answer.
        mw_pair_card_tick_at(now() + 500000);
        EXPECT_EQ(mw_pair_card_peek().state, MW_PAIRCARD_ENDED);
        int cancels = g_cancels;
        key(mw::ui::KeyCode::escape);
        EXPECT_EQ(g_cancels, cancels);
        EXPECT_FALSE(visible());
    }
    // With nothing on screen an outcome does nothing.
    mw_pair_card_end(1);
    EXPECT_EQ(mw_pair_card_peek().state, MW_PAIRCARD_HIDDEN);
}

// --- pixels ---

mw::ui::Colour named(const char *n) {
    // Resolved for light, to match the appearance the pixel test sets; the dark values would not
    // compare.
    return mw_card_named_colour(n)->resolve(mw::ui::Appearance::light);
}

// Compares red, green and blue in steps of 255 and leaves alpha out. The tolerance applies to each
// channel by itself.
bool close(mw::ui::Pixel p, mw::ui::Colour c, int tol = 6) {
    auto b = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return std::abs(p.r - b(c.r)) <= tol && std::abs(p.g - b(c.g)) <= tol &&
           std::abs(p.b - b(c.b)) <= tol;
}

TEST_F(PairCard, PixelsDigitBoxesDimmedConfirmAndTheBadge) {
    mw::ui::Application *app = mw_uikit_host_app(host_);
    app->setAppearance(mw::ui::Appearance::light);
    mw_pair_card_show_code("Studio", "103456");
    advance(2); // the arrival is over
    mw::ui::Surface shot = server().compose();
    double H = 800;
    // Takes y down from the screen's top, as top() gives it, and turns it over because the surface
    // reads y up.
    auto at = [&](double x, double y) { return shot.pixelAt({x, H - y}); };
    auto top = [&](mw::ui::View *v) { // a view's top left, y down on the screen
        Rect r = onScreen(v);
        return mw::ui::Point{r.minX(), H - r.maxY()};
    };
    // A digit box: paper near its corner, ink at the middle of the 0.
    mw::ui::Point d1 = top(digits()[1]);
    // The card's own scale worked out again: 1280 / 520 is 2.46, held at 1.75, so an offset of 4 k
    // is 7 points.
    double k = 1280.0 / 520 > 1.75 ? 1.75 : 1280.0 / 520;
    EXPECT_TRUE(close(at(d1.x + 4 * k, d1.y + 20 * k), named("mvPaper")));
    // Confirm shows at 0.4 over the card's paper until the Mac's packet wakes it.
    SetupCardButton *confirm = buttons()[1];
    mw::ui::Point c = top(confirm);
    mw::ui::Colour accent = named("mvAccent"), paper = named("mvPaperCard");
    // Accent at 0.4 over opaque paper gives 0.4 of the one plus 0.6 of the other in each channel.
    mw::ui::Colour blend{0.4 * accent.r + 0.6 * paper.r, 0.4 * accent.g + 0.6 * paper.g,
                         0.4 * accent.b + 0.6 * paper.b, 1};
    EXPECT_TRUE(close(at(c.x + 3 * k, c.y + 14 * k), blend));
    EXPECT_TRUE(mw_pair_card_peek().confirm_dimmed);
    mw_pair_card_wake();
    // Waking the button animates it, so the picture is taken again once the change has had time to
    // finish.
    advance(1.5);
    shot = server().compose();
    EXPECT_TRUE(close(at(c.x + 3 * k, c.y + 14 * k), accent));
    // The paired badge in the middle of the card's top.
    mw_pair_card_signal(MW_PAIRCARD_PAIRED);
    // Two steps are needed: the first pass brings in the paired look, and its animation starts
    // only then; the second lets it finish before the picture is taken.
    advance(0.33);
    advance(1.0);
    shot = server().compose();
    // Found by its type; the pointer stays null when there is no badge, and the assertion then
    // stops the test before it is used.
    mw::ui::View *badge = nullptr;
    for (auto &v : content()->subviews())
        if (dynamic_cast<SetupCardBadge *>(v.get())) badge = v.get();
    ASSERT_NE(badge, nullptr);
    ASSERT_FALSE(badge->isHidden());
    Rect b = onScreen(badge);
    // The sample is 8 k, or 14 points, left of the badge's middle. At least one channel must
    // differ from the paper by more than 20, so small blending errors can't pass for the badge.
    mw::ui::Pixel mid = at(b.midX() - 8 * k, H - b.midY());
    EXPECT_FALSE(close(mid, paper, 20)); // the tinted circle, not the paper
}

} // namespace
