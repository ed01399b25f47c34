// The window layer beside the real picture window, under a private Xvfb without a window
// manager: a clear card shows over the full-screen picture with the picture seen through its
// margin, stays above when the picture comes back to full screen or is raised, the margin's
// clicks reach the picture, each window's events reach only it, and the application is active
// while a receiver window has the focus. The kit's own card (its panel set-up, placement,
// paper, edge and shadow) shows the same way.

#include "receiver/uikit/host/window_layer.h"

#include "platform/clock/clock.h"
#include "platform/input/poster.h"
#include "platform/screen/screen.h"
#include "platform/ui/canvas.h"
#include "platform/ui/path.h"
#include "platform/ui/resources.h"
#include "platform/ui/sdl_server.h"
#include "receiver/display/picture_window.h"
#include "receiver/display/window_events.h"
#include "receiver/uikit/card_views.h"
#include "receiver/uikit/palette.h"
#include "tests/support/layer_pass.h"
#include "tests/support/leaks/known_leaks.h"
#include "tests/support/scenes/recording_disp_scenes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/ui_fonts.h"
#include "tests/support/xcapture/x_capture.h"
#include "tests/support/xvfb/xvfb_server.h"
#include "x_probe.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace mwtest {
namespace {

using mw::ui::Event;
using mw::ui::Rect;

// The size of the X screen. Window frames are y-up and X points are y-down, so positions are
// converted between the two with kScreenH.
constexpr int kScreenW = 1280, kScreenH = 720;
constexpr double kMargin = 64;
// The card's content: 400 × 300 with its shadow margin around it, placed by its top left.
constexpr int kCardX = 300, kCardY = 150;
// Margin included, the window is 528 × 428; the kit card test below writes these two totals as
// plain numbers.
constexpr double kCardW = 400 + 2 * kMargin, kCardH = 300 + 2 * kMargin;

// One X server, started on first use and shared by the tests of this process, so whatever a test
// changes on the screen itself must be undone before the next.
XvfbServer &server() {
    static XvfbServer s(kScreenW, kScreenH);
    keep_gl_driver_loaded();
    return s;
}

// Cards take keys, as the kit's will.
class KeyWindow : public mw::ui::Window {
  public:
    using mw::ui::Window::Window;
    // The card is borderless and the focus tests call makeKeyAndOrderFront on it, so it says
    // itself that it may become key.
    bool canBecomeKeyWindow() const override { return true; }
};

// A plain clear window with an opaque blue card inset by the shadow margin.
std::unique_ptr<mw::ui::Window> makeCard(mw::ui::WindowServer &ws, int level, bool ignoresMouse,
                                         double x = kCardX, double y = kCardY) {
    // x and y give the top left corner as X counts it, while the frame wants the bottom left: with
    // y 150 the frame's y is 720 - 150 - 428 = 142.
    Rect frame = Rect::make(x, kScreenH - y - kCardH, kCardW, kCardH); // y-up
    auto w = std::make_unique<KeyWindow>(frame, mw::ui::StyleMask::borderless, &ws);
    // The unique_ptr owns the window, so closing it must not release it as well.
    w->setReleasedWhenClosed(false);
    // Not opaque and with a clear background, so whatever the draw callback leaves untouched, here
    // the whole margin, keeps alpha 0 and can show the picture.
    w->setOpaque(false);
    w->setBackgroundColour({0, 0, 0, 0});
    w->setLevel(level);
    w->setIgnoresMouseEvents(ignoresMouse);
    auto view = mw::ui::View::make(Rect::make(0, 0, kCardW, kCardH), "card");
    // Paints just the inner 400 × 300 with rounded corners. Pure blue is told apart from the
    // picture's pure red by a single pixel read.
    view->setDrawCallback([](mw::ui::Canvas &c, const Rect &) {
        c.fill(mw::ui::Path::roundedRect(
                   Rect::make(kMargin, kMargin, kCardW - 2 * kMargin, kCardH - 2 * kMargin), 12),
               {0, 0, 1, 1});
    });
    w->setContentView(view);
    return w;
}

// A mouse press or key press as the display's event tap saw it, with the SDL id of the window it
// was meant for.
struct Seen {
    uint32_t type;
    uint32_t window;
    bool taken; // by the layer
};

// Sets up a full-screen picture window with the window layer attached to it. Events are recorded
// twice: seen_ holds what SDL delivered and whether the layer took it, layerGot_ holds what the
// layer's own monitors received. Tests compare the two to tell which window an event reached.
class WindowLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Googletest still runs TearDown after a skip here, which is why several members are
        // tested for null there.
        if (!server().started()) GTEST_SKIP() << server().error();
        reader_ = std::make_unique<XScreenReader>();
        probe_ = std::make_unique<XProbe>();
        mw_screen_use(nullptr); // the real X screen: full screen covers it
        clock_ = mw_vclock_create(10 * MW_NS_PER_SEC);
        ticks_ = mw_vclock_source(clock_);
        ops_ = scenes_.ops();
        mw_disp_hooks hooks{};
        // The hooks point at fixture members rather than locals, so both stay valid until TearDown
        // has destroyed the display.
        hooks.scenes = &ops_;
        hooks.ticks = &ticks_;
        StderrCapture quiet;
        d_ = mw_disp_create_with(1, &hooks);
        ASSERT_NE(d_, nullptr);
        mw_disp_show(d_, 1);
        mw_disp_set_streaming(d_, 1); // the picture takes the screen
        // Waits with settle, not passUntil, because the layer's host does not exist yet. The
        // picture is full screen before the layer attaches to its window.
        ASSERT_TRUE(settle([&] { return fullScreen(); }));
        char err[128] = "";
        host_ = mw_uikit_host_create(mw_disp_window(d_), nullptr, err, sizeof err);
        ASSERT_NE(host_, nullptr) << err;
        // Installed only once host_ is set, since tap hands every event it gets to that host.
        mw_disp_set_event_tap(d_, &WindowLayer::tap, this);
        // The cast is not checked at run time: it relies on this host's server being the SDL one.
        // The tests need that type for its X window ids and its restack and upload counts.
        live_ = static_cast<mw::ui::SdlWindowServer *>(mw_uikit_host_server(host_));
        app_ = mw_uikit_host_app(host_);
        // The monitor only listens: it returns the event unchanged, so delivery goes on as if it
        // were not there.
        monitor_ = app_->addLocalMonitor({Event::Type::leftMouseDown, Event::Type::keyDown},
                                         [this](const Event &e) -> std::optional<Event> {
                                             layerGot_.emplace_back(e.type, e.window);
                                             return e;
                                         });
    }
    void TearDown() override {
        windows_.clear(); // the layer's windows go first
        if (app_) app_->removeMonitor(monitor_);
        // The tap uses host_, so it is taken out before the host is destroyed.
        mw_disp_set_event_tap(d_, nullptr, nullptr);
        mw_uikit_host_destroy(host_); // before the display
        host_ = nullptr;
        if (d_) mw_disp_destroy(d_);
        d_ = nullptr;
        mw_screen_use(nullptr);
        // The display was given a clock source made from this clock, so the clock goes after it.
        if (clock_) mw_vclock_destroy(clock_);
        if (poster_) mw_x_poster_close(poster_);
        poster_ = nullptr;
        probe_.reset();
        if (reader_) reader_->close();
    }

    // A static function because the display takes a plain callback; ctx carries the fixture. The
    // layer is offered the event first, and its answer is handed back to the display unchanged.
    static int tap(void *ctx, const SDL_Event *e) {
        auto *self = static_cast<WindowLayer *>(ctx);
        int taken = mw_uikit_host_take_event(self->host_, e);
        // SDL window ids start at 1, so 0 can stand for "not recorded". Releases and motion give
        // 0, and one click therefore leaves one entry in seen_.
        uint32_t id = e->type == SDL_MOUSEBUTTONDOWN ? e->button.windowID
                      : e->type == SDL_KEYDOWN       ? e->key.windowID
                                                     : 0;
        if (id) self->seen_.push_back({e->type, id, taken != 0});
        return taken;
    }

    bool fullScreen() const {
        // SDL's desktop full-screen flag has two bits and shares one with exclusive full screen,
        // so the whole mask is compared rather than tested for non-zero.
        return (SDL_GetWindowFlags(d_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
               SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    uint32_t pictureId() const { return SDL_GetWindowID(d_->window); }
    // The picture leaves full screen and comes back to it.
    void fullScreenAgain() {
        mw_disp_toggle_fullscreen(d_);
        // The second toggle waits until the first has taken effect, and the passes below let the
        // layer run while the picture is in a window.
        ASSERT_TRUE(settle([&] { return !fullScreen(); }));
        for (int i = 0; i < 5; ++i)
            pass();
        mw_disp_toggle_fullscreen(d_);
        ASSERT_TRUE(settle([&] { return fullScreen(); }));
    }

    void pass() { layer_pass(d_, host_); }
    // Runs passes of display and layer together until the condition holds; the result is false if
    // it did not come true. X answers later, so tests wait this way instead of reading the state
    // once.
    bool passUntil(const std::function<bool()> &ok) { return layer_pass_until(d_, host_, ok); }
    static bool settle(const std::function<bool()> &ok) { return sdl_settle(ok); }

    // The screen's pixel (0xRRGGBB) at a point of the X screen.
    uint32_t pixel(int x, int y) {
        auto cap = reader_->capture(x, y, 1, 1);
        // The top byte is masked off, leaving 0xRRGGBB. A failed capture gives 0x00DEAD, which
        // equals neither the red nor the blue the tests look for, so it reads as a mismatch.
        return cap ? cap->at(0, 0) & 0xFFFFFFu : 0xDEADu;
    }
    bool cardShows() {
        // The middle of the window, at X point (564, 364).
        return pixel(kCardX + static_cast<int>(kCardW / 2),
                     kCardY + static_cast<int>(kCardH / 2)) == 0x0000FF;
    }
    bool marginShowsPicture() {
        // Two points inside the 64-wide margin, near the top left at (320, 170) and at the right
        // edge at (818, 364), must both have the picture's red.
        return pixel(kCardX + 20, kCardY + 20) == 0xFF0000 &&
               pixel(kCardX + static_cast<int>(kCardW) - 10,
                     kCardY + static_cast<int>(kCardH / 2)) == 0xFF0000;
    }

    mw_poster &poster() {
        // Opened on first use, so tests that post no input never open it. If opening fails, the
        // expectation records why and callers check ops before using the result.
        if (!poster_) {
            char err[128] = "";
            poster_ = mw_x_poster_open(nullptr, nullptr, err, sizeof err);
            EXPECT_NE(poster_, nullptr) << err;
            post_ = mw_x_poster_as_poster(poster_);
        }
        return post_;
    }
    void click(int x, int y) {
        // The click is posted to the X server, not pushed into SDL's queue, so X itself picks the
        // window by stacking and input shape. That choice is what these tests measure.
        mw_poster &p = poster();
        if (!p.ops) return;
        ASSERT_EQ(p.ops->place(p.ctx, x, y), 0);
        ASSERT_EQ(p.ops->button(p.ctx, 1, true), 0);
        ASSERT_EQ(p.ops->button(p.ctx, 1, false), 0);
    }
    int downsOn(uint32_t window, bool taken) const {
        int n = 0;
        // Only presses count, and a press on the right window with the other taken value is left
        // out.
        for (const Seen &s : seen_)
            n += s.type == SDL_MOUSEBUTTONDOWN && s.window == window && s.taken == taken;
        return n;
    }
    mw::ui::Window *show(std::unique_ptr<mw::ui::Window> w) {
        w->orderFront();
        // The fixture owns the window from here. Growing the vector moves the unique_ptrs and not
        // the windows, so the returned pointer stays good until TearDown clears the list.
        windows_.push_back(std::move(w));
        return windows_.back().get();
    }

    mw_vclock *clock_ = nullptr;
    mw_clock ticks_{};
    RecordingDispScenes scenes_;
    mw_disp_scene_ops ops_{};
    mw_disp *d_ = nullptr;
    mw_uikit_host *host_ = nullptr;
    // live_ and app_ are borrowed from host_ and are not freed here.
    mw::ui::SdlWindowServer *live_ = nullptr;
    mw::ui::Application *app_ = nullptr;
    int monitor_ = 0;
    std::vector<Seen> seen_;
    // The second value is the layer window the event belongs to, or null when it is a key meant
    // for the picture.
    std::vector<std::pair<Event::Type, mw::ui::Window *>> layerGot_;
    std::vector<std::unique_ptr<mw::ui::Window>> windows_;
    std::unique_ptr<XScreenReader> reader_;
    std::unique_ptr<XProbe> probe_;
    mw_x_poster *poster_ = nullptr;
    mw_poster post_{};
    // These settings are members, so they are in place before SetUp makes the display and last
    // until after TearDown has destroyed it.
    ScopedEnv audio_{"SDL_AUDIODRIVER", "dummy"};
    ScopedEnv driver_{"MW_RECEIVER_RENDER_DRIVER", std::nullopt};
    ScopedEnv spaces_{"MW_RECEIVER_FULLSCREEN_SPACES", std::nullopt};
    ScopedEnv watch_{"MW_WATCH_ON_IMAC", std::nullopt};
    TempHome home_;
};

TEST_F(WindowLayer, ClearCardShowsOverTheFullScreenPictureWithThePictureInItsMargin) {
    mw::ui::Window *card = show(makeCard(*live_, mw::ui::WindowLevel::floating, false));
    // Colours are awaited before the X properties are read, so the card's X window is known to
    // exist and be drawn by then.
    ASSERT_TRUE(passUntil([&] { return cardShows() && marginShowsPicture(); }))
        << std::hex << "centre " << pixel(kCardX + 264, kCardY + 214) << " margin "
        << pixel(kCardX + 20, kCardY + 20) << " away " << pixel(10, 10);
    unsigned long cardX = live_->xWindow(*card), pictureX = mw_disp_x_window(d_);
    EXPECT_TRUE(probe_->transientFor(cardX, pictureX));
    // A higher stack index is nearer the viewer. The transient hint above ties the card to the
    // picture's window for X.
    EXPECT_GT(probe_->stackIndex(cardX), probe_->stackIndex(pictureX));
    EXPECT_EQ(probe_->depth(cardX), 24); // no compositing manager: shaped, not translucent
}

TEST_F(WindowLayer, CardStaysAboveWhenThePictureComesBackToFullScreenOrIsRaised) {
    mw::ui::Window *card = show(makeCard(*live_, mw::ui::WindowLevel::floating, false));
    ASSERT_TRUE(passUntil([&] { return cardShows(); }));
    unsigned long cardX = live_->xWindow(*card), pictureX = mw_disp_x_window(d_);

    // Each step disturbs the stacking in its own way, and both run against the same card, so the
    // second starts from the order the first left behind.
    const std::pair<const char *, std::function<void()>> steps[] = {
        {"full screen again", [&] { fullScreenAgain(); }},
        {"raised", [&] { SDL_RaiseWindow(d_->window); }},
    };
    for (const auto &[name, step] : steps) {
        SCOPED_TRACE(name);
        // Taken before the step. The card is on top already, so without a newer restack the
        // condition below could hold at once, before X had even handled the step.
        int before = live_->restacks();
        step();
        EXPECT_TRUE(passUntil([&] {
            return live_->restacks() > before &&
                   probe_->stackIndex(cardX) > probe_->stackIndex(pictureX) && cardShows() &&
                   marginShowsPicture();
        })) << "restacks "
            << live_->restacks() - before;
    }
}

TEST_F(WindowLayer, EachWindowsEventsReachOnlyItAndTheMarginsClicksReachThePicture) {
    // This card spans x 300 to 828 and y 150 to 578.
    mw::ui::Window *card = show(makeCard(*live_, mw::ui::WindowLevel::floating, false));
    // An overlay that ignores the mouse, drawn over the picture's lower left.
    mw::ui::Window *overlay = show(makeCard(*live_, mw::ui::WindowLevel::status, true, 800, 300));
    // Placed at (800, 300), the overlay runs 48 past the right edge of the screen and 8 past the
    // bottom, but only with clear margin, so its blue part is whole.
    ASSERT_TRUE(passUntil([&] {
        return cardShows() && pixel(800 + static_cast<int>(kCardW / 2),
                                    300 + static_cast<int>(kCardH / 2)) == 0x0000FF;
    }));
    uint32_t cardId = 0;
    struct Click {
        const char *name;
        int x, y;
        bool toCard; // else to the picture
    };
    // The right margin point (818, 350) lies in the clear left margin of the overlay too, so that
    // click has to pass through two windows. The overlay's own point is on its solid blue, where
    // only the ignore setting lets the click through.
    const Click clicks[] = {
        {"card", kCardX + static_cast<int>(kCardW / 2), kCardY + static_cast<int>(kCardH / 2),
         true},
        {"margin", kCardX + 20, kCardY + 20, false},
        {"right margin", kCardX + static_cast<int>(kCardW) - 10, kCardY + 200, false},
        {"overlay ignoring the mouse", 800 + static_cast<int>(kCardW / 2),
         300 + static_cast<int>(kCardH / 2), false},
    };
    for (const Click &c : clicks) {
        SCOPED_TRACE(c.name);
        // Both records are emptied before each click, so the exact counts below speak of this
        // click alone.
        seen_.clear();
        layerGot_.clear();
        click(c.x, c.y);
        ASSERT_TRUE(passUntil([&] { return !seen_.empty(); }));
        // The first event ends the wait; the extra passes give a second delivery to another window
        // time to show up and break the counts.
        for (int i = 0; i < 5; ++i)
            pass();
        if (c.toCard) {
            ASSERT_EQ(seen_.size(), 1u);
            EXPECT_TRUE(seen_[0].taken);
            EXPECT_NE(seen_[0].window, pictureId());
            // Kept to show after the loop that the card case ran and that its window had a real
            // SDL id.
            cardId = seen_[0].window;
            ASSERT_EQ(layerGot_.size(), 1u);
            EXPECT_EQ(layerGot_[0].second, card);
        } else {
            // Exactly one press on the picture that the layer did not take, and nothing at the
            // layer's monitors.
            EXPECT_EQ(downsOn(pictureId(), false), 1);
            EXPECT_EQ(seen_.size(), 1u) << "no other window saw it";
            EXPECT_TRUE(layerGot_.empty());
        }
    }
    EXPECT_NE(cardId, 0u);
    (void)overlay;

    // Keys go to the window with the focus, and only there.
    mw_poster &p = poster();
    ASSERT_NE(p.ops, nullptr);
    for (bool toCard : {true, false}) {
        SCOPED_TRACE(toCard ? "keys to the card" : "keys to the picture");
        if (toCard)
            card->makeKeyAndOrderFront();
        else
            SDL_SetWindowInputFocus(d_->window);
        // The comparison flips with the target: for the card the wait ends once the focus is no
        // longer the picture, for the picture once it is.
        ASSERT_TRUE(passUntil([&] { return (SDL_GetKeyboardFocus() == d_->window) != toCard; }));
        // Emptied only after the focus has moved, so anything recorded during the change is not
        // counted as the key.
        seen_.clear();
        layerGot_.clear();
        ASSERT_EQ(p.ops->key(p.ctx, 30, true), 0); // A
        ASSERT_EQ(p.ops->key(p.ctx, 30, false), 0);
        ASSERT_TRUE(passUntil([&] { return !seen_.empty(); }));
        ASSERT_EQ(seen_.size(), 1u);
        EXPECT_EQ(seen_[0].taken, toCard);
        EXPECT_EQ(seen_[0].window == pictureId(), !toCard);
        // The picture's keys (its ready screen) meet the layer's key monitors too, with no
        // window of the layer, and still reach the picture.
        ASSERT_EQ(layerGot_.size(), 1u);
        EXPECT_EQ(layerGot_[0].second == nullptr, !toCard);
    }
}

TEST_F(WindowLayer, TheKitsCardShowsAboveTheFullScreenPictureWithThePictureInItsMargin) {
    mwtest::useAppFonts();
    mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
    // Made, set up and placed as the cards do: 400 × 300 in the middle of the screen.
    auto panel =
        std::make_unique<KeyWindow>(Rect::make(0, 0, 10, 10), mw::ui::StyleMask::borderless, live_);
    // The 10 × 10 frame given above is only a start; mw_card_layout below sets the real size and
    // place once the views are in.
    mw_card_panel_setup(*panel);
    panel->setAppearance(mw::ui::Appearance::light);
    auto backdrop = std::make_shared<SetupCardBackdrop>();
    auto content = std::make_shared<SetupCardFlipped>();
    auto title = mw_card_label(mw_card_title_text("Marlowave Display", 1));
    title->setFrame(Rect::make(0, 24, 400, 24));
    content->addSubview(title);
    backdrop->addSubview(content);
    panel->setContentView(backdrop);
    mw_card_layout(*panel, *backdrop, *content, 400, 300, 1, Rect::make(0, 0, kScreenW, kScreenH));
    const int px = static_cast<int>(panel->frame().minX());
    const int py = kScreenH - static_cast<int>(panel->frame().maxY()); // X's y-down top
    // 400 × 300 plus the margin of 64 on each side is 528 × 428, so centred on 1280 × 720 the
    // window's top left is (376, 146).
    ASSERT_EQ(px, (kScreenW - 528) / 2);
    ASSERT_EQ(py, (kScreenH - 428) / 2);
    mw::ui::Window *card = show(std::move(panel));

    mw::ui::Colour paper = mw_card_named_colour("mvPaperCard")->resolve(mw::ui::Appearance::light);
    auto isPaper = [&](uint32_t rgb) {
        // Compares one colour channel, the low byte of the value passed in, with a 0 to 1 colour
        // scaled to 255 and rounded. A difference of 2 is allowed for rounding in drawing.
        auto near = [](uint32_t got, double want) {
            return std::abs(static_cast<int>(got & 0xFF) - static_cast<int>(want * 255 + 0.5)) <= 2;
        };
        return near(rgb >> 16, paper.r) && near(rgb >> 8, paper.g) && near(rgb, paper.b);
    };
    // The paper below the title, the picture in the margin on every side, also below the card
    // where its shadow is darkest (too faint to be part of the window's shape).
    const std::pair<int, int> marginPoints[] = {{px + 20, py + 20},
                                                {px + 264, py + 428 - 20},
                                                {px + 528 - 10, py + 214},
                                                {px + 8, py + 300}};
    auto shows = [&] {
        // 200 below the card's top edge, well clear of the title, which ends at 48. Exact red is
        // asked of the margin points below, so even a slight shadow tint there counts as a
        // failure.
        if (!isPaper(pixel(px + 264, py + 64 + 200))) return false;
        for (auto [x, y] : marginPoints)
            if (pixel(x, y) != 0xFF0000) return false;
        return true;
    };
    ASSERT_TRUE(passUntil(shows)) << std::hex << "card " << pixel(px + 264, py + 264) << " below "
                                  << pixel(px + 264, py + 408);
    unsigned long cardX = live_->xWindow(*card), pictureX = mw_disp_x_window(d_);
    EXPECT_TRUE(probe_->transientFor(cardX, pictureX));
    EXPECT_GT(probe_->stackIndex(cardX), probe_->stackIndex(pictureX));

    // It stays above when the picture comes back to full screen.
    fullScreenAgain();
    // Both are needed: the stack order alone does not show that the card was painted, and the
    // pixels are read only once the order is right.
    EXPECT_TRUE(passUntil(
        [&] { return probe_->stackIndex(cardX) > probe_->stackIndex(pictureX) && shows(); }));

    // A click on the paper is the card's; one on the shadow below it reaches the picture.
    const struct {
        const char *name;
        int x, y;
        bool toCard;
    } clicks[] = {{"paper", px + 264, py + 264, true}, {"shadow", px + 264, py + 428 - 30, false}};
    // The shadow point is 398 below the window's top while the card ends at 364, so it lies 34
    // under the card's edge, inside the window but outside its shape.
    for (const auto &c : clicks) {
        SCOPED_TRACE(c.name);
        seen_.clear();
        layerGot_.clear();
        click(c.x, c.y);
        ASSERT_TRUE(passUntil([&] { return !seen_.empty(); }));
        ASSERT_EQ(seen_.size(), 1u);
        EXPECT_EQ(seen_[0].taken, c.toCard);
        EXPECT_EQ(seen_[0].window == pictureId(), !c.toCard);
        EXPECT_EQ(layerGot_.size(), c.toCard ? 1u : 0u);
    }
    // The folder is set by a free function and not through the fixture, so TearDown does not put
    // it back.
    mw::ui::setAppResourcesFolder(std::nullopt);
}

TEST_F(WindowLayer, ActiveWhileAnyReceiverWindowHasTheFocus) {
    mw::ui::Window *card = show(makeCard(*live_, mw::ui::WindowLevel::floating, false));
    ASSERT_TRUE(passUntil([&] { return cardShows(); }));
    // Its own connection to the X server, separate from SDL's and from probe_, so its window
    // counts as a foreign one.
    XProbe other; // another program's window
    ASSERT_TRUE(other.open());
    const std::pair<const char *, std::function<void()>> steps[] = {
        {"another program", [&] { EXPECT_TRUE(other.focusOwnWindow()); }},
        {"the card", [&] { card->makeKeyAndOrderFront(); }},
        {"another program again", [&] { EXPECT_TRUE(other.focusOwnWindow()); }},
        {"the picture", [&] { SDL_SetWindowInputFocus(d_->window); }},
    };
    // The steps alternate between a foreign window and one of the receiver's, so the expected
    // state starts at false and flips after each. The picture counts as much as the card.
    bool want = false;
    for (const auto &[name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        EXPECT_TRUE(passUntil([&] { return app_->isActive() == want; }));
        want = !want;
    }
}

TEST_F(WindowLayer, UnderACompositingManagerAClearWindowHasAlpha) {
    // Claimed before the card is made, because X fixes a window's depth when the window is
    // created.
    ASSERT_TRUE(probe_->claimCompositor());
    mw::ui::Window *card = show(makeCard(*live_, mw::ui::WindowLevel::floating, false));
    // xWindow gives 0 until the X window exists, so the depth is asked for only after this wait.
    ASSERT_TRUE(passUntil([&] { return live_->xWindow(*card) != 0; }));
    // 24 bits of colour and 8 of alpha, against the plain 24 the first test finds without a
    // compositing manager.
    EXPECT_EQ(probe_->depth(live_->xWindow(*card)), 32);
    // An opaque window keeps the screen's visual.
    auto opaque = makeCard(*live_, mw::ui::WindowLevel::floating, false, 100, 100);
    // Changed before show, so the window is already opaque when it is first ordered front.
    opaque->setOpaque(true);
    mw::ui::Window *o = show(std::move(opaque));
    pass();
    EXPECT_EQ(probe_->depth(live_->xWindow(*o)), 24);
    // The X server is shared, and the first test depends on there being no compositing manager.
    probe_->releaseCompositor();
}

TEST_F(WindowLayer, APartialRedrawReshapesOnlyTheRedrawnArea) {
    // The card opens a hole (and closes it again) where it redraws only that part.
    auto card = makeCard(*live_, mw::ui::WindowLevel::floating, false);
    const Rect hole = Rect::make(kMargin + 40, kMargin + 40, 60, 60); // y-up in the card
    // Static, so the draw callback can read it without capturing it. It is set again on the next
    // line because a static keeps its value if the test is repeated in the same process.
    static bool open = false;
    open = false;
    // Taken before the card is moved into show; the window keeps the view alive, so the pointer
    // stays good.
    mw::ui::View *view = card->contentView().get();
    view->setDrawCallback([hole](mw::ui::Canvas &c, const Rect &) {
        mw::ui::Path p = mw::ui::Path::roundedRect(
            Rect::make(kMargin, kMargin, kCardW - 2 * kMargin, kCardH - 2 * kMargin), 12);
        // Under the even-odd rule the hole's rectangle lies inside the card and is counted twice,
        // so that area is left unpainted and clear.
        if (open) p.addRect(hole);
        c.fill(p, {0, 0, 1, 1}, mw::ui::FillRule::evenOdd);
    });
    mw::ui::Window *w = show(std::move(card));
    ASSERT_TRUE(passUntil([&] { return cardShows() && marginShowsPicture(); }));
    const int hx = kCardX + static_cast<int>(hole.midX());
    // The hole is y-up in the card and the screen is y-down: its middle is at 134, so the X point
    // is (300 + 134, 150 + 428 - 134) = (434, 444).
    const int hy = kCardY + static_cast<int>(kCardH - hole.midY());
    for (bool opening : {true, false}) {
        SCOPED_TRACE(opening ? "open" : "closed again");
        open = opening;
        // Read before the area is marked, so the count below covers this round only. Opening must
        // take the area out of the window's shape and closing must put it back.
        int uploads = live_->uploads();
        view->setNeedsDisplayInRect(hole);
        EXPECT_TRUE(passUntil([&] {
            return pixel(hx, hy) == (opening ? 0xFF0000u : 0x0000FFu) && cardShows() &&
                   marginShowsPicture();
        })) << std::hex
            << pixel(hx, hy);
        // The redraw is reported y-up like the view and the upload y-down like X: the hole at y
        // 104 to 164 goes up from row 428 - 164 = 264.
        EXPECT_EQ(w->lastRedrawn(), hole);
        EXPECT_EQ(live_->lastUpload(),
                  Rect::make(hole.minX(), kCardH - hole.maxY(), hole.width(), hole.height()));
        // Nothing but the hole went up again: the outline's own exposes were answered.
        for (int i = 0; i < 10; ++i)
            pass();
        // Exactly one upload: a second one during the extra passes, whatever area it covered,
        // would fail here.
        EXPECT_EQ(live_->uploads(), uploads + 1);
    }
}

} // namespace
} // namespace mwtest
