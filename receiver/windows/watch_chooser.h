// The chooser of watching on this machine: when the Mac named no streaming service, a card
// above the picture asks which one to open, with four services and Cancel (Escape). Not modal:
// the picture and the browser go on behind it. Main thread only.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/window.h"

#include <cstdint>
#include <string>
#include <vector>

// 1-4 a service, 0 cancelled (the fifth button, Escape, or the window closed otherwise).
using mw_watch_chooser_answer = void (*)(void *ctx, uint64_t generation, uint32_t service);

// The window layer's application the chooser lives on (null: none; nothing shows).
void mw_watch_chooser_use_app(mw::ui::Application *app);
// Shows the chooser for the cycle `generation`, centred on the main screen, key and in front.
// Its one answer goes to answer(ctx, generation, service).
void mw_watch_chooser_show(uint64_t generation, mw_watch_chooser_answer answer, void *ctx);
// Takes it away without an answer.
void mw_watch_chooser_dismiss(void);

// For tests and the look tool.
mw::ui::Window *mw_watch_chooser_window(void);
std::string mw_watch_chooser_message(void);
std::vector<std::string> mw_watch_chooser_titles(void);
// Clicks button i (0-4) as a person would.
void mw_watch_chooser_press(int i);
