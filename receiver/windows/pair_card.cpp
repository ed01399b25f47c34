/*
 * Runs the pairing card as a small state machine held in one static Card. Buttons, keys, ticks and
 * most outside calls become an event for apply, which changes the state, has refresh lay out and
 * show the panel, starts the matching animation and last calls the answer hook. A code card that
 * leaves sets its state to 0 at once while its panel stays up to play the ending in timed steps.
 * Those steps carry a generation number, and reset raises it so that stale ones do nothing. The
 * state also runs without an application; giving one later shows the card.
 */
#include "receiver/windows/pair_card.h"

#include "platform/memory/never_destroyed.h"
#include "platform/ui/animation.h"
#include "platform/ui/layer.h"
#include "receiver/base/lang.h"
#include "receiver/uikit/motion/motion_effects.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/uikit/palette.h"
#include "receiver/windows/pair_card_views.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using mw::ui::Affine;
using mw::ui::Event;
using mw::ui::Rect;

namespace {

// How long a code or a wait lasts: 120 seconds.
constexpr uint64_t kWindowMs = 120000;
constexpr size_t kNameMax = 64;

// All of the card's state, the hooks it calls and the views it owns. A null hook means there is
// none.
struct Card {
    // 0 means no card; otherwise MW_PAIRCARD_CODE, MW_PAIRCARD_WAIT or MW_PAIRCARD_ENDED.
    int state = 0;
    // When the code or the wait began, in now_ms milliseconds; expiry and the countdown are
    // measured from it.
    uint64_t since_ms = 0;
    int confirmed = 0;
    // 0 expired, 1 cancelled, 2 failed, 3 could not be saved. It has a meaning only in the ended
    // state.
    int end_reason = 0;
    std::string peer_name; // empty: none
    // Six characters, each a digit or a space for an empty box, then the closing zero.
    char code[7] = {' ', ' ', ' ', ' ', ' ', ' ', 0};
    // True while a code card plays its ending. The state is 0 already, so this flag is what keeps
    // refresh from hiding the panel.
    bool closing = false;
    // Confirm is drawn at 0.4 opacity until mw_pair_card_wake; it can still be pressed meanwhile.
    bool confirm_dimmed = false;
    // The card shows the badge and the paired texts. It goes ahead of the state, which is 0 by
    // then.
    bool paired_look = false;
    // Raised by each reset; a delayed step runs only if it still has the value it was queued with.
    uint32_t generation = 0;
    // The start time shared by the animations of one step, so that their delays count from the
    // same moment.
    double anim_base = 0;

    void (*confirm_answer)(void) = nullptr;
    void (*cancel_answer)(void) = nullptr;
    // Nonzero turns the card's animations off, and a cancelled or paired card then goes at once.
    int (*quiet)(void) = nullptr;
    int (*allowed)(void) = nullptr;
    void (*action)(const Event *) = nullptr;

    mw::ui::Application *app = nullptr;
    const mw_clock *clock = nullptr;
    // Monitor handles from the application; 0 means not installed.
    int key_monitor = 0;
    int event_monitor = 0;
    bool current_posted = false; // the event the application handles now came from our poster

    std::unique_ptr<PairCardPanel> panel;
    std::shared_ptr<PairCardBackdrop> backdrop;
    mw::ui::ViewRef content;
    std::shared_ptr<PairCardLabel> title, body;
    std::array<std::shared_ptr<PairDigitBox>, 6> digits;
    std::array<std::shared_ptr<PairLockPart>, 4> locks;
    std::shared_ptr<PairCardBadge> badge;
    std::shared_ptr<PairCardButton> cancel, confirm, ok;
};

// Never destroyed: the panel outlives the static destructors, which may run after its server.
Card &card() {
    static mw::NeverDestroyed<Card> c;
    return c.get();
}
// Mirrors whether the state is nonzero, as an atomic that other threads can read. It drops to 0 as
// soon as the card starts to leave.
std::atomic<int> g_shown{0};
std::atomic<bool> g_settle_queued{false};

// The set clock, or the real monotonic one, in whole milliseconds. A reading below zero becomes 0,
// since the result is unsigned.
uint64_t now_ms() {
    const mw_clock *c = card().clock ? card().clock : mw_clock_real_monotonic();
    int64_t ns = mw_clock_now_ns(c);
    return ns > 0 ? static_cast<uint64_t>(ns / 1000000) : 0;
}

bool quiet() {
    return card().quiet && card().quiet() != 0;
}

bool panel_visible() {
    return card().panel && card().panel->isVisible();
}

// The name as text: at most 64 bytes, a byte that starts no valid UTF-8 character shows U+FFFD.
std::string clean_name(const char *name) {
    std::string out;
    if (!name) return out;
    // The cut at 64 bytes may split a character; each byte left of it then becomes its own U+FFFD.
    // As that takes three bytes, the result can reach 192 bytes.
    size_t n = strnlen(name, kNameMax);
    const auto *s = reinterpret_cast<const unsigned char *>(name);
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        // The lead byte gives the length. A continuation byte or one from 0xF8 up gives 0 and is
        // refused.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t j = 1; ok && j < len; j++)
            ok = (s[i + j] & 0xC0) == 0x80;
        // 0xC0 and 0xC1 could only start an overlong form of an ASCII character.
        if (ok && len == 2) ok = c >= 0xC2;
        if (ok && len == 3) {
            // E2 82 AC gives 0x20AC and passes; ED A0 80 gives 0xD800, a surrogate, and fails, as
            // does a value under 0x800 that belongs in a shorter form.
            unsigned cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (ok && len == 4) {
            // The same check for four bytes: F4 90 80 80 gives 0x110000, past the last code point,
            // and fails.
            unsigned cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                          ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            ok = cp >= 0x10000 && cp <= 0x10FFFF;
        }
        if (ok && c == 0) ok = false;
        if (ok) {
            out.append(name + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Steps over one byte only, so a valid character right after a bad byte is still read.
            i++;
        }
    }
    return out;
}

// A default with "%@" (or "%s") standing for the one argument; the argument is only text.
std::string fill_default(const char *format, const std::string &arg) {
    std::string f = format;
    for (const char *mark : {"%@", "%s"}) {
        // "Pairing with %@" and "Studio" give "Pairing with Studio". The text is spliced in rather
        // than formatted, so a percent sign in a name stays as it is.
        size_t at = f.find(mark);
        if (at != std::string::npos) return f.substr(0, at) + arg + f.substr(at + 2);
    }
    return f;
}

std::string templated(const char *key, const char *name, const std::string &value,
                      const char *fallback) {
    char buf[512];
    mw_lang_pair pair = {name, value.c_str()};
    mw_lang_format(buf, sizeof buf, key, &pair, 1);
    // An empty result or one starting with "[[" counts as no usable text, and the built-in default
    // is filled in instead.
    if (buf[0] == 0 || strncmp(buf, "[[", 2) == 0) return fill_default(fallback, value);
    return buf;
}

std::string title_text() {
    const Card &c = card();
    const std::string &n = c.peer_name;
    // Tested before the state, because a paired card has already gone to state 0 and would
    // otherwise have no title.
    if (c.paired_look)
        return n.empty()
                   ? mw_card_text("receiver.pair.paired_title_generic", "Paired with your Mac")
                   : templated("receiver.pair.paired_title", "name", n, "Paired with %@");
    switch (c.state) {
    case MW_PAIRCARD_CODE:
        return n.empty() ? mw_card_text("receiver.pair.title_generic", "Pairing with your Mac")
                         : templated("receiver.pair.title", "name", n, "Pairing with %@");
    case MW_PAIRCARD_WAIT:
        return mw_card_text("receiver.pair.waiting_title", "Waiting for a Mac to pair…");
    case MW_PAIRCARD_ENDED:
        switch (c.end_reason) {
        case 0:
            return mw_card_text("receiver.pair.expired_title", "The code expired");
        case 1:
            return mw_card_text("receiver.pair.cancelled_title", "Pairing cancelled");
        case 3:
            return mw_card_text("receiver.pair.save_failed_title", "Pairing couldn’t be saved");
        default:
            return mw_card_text("receiver.pair.failed_title", "Pairing didn’t finish");
        }
    default:
        return {};
    }
}

// Whole seconds left, rounded up. At 0 ms it gives 120, at 1000 ms 120999 - 1000 = 119999, so 119,
// and at 119999 ms still 1; from 120000 ms on it is 0. A time before the start counts as no time
// gone.
unsigned countdown(uint64_t now) {
    uint64_t elapsed = now > card().since_ms ? now - card().since_ms : 0;
    if (elapsed > kWindowMs - 1) return 0;
    return static_cast<unsigned>((kWindowMs + 999 - elapsed) / 1000);
}

std::string body_text(uint64_t now) {
    const Card &c = card();
    const std::string &n = c.peer_name;
    if (c.paired_look)
        return mw_card_text("receiver.pair.paired_body", "The link to your Mac is encrypted.");
    switch (c.state) {
    case MW_PAIRCARD_CODE:
        if (!c.confirmed)
            return mw_card_text("receiver.pair.body", "Check this code matches your Mac.");
        return n.empty()
                   ? mw_card_text("receiver.pair.confirmed_generic",
                                  "Waiting for your Mac to confirm…")
                   : templated("receiver.pair.confirmed", "name", n, "Waiting for %@ to confirm…");
    case MW_PAIRCARD_WAIT: {
        char secs[16];
        snprintf(secs, sizeof secs, "%u", countdown(now));
        return templated("receiver.pair.waiting_body", "seconds", secs,
                         "On your Mac, choose Pair. %s s left");
    }
    case MW_PAIRCARD_ENDED:
        return mw_card_text("receiver.pair.expired_body",
                            "Choose Pair a Mac on this iMac to try again.");
    default:
        return {};
    }
}

// The main screen, else the first one, else a fixed 2560 by 1440, so that the scale and the layout
// have a size to work with.
Rect screen_frame() {
    Card &c = card();
    if (c.app) {
        mw::ui::WindowServer &s = c.app->server();
        if (auto m = s.mainScreen()) return m->frame;
        std::vector<mw::ui::Screen> all = s.screens();
        if (!all.empty()) return all.front().frame;
    }
    return Rect::make(0, 0, 2560, 1440);
}

void press(int tag);

// The tag is the event that a press sends to apply. The button gets a layer because its opacity is
// animated.
std::shared_ptr<PairCardButton> make_button(int tag, bool secondary) {
    auto b = std::make_shared<PairCardButton>();
    b->setBordered(false);
    b->setSecondary(secondary);
    b->setWantsLayer(true);
    b->setAction([tag](mw::ui::Control &) { press(tag); });
    return b;
}

void on_key(const Event &e);

// Makes the panel and its views once per application. The texts, scale and frames are left to
// layout, which refresh runs straight after.
void build() {
    Card &c = card();
    if (c.panel || !c.app) return;
    c.panel = std::make_unique<PairCardPanel>(&c.app->server());
    mw_card_panel_setup(*c.panel);
    c.panel->onKey = on_key;
    c.backdrop = std::make_shared<PairCardBackdrop>();
    c.backdrop->setWantsLayer(true);
    c.panel->setContentView(c.backdrop);
    c.content = std::make_shared<SetupCardFlipped>();
    c.backdrop->addSubview(c.content);
    c.title = std::make_shared<PairCardLabel>(mw_card_title_text("", 1));
    c.body = std::make_shared<PairCardLabel>(mw_card_body_text("", 1));
    c.content->addSubview(c.title);
    c.content->addSubview(c.body);
    for (auto &d : c.digits) {
        d = std::make_shared<PairDigitBox>();
        c.content->addSubview(d);
    }
    for (size_t i = 0; i < c.locks.size(); i++) {
        c.locks[i] = std::make_shared<PairLockPart>();
        c.locks[i]->setKind(static_cast<int64_t>(i));
        c.locks[i]->setHidden(true);
        c.content->addSubview(c.locks[i]);
    }
    c.badge = std::make_shared<PairCardBadge>();
    c.badge->setWantsLayer(true);
    c.badge->setHidden(true);
    c.content->addSubview(c.badge);
    c.cancel = make_button(MW_PAIRCARD_CANCEL, true);
    c.confirm = make_button(MW_PAIRCARD_CONFIRM, false);
    c.ok = make_button(MW_PAIRCARD_DISMISS, false);
    c.content->addSubview(c.cancel);
    c.content->addSubview(c.confirm);
    c.content->addSubview(c.ok);
}

void place_button(PairCardButton &b, double x, double y, double k) {
    b.setFrame(Rect::make(x, y, b.fittingWidth(), 28 * k));
    b.setHidden(false);
    b.setNeedsDisplay(true);
}

// Sets each text and frame again from the state, so it can run at any time once the panel exists.
// Sizes are in points times k, which follows the screen's width; y runs down from the card's top.
void layout(uint64_t now) {
    Card &c = card();
    if (!c.panel) return;
    Rect screen = screen_frame();
    double k = mw_card_scale(screen.width());
    double W = std::round(320 * k);
    double tw = W - 36 * k;
    c.title->setText(mw_card_title_text(title_text(), k));
    c.body->setText(mw_card_body_text(body_text(now), k));
    c.cancel->setK(k);
    c.confirm->setK(k);
    c.ok->setK(k);
    c.cancel->setTitle(mw_card_text("receiver.pair.cancel", "Cancel"));
    c.confirm->setTitle(mw_card_text("receiver.pair.confirm", "Confirm"));
    c.ok->setTitle(mw_card_text("receiver.pair.ok", "OK"));
    double th = mw_card_label_height(*c.title, tw);
    double height = 0;
    double row_top = 0;
    bool code_shown = c.state == MW_PAIRCARD_CODE && !c.paired_look;
    for (size_t i = 0; i < c.digits.size(); i++) {
        PairDigitBox &d = *c.digits[i];
        d.setK(k);
        // A space in the code gives an empty box rather than a blank character.
        d.setDigit(c.code[i] && c.code[i] != ' ' ? std::string(1, c.code[i]) : std::string());
        d.setHidden(!code_shown);
        d.setNeedsDisplay(true);
    }
    if (c.paired_look) {
        c.badge->setK(k);
        // The badge takes 34 points from 20 down, and 8 more lead to the title at 62.
        c.badge->setFrame(Rect::make((W - 34 * k) / 2, 20 * k, 34 * k, 34 * k));
        c.badge->setHidden(false);
        c.badge->setNeedsDisplay(true);
        c.title->setFrame(Rect::make(18 * k, 62 * k, tw, th));
        double bh = mw_card_label_height(*c.body, tw);
        c.body->setFrame(Rect::make(18 * k, 62 * k + th + 8 * k, tw, bh));
        c.cancel->setHidden(true);
        c.confirm->setHidden(true);
        c.ok->setHidden(true);
        height = std::ceil(c.body->frame().maxY() + 18 * k);
    } else {
        c.title->setFrame(Rect::make(18 * k, 20 * k, tw, th));
        double bh = mw_card_label_height(*c.body, tw);
        double body_top = 20 * k + th + 8 * k;
        c.body->setFrame(Rect::make(18 * k, body_top, tw, bh));
        double body_bottom = body_top + bh;
        double content_bottom = body_bottom + 8 * k;
        // At k = 1 with a title 20 high and a body 16 high, the body ends at 64, the digits run
        // from 76 to 116, content_bottom is 128, the buttons run from 134 to 162 and the card is
        // 180 high.
        row_top = body_bottom + 8 * k + 4 * k;
        if (code_shown) {
            // The row is six boxes of 30, five gaps of 6 and 12 extra in the middle: 222. At k = 1
            // on a card 320 wide the boxes start at 49, 85, 121, 169, 205 and 241, leaving 49 on
            // the right as well.
            double x = (W - 222 * k) / 2;
            for (size_t i = 0; i < c.digits.size(); i++) {
                double xi = x + 36 * k * static_cast<double>(i) + (i >= 3 ? 12 * k : 0);
                c.digits[i]->setFrame(Rect::make(xi, row_top, 30 * k, 40 * k));
            }
            content_bottom = row_top + 40 * k + 4 * k + 8 * k;
        }
        double y = content_bottom + 6 * k;
        c.cancel->setHidden(true);
        c.confirm->setHidden(true);
        c.ok->setHidden(true);
        if (c.state == MW_PAIRCARD_ENDED) {
            place_button(*c.ok, (W - c.ok->fittingWidth()) / 2, y, k);
        } else {
            // Once the person has confirmed, only Cancel is left, centred alone, while the Mac's
            // side is awaited.
            bool confirm = c.state != MW_PAIRCARD_WAIT && !c.confirmed;
            double cw = c.cancel->fittingWidth();
            double both = cw + (confirm ? 8 * k + c.confirm->fittingWidth() : 0);
            double x = (W - both) / 2;
            place_button(*c.cancel, x, y, k);
            if (confirm) place_button(*c.confirm, x + cw + 8 * k, y, k);
        }
        height = std::ceil(18 * k + content_bottom + 6 * k + 28 * k);
    }
    // The lock parts sit over the digit row, placed and never shown.
    double u = 40 * k / 84;
    for (auto &l : c.locks) {
        Rect b = PairLockPart::box(l->kind()).insetBy(-4, -4);
        l->setUnit(u);
        // The point (110, 62) in the parts' units lands on the middle of the digit row: W / 2
        // across and 20 * k under row_top.
        l->setFrame(Rect::make((b.minX() - 110) * u + W / 2, (b.minY() - 62) * u + row_top + 20 * k,
                               b.width() * u, b.height() * u));
    }
    mw_card_layout(*c.panel, *c.backdrop, *c.content, W, height, k, screen);
    // Room above and below for the card's travel.
    Rect pf = c.panel->frame();
    // The card enters from 26 * k away and leaves by 10 * k, and the panel would cut it off
    // without this margin. On a low screen the margin shrinks to half of the free height.
    double d = std::min(std::ceil(26 * k), std::floor((screen.height() - pf.height()) / 2));
    if (d > 0) {
        c.panel->setFrame(Rect::make(pf.minX(), pf.minY() - d, pf.width(), pf.height() + 2 * d),
                          false);
        c.backdrop->setFrame(Rect::make(0, 0, pf.width(), pf.height() + 2 * d));
        // The panel's origin went down by d, so the card moves by d inside it and keeps its place
        // on the screen.
        Rect card_rect = c.backdrop->cardRect().offsetBy(0, d);
        c.backdrop->setCardRect(card_rect);
        c.content->setFrame(card_rect);
    }
    c.backdrop->setNeedsDisplay(true);
    c.panel->setNeedsDisplay();
}

// Makes the screen match the state. Without an application it still updates the shown flag, and
// mw_pair_card_use_app calls it again when one arrives.
void refresh(uint64_t now) {
    Card &c = card();
    g_shown.exchange(c.state != 0 ? 1 : 0);
    if (c.state == 0) {
        // A closing card is left up here; close_done or a settle takes it off the screen.
        if (!c.closing && c.panel) c.panel->orderOut();
        return;
    }
    build();
    if (!c.panel) return;
    layout(now);
    if (!c.panel->isVisible()) c.panel->orderFront();
    // Key only while the receiver is the active application: a shown card does not take the
    // keyboard from another program (the terminal's lines and the pointer still reach it).
    c.app->server().refreshActive();
    if (!c.panel->isKeyWindow() && c.app->isActive()) c.panel->makeKeyAndOrderFront();
}

// The views whose opacity or transform the animations change, apart from the badge, which reset
// handles itself. A newly animated view belongs here, or it keeps its last faded or moved look on
// the next card. Entries may be null.
std::vector<mw::ui::View *> faded_views() {
    Card &c = card();
    std::vector<mw::ui::View *> v = {c.backdrop.get(), c.cancel.get(), c.confirm.get()};
    for (auto &d : c.digits)
        v.push_back(d.get());
    for (auto &l : c.locks)
        v.push_back(l.get());
    return v;
}

// Ends what is playing and gives the views back their resting look, leaving the state alone. Call
// it before setting closing or paired_look, since it clears both.
void reset() {
    Card &c = card();
    c.generation++;
    c.closing = false;
    c.confirm_dimmed = false;
    if (!c.panel) {
        c.paired_look = false;
        return;
    }
    mw::ui::Transaction t;
    // Without this the layers could animate the jump back to their resting values.
    mw::ui::Transaction::setDisableActions(true);
    // The ending turned the mouse off for the whole panel; the next card needs its buttons again.
    c.panel->setIgnoresMouseEvents(false);
    for (mw::ui::View *v : faded_views()) {
        if (!v || !v->layer()) continue;
        v->layer()->removeAllAnimations();
        v->layer()->setOpacity(1);
        v->layer()->setTransform(Affine::identity());
    }
    for (auto &l : c.locks)
        l->setHidden(true);
    c.badge->setHidden(true);
    c.badge->layer()->removeAllAnimations();
    c.paired_look = false;
    c.panel->setNeedsDisplay();
}

// Adds the reduced-motion setting to each plan. The plan then tells whether to animate at all and
// whether things may move.
IMMotionPlan plan(int curve, double duration, double delay) {
    return mw_imac_motion_plan(0, curve, mw_imac_motion_reduce_setting(), duration, delay);
}

void animate(mw::ui::View *v, const std::string &key, const std::string &path,
             mw::ui::AnimValue from, mw::ui::AnimValue to, const IMMotionPlan &p, bool backwards) {
    // With no animation nothing on the layer changes, so callers that want a lasting value must
    // set it on the layer themselves.
    if (!v || !v->layer() || !p.animates) return;
    mw::ui::Animation a = mw_imac_motion_basic(path, std::move(from), std::move(to), p);
    a.beginTime = card().anim_base + p.delay;
    // Shows the starting value until a delayed animation begins; otherwise a digit would be fully
    // visible, vanish and then fade in.
    if (backwards) a.fillMode = mw::ui::FillMode::backwards;
    v->layer()->addAnimation(std::move(a), key);
}

void spring(mw::ui::View *v, const std::string &key, const std::string &path,
            mw::ui::AnimValue from, mw::ui::AnimValue to) {
    if (!v || !v->layer()) return;
    mw::ui::Animation a = mw_imac_motion_bouncy_spring(path);
    a.from = std::move(from);
    a.to = std::move(to);
    a.beginTime = card().anim_base;
    a.fillMode = mw::ui::FillMode::backwards;
    v->layer()->addAnimation(std::move(a), key);
}

// Moved (dx, dy) and scaled about the view's centre; the views draw their layer's transform
// about their centre, so the pose is a plain move and scale.
Affine pose(double dx, double dy, double s) {
    // Scaling comes first, so the move is not scaled: pose(0, 10, 0.84) shifts by the full 10.
    return Affine::scale(s, s).then(Affine::translation(dx, dy));
}

// A step the main loop runs after `delay` seconds unless the card was reset meanwhile.
void later(double delay, void (*step)(void)) {
    Card &c = card();
    if (!c.app) return;
    // Taken now and compared when the timer fires, so a new card or an early settle turns the step
    // into nothing.
    uint32_t gen = c.generation;
    c.app->addTimer(delay, 0, [gen, step] {
        if (card().generation == gen) step();
    });
}

double scale_now() {
    return mw_card_scale(screen_frame().width());
}

void close_done() {
    Card &c = card();
    reset();
    // A card opened since then keeps its panel.
    if (c.state == 0 && c.panel) c.panel->orderOut();
}

void close_fade() {
    Card &c = card();
    double k = scale_now();
    mw::ui::Transaction t;
    mw::ui::Transaction::setDisableActions(true);
    c.anim_base = mw::ui::mediaTime();
    IMMotionPlan p = plan(MW_MOTION_SMOOTH, 0.26, 0);
    animate(c.backdrop.get(), "pair.fade", "opacity", 1.0, 0.0, p, false);
    if (p.moves)
        animate(c.backdrop.get(), "pair.travel", "transform.translation.y", 0.0, 10 * k, p, false);
    // The layer's own value is set to the end of the fade, so the card does not flash back between
    // the animation's end and close_done.
    c.backdrop->layer()->setOpacity(0);
    c.panel->setNeedsDisplay();
    // Waits for the plan's own duration, which the motion setting may have had a say in.
    later(p.duration, close_done);
}

void paired_look() {
    Card &c = card();
    mw::ui::Transaction t;
    mw::ui::Transaction::setDisableActions(true);
    // Set before layout, which picks the badge and the paired texts by it. It calls layout
    // directly because refresh stops early in state 0.
    c.paired_look = true;
    layout(now_ms());
    c.anim_base = mw::ui::mediaTime();
    spring(c.badge.get(), "pair.pose", "transform", pose(0, 0, 0), Affine::identity());
    c.panel->setNeedsDisplay();
}

void dim_digits() {
    Card &c = card();
    mw::ui::Transaction t;
    mw::ui::Transaction::setDisableActions(true);
    c.anim_base = mw::ui::mediaTime();
    IMMotionPlan p = plan(MW_MOTION_BOUNCY, 0.26, 0);
    for (auto &d : c.digits) {
        animate(d.get(), "pair.fade", "opacity", 1.0, 0.3, p, false);
        d->layer()->setOpacity(0.3);
    }
    c.panel->setNeedsDisplay();
}

// Starts the animation for a change that refresh has already laid out; old_state tells a leaving
// code card from other ones. A quiet card keeps its plain resting look.
void animation_step(int old_state, int event, bool was_visible) {
    Card &c = card();
    if (!c.panel || quiet()) return;
    double k = scale_now();
    mw::ui::Transaction t;
    mw::ui::Transaction::setDisableActions(true);
    c.anim_base = mw::ui::mediaTime();
    if (event == MW_PAIRCARD_SHOW_CODE) {
        // A new code on a card that is already up brings in its digits again but not the whole
        // card.
        if (!was_visible) {
            IMMotionPlan p = plan(MW_MOTION_POP, 0.52, 0);
            animate(c.backdrop.get(), "pair.fade", "opacity", 0.0, 1.0, p, true);
            if (p.moves)
                spring(c.backdrop.get(), "pair.travel", "transform.translation.y", 26 * k, 0.0);
        }
        for (size_t i = 0; i < c.digits.size(); i++) {
            // The digits follow each other by 0.07 s: the first starts at 0.22 s and the sixth at
            // 0.57 s.
            IMMotionPlan p = plan(MW_MOTION_SNAPPY, 0.38, 0.22 + 0.07 * static_cast<double>(i));
            animate(c.digits[i].get(), "pair.fade", "opacity", 0.0, 1.0, p, true);
            if (p.moves)
                animate(c.digits[i].get(), "pair.pose", "transform", pose(0, 10 * k, 0.84),
                        Affine::identity(), p, true);
        }
        c.confirm->layer()->setOpacity(0.4);
        c.confirm_dimmed = true;
    } else if (event == MW_PAIRCARD_PAIRED && old_state == MW_PAIRCARD_CODE && c.closing) {
        // Clicks must not reach the buttons of a card that is leaving.
        c.panel->setIgnoresMouseEvents(true);
        IMMotionPlan p = plan(MW_MOTION_SMOOTH, 0.36, 0);
        for (size_t i = 0; i < c.digits.size(); i++) {
            animate(c.digits[i].get(), "pair.fade", "opacity", 1.0, 0.0, p, false);
            if (p.moves)
                animate(c.digits[i].get(), "pair.pose", "transform", Affine::identity(),
                        pose((2.5 - static_cast<double>(i)) * 33 * k, 0, 0.5), p, false);
            c.digits[i]->layer()->setOpacity(0);
        }
        IMMotionPlan b = plan(MW_MOTION_BOUNCY, 0.2, 0);
        for (mw::ui::View *v : {static_cast<mw::ui::View *>(c.cancel.get()),
                                static_cast<mw::ui::View *>(c.confirm.get())}) {
            animate(v, "pair.fade", "opacity", 1.0, 0.0, b, false);
            v->layer()->setOpacity(0);
        }
        // The paired look comes at 0.32 s, while the digits are fading, and the card begins to
        // fade out at 1.6 s. Both are queued after the reset in leave, so they carry the current
        // generation.
        later(0.32, paired_look);
        later(1.6, close_fade);
    } else if (event == MW_PAIRCARD_CANCEL && old_state == MW_PAIRCARD_CODE && c.closing) {
        c.panel->setIgnoresMouseEvents(true);
        mw_imac_motion_shake(c.backdrop->layer(), k);
        later(0.38, dim_digits);
        later(1.6, close_fade);
    } else if (old_state == MW_PAIRCARD_CODE && c.state == MW_PAIRCARD_ENDED) {
        // A code that expired or failed shakes, but the card stays with its OK button.
        mw_imac_motion_shake(c.backdrop->layer(), k);
    }
    c.panel->setNeedsDisplay();
}

// The one place where events change the state. Values outside 0 to 9 are dropped, and an event
// that does not suit the current state changes nothing.
void apply(int event, uint64_t now) {
    Card &c = card();
    if (event < 0 || event > 9) return;
    int old_state = c.state;
    int old_confirmed = c.confirmed;
    // Read before refresh, which may show or hide the panel.
    bool was_visible = panel_visible();
    bool force = false;
    bool closing_reset = false;
    void (*answer)(void) = nullptr;
    // Takes the card down for Cancel and Paired. A visible code card with animations on starts
    // closing; in other cases refresh hides the panel at once.
    auto leave = [&] {
        c.state = 0;
        if (old_state == MW_PAIRCARD_CODE && !quiet() && was_visible) {
            // Has to come before closing is set, as reset clears it; closing_reset then holds back
            // the second reset further down.
            reset();
            c.closing = true;
            closing_reset = true;
            // The leaving card takes no more keys; they go back where they were going.
            if (c.panel->isKeyWindow()) c.app->server().makeKey(nullptr);
        }
    };
    switch (event) {
    case MW_PAIRCARD_SHOW_CODE:
        c.state = MW_PAIRCARD_CODE;
        c.since_ms = now;
        c.confirmed = 0;
        reset();
        force = true;
        break;
    case MW_PAIRCARD_CONFIRM:
        // Only the first Confirm for a code counts, so the answer is sent once.
        if (c.state == MW_PAIRCARD_CODE && !c.confirmed) {
            c.confirmed = 1;
            answer = c.confirm_answer;
        }
        break;
    case MW_PAIRCARD_CANCEL:
        leave();
        // Cancel on an ended card just closes it: there is no pairing left to answer for.
        if (old_state == MW_PAIRCARD_CODE || old_state == MW_PAIRCARD_WAIT)
            answer = c.cancel_answer;
        break;
    case MW_PAIRCARD_ENDED_CANCELLED:
    case MW_PAIRCARD_ENDED_FAILED:
    case MW_PAIRCARD_ENDED_SAVE_FAILED:
        if (c.state == MW_PAIRCARD_CODE || c.state == MW_PAIRCARD_WAIT) {
            c.state = MW_PAIRCARD_ENDED;
            c.end_reason = event == MW_PAIRCARD_ENDED_CANCELLED ? 1
                           : event == MW_PAIRCARD_ENDED_FAILED  ? 2
                                                                : 3;
            c.confirmed = 0;
        }
        break;
    case MW_PAIRCARD_PAIRED:
        leave();
        break;
    case MW_PAIRCARD_TICK:
        // The first test keeps the unsigned difference from wrapping when the clock reads earlier
        // than the start. Expiry comes at exactly 120000 ms.
        if ((c.state == MW_PAIRCARD_CODE || c.state == MW_PAIRCARD_WAIT) && now >= c.since_ms &&
            now - c.since_ms >= kWindowMs) {
            if (c.state == MW_PAIRCARD_CODE) {
                c.state = MW_PAIRCARD_ENDED;
                c.end_reason = 0;
                c.confirmed = 0;
            } else {
                // A wait that runs out closes without a message, unlike a code, which ends with
                // the expired text.
                c.state = 0;
            }
        }
        break;
    case MW_PAIRCARD_DISMISS:
        if (c.state == MW_PAIRCARD_ENDED) c.state = 0;
        break;
    case MW_PAIRCARD_WAITING:
        // A code on the card is not replaced by waiting, and its time runs on.
        if (c.state != MW_PAIRCARD_CODE) {
            c.state = MW_PAIRCARD_WAIT;
            c.since_ms = now;
            c.confirmed = 0;
        }
        reset();
        force = true;
        break;
    default:
        break;
    }
    // Leaving the code state by another way than closing, such as expiry, also drops its running
    // animations and the dimmed Confirm.
    if (old_state == MW_PAIRCARD_CODE && c.state != MW_PAIRCARD_CODE && !closing_reset) reset();
    // A tick during a wait is redrawn without a state change, because the body counts the seconds
    // down.
    if (c.state != old_state || c.confirmed != old_confirmed || force ||
        (event == MW_PAIRCARD_TICK && c.state == MW_PAIRCARD_WAIT))
        refresh(now);
    animation_step(old_state, event, was_visible);
    // Called last, so that a hook that calls back into the card finds its new state and look in
    // place.
    if (answer) answer();
}

// What the buttons and keys run. The monitor noted whether the event being handled was posted, and
// a posted one may not confirm or cancel a pairing.
void press(int tag) {
    if (card().current_posted) {
        fprintf(stderr, "[pair] a pairing button pressed by a posted event was ignored\n");
        return;
    }
    if (tag < 0 || tag > 9) return;
    apply(tag, now_ms());
}

void on_key(const Event &e) {
    if (e.posted) {
        fprintf(stderr, "[pair] a pairing key from a posted event was ignored\n");
        return;
    }
    // Return stands for OK on an ended card and Confirm otherwise; apply ignores Confirm while
    // waiting.
    if (e.keyCode == mw::ui::KeyCode::returnKey || e.keyCode == mw::ui::KeyCode::keypadEnter)
        press(card().state == MW_PAIRCARD_ENDED ? MW_PAIRCARD_DISMISS : MW_PAIRCARD_CONFIRM);
    else if (e.keyCode == mw::ui::KeyCode::escape)
        press(MW_PAIRCARD_CANCEL);
}

constexpr uint16_t kKeyP = 35;

// May run more than once: a monitor already in place is kept. It is called both when the
// application and when the action is set, so either may come first.
void install_monitors() {
    Card &c = card();
    if (!c.app) return;
    if (!c.event_monitor) {
        // The application's current event: whether what a button acts on was posted by us.
        c.event_monitor = c.app->addLocalMonitor(
            {Event::Type::keyDown, Event::Type::leftMouseDown, Event::Type::leftMouseUp},
            [](const Event &e) -> std::optional<Event> {
                // Noted before the event goes on to a button, and the event itself passes
                // unchanged.
                card().current_posted = e.posted;
                return e;
            });
    }
    if (c.action && !c.key_monitor) {
        c.key_monitor = c.app->addLocalMonitor(
            {Event::Type::keyDown}, [](const Event &e) -> std::optional<Event> {
                constexpr uint32_t kMods = mw::ui::Modifier::control | mw::ui::Modifier::option |
                                           mw::ui::Modifier::command;
                // A plain P only: repeats and presses with Control, Option or Command go on to
                // whoever else wants them. Shift is let through.
                if (e.isARepeat || (e.modifierFlags & kMods) || e.keyCode != kKeyP) return e;
                if (!mw_pair_card_can_pair()) return e;
                // The key is swallowed only when the pair action really ran.
                if (mw_pair_card_pair_a_mac(&e)) return std::nullopt;
                return e;
            });
    }
}

} // namespace

void mw_pair_card_show_code(const char *mac_name, const char *code) {
    Card &c = card();
    c.peer_name = clean_name(mac_name);
    bool ended = code == nullptr;
    for (size_t i = 0; i < 6; i++) {
        char ch = ended ? 0 : code[i];
        // Stops the reading at the end of a short code, so nothing past its zero is touched.
        // "12a4" gives 1, 2, a blank, 4 and two blanks; a null code gives six blanks.
        if (ch == 0) ended = true;
        c.code[i] = !ended && ch >= '0' && ch <= '9' ? ch : ' ';
    }
    c.code[6] = 0;
    apply(MW_PAIRCARD_SHOW_CODE, now_ms());
}

void mw_pair_card_signal(int event) {
    apply(event, now_ms());
}

void mw_pair_card_end(int outcome) {
    Card &c = card();
    // Expiry is set here directly, since a tick would do nothing before the 120 seconds are up.
    // Unlike a tick, it gives a waiting card the expired text too.
    if (outcome == 0) {
        if (c.state != MW_PAIRCARD_CODE && c.state != MW_PAIRCARD_WAIT) return;
        int old = c.state;
        c.state = MW_PAIRCARD_ENDED;
        c.end_reason = 0;
        c.confirmed = 0;
        if (old == MW_PAIRCARD_CODE) reset();
        uint64_t now = now_ms();
        refresh(now);
        // Passing a tick with the old state leaves just the shake, and that only for a code card.
        animation_step(old, MW_PAIRCARD_TICK, true);
        return;
    }
    apply(outcome == 1   ? MW_PAIRCARD_ENDED_CANCELLED
          : outcome == 3 ? MW_PAIRCARD_ENDED_SAVE_FAILED
                         : MW_PAIRCARD_ENDED_FAILED,
          now_ms());
}

void mw_pair_card_tick(void) {
    apply(MW_PAIRCARD_TICK, now_ms());
}

// The time must come from the same clock as now_ms, since it is compared with since_ms.
void mw_pair_card_tick_at(uint64_t uptime_ms) {
    apply(MW_PAIRCARD_TICK, uptime_ms);
}

void mw_pair_card_wait(void) {
    apply(MW_PAIRCARD_WAITING, now_ms());
}

void mw_pair_card_wake(void) {
    Card &c = card();
    if (quiet() || !c.confirm_dimmed || !c.panel || c.state != MW_PAIRCARD_CODE || c.confirmed)
        return;
    // Cleared at once, so the wake plays a single time for each code.
    c.confirm_dimmed = false;
    double k = scale_now();
    mw::ui::Transaction t;
    mw::ui::Transaction::setDisableActions(true);
    c.anim_base = mw::ui::mediaTime();
    animate(c.confirm.get(), "pair.wake", "opacity", 0.4, 1.0, plan(MW_MOTION_BOUNCY, 0.26, 0),
            false);
    c.confirm->layer()->setOpacity(1);
    IMMotionRingStyle ink = mw_imac_motion_ring_ink();
    mw::ui::Colour accent =
        mw_card_named_colour("mvAccent")->resolve(c.panel->effectiveAppearance());
    // Only the colour comes from the accent, resolved for the panel's current look; the ring keeps
    // its other settings.
    ink.red = accent.r;
    ink.green = accent.g;
    ink.blue = accent.b;
    mw_imac_motion_ring(c.confirm->layer(), 7 * k, k, ink);
    c.panel->setNeedsDisplay();
}

// Cuts a closing card's ending short and hides it now; the reset makes the queued steps void.
void mw_pair_card_settle(void) {
    Card &c = card();
    if (!c.closing) return;
    reset();
    if (c.state == 0 && c.panel) c.panel->orderOut();
}

void mw_pair_card_settle_async(void) {
    // Only raises a flag, which other threads may do; the settle itself happens in
    // mw_pair_card_run_queued. Several requests before that give one settle.
    g_settle_queued.store(true);
}

void mw_pair_card_run_queued(void) {
    if (g_settle_queued.exchange(false)) mw_pair_card_settle();
}

bool mw_pair_card_active(void) {
    return card().state != 0;
}

int mw_pair_card_shown(void) {
    return g_shown.load();
}

bool mw_pair_card_waiting(void) {
    return card().state == MW_PAIRCARD_WAIT;
}

void mw_pair_card_set_answers(void (*confirm)(void), void (*cancel)(void)) {
    card().confirm_answer = confirm;
    card().cancel_answer = cancel;
}

void mw_pair_card_set_quiet(int (*q)(void)) {
    card().quiet = q;
}

void mw_pair_card_set_pair_action(int (*allowed)(void), void (*action)(const Event *)) {
    card().allowed = allowed;
    card().action = action;
    // A null action leaves the key monitor in place, but mw_pair_card_can_pair then says no and
    // the key passes on.
    if (action) install_monitors();
}

bool mw_pair_card_pairing_offered(void) {
    return card().action != nullptr;
}

bool mw_pair_card_can_pair(void) {
    const Card &c = card();
    // Without an allowed hook pairing is allowed. A code on the card blocks a new start, while a
    // waiting or ended card does not.
    return c.action && (!c.allowed || c.allowed()) && c.state != MW_PAIRCARD_CODE;
}

// True means that the action ran. A null event counts as not posted.
bool mw_pair_card_pair_a_mac(const Event *event) {
    if (!mw_pair_card_can_pair()) return false;
    if (event && event->posted) {
        fprintf(stderr, "[pair] Pair a Mac from a posted event was ignored\n");
        return false;
    }
    card().action(event);
    return true;
}

// Moves the card to another application, or to none. The monitors are removed from the old one
// while it is still known, and a card with a state is built and shown again on the new one.
void mw_pair_card_use_app(mw::ui::Application *app) {
    Card &c = card();
    if (c.app == app) return;
    if (c.app) {
        if (c.key_monitor) c.app->removeMonitor(c.key_monitor);
        if (c.event_monitor) c.app->removeMonitor(c.event_monitor);
    }
    c.key_monitor = c.event_monitor = 0;
    // The views belong to the old layer's server.
    c.panel.reset();
    c.backdrop.reset();
    c.content.reset();
    c.app = app;
    install_monitors();
    if (c.state != 0) refresh(now_ms());
}

// Set it before a card opens: a start time taken from the former clock is not converted.
void mw_pair_card_set_clock(const mw_clock *clock) {
    card().clock = clock;
}

mw_pair_card_look mw_pair_card_peek(void) {
    const Card &c = card();
    mw_pair_card_look l{};
    l.state = c.state;
    l.end_reason = c.end_reason;
    l.confirmed = c.confirmed != 0;
    l.closing = c.closing;
    l.paired_look = c.paired_look;
    l.confirm_dimmed = c.confirm_dimmed;
    l.generation = c.generation;
    memcpy(l.code, c.code, sizeof l.code);
    // What the label shows now, which during an ending is still the last text laid out; before the
    // panel is first built the text is worked out from the state.
    l.title = c.title ? c.title->text().text : title_text();
    l.body = c.body ? c.body->text().text : body_text(now_ms());
    return l;
}

mw::ui::Window *mw_pair_card_panel(void) {
    return card().panel.get();
}

void mw_pair_card_reset_all(void) {
    // Comes first, as it needs the monitor handles that the fresh Card below wipes together with
    // the hooks and the clock.
    mw_pair_card_use_app(nullptr);
    Card &c = card();
    c = Card{};
    g_shown.store(0);
    g_settle_queued.store(false);
}
