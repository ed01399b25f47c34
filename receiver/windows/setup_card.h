// The setup card: a floating card over everything that leads the user through one thing the
// receiver needs from the system (kind 0 the keyboard's two permissions, 1 file sharing, 2 the
// camera), with one button that opens the right settings (or lets the system ask for the
// camera), and that comes back as a done card with a tick once the state is complete. While the
// user is away in the settings it stays hidden. Nothing in the receiver shows it yet; the look
// tool does. Main thread only.
//
// States come as two words of two signed 32-bit halves, low half first: keyboard = Accessibility
// and Input Monitoring, devices = file sharing and camera; 1 allowed, 0 not, else not known.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/window.h"

#include <cstdint>
#include <string>
#include <vector>

enum : int { MW_SETUP_KEYBOARD = 0, MW_SETUP_FILE_SHARING = 1, MW_SETUP_CAMERA = 2 };
// Open codes: 0 Accessibility pane, 1 Input Monitoring pane, 2 file sharing, 3 the camera
// question, 4 the camera pane.

uint64_t mw_setup_word(int32_t low, int32_t high);
bool mw_setup_card_done(int kind, uint64_t keyboard, uint64_t devices);
int mw_setup_card_open_code(int kind, uint64_t keyboard, uint64_t devices);

// The window layer's application (null: none; the panel goes with it).
void mw_setup_card_use_app(mw::ui::Application *app);
void mw_setup_card_set_open_handler(void (*handler)(int code));
void mw_setup_card_show(int kind, uint64_t keyboard, uint64_t devices);
void mw_setup_card_update(uint64_t keyboard, uint64_t devices);
void mw_setup_card_hide(void);
bool mw_setup_card_visible(void);

// For tests and the look tool.
struct mw_setup_card_look {
    double k = 0;
    bool badge = false;
    std::string title, body, button;                       // empty: none
    std::vector<std::pair<std::string, std::string>> rows; // name, pill
    int builds = 0;                                        // how many times the content was made
    bool opened = false;
};
mw_setup_card_look mw_setup_card_peek(void);
mw::ui::Window *mw_setup_card_panel(void);
// Presses the button as a person would.
void mw_setup_card_press(void);
