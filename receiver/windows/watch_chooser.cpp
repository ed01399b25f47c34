/*
 * Asks one question in a small panel and hands a number back to the function given with it. A
 * single lasting record holds the application, the views and the pending answer; the views are
 * built at the first show and kept, while texts, colour, size and place are redone at each show.
 * Buttons and window closing both end in answer_with, which clears the pending answer before
 * calling it, so one show yields at most one answer. The application has to be set before a show,
 * or nothing appears.
 */
#include "receiver/windows/watch_chooser.h"

#include "platform/memory/never_destroyed.h"
#include "platform/ui/control.h"
#include "platform/ui/event.h"
#include "receiver/uikit/card_views.h"
#include "receiver/uikit/palette.h"
#include "receiver/windows/window_bridge.h"

#include <array>
#include <cstdio>
#include <memory>

using mw::ui::Rect;

namespace {

constexpr double kWidth = 300, kInset = 20, kButtonH = 26, kGap = 8;

struct Choice {
    const char *key, *english;
};
// The services in the order of their numbers (1-4), then Cancel.
constexpr std::array<Choice, 5> kChoices = {{
    {"receiver.protected_video.service.netflix", "Netflix"},
    {"receiver.protected_video.service.disney", "Disney+"},
    {"receiver.protected_video.service.prime", "Prime Video"},
    {"receiver.protected_video.service.apple_tv", "Apple TV+"},
    {"sender.panel.cancel", "Cancel"},
}};

struct Chooser;
void answer_with(uint32_t service, bool order_out);

class ChooserPanel : public mw::ui::Window, public mw::ui::WindowDelegate {
  public:
    using Window::Window;
    bool canBecomeKeyWindow() const override { return true; }
    // The close is already under way, so the panel is not ordered out again.
    void windowWillClose(Window &) override { answer_with(0, false); }
};

struct Chooser {
    mw::ui::Application *app = nullptr;
    std::unique_ptr<ChooserPanel> panel;
    std::shared_ptr<MwCardLabel> message;
    std::array<std::shared_ptr<SetupCardButton>, 5> buttons;
    mw_watch_chooser_answer answer = nullptr;
    void *ctx = nullptr;
    uint64_t generation = 0;
};

Chooser &chooser() {
    static mw::NeverDestroyed<Chooser> c;
    return c.get();
}

// The answer once: the hook is cleared before it runs, so a close that follows says nothing.
void answer_with(uint32_t service, bool order_out) {
    Chooser &c = chooser();
    mw_watch_chooser_answer answer = c.answer;
    c.answer = nullptr;
    if (order_out && c.panel && c.panel->isVisible()) c.panel->orderOut();
    if (!answer) return;
    fprintf(stderr, "[watch] the chooser answered %u\n", service);
    // Called last, with the record no longer touched: the callee may show the chooser again and
    // the answer set by that show stays in place.
    answer(c.ctx, c.generation, service);
}

void build() {
    Chooser &c = chooser();
    // Each show calls this, but the views are built once. Without an application the panel stays
    // null, which the caller checks.
    if (c.panel || !c.app) return;
    auto content = mw::ui::View::make(Rect::make(0, 0, kWidth, 100), "watch chooser");
    content->setFlipped(true);
    c.message = mw_card_label(MwCardText{});
    content->addSubview(c.message);
    for (size_t i = 0; i < kChoices.size(); ++i) {
        auto b = std::make_shared<SetupCardButton>();
        b->setSecondary(i == kChoices.size() - 1);
        // The index is captured by value, as the loop is long over when a click comes: index 0
        // answers 1, index 3 answers 4, and index 4, Cancel, answers 0.
        b->setAction([i](mw::ui::Control &) { answer_with(i < 4 ? uint32_t(i + 1) : 0, true); });
        if (i == kChoices.size() - 1) b->setKeyEquivalent("\x1b", 0);
        content->addSubview(b);
        c.buttons[i] = b;
    }
    c.panel = std::make_unique<ChooserPanel>(Rect::make(0, 0, kWidth, 100),
                                             mw::ui::StyleMask::titled, &c.app->server());
    // The panel is its own delegate; this is what brings a close to windowWillClose.
    c.panel->setDelegate(c.panel.get());
    c.panel->setLevel(mw::ui::WindowLevel::popUpMenu);
    // The record owns the panel and shows it again later, so closing must not free it.
    c.panel->setReleasedWhenClosed(false);
    c.panel->setHidesOnDeactivate(false);
    c.panel->setCollectionBehavior(mw::ui::CollectionBehavior::canJoinAllSpaces |
                                   mw::ui::CollectionBehavior::fullScreenAuxiliary);
    c.panel->setContentView(content);
}

// Texts from the current language, laid out top to bottom; the content's height.
double lay_out() {
    Chooser &c = chooser();
    const double inner = kWidth - 2 * kInset;
    c.message->setText(mw_card_attributed(
        mw_ui_text("receiver.protected_video.choose_service", "Which service would you like to "
                                                              "watch on this iMac?"),
        mw::ui::Font::system(13, mw::ui::FontWeight::bold), mw_ui_colour(MW_UI_TEXT1),
        mw::ui::TextAlignment::centre, std::nullopt, 16));
    double y = kInset;
    // Measured after the text is set, since its wrapping at the inner width of 260 decides where
    // the buttons start.
    const double h = mw_card_label_height(*c.message, inner);
    c.message->setFrame(Rect::make(kInset, y, inner, h));
    y += h + 14;
    for (size_t i = 0; i < kChoices.size(); ++i) {
        c.buttons[i]->setTitle(mw_ui_text(kChoices[i].key, kChoices[i].english));
        c.buttons[i]->setFrame(Rect::make(kInset, y, inner, kButtonH));
        y += kButtonH + kGap;
    }
    // The last gap gives way to the bottom inset. With a message 32 high the buttons start at 66,
    // y ends at 236 and the height is 248.
    return y - kGap + kInset;
}

} // namespace

void mw_watch_chooser_use_app(mw::ui::Application *app) {
    Chooser &c = chooser();
    // The same application given again keeps the panel and a question that is still open.
    if (c.app == app) return;
    // Dropped before the panel goes, so a close reported while it is torn down finds no answer to
    // call.
    c.answer = nullptr;
    c.panel.reset(); // the views belong to the old layer's server
    c.message.reset();
    c.buttons = {};
    c.app = app;
}

void mw_watch_chooser_show(uint64_t generation, mw_watch_chooser_answer answer, void *ctx) {
    Chooser &c = chooser();
    build();
    if (!c.panel) {
        fprintf(stderr,
                "[watch] no window layer: no chooser; the browser stays on its start page\n");
        return;
    }
    // A show while an earlier question is open takes its place: the earlier answer function is
    // dropped without a call.
    c.answer = answer;
    c.ctx = ctx;
    c.generation = generation;
    c.panel->setBackgroundColour(
        mw_ui_colour_resolve(MW_UI_WINDOW, c.panel->effectiveAppearance()));
    c.panel->setContentSize({kWidth, lay_out()});
    // Read after the resize, because centring needs the new size of the whole window. Without a
    // main screen the panel stays where it was.
    const Rect f = c.panel->frame();
    if (auto s = c.app->server().mainScreen())
        c.panel->setFrame(Rect::make(s->visibleFrame.midX() - f.width() / 2,
                                     s->visibleFrame.midY() - f.height() / 2, f.width(),
                                     f.height()),
                          false);
    c.panel->makeKeyAndOrderFront();
    c.panel->setNeedsDisplay();
    fprintf(stderr, "[watch] the chooser is up: which service to open\n");
}

void mw_watch_chooser_dismiss(void) {
    Chooser &c = chooser();
    c.answer = nullptr;
    if (c.panel && c.panel->isVisible()) c.panel->orderOut();
}

mw::ui::Window *mw_watch_chooser_window(void) {
    return chooser().panel.get();
}

std::string mw_watch_chooser_message(void) {
    return chooser().message ? chooser().message->text().text : std::string();
}

std::vector<std::string> mw_watch_chooser_titles(void) {
    std::vector<std::string> out;
    // Before the first show the slots are null, so the list is empty rather than five blanks.
    for (const auto &b : chooser().buttons)
        if (b) out.push_back(b->title());
    return out;
}

void mw_watch_chooser_press(int i) {
    Chooser &c = chooser();
    // Takes the button's own click path, so the answer is given as for a real press; a wrong index
    // or a chooser not yet built does nothing.
    if (c.panel && i >= 0 && i < 5 && c.buttons[size_t(i)]) c.buttons[size_t(i)]->performClick();
}
