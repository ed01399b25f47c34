/*
 * Exercises windows, views, controls, events and stack layout, reading results back as composed
 * pixels, frames, counters and server state. Injected mouse and key events enter at the server,
 * which routes them to a window and its views, past the application's monitors where there are
 * any. Wherever a test has a server, it is declared before the application and windows bound to
 * it, so it is destroyed after them. Screen coordinates have y growing upwards.
 */
#include "platform/ui/application.h"
#include "platform/ui/canvas.h"
#include "platform/ui/control.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/stack.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace mw::ui {
namespace {

const Colour kRed{1, 0, 0, 1}, kBlue{0, 0, 1, 1};

ViewRef filled(const Rect &frame, Colour c) {
    ViewRef v = View::make(frame);
    // The callback holds a bare pointer: a ViewRef captured here would make the view own itself
    // and never be freed. It fills the whole bounds and ignores the rectangle it is passed.
    v->setDrawCallback(
        [v = v.get(), c](Canvas &canvas, const Rect &) { canvas.fillRect(v->bounds(), c); });
    return v;
}

Pixel at(const Surface &s, double x, double y) {
    return s.pixelAt({x, y});
}

// The windows overlap from 150 to 300 on both axes. The blue view covers the left half of the
// upper one, x 150 to 250 on screen, and leaves x 250 to 350 clear.
TEST(OffscreenServer, ComposesByLevelAndClearBackgroundsShowTheWindowBelow) {
    OffscreenWindowServer server;
    Window below(Rect::make(100, 100, 200, 200), StyleMask::borderless, &server);
    below.setBackgroundColour(kRed);
    below.setHasShadow(false);
    Window above(Rect::make(150, 150, 200, 200), StyleMask::borderless, &server);
    above.setOpaque(false);
    above.setBackgroundColour({0, 0, 0, 0});
    above.setHasShadow(false);
    above.setLevel(WindowLevel::floating);
    above.setContentView(View::make(Rect::make(0, 0, 200, 200)));
    above.contentView()->addSubview(filled(Rect::make(0, 0, 100, 200), kBlue));

    above.orderFront();
    below.orderFront(); // ordered later, but a lower level stays behind
    ASSERT_EQ(server.orderedWindows(), (std::vector<Window *>{&below, &above}));

    Surface desk = server.compose({0, 0, 0, 1});
    EXPECT_EQ(at(desk, 120, 120), (Pixel{255, 0, 0, 255})); // only the lower window
    EXPECT_EQ(at(desk, 200, 200), (Pixel{0, 0, 255, 255})); // the upper one's drawing
    EXPECT_EQ(at(desk, 280, 280), (Pixel{255, 0, 0, 255})); // clear: the lower one shows
    EXPECT_EQ(at(desk, 320, 320), (Pixel{0, 0, 0, 255}));   // clear over the desktop
    EXPECT_EQ(at(desk, 50, 50), (Pixel{0, 0, 0, 255}));

    below.setLevel(WindowLevel::popUpMenu); // now above
    desk = server.compose({0, 0, 0, 1});
    EXPECT_EQ(at(desk, 200, 200), (Pixel{255, 0, 0, 255}));

    below.orderOut();
    desk = server.compose({0, 0, 0, 1});
    EXPECT_EQ(at(desk, 120, 120), (Pixel{0, 0, 0, 255}));
}

TEST(OffscreenServer, AShadowFallsUnderAWindowThatHasOne) {
    OffscreenWindowServer server;
    Window w(Rect::make(100, 100, 100, 100), StyleMask::borderless, &server);
    // Window and desktop are both white, so a darker pixel can only come from the shadow. The
    // bottom edge is at y 100, which puts y 97 three points outside it.
    w.setBackgroundColour({1, 1, 1, 1});
    w.orderFront();
    Surface with = server.compose({1, 1, 1, 1});
    EXPECT_LT(at(with, 150, 97).r, 240); // just below the bottom edge
    w.setHasShadow(false);
    Surface without = server.compose({1, 1, 1, 1});
    EXPECT_EQ(at(without, 150, 97).r, 255);
}

TEST(Windows, KeyAndMainRulesAndClosing) {
    OffscreenWindowServer server;
    Window plain(Rect::make(0, 0, 50, 50), StyleMask::borderless, &server);
    Window titled(Rect::make(0, 0, 50, 50), StyleMask::titled | StyleMask::closable, &server);
    EXPECT_FALSE(plain.canBecomeKeyWindow());
    EXPECT_FALSE(plain.canBecomeMainWindow());
    EXPECT_TRUE(titled.canBecomeKeyWindow());
    EXPECT_TRUE(titled.canBecomeMainWindow());

    // A borderless window refuses key status, so this shows it but leaves the server without a key
    // window.
    plain.makeKeyAndOrderFront();
    EXPECT_TRUE(plain.isVisible());
    EXPECT_EQ(server.keyWindow(), nullptr);
    titled.makeKeyAndOrderFront();
    EXPECT_TRUE(titled.isKeyWindow());

    struct Delegate : WindowDelegate {
        bool allow = false;
        int will = 0;
        bool windowShouldClose(Window &) override { return allow; }
        void windowWillClose(Window &) override { ++will; }
    } d;
    titled.setDelegate(&d);
    // performClose() asks windowShouldClose first: a refusal leaves the window up and
    // windowWillClose uncalled. Once allowed, windowWillClose runs once and the window is ordered
    // out.
    titled.performClose();
    EXPECT_TRUE(titled.isVisible());
    EXPECT_EQ(d.will, 0);
    d.allow = true;
    titled.performClose();
    EXPECT_FALSE(titled.isVisible());
    EXPECT_EQ(d.will, 1);
    EXPECT_EQ(server.keyWindow(), nullptr); // ordering out gave up the key
}

TEST(Screens, TheMainScreenIsTheKeyWindowsElseTheFirst) {
    OffscreenWindowServer server;
    server.setScreens({});
    EXPECT_FALSE(server.mainScreen());
    server.setScreens(
        {{Rect::make(0, 0, 800, 600), Rect::make(0, 0, 800, 575), 2, "first"},
         {Rect::make(800, 0, 1920, 1080), Rect::make(800, 0, 1920, 1080), 1, "second"}});
    EXPECT_EQ(server.mainScreen()->name, "first");
    // At x 1000 to 1300 the window lies wholly on the second screen, whose scale of 1 it then
    // reports.
    Window w(Rect::make(1000, 100, 300, 200), StyleMask::titled, &server);
    w.orderFront();
    EXPECT_EQ(server.mainScreen()->name, "first"); // shown, not key
    w.makeKeyAndOrderFront();
    EXPECT_EQ(server.mainScreen()->name, "second");
    EXPECT_EQ(server.mainScreen()->visibleFrame, Rect::make(800, 0, 1920, 1080));
    EXPECT_EQ(w.backingScaleFactor(), 1);
    w.orderOut();
    EXPECT_EQ(server.mainScreen()->name, "first");
}

TEST(Windows, FrameForContentRectAndBackingScale) {
    OffscreenWindowServer server;
    server.setScreens({{Rect::make(0, 0, 800, 600), Rect::make(0, 0, 800, 575), 2, "main"}});
    // The rectangle given is the content's: a titled window adds 28 above it, so the height of 200
    // becomes 228 and the origin stays at 10, 20.
    Window titled(Rect::make(10, 20, 300, 200), StyleMask::titled, &server);
    EXPECT_EQ(titled.frame(), Rect::make(10, 20, 300, 228));
    EXPECT_EQ(titled.contentRect(), Rect::make(10, 20, 300, 200));
    Window bare(Rect::make(10, 20, 300, 200), StyleMask::borderless, &server);
    EXPECT_EQ(bare.frame(), bare.contentRect());
    // The old top is 20 + 200 = 220, so a height of 100 puts the origin at 220 - 100 = 120.
    bare.setContentSize({300, 100}); // the top edge stays
    EXPECT_EQ(bare.frame(), Rect::make(10, 120, 300, 100));
    EXPECT_EQ(bare.backingScaleFactor(), 2);
    bare.setContentView(View::make());
    bare.updateBacking();
    EXPECT_EQ(bare.backing()->width(), 600);
    EXPECT_EQ(bare.contentView()->frame(), Rect::make(0, 0, 300, 100));
}

TEST(Windows, BackingRedrawsOnlyWhatNeedsDisplay) {
    OffscreenWindowServer server;
    Window w(Rect::make(0, 0, 200, 100), StyleMask::borderless, &server);
    w.setContentView(View::make());
    ViewRef a = filled(Rect::make(0, 0, 50, 50), kRed);
    ViewRef b = filled(Rect::make(100, 0, 50, 50), kBlue);
    w.contentView()->addSubview(a);
    w.contentView()->addSubview(b);
    // The result says whether anything was redrawn, so the first call returns true and an
    // immediate second one false.
    ASSERT_TRUE(w.updateBacking());
    EXPECT_FALSE(w.updateBacking()); // nothing changed
    b->setNeedsDisplay(true);
    ASSERT_TRUE(w.updateBacking());
    // Only b's frame was redrawn. The point 20, 20 belongs to a, and its still being red shows
    // that the backing is kept between updates.
    EXPECT_EQ(w.lastRedrawn(), Rect::make(100, 0, 50, 50));
    EXPECT_EQ(w.backing()->pixelAt({20, 20}), (Pixel{255, 0, 0, 255})); // kept
    EXPECT_EQ(w.backing()->pixelAt({120, 20}), (Pixel{0, 0, 255, 255}));
}

class Probe : public Button {
  public:
    // Covers x 10 to 70 and y 10 to 40 of the content, so the mouse tests' 20, 20 and 30, 20 hit
    // it, while 150, 80 and 190, 90 miss.
    Probe() : Button(Rect::make(10, 10, 60, 30), "probe") {}
    int cancels = 0;
};

// A key window with one button whose clicks are counted. The server comes first because app and
// window are built from it, and members are destroyed in reverse order.
struct Scene {
    OffscreenWindowServer server;
    Application app{server};
    Window window{Rect::make(100, 100, 200, 100), StyleMask::titled, &server};
    std::shared_ptr<Probe> button = std::make_shared<Probe>();
    int clicks = 0;
    Scene() {
        window.setContentView(View::make());
        window.contentView()->addSubview(button);
        // The action captures this, so a Scene must stay where it was built.
        button->setAction([this](Control &) { ++clicks; });
        window.makeKeyAndOrderFront();
    }
    // The content begins at 100, 100 on screen with the title bar above it, so content point 20,
    // 20 becomes 120, 120.
    Point onScreen(double x, double y) const { return {100 + x, 100 + y}; }
};

TEST(Events, MouseTrackingClicksOnlyWhenReleasedInside) {
    Scene s;
    using T = Event::Type;
    s.server.injectMouse(T::leftMouseDown, s.onScreen(20, 20));
    EXPECT_TRUE(s.button->isHighlighted());
    // Leaving the button drops the highlight but not the tracking: it still gets later drags and
    // lights up again when the pointer returns.
    s.server.injectMouse(T::leftMouseDragged, s.onScreen(150, 80));
    EXPECT_FALSE(s.button->isHighlighted());
    s.server.injectMouse(T::leftMouseDragged, s.onScreen(30, 20));
    EXPECT_TRUE(s.button->isHighlighted());
    s.server.injectMouse(T::leftMouseUp, s.onScreen(30, 20));
    EXPECT_EQ(s.clicks, 1);
    EXPECT_FALSE(s.button->isHighlighted());

    s.server.injectMouse(T::leftMouseDown, s.onScreen(20, 20));
    s.server.injectMouse(T::leftMouseUp, s.onScreen(190, 90)); // let go outside
    EXPECT_EQ(s.clicks, 1);

    s.button->setEnabled(false);
    s.server.injectMouse(T::leftMouseDown, s.onScreen(20, 20));
    s.server.injectMouse(T::leftMouseUp, s.onScreen(20, 20));
    EXPECT_EQ(s.clicks, 1);

    // A window that ignores the mouse lets it through to the one below.
    Window over(Rect::make(100, 100, 200, 100), StyleMask::borderless, &s.server);
    // This window covers the same area at a higher level, so it would get the press if it took
    // mouse events. injectMouse returns the window that received the event.
    over.setLevel(WindowLevel::floating);
    over.setIgnoresMouseEvents(true);
    over.orderFront();
    s.button->setEnabled(true);
    EXPECT_EQ(s.server.injectMouse(T::leftMouseDown, s.onScreen(20, 20)), &s.window);
    s.server.injectMouse(T::leftMouseUp, s.onScreen(20, 20));
    EXPECT_EQ(s.clicks, 2);
}

TEST(Events, KeysReachEquivalentsFocusMonitorsAndTheWindow) {
    Scene s;
    using T = Event::Type;
    s.button->setKeyEquivalent("\r");
    s.server.injectKey(Event::key(T::keyDown, KeyCode::returnKey, "\r"));
    EXPECT_EQ(s.clicks, 1);
    s.server.injectKey(Event::key(T::keyDown, KeyCode::returnKey, "\r", Modifier::command));
    EXPECT_EQ(s.clicks, 1); // the modifiers must match

    // Space clicks the focused control, but not as a held key's repeat.
    EXPECT_TRUE(s.window.makeFirstResponder(s.button.get()));
    s.server.injectKey(Event::key(T::keyDown, KeyCode::space, " "));
    // The last argument marks a repeat, so these two events add just one click and the count goes
    // from 1 to 2.
    s.server.injectKey(Event::key(T::keyDown, KeyCode::space, " ", 0, true));
    EXPECT_EQ(s.clicks, 2);

    // A local monitor sees keys first and may swallow them.
    std::vector<uint16_t> seen;
    // Returning the event passes it on; returning nullopt stops it before the button. The monitor
    // writes to seen by reference, so it must be removed before seen goes away.
    int id = s.app.addLocalMonitor({T::keyDown}, [&](const Event &e) -> std::optional<Event> {
        seen.push_back(e.keyCode);
        if (e.keyCode == KeyCode::space) return std::nullopt;
        return e;
    });
    s.server.injectKey(Event::key(T::keyDown, KeyCode::space, " "));
    EXPECT_EQ(s.clicks, 2);
    s.app.removeMonitor(id);
    s.server.injectKey(Event::key(T::keyDown, KeyCode::space, " "));
    EXPECT_EQ(s.clicks, 3);
    EXPECT_EQ(seen, (std::vector<uint16_t>{KeyCode::space}));
}

TEST(Events, EscapeEndsAtTheWindowsCancel) {
    OffscreenWindowServer server;
    struct Panel : Window {
        using Window::Window;
        int cancels = 0;
        // A borderless window refuses key status by default; without this override the injected
        // keys would have no key window to go to.
        bool canBecomeKeyWindow() const override { return true; }
        void cancelOperation() override { ++cancels; }
    } panel(Rect::make(0, 0, 100, 100), StyleMask::borderless, &server);
    panel.setContentView(View::make());
    panel.makeKeyAndOrderFront();
    // Nothing inside the panel takes Escape, so it ends in cancelOperation. Keypad Enter does not,
    // which keeps the count at 1.
    server.injectKey(Event::key(Event::Type::keyDown, KeyCode::escape));
    server.injectKey(Event::key(Event::Type::keyDown, KeyCode::keypadEnter));
    EXPECT_EQ(panel.cancels, 1);
}

TEST(Application, DeactivationHidesOnlyWindowsThatAskAndNoticesArrive) {
    OffscreenWindowServer server;
    Application app(server);
    Window stays(Rect::make(0, 0, 10, 10), StyleMask::borderless, &server);
    Window hides(Rect::make(0, 0, 10, 10), StyleMask::borderless, &server);
    // Only this window is ordered out by deactivate(), and the next activate() brings it back. The
    // other stays up until terminate(), whose second call adds no notice.
    hides.setHidesOnDeactivate(true);
    stays.orderFront();
    hides.orderFront();
    std::vector<Application::Notice> notices;
    app.addObserver([&](Application::Notice n) { notices.push_back(n); });
    app.activate();
    app.deactivate();
    EXPECT_TRUE(stays.isVisible());
    EXPECT_FALSE(hides.isVisible());
    app.activate();
    EXPECT_TRUE(hides.isVisible());
    app.terminate();
    app.terminate();
    EXPECT_TRUE(app.isTerminated());
    EXPECT_FALSE(stays.isVisible());
    using N = Application::Notice;
    EXPECT_EQ(notices, (std::vector<N>{N::didBecomeActive, N::didResignActive, N::didBecomeActive,
                                       N::willTerminate}));
}

class AppearanceCounter : public View {
  public:
    AppearanceCounter() : View(Rect::make(0, 0, 10, 10), "counter") {}
    int changes = 0;
    void viewDidChangeEffectiveAppearance() override { ++changes; }
};

TEST(Views, EffectiveAppearanceFollowsTheNearestSetting) {
    // The app-wide appearance is not tied to this test's objects, so it starts from a known value
    // and is reset at the end; otherwise dark would leak into later tests.
    setAppAppearance(Appearance::light);
    OffscreenWindowServer server;
    Application app(server);
    Window w(Rect::make(0, 0, 50, 50), StyleMask::borderless, &server);
    w.setContentView(View::make());
    auto follows = std::make_shared<AppearanceCounter>();
    auto own = std::make_shared<AppearanceCounter>();
    auto inner = std::make_shared<AppearanceCounter>();
    // With a setting of its own, this view and its child inner look no further up. The view
    // follows has none, so it takes the window's, or failing that the application's.
    own->setAppearance(Appearance::light);
    own->addSubview(inner);
    w.contentView()->addSubview(follows);
    w.contentView()->addSubview(own);
    w.orderFront();
    follows->changes = own->changes = inner->changes = 0;

    app.setAppearance(Appearance::dark);
    EXPECT_EQ(follows->effectiveAppearance(), Appearance::dark);
    EXPECT_EQ(inner->effectiveAppearance(), Appearance::light);
    EXPECT_EQ(follows->changes, 1);
    EXPECT_EQ(own->changes, 0);
    EXPECT_EQ(inner->changes, 0);

    w.setAppearance(Appearance::light);
    EXPECT_EQ(follows->effectiveAppearance(), Appearance::light);
    EXPECT_EQ(follows->changes, 2);
    own->setAppearance(std::nullopt); // now the window's light: no change
    EXPECT_EQ(inner->changes, 0);
    resetAppAppearance();
}

TEST(Stacks, WidthsGiveAndTakeByPriority) {
    // Each want is a width, how strongly it resists shrinking and how strongly it resists growing;
    // the lower number yields first.
    struct Case {
        std::vector<StackWant> wants;
        double available;
        std::vector<double> widths;
    } cases[] = {
        {{{100, 750, 250}, {50, 1000, 1000}}, 150, {100, 50}}, // fits
        {{{100, 750, 250}, {50, 1000, 1000}}, 120, {70, 50}},  // the weaker gives
        {{{100, 250, 250}, {50, 750, 250}}, 120, {70, 50}},
        {{{100, 750, 250}, {50, 250, 250}}, 120, {100, 20}},
        {{{100, 750, 250}, {50, 250, 250}}, 60, {60, 0}},      // down to nothing, then the next
        {{{100, 1000, 250}, {50, 1000, 250}}, 60, {100, 50}},  // required: nobody gives
        {{{100, 750, 1000}, {50, 750, 200}}, 200, {100, 100}}, // the weaker hug takes the room
        {{{100, 750, 1000}, {50, 750, 1000}}, 200, {100, 50}},
    };
    // With 60 available for 100 and 50, 90 is missing: the weaker second gives all its 50, then
    // the first gives 40 and ends at 60. A priority of 1000 never yields, so widths may exceed the
    // space or leave some unused.
    for (const Case &c : cases)
        EXPECT_EQ(distributeWidths(c.wants, c.available), c.widths);
}

TEST(Stacks, AVerticalStackGrowsWithWrappingText) {
    mwtest::useAppFonts();
    auto colour = makeDynamicColour("t", [](Appearance) { return Colour{0, 0, 0, 1}; });
    auto title = std::make_shared<TextField>("Title", Font::system(13), colour);
    auto body = std::make_shared<TextField>(
        "A long subtitle that has to wrap onto several lines when the row is narrow.",
        Font::system(11), colour, true);
    body->setLineHeight(14);
    auto stack = std::make_shared<StackView>(StackView::Orientation::vertical,
                                             std::vector<ViewRef>{title, body}, 2,
                                             StackView::Alignment::leading);
    // At 1000 the subtitle fits on one line, so the height is the title, the gap of 2 and one line
    // of 14.
    double wide = stack->fittingSizeForWidth(1000).height;
    double narrow = stack->fittingSizeForWidth(120).height;
    EXPECT_EQ(wide, title->fittingSize().height + 2 + 14);
    EXPECT_GE(narrow, wide + 28); // at least two more lines of 14
    // The frame uses the same width that the height was measured for, since the wrapped height
    // holds only for that width.
    stack->setFrame(Rect::make(0, 0, 120, narrow));
    stack->layoutSubtreeIfNeeded();
    EXPECT_EQ(title->frame().minY(), 0); // flipped: from the top
    EXPECT_EQ(body->frame().minY(), title->frame().height() + 2);
    EXPECT_LE(body->frame().width(), 120);
}

} // namespace
} // namespace mw::ui
