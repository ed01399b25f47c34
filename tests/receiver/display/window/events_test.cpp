/*
 * Pushes made-up SDL events into the queue, lets mw_disp_poll_events drain them, and checks what
 * the window makes of them: a quit result of 1, key events for mw_disp_take_input, or a click on
 * the install button. Time moves through advance_ms, so holds of seconds need no real waiting.
 * Keys are queued once window_forwarding is set; without it Esc is a held key that can quit. The
 * last test of the file sends a key through the X server with xdotool instead of SDL_PushEvent.
 */
#include "window_fixture.h"

#include "receiver/display/window_events.h"
#include "receiver/input/input_kinds.h"

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace mwtest {
namespace {

using EventsTest = WindowTest;

// SDL_PushEvent copies the event but leaves SDL's own keyboard state alone, so the modifiers and
// the repeat mark have to travel inside the event. The pressed or released state is derived from
// the type, which keeps the two from disagreeing.
void push_key(Uint32 type, SDL_Scancode sc, SDL_Keycode sym, Uint16 mod = 0, int repeat = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = static_cast<Uint8>(repeat);
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

// Pushes a release with no press before it: the release alone has to count as the click. The
// position is in window coordinates, not in layout pixels.
void push_click(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONUP;
    e.button.type = SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

// The hold runs from the first press: 1000 + 999 = 1999 ms still gives 0, and one more gives 1.
// Had the repeat at 1000 ms restarted it, only 1000 ms would have counted at the end.
TEST_F(EventsTest, EscHeldQuitsAt2000ms) {
    ASSERT_NE(make(1), nullptr);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    EXPECT_EQ(mw_disp_poll_events(d_), 0);
    advance_ms(1000);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 1); // a repeat changes nothing
    EXPECT_EQ(mw_disp_poll_events(d_), 0);
    advance_ms(999);
    EXPECT_EQ(mw_disp_poll_events(d_), 0);
    advance_ms(1);
    // The capture starts just before the quitting poll, so the exact comparison covers that poll's
    // output and nothing earlier.
    StderrCapture err;
    EXPECT_EQ(mw_disp_poll_events(d_), 1);
    EXPECT_EQ(err.finish(), "[disp] Esc held for 2 s: quitting\n");
}

TEST_F(EventsTest, EscReleasedEarlyOrWithCaptureDoesNotQuit) {
    ASSERT_NE(make(1), nullptr);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    mw_disp_poll_events(d_);
    advance_ms(1500);
    push_key(SDL_KEYUP, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    mw_disp_poll_events(d_);
    // 2500 ms after the press, so a hold that outlived the release at 1500 ms would quit here.
    advance_ms(1000);
    EXPECT_EQ(mw_disp_poll_events(d_), 0);
    d_->input_capture = 1;
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    mw_disp_poll_events(d_);
    advance_ms(3000);
    EXPECT_EQ(mw_disp_poll_events(d_), 0);
    // The press still counts as input under capture. The stamp stays at the press, 3000 ms back,
    // because the later poll had no event to record.
    EXPECT_EQ(d_->last_input_ticks, mw_disp_ticks(d_) - 3000);
}

TEST_F(EventsTest, QuitEvent) {
    ASSERT_NE(make(1), nullptr);
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    EXPECT_EQ(mw_disp_poll_events(d_), 1);
}

TEST_F(EventsTest, ForwardingQueuesKeysAndShortcuts) {
    ASSERT_NE(make(1), nullptr);
    d_->window_forwarding = 1;
    const Uint16 cmd_ctrl = KMOD_LGUI | KMOD_LCTRL;
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LEFT, SDLK_LEFT, cmd_ctrl);
    // The release that belongs to the shortcut is swallowed: the next entry expected after the
    // switch is the press of A.
    push_key(SDL_KEYUP, SDL_SCANCODE_LEFT, SDLK_LEFT, cmd_ctrl);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a, 0, 1); // repeat: dropped
    push_key(SDL_KEYUP, SDL_SCANCODE_A, SDLK_a);
    push_key(SDL_KEYUP, SDL_SCANCODE_B, SDLK_b); // never seen down: still forwarded
    push_key(SDL_KEYDOWN, SDL_SCANCODE_K, SDLK_k, cmd_ctrl | KMOD_LALT);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_RIGHT, SDLK_RIGHT); // no modifiers: arrow key 124
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN);
    mw_disp_poll_events(d_);
    EXPECT_EQ(d_->esc_down, 0u) << "Esc is forwarded, not held";
    // Entries are in queue order, with the Mac key code in v[4]. Ten pushes become seven entries:
    // the release of Left, the repeat of A and the unknown key leave nothing. Code 0 is also the
    // real code of A, so the kind has to be compared as well.
    struct Want {
        uint32_t kind;
        int code;
    } want[] = {{MW_INPUT_SWITCH_PREV_TARGET, 0},
                {MW_INPUT_KEY_DOWN, 0},
                {MW_INPUT_KEY_UP, 0},
                {MW_INPUT_KEY_UP, 11},
                {MW_INPUT_DEACTIVATE, 0},
                {MW_INPUT_KEY_DOWN, 124},
                {MW_INPUT_KEY_DOWN, 53}};
    mw_local_key_event e{};
    for (const Want &w : want) {
        ASSERT_EQ(mw_disp_take_input(d_, &e), 1);
        EXPECT_EQ(e.kind, w.kind);
        EXPECT_EQ(e.v[4], w.code);
    }
    EXPECT_EQ(mw_disp_take_input(d_, &e), 0);
    // The held state follows presses and releases, not what was taken from the queue: Right (124)
    // was never released, A (0) was.
    EXPECT_EQ(mw_disp_key_held(d_, 124), 1);
    EXPECT_EQ(mw_disp_key_held(d_, 0), 0);
}

TEST_F(EventsTest, The129thKeyCollapsesTheQueue) {
    ASSERT_NE(make(1), nullptr);
    d_->window_forwarding = 1;
    // Releases are forwarded even without a press, so every push adds an entry. Once the queue
    // overflows, a single DEACTIVATE stands for the whole backlog instead of a list with a gap in
    // it.
    for (int i = 0; i < 129; ++i) {
        push_key(SDL_KEYUP, SDL_SCANCODE_C, SDLK_c);
        mw_disp_poll_events(d_);
    }
    mw_local_key_event e{};
    ASSERT_EQ(mw_disp_take_input(d_, &e), 1);
    EXPECT_EQ(e.kind, MW_INPUT_DEACTIVATE);
    EXPECT_EQ(mw_disp_take_input(d_, &e), 0);
}

TEST_F(EventsTest, IsoKeyboardSwapsTheSectionKeys) {
    ASSERT_NE(make(1), nullptr);
    d_->window_forwarding = 1;
    d_->iso_keyboard = 1;
    push_key(SDL_KEYDOWN, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE); // Mac 50 on ANSI
    mw_disp_poll_events(d_);
    mw_local_key_event e{};
    ASSERT_EQ(mw_disp_take_input(d_, &e), 1);
    // The same key gives 10 instead of 50 once iso_keyboard is set. The swap depends on the
    // window's flag, which mw_mac_key_code does not receive.
    EXPECT_EQ(e.v[4], 10);
}

// Needs no window, hence a plain TEST. A missing mapping has to be -1, since 0 is a valid code,
// that of A.
TEST(MacKeyCodes, Table) {
    EXPECT_EQ(mw_mac_key_code(0), -1);
    EXPECT_EQ(mw_mac_key_code(SDL_SCANCODE_A), 0);
    EXPECT_EQ(mw_mac_key_code(SDL_SCANCODE_Z), 6);
    EXPECT_EQ(mw_mac_key_code(SDL_SCANCODE_RETURN), 36);
    EXPECT_EQ(mw_mac_key_code(SDL_SCANCODE_F1), 122);
    EXPECT_EQ(mw_mac_key_code(SDL_SCANCODE_F2), 120);
    EXPECT_EQ(mw_mac_key_code(SDL_SCANCODE_F3), 99); // in the table itself
    EXPECT_EQ(mw_mac_key_code(SDL_SCANCODE_UP), 126);
    EXPECT_EQ(mw_mac_key_code(SDL_SCANCODE_LGUI), 55);
    EXPECT_EQ(mw_mac_key_code(SDL_SCANCODE_RSHIFT), 60);
    EXPECT_EQ(mw_mac_key_code(SDL_SCANCODE_NONUSBACKSLASH), 10); // the ISO key, on ANSI
    EXPECT_EQ(mw_mac_key_code(SDL_SCANCODE_KP_PERIOD), 65);
    EXPECT_EQ(mw_mac_key_code(SDL_SCANCODE_KP_DECIMAL), 65);
    // Lies past SDL's scancode range, so the lookup has to check its bounds before indexing.
    EXPECT_EQ(mw_mac_key_code(1000), -1);
}

TEST_F(EventsTest, InstallClickOnlyInAWindow) {
    ASSERT_NE(make(1), nullptr);
    mw_disp_show(d_, 1);
    // Clicks are scaled by layout size over window size, so the window must really be 400 wide
    // first: 800 / 400 gives the factor 2 used below.
    ASSERT_TRUE(settle([&] {
        int w = 0;
        SDL_GetWindowSize(d_->window, &w, nullptr);
        return w == 400;
    }));
    d_->way_back_pending = 0;
    d_->idle.install_shown = 1;
    d_->idle.layout_width = 800;
    d_->idle.layout_height = 558;
    d_->idle.install_x = 100;
    d_->idle.install_y = 400;
    d_->idle.install_w = 200;
    d_->idle.install_h = 40;
    push_click(50, 200); // (100, 400) in layout pixels: the corner counts
    // Becomes (98, 398), just outside the button that starts at (100, 400), so the two clicks
    // together count as one install.
    push_click(49, 199);
    StderrCapture err;
    mw_disp_poll_events(d_);
    EXPECT_EQ(err.finish(), "[disp] Install and Relaunch\n");
    EXPECT_EQ(scenes_.installs, 1);
    mw_disp_set_streaming(d_, 1);
    ASSERT_TRUE(
        settle([&] { return (SDL_GetWindowFlags(d_->window) & SDL_WINDOW_FULLSCREEN) != 0; }));
    d_->way_back_pending = 0;
    // At the windowed scale this would be (120, 420), inside the button, but in full screen it
    // installs nothing.
    push_click(60, 210);
    mw_disp_poll_events(d_);
    EXPECT_EQ(scenes_.installs, 1);
}

TEST_F(EventsTest, RealKeyThroughTheServer) {
    ASSERT_NE(make(0), nullptr);
    mw_disp_show(d_, 1);
    d_->window_forwarding = 1;
    unsigned long xw = mw_disp_x_window(d_);
    // A condition that never holds uses up the whole wait, which gives the window time to appear
    // before xdotool focuses it.
    settle([] { return false; });
    std::string cmd = "xdotool windowfocus --sync " + std::to_string(xw) + " key x 2>/dev/null";
    int rc = system(cmd.c_str());
    // The shell exits with 127 when it cannot find the command, which skips the test. Another
    // non-zero status fails it on the next line.
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) == 127) GTEST_SKIP() << "no xdotool";
    ASSERT_EQ(WEXITSTATUS(rc), 0);
    mw_local_key_event e{};
    // The key arrives through the server some time later, so polling is part of the wait, which
    // lasts until both press and release are queued.
    bool got = settle([&] {
        mw_disp_poll_events(d_);
        return d_->local_input.count >= 2;
    });
    ASSERT_TRUE(got);
    ASSERT_EQ(mw_disp_take_input(d_, &e), 1);
    EXPECT_EQ(e.kind, MW_INPUT_KEY_DOWN);
    EXPECT_EQ(e.v[4], 7); // x
    ASSERT_EQ(mw_disp_take_input(d_, &e), 1);
    EXPECT_EQ(e.kind, MW_INPUT_KEY_UP);
}

} // namespace
} // namespace mwtest
