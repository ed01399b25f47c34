// A scripted window for the way in and way back: no screen, no toolkit. Asking for full screen
// flags the window at once; the move "starts" after start_delay and "finishes" after
// finish_delay (a negative delay: never), leaving full screen takes leave_takes. The cover is
// the real light backdrop over a modelled window (has_screen 0: none can be made), on a virtual
// clock and its main queue; the standby scene is a plain record the test sets. What the way
// asked (chrome, borderless, hold give-backs, toggles) is recorded.
#pragma once

#include "platform/clock/clock.h"
#include "platform/dispatch/main_queue.h"
#include "receiver/display/disp.h"
#include "receiver/display/way/way_in.h"

#include <string>
#include <vector>

namespace mwtest {

class ScriptedWay {
  public:
    ScriptedWay();
    ~ScriptedWay();
    ScriptedWay(const ScriptedWay &) = delete;
    ScriptedWay &operator=(const ScriptedWay &) = delete;

    // The script.
    double start_delay = 0;    // s after a request until the move starts; < 0 never
    double finish_delay = 0.5; // s after the start until it is settled; < 0 never
    double leave_takes = 0.1;  // s to settle out of full screen
    int borderless_allowed = 1;
    int has_screen = 1;
    int locked = 0; // the mode change defers full screen (the screen locked or asleep)

    // The way and the display record it works on (window set to a token: never touched).
    mw_way way{};
    mw_disp disp{};
    mw_scene_state scene{};
    mw_scene_layout layout{};
    mw_light_backdrop cover{};

    // Window as modelled.
    int flag_full = 0; // the toolkit's flag
    int full = 0;      // settled in full screen
    int borderless = 0;
    int chrome_on = 0;
    uint32_t chrome_colour = 0;
    int toggles = 0, mode_changes = 0, borderless_made = 0;
    std::vector<std::string> give_backs;

    double now() const;
    // Moves the virtual clock and runs the cover's due work.
    void advance(double seconds);
    // One draw pass: the way's from-standby step while a Mac connects, the standby scene's
    // kind (out of its dark hold) between sessions, then the way's tick.
    void pass();
    // Passes every step seconds until the clock reaches t (seconds since the start).
    void run_until(double t, double step = 0.02);
    // The core's side: a Mac connects (connecting, the Mac-connected flag), its picture
    // streams, the session ends (the scene goes dark for its short hold).
    void mac_connects(int picture_waiting = 0);
    void picture_streams();
    void session_ends();
    // The display's mode change as the picture window makes it (the way asked first).
    void apply_mode();
    int moving();

  private:
    void request(int enter);
    void settle();
    mw_way_ops ops();

    mw_vclock *clock_ = nullptr;
    mw_clock source_{};
    mw_main_queue *queue_ = nullptr;
    int token_ = 0;
    double requested_at_ = -1, started_at_ = -1;
    int request_enter_ = 0;
    int cover_shown_ = 0;
};

} // namespace mwtest
