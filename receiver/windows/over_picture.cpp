/*
 * Draws one alert card and keeps it in a single static Alert, built on first use once an
 * application is set. Showing it runs in a fixed order: the texts are set, a change in them lays
 * out the card and resizes the panel, then the panel is placed and ordered front. Placement works
 * from the panel's size, so it has to follow the texts. The shell view is the whole panel and
 * paints the shadow, with the card inside it carrying the icon, labels and buttons. Button clicks
 * read their hooks from the same Alert, and changing the application drops the panel until the
 * next show.
 */
#include "receiver/windows/over_picture.h"

#include "platform/memory/never_destroyed.h"
#include "platform/ui/canvas.h"
#include "platform/ui/control.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/path.h"
#include "platform/ui/render.h"
#include "platform/ui/resources.h"
#include "receiver/uikit/card_views.h"
#include "receiver/uikit/controls.h"
#include "receiver/uikit/palette.h"
#include "receiver/windows/window_bridge.h"

#include <cmath>
#include <cstdio>
#include <memory>

using mw::ui::Canvas;
using mw::ui::Colour;
using mw::ui::Rect;

namespace {

// The inner width is the card's width less 16 points on each side: 260 - 32 = 228.
constexpr double kCardW = 260, kInner = 228, kRadius = 12;
// Room for the shadow, which has a blur of 50 and falls 22 lower: 50 at the sides, 50 - 22 = 28
// above and 50 + 22 = 72 below. Change these together with the shadow, or it is cut off at the
// panel's edge.
constexpr double kLeft = 50, kRight = 50, kTop = 28, kBottom = 72;

bool dark(const mw::ui::View &v) {
    return mw::ui::bestMatchAquaOrDark(v.effectiveAppearance()) ==
           mw::ui::AppearanceMatch::darkAqua;
}

class OverPictureCard : public mw::ui::View {
  public:
    OverPictureCard() : View(Rect{}, "over-picture card") { setFlipped(true); }
    void drawRect(Canvas &canvas, const Rect &) override {
        bool d = dark(*this);
        Colour fill = d ? Colour{40 / 255.0, 38 / 255.0, 36 / 255.0, 0.97}
                        : Colour{246 / 255.0, 244 / 255.0, 240 / 255.0, 0.97};
        canvas.fill(mw::ui::Path::roundedRect(bounds(), kRadius), fill);
        mw::ui::StrokeStyle edge;
        edge.width = 0.5;
        // A stroke is centred on its path, so insetting by half of its 0.5 width keeps the whole
        // edge inside the bounds; the radius shrinks by the same 0.25 to stay concentric with the
        // fill.
        canvas.stroke(mw::ui::Path::roundedRect(bounds().insetBy(0.25, 0.25), kRadius - 0.25), edge,
                      d ? Colour{1, 1, 1, 0.16} : Colour{0, 0, 0, 0.25});
    }
};

// The shadow around the card, outside it only; clicks on it find no view.
class OverPictureShell : public mw::ui::View {
  public:
    OverPictureShell() : View(Rect{}, "over-picture shell") { setFlipped(true); }
    std::shared_ptr<OverPictureCard> card;
    void drawRect(Canvas &canvas, const Rect &) override {
        if (!card || card->frame().isEmpty()) return;
        mw::ui::Path outside = mw::ui::Path::rect(bounds());
        mw::ui::Path shape = mw::ui::Path::roundedRect(card->frame(), kRadius);
        outside.addPath(shape);
        canvas.save();
        // With the even-odd rule the card's shape, lying inside the bounds, counts twice and drops
        // out of the clip. The opaque black shape that casts the shadow therefore never shows
        // through the card's 0.97 fill.
        canvas.clip(outside, mw::ui::FillRule::evenOdd);
        Colour shadow = dark(*this) ? Colour{0, 0, 0, 0.75} : Colour{0, 0, 0, 0.45};
        mw::ui::fillWithShadow(canvas, shape, {0, 0, 0, 1}, shadow, {0, 22}, 50); // 22 below
        canvas.restore();
    }
    View *hitTest(mw::ui::Point p) override {
        View *hit = View::hitTest(p);
        return hit == this ? nullptr : hit;
    }
};

class AlertPanel : public mw::ui::Window {
  public:
    using Window::Window;
    bool canBecomeKeyWindow() const override { return false; } // only when needed: never here
};

// The alert's whole state. The application is borrowed and the panel is owned here; the views are
// shared with the panel's view tree. A null panel means nothing is built, and the other functions
// test for that.
struct Alert {
    mw::ui::Application *app = nullptr;
    std::unique_ptr<AlertPanel> panel;
    std::shared_ptr<OverPictureShell> shell;
    std::shared_ptr<OverPictureCard> card;
    mw::ui::ViewRef icon;
    std::shared_ptr<MwCardLabel> title, body;
    std::shared_ptr<MVPrimaryButton> primary;
    std::shared_ptr<SetupCardButton> secondary;
    void (*primary_action)(void) = nullptr;
    void (*secondary_action)(void) = nullptr;
    // Counts on across a change of application; it is not set back.
    int layouts = 0;
};

Alert &alert() {
    static mw::NeverDestroyed<Alert> a;
    return a.get();
}

// Declared early because the secondary button's default action, made in build, hides the card.
void order_away(const char *name);

void build() {
    Alert &a = alert();
    // Builds once per application. Without one it leaves the panel null, so callers must look at
    // the panel again afterwards.
    if (a.panel || !a.app) return;
    a.shell = std::make_shared<OverPictureShell>();
    a.card = std::make_shared<OverPictureCard>();
    a.shell->card = a.card;
    a.shell->addSubview(a.card);
    a.icon = mw::ui::View::make(Rect::make(0, 0, 64, 64), "icon");
    a.icon->setWantsLayer(true);
    std::optional<mw::ui::Image> icon =
        mw::ui::Image::loadPng(mw::ui::appResourcesFolder() + "/AppIcon.png");
    // Without the picture the card still works: the 64 point space for the icon just stays blank.
    if (icon) {
        a.icon->layer()->setContents(*icon);
        a.icon->layer()->setContentsGravity(mw::ui::ContentsGravity::resizeAspect);
    }
    a.title = mw_card_label(MwCardText{});
    a.body = mw_card_label(MwCardText{});
    // The hook is read at the click, not captured here, so one set or changed after the card was
    // built still counts.
    a.primary = MVPrimaryButton::make("", 0, [](mw::ui::Control &) {
        if (alert().primary_action) alert().primary_action();
    });
    // This platform's plain button draws nothing: the kit's secondary card button stands in.
    a.secondary = std::make_shared<SetupCardButton>();
    a.secondary->setSecondary(true);
    a.secondary->setBordered(false);
    // A secondary hook replaces the default of hiding the card. Such a hook has to dismiss the
    // alert itself if the card is to go.
    a.secondary->setAction([](mw::ui::Control &) {
        if (alert().secondary_action)
            alert().secondary_action();
        else
            order_away("the permission alert");
    });
    for (const mw::ui::ViewRef &v : {a.icon, mw::ui::ViewRef(a.title), mw::ui::ViewRef(a.body),
                                     mw::ui::ViewRef(a.primary), mw::ui::ViewRef(a.secondary)})
        a.card->addSubview(v);
    a.panel = std::make_unique<AlertPanel>(Rect::make(0, 0, 360, 300),
                                           mw::ui::StyleMask::nonactivatingPanel, &a.app->server());
    // The window itself is clear and has no system shadow, since the shell paints its own around
    // the rounded card.
    a.panel->setOpaque(false);
    a.panel->setBackgroundColour({0, 0, 0, 0});
    a.panel->setHasShadow(false);
    a.panel->setAnimationBehavior(2);
    a.panel->setLevel(mw::ui::WindowLevel::popUpMenu);
    // The unique_ptr owns the panel, so closing must not release it as well.
    a.panel->setReleasedWhenClosed(false);
    // The card has to stay up while another application is active, and over a full-screen picture
    // window.
    a.panel->setHidesOnDeactivate(false);
    a.panel->setCollectionBehavior(mw::ui::CollectionBehavior::canJoinAllSpaces |
                                   mw::ui::CollectionBehavior::fullScreenAuxiliary);
    a.panel->setContentView(a.shell);
}

MwCardText styled(const std::string &text, bool bold) {
    return mw_card_attributed(
        text,
        mw::ui::Font::system(bold ? 13 : 11,
                             bold ? mw::ui::FontWeight::bold : mw::ui::FontWeight::regular),
        mw_ui_colour(MW_UI_TEXT1), mw::ui::TextAlignment::centre, std::nullopt, bold ? 16 : 14);
}

// The card's stack, top to bottom; the shell's size around it.
mw::ui::Size lay_out() {
    Alert &a = alert();
    // With a title 16 high and a body 28 high, the title starts at 92, the body at 116, the
    // buttons at 158 and 188, and the card ends at 228. The shell is then 50 + 260 + 50 = 360 wide
    // and 28 + 228 + 72 = 328 high.
    double x = 16, y = 20;
    a.icon->setFrame(Rect::make((kCardW - 64) / 2, y, 64, 64));
    y += 64 + 8;
    double th = mw_card_label_height(*a.title, kInner);
    a.title->setFrame(Rect::make(x, y, kInner, th));
    y += th + 8;
    double bh = mw_card_label_height(*a.body, kInner);
    a.body->setFrame(Rect::make(x, y, kInner, bh));
    y += bh + 14;
    a.primary->setFrame(Rect::make(x, y, kInner, 24));
    y += 24 + 6;
    a.secondary->setFrame(Rect::make(x, y, kInner, 24));
    y += 24 + 16;
    a.card->setFrame(Rect::make(kLeft, kTop, kCardW, y));
    // The shell's shadow follows the card's frame, so a new card height needs the shell redrawn
    // too.
    a.shell->setNeedsDisplay(true);
    return {kLeft + kCardW + kRight, kTop + y + kBottom};
}

// Compares each text with what the card holds now, so showing the same alert again costs no layout
// and no resize.
void set_texts(const std::string &title, const std::string &body, const std::string &primary,
               const std::string &secondary) {
    Alert &a = alert();
    build();
    if (!a.panel) return;
    bool changed = false;
    if (a.title->text().text != title) {
        a.title->setText(styled(title, true));
        changed = true;
    }
    if (a.body->text().text != body) {
        a.body->setText(styled(body, false));
        changed = true;
    }
    if (a.primary->title() != primary) {
        a.primary->setTitle(primary);
        changed = true;
    }
    if (!secondary.empty() && a.secondary->title() != secondary) {
        a.secondary->setTitle(secondary);
        changed = true;
    }
    if (!changed) return;
    a.layouts++;
    mw::ui::Size fit = lay_out();
    Rect content = a.panel->contentRect();
    if (fit.width > 0 && fit.height > 0 &&
        (fit.width != content.width() || fit.height != content.height()))
        a.panel->setContentSize(fit);
    a.panel->setNeedsDisplay();
}

// Turns the card's top centre into the panel's origin, with y upwards. For a panel of 360 by 328,
// x 640 and top 776 give the origin (460, 476): the panel's top is at 804 and the card's, 28
// lower, at 776. Equal side margins keep the card centred. The panel must exist.
void place_card_top_centre(double x, double top) {
    Alert &a = alert();
    Rect f = a.panel->frame();
    Rect want = Rect::make(std::round(x - f.width() / 2), std::round(top + kTop - f.height()),
                           f.width(), f.height());
    if (want != f) a.panel->setFrame(want, false);
}

// Does nothing when the panel is already up, so repeated shows log one line. It orders the panel
// front without making it key.
void order_up(const char *name) {
    Alert &a = alert();
    if (!a.panel || a.panel->isVisible()) return;
    a.panel->orderFront();
    fprintf(stderr, "[ui] %s is up\n", name);
}

void order_away(const char *name) {
    Alert &a = alert();
    if (!a.panel || !a.panel->isVisible()) return;
    a.panel->orderOut();
    fprintf(stderr, "[ui] %s is away\n", name);
}

} // namespace

// A card that was up vanishes with its panel and comes back at the next show, not here. The hooks
// carry over to the new application.
void mw_over_picture_use_app(mw::ui::Application *app) {
    Alert &a = alert();
    if (a.app == app) return;
    a.panel.reset(); // the views belong to the old layer's server
    a.shell.reset();
    a.card.reset();
    a.app = app;
}

bool mw_over_picture_available(void) {
    return alert().app != nullptr;
}

// May be called again while the card is up: the texts are looked up afresh and the card moves to
// the given frame.
void mw_over_picture_show_alert(int x, int y, int width, int height, int variant) {
    Alert &a = alert();
    std::string title = mw_ui_text("receiver.banner.permission_title",
                                   "This iMac’s keyboard and mouse need your OK");
    std::string body =
        variant == 2
            ? mw_ui_text("receiver.alert.im_body",
                         "Input Monitoring is off again. Turn it back on so keys reach your Mac.")
            : mw_ui_text("receiver.alert.ax_body",
                         "Accessibility is off again. Turn it back on so keys reach your Mac.");
    std::string primary = mw_ui_text(mw_open_settings_key(), "Open System Settings");
    std::string secondary = mw_ui_text("receiver.alert.not_now", "Not Now");
    set_texts(title, body, primary, secondary);
    if (!a.panel) return;
    double cx, top;
    // The card's top hangs 56 points under the window's top edge: y 100 and height 800 give 844.
    // An empty frame falls back to 24 points under the top of the main screen's visible area, then
    // to a fixed spot.
    if (width > 0 && height > 0) {
        cx = x + width / 2.0;
        top = static_cast<double>(y) + height - 56;
    } else if (auto s = a.app->server().mainScreen()) {
        cx = s->visibleFrame.midX();
        top = s->visibleFrame.maxY() - 24;
    } else {
        cx = 640;
        top = 776;
    }
    place_card_top_centre(cx, top);
    order_up("the permission alert: this iMac's keyboard and mouse need the user's OK");
}

void mw_over_picture_dismiss_alert(void) {
    order_away("the permission alert");
}

void mw_over_picture_set_primary_action(void (*action)(void)) {
    alert().primary_action = action;
}

void mw_over_picture_set_secondary_action(void (*action)(void)) {
    alert().secondary_action = action;
}

void mw_over_picture_set_texts(const std::string &title, const std::string &body,
                               const std::string &primary, const std::string &secondary) {
    set_texts(title, body, primary, secondary);
}

// Does nothing until the first texts have built the panel.
void mw_over_picture_place(double x, double top) {
    if (alert().panel) place_card_top_centre(x, top);
}

mw::ui::Window *mw_over_picture_panel(void) {
    return alert().panel.get();
}

int mw_over_picture_layouts(void) {
    return alert().layouts;
}

std::string mw_over_picture_title(void) {
    return alert().title ? alert().title->text().text : std::string();
}

std::string mw_over_picture_body(void) {
    return alert().body ? alert().body->text().text : std::string();
}

Rect mw_over_picture_card_frame(void) {
    return alert().card ? alert().card->frame() : Rect{};
}

// Goes through the buttons' own click, so the hooks and the default hiding run as they do for the
// pointer.
void mw_over_picture_press(int which) {
    Alert &a = alert();
    if (!a.panel) return;
    if (which == 1)
        a.primary->performClick();
    else
        a.secondary->performClick();
}
