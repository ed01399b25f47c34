/*
 * Builds one floating panel from a kind and two state words. All functions share the one Setup
 * record: show stores the states, builds the content and brings the panel to the front; a press
 * hides it and passes an open code to the handler; update then keeps it hidden until the states
 * make the card done. While the panel is visible and motion is on, update takes snapshots of the
 * old views, builds the new ones and animates the difference. An application must be set first, or
 * show and update do nothing.
 */
#include "receiver/windows/setup_card.h"

#include "platform/memory/never_destroyed.h"
#include "receiver/uikit/card_views.h"
#include "receiver/uikit/motion/motion_effects.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/uikit/palette.h"
#include "receiver/windows/pair_card_views.h"
#include "receiver/windows/window_bridge.h"

#include <cmath>
#include <memory>

using mw::ui::Rect;

namespace {

class SetupCardPanel : public mw::ui::Window {
  public:
    explicit SetupCardPanel(mw::ui::WindowServer *server)
        : Window(Rect::make(0, 0, 400, 300), mw::ui::StyleMask::borderless, server) {}
    bool canBecomeKeyWindow() const override { return true; } // it takes Return
};

// The one card's state. The views other than panel, backdrop and content are made anew by each
// build(), after which a null badge, body or button means the card has none.
struct Setup {
    mw::ui::Application *app = nullptr;
    std::unique_ptr<SetupCardPanel> panel;
    std::shared_ptr<SetupCardBackdrop> backdrop;
    std::shared_ptr<SetupCardFlipped> content;
    std::shared_ptr<SetupCardBadge> badge;
    std::shared_ptr<MwCardLabel> title, body;
    std::vector<std::shared_ptr<SetupCardRow>> rows;
    std::shared_ptr<SetupCardButton> button;
    int kind = 0;
    uint64_t keyboard = 0, devices = 0;
    // live runs from show to hide, and update does nothing outside it; opened runs from a press
    // until the card is done, shown again or hidden.
    bool live = false, opened = false;
    void (*handler)(int) = nullptr;
    double k = 1;
    int builds = 0;
};

Setup &setup() {
    static mw::NeverDestroyed<Setup> s;
    return s.get();
}

// The halves are signed so that an unknown state can be negative: mw_setup_word(1, -1) is
// 0xFFFFFFFF00000001, which gives low 1 and high -1.
int32_t low(uint64_t w) {
    return static_cast<int32_t>(static_cast<uint32_t>(w & 0xFFFFFFFFu));
}
int32_t high(uint64_t w) {
    return static_cast<int32_t>(static_cast<uint32_t>(w >> 32));
}

// An empty rectangle stands for no application or no screen; show and update test its width and
// stop there, before build() could lay out against it.
Rect screen_frame() {
    Setup &s = setup();
    if (!s.app) return {};
    if (auto m = s.app->server().mainScreen()) return m->frame;
    std::vector<mw::ui::Screen> all = s.app->server().screens();
    return all.empty() ? Rect{} : all.front().frame;
}

// macOS 13 renamed System Preferences to System Settings, and the texts follow the running system.
bool settings_wording() {
    return mw_os_major_version() >= 13;
}

std::string text(const char *key) {
    return mw_card_text(key, "");
}

std::string title_text(bool done) {
    switch (setup().kind) {
    case MW_SETUP_KEYBOARD:
        return text(done ? "receiver.setup_card.keyboard_done_title"
                         : "receiver.setup_card.keyboard_title");
    case MW_SETUP_FILE_SHARING:
        return text(done ? "receiver.setup_card.file_sharing_done_title"
                         : "receiver.setup_card.file_sharing_title");
    default:
        return text(done ? "receiver.setup_card.camera_done_title"
                         : "receiver.setup_card.camera_title");
    }
}

// An empty result means no body: build() then leaves out both the label and its gap, as on the
// keyboard's done card.
std::string body_text(bool done) {
    const Setup &s = setup();
    bool ss = settings_wording();
    switch (s.kind) {
    case MW_SETUP_KEYBOARD:
        if (done) return {};
        return text(ss ? "receiver.setup_card.keyboard_body_system_settings"
                       : "receiver.setup_card.keyboard_body_system_preferences");
    case MW_SETUP_FILE_SHARING:
        if (done) return text("receiver.setup_card.file_sharing_done_body");
        return text(ss ? "receiver.setup_card.file_sharing_body_system_settings"
                       : "receiver.setup_card.file_sharing_body_system_preferences");
    default:
        if (done) return text("receiver.setup_card.camera_done_body");
        // A camera already refused has to be allowed in the settings; a state not yet known gets
        // the text about the system's own question.
        if (high(s.devices) == 0)
            return text(ss ? "receiver.setup_card.camera_body_system_settings"
                           : "receiver.setup_card.camera_body_system_preferences");
        return text("receiver.setup_card.camera_body_prompt");
    }
}

std::string button_text() {
    const Setup &s = setup();
    int32_t cam = high(s.devices);
    // Continue goes with the case where mw_setup_card_open_code gives 3, the camera question; a
    // refused camera gets the settings wording like the other kinds.
    if (s.kind == MW_SETUP_CAMERA && cam != 0 && cam != 1)
        return mw_card_text("receiver.firstrun.continue", "Continue");
    return mw_card_text(settings_wording() ? "receiver.os.open_system_settings"
                                           : "receiver.prefs.open_system_preferences",
                        "Open System Preferences");
}

std::string pill_text(int32_t v) {
    if (v == 1) return mw_card_text("receiver.prefs.allowed", "Allowed");
    if (v == 0) return mw_card_text("receiver.prefs.off", "Off");
    return mw_card_text("receiver.setup.unknown", "Not reported");
}

// Lays the row out from the right: the pill takes the width its text needs and the name gets what
// remains. At k 1 and width 284 a pill 60 wide starts at 214, and the label runs from 10 to 204,
// ten points short of it.
std::shared_ptr<SetupCardRow> make_row(const std::string &name, int32_t v, double k, double y,
                                       double width) {
    auto row = std::make_shared<SetupCardRow>();
    row->setK(k);
    row->setFrame(Rect::make(18 * k, y, width, 32 * k));
    auto pill = std::make_shared<SetupCardPill>();
    pill->setK(k);
    pill->setTitle(pill_text(v));
    pill->setAllowed(v == 1);
    double pw = pill->fittingWidth();
    double px = width - 10 * k - pw;
    pill->setFrame(Rect::make(px, 7 * k, pw, 18 * k));
    auto label = mw_card_label(mw_card_attributed_kern(name, mw::ui::Font::system(12.5 * k),
                                                       mw_card_named_colour("mvText1"),
                                                       mw::ui::TextAlignment::left, 17 * k, 0));
    double lw = px - 20 * k;
    double lh = mw_card_label_height(*label, lw);
    // Centred by its measured height: a label 17 high in the row of 32 starts at 7.5.
    label->setFrame(Rect::make(10 * k, (32 * k - lh) / 2, lw, lh));
    row->addSubview(label);
    row->addSubview(pill);
    row->setName(label);
    row->setPill(pill);
    return row;
}

// Makes the whole content again from the stored kind and states, top to bottom, with y as the
// running edge. The old views are dropped here, so whatever a caller wants of them for an
// animation must be taken first.
void build() {
    Setup &s = setup();
    Rect screen = screen_frame();
    double k = mw_card_scale(screen.width());
    double W = std::round(320 * k);
    s.k = k;
    s.builds++;
    // Loops over a copy, since removing a view changes the list of subviews.
    for (const mw::ui::ViewRef &v : std::vector<mw::ui::ViewRef>(s.content->subviews()))
        v->removeFromSuperview();
    s.rows.clear();
    s.badge.reset();
    s.body.reset();
    s.button.reset();
    bool done = mw_setup_card_done(s.kind, s.keyboard, s.devices);
    double y = 20 * k;
    if (done) {
        s.badge = std::make_shared<SetupCardBadge>();
        s.badge->setK(k);
        s.badge->setFrame(Rect::make((W - 34 * k) / 2, y, 34 * k, 34 * k));
        s.content->addSubview(s.badge);
        y += 34 * k + 8 * k;
    }
    double tw = W - 36 * k;
    s.title = mw_card_label(mw_card_title_text(title_text(done), k));
    double th = mw_card_label_height(*s.title, tw);
    s.title->setFrame(Rect::make(18 * k, y, tw, th));
    s.content->addSubview(s.title);
    y += th + 8 * k;
    std::string body = body_text(done);
    if (!body.empty()) {
        s.body = mw_card_label(mw_card_body_text(body, k));
        double bh = mw_card_label_height(*s.body, tw);
        s.body->setFrame(Rect::make(18 * k, y, tw, bh));
        s.content->addSubview(s.body);
        y += bh + 8 * k;
    }
    if (s.kind == MW_SETUP_KEYBOARD) {
        s.rows.push_back(make_row(mw_card_text("receiver.prefs.accessibility", "Accessibility"),
                                  low(s.keyboard), k, y, tw));
        s.rows.push_back(
            make_row(mw_card_text("receiver.prefs.input_monitoring", "Input Monitoring"),
                     high(s.keyboard), k, y + 32 * k + 8 * k, tw));
        for (auto &r : s.rows)
            s.content->addSubview(r);
        // Two rows of 32 and two gaps of 8: 80 points at k 1, with the second row 40 below the
        // first.
        y += 2 * (32 * k + 8 * k);
    }
    // A done card gets no button, so mw_setup_card_press has nothing to do there.
    if (!done) {
        s.button = std::make_shared<SetupCardButton>();
        s.button->setK(k);
        s.button->setBordered(false);
        s.button->setTitle(button_text());
        s.button->setKeyEquivalent("\r");
        s.button->setAction([](mw::ui::Control &) { mw_setup_card_press(); });
        double bw = s.button->fittingWidth();
        s.button->setFrame(Rect::make((W - bw) / 2, y + 6 * k, bw, 28 * k));
        s.content->addSubview(s.button);
        y += 6 * k + 28 * k + 8 * k;
    }
    // The gap after the last part gives way to a bottom margin of 18 k: at k 1, parts that end at
    // 120 leave y at 128, and the card is 138 high.
    mw_card_layout(*s.panel, *s.backdrop, *s.content, W, std::ceil(y - 8 * k + 18 * k), k, screen);
    s.panel->setNeedsDisplay();
}

// The present parts from top to bottom. Called before build() it gives the outgoing views, after
// it the new ones.
std::vector<mw::ui::ViewRef> motion_views() {
    Setup &s = setup();
    std::vector<mw::ui::ViewRef> v;
    if (s.badge) v.push_back(s.badge);
    if (s.title) v.push_back(s.title);
    if (s.body) v.push_back(s.body);
    for (auto &r : s.rows)
        v.push_back(r);
    if (s.button) v.push_back(s.button);
    return v;
}

// Return reaches the button only while the panel is key, so being visible is not enough; a panel
// that is already both is left alone.
void front() {
    Setup &s = setup();
    if (!s.panel->isVisible()) s.panel->orderFront();
    if (!s.panel->isKeyWindow()) s.panel->makeKeyAndOrderFront();
}

// visible is the panel's state before front(): a card that was hidden appears without motion, one
// replaced on screen arrives as the motion policy says.
void arrive(bool visible) {
    Setup &s = setup();
    int policy = visible ? mw_imac_motion_policy() : MW_MOTION_OFF;
    mw_imac_motion_arrive(motion_views(), s.badge != nullptr, policy, 0);
}

} // namespace

// Each half goes through uint32_t, since a negative low half widened directly would fill the high
// half with ones.
uint64_t mw_setup_word(int32_t lo, int32_t hi) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | static_cast<uint32_t>(lo);
}

// Only 1 counts as allowed, so a state not yet known keeps the card from being done.
bool mw_setup_card_done(int kind, uint64_t keyboard, uint64_t devices) {
    switch (kind) {
    case MW_SETUP_KEYBOARD:
        return low(keyboard) == 1 && high(keyboard) == 1;
    case MW_SETUP_FILE_SHARING:
        return low(devices) == 1;
    default:
        return high(devices) == 1;
    }
}

// The keyboard card leads to the permission still lacking: Accessibility when it is 0, Input
// Monitoring once Accessibility is 1. With Accessibility unknown, Input Monitoring decides: (-1,
// 0) gives 1 and (-1, -1) gives 0.
int mw_setup_card_open_code(int kind, uint64_t keyboard, uint64_t devices) {
    switch (kind) {
    case MW_SETUP_KEYBOARD: {
        int32_t ax = low(keyboard), im = high(keyboard);
        if (ax == 0) return 0;
        if (ax == 1) return 1;
        return im == 0 ? 1 : 0;
    }
    case MW_SETUP_FILE_SHARING:
        return 2;
    default:
        return high(devices) == 0 ? 4 : 3;
    }
}

// The panel was made with the old application's window server, so it goes before the new pointer
// is stored, and the next show makes another. Passing the same application again keeps the card.
void mw_setup_card_use_app(mw::ui::Application *app) {
    Setup &s = setup();
    if (s.app == app) return;
    s.panel.reset();
    s.backdrop.reset();
    s.content.reset();
    s.live = s.opened = false;
    s.app = app;
}

void mw_setup_card_set_open_handler(void (*handler)(int code)) {
    setup().handler = handler;
}

void mw_setup_card_show(int kind, uint64_t keyboard, uint64_t devices) {
    Setup &s = setup();
    if (!s.app || screen_frame().width() <= 0) return;
    if (!s.panel) {
        s.panel = std::make_unique<SetupCardPanel>(&s.app->server());
        mw_card_panel_setup(*s.panel);
        s.backdrop = std::make_shared<SetupCardBackdrop>();
        s.content = std::make_shared<SetupCardFlipped>();
        s.panel->setContentView(s.backdrop);
        s.backdrop->addSubview(s.content);
    }
    // A kind outside 0 to 2 is taken as the camera, which is also what the default cases above
    // assume.
    s.kind = kind < 0 || kind > 2 ? MW_SETUP_CAMERA : kind;
    s.keyboard = keyboard;
    s.devices = devices;
    s.live = true;
    s.opened = false;
    bool visible = s.panel->isVisible();
    // Has to run on the old views, before build() lets go of them.
    mw_imac_motion_clear(s.content.get(), motion_views());
    build();
    front();
    arrive(visible);
}

void mw_setup_card_update(uint64_t keyboard, uint64_t devices) {
    Setup &s = setup();
    if (!s.live || !s.panel || screen_frame().width() <= 0) return;
    if (keyboard == s.keyboard && devices == s.devices) return;
    bool was_done = mw_setup_card_done(s.kind, s.keyboard, s.devices);
    s.keyboard = keyboard;
    s.devices = devices;
    bool done = mw_setup_card_done(s.kind, keyboard, devices);
    // The new states are already stored here, so the next press or comparison uses them although
    // the card stays hidden.
    if (s.opened && !done) return; // the user is still in the settings
    s.opened = false;
    // Nothing is on screen to animate from, so the card, such as the done card after a press,
    // comes up without motion.
    if (!s.panel->isVisible()) {
        mw_imac_motion_clear(s.content.get(), motion_views());
        build();
        front();
        arrive(false);
        return;
    }
    int policy = mw_imac_motion_policy();
    if (policy == MW_MOTION_OFF) {
        build();
        front();
        return;
    }
    mw_imac_motion_clear(s.content.get(), motion_views());
    // Texts and snapshots are taken while the old views are still in place; after build() they are
    // compared with the new ones to choose what leaves, what swaps and what stays still.
    std::string old_title = s.title ? s.title->text().text : "";
    std::string old_body = s.body ? s.body->text().text : "";
    std::string old_button = s.button ? s.button->title() : "";
    std::vector<bool> old_allowed;
    for (auto &r : s.rows)
        old_allowed.push_back(r->pill() && r->pill()->allowed());
    mw::ui::LayerRef title_shot = mw_imac_motion_snapshot(s.content.get(), s.title.get());
    mw::ui::LayerRef body_shot = mw_imac_motion_snapshot(s.content.get(), s.body.get());
    mw::ui::LayerRef button_shot = mw_imac_motion_snapshot(s.content.get(), s.button.get());
    bool had_body = s.body != nullptr, had_button = s.button != nullptr;
    build();
    std::vector<mw::ui::LayerRef> leaving;
    // A button or body without a successor leaves: when the keyboard card becomes done both go,
    // when the file-sharing card does only the button.
    if (had_button && !s.button && button_shot) leaving.push_back(button_shot);
    if (had_body && !s.body && body_shot) leaving.push_back(body_shot);
    double d = leaving.empty() ? 0 : mw_imac_motion_leave(s.content.get(), leaving, policy);
    if (s.title && s.title->text().text != old_title && title_shot)
        mw_imac_motion_text_swap(s.content.get(), s.title.get(), title_shot, policy);
    if (had_body && s.body && s.body->text().text != old_body && body_shot)
        mw_imac_motion_text_swap(s.content.get(), s.body.get(), body_shot, policy);
    if (had_button && s.button && s.button->title() != old_button && button_shot)
        mw_imac_motion_text_swap(s.content.get(), s.button.get(), button_shot, policy);
    if (!had_body && s.body) mw_imac_motion_arrive({s.body}, false, policy, d);
    mw::ui::Colour ok = mw_card_named_colour("mvOK")->resolve(s.panel->effectiveAppearance());
    for (size_t i = 0; i < s.rows.size(); i++) {
        auto &pill = s.rows[i]->pill();
        // Only a row that turned allowed plays the success: from (1, 0) to (1, 1) the old list is
        // true, false, so just the second pill plays it.
        bool before = i < old_allowed.size() && old_allowed[i];
        if (pill && pill->allowed() && !before)
            mw_imac_motion_success(pill.get(), ok, false, policy, pill->frame().height() / 2);
    }
    // The badge plays only on the change to done, not when a card that was done already is
    // rebuilt.
    if (s.badge && !was_done)
        mw_imac_motion_success(s.badge.get(), ok, true, policy, s.badge->frame().height() / 2);
    front();
}

void mw_setup_card_hide(void) {
    Setup &s = setup();
    s.live = s.opened = false;
    if (s.panel) s.panel->orderOut();
}

bool mw_setup_card_visible(void) {
    return setup().panel && setup().panel->isVisible();
}

void mw_setup_card_press(void) {
    Setup &s = setup();
    if (!s.panel || !s.button) return;
    int code = mw_setup_card_open_code(s.kind, s.keyboard, s.devices);
    // Set before the handler runs, so an update made from inside it leaves the card hidden unless
    // the states are now done.
    s.opened = true;
    s.panel->orderOut();
    if (s.handler) s.handler(code);
}

// Reads the texts from the views themselves, so it tells what the last build() made, not what the
// stored states would give now.
mw_setup_card_look mw_setup_card_peek(void) {
    const Setup &s = setup();
    mw_setup_card_look l;
    l.k = s.k;
    l.badge = s.badge != nullptr;
    l.title = s.title ? s.title->text().text : "";
    l.body = s.body ? s.body->text().text : "";
    l.button = s.button ? s.button->title() : "";
    for (auto &r : s.rows)
        l.rows.emplace_back(r->name() ? r->name()->text().text : "",
                            r->pill() ? r->pill()->title() : "");
    l.builds = s.builds;
    l.opened = s.opened;
    return l;
}

mw::ui::Window *mw_setup_card_panel(void) {
    return setup().panel.get();
}
