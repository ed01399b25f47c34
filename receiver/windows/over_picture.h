// The cards over the picture: a clear, non-activating panel hanging over the top middle of the
// picture window, holding a rounded card with a soft shadow, the app icon, a title, a body and
// two buttons. Its one instance is the permission alert: this machine's keyboard and mouse need
// Accessibility or Input Monitoring again. The core decides when it shows; main thread only.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/window.h"

#include <string>

// The window layer's application the panel lives on (null: none; the panel goes with it).
void mw_over_picture_use_app(mw::ui::Application *app);
bool mw_over_picture_available(void);

// frame: the picture window's x, y (from the bottom of its display), width and height in
// points; variant 2 = Input Monitoring is missing, anything else Accessibility.
void mw_over_picture_show_alert(int x, int y, int width, int height, int variant);
void mw_over_picture_dismiss_alert(void);
void mw_over_picture_set_primary_action(void (*action)(void));
void mw_over_picture_set_secondary_action(void (*action)(void));

// Sets the card's texts (a secondary left empty keeps its title) and fits the panel when any
// changed; places the card's top edge centred at (x, top) on the screen.
void mw_over_picture_set_texts(const std::string &title, const std::string &body,
                               const std::string &primary, const std::string &secondary);
void mw_over_picture_place(double x, double top);

// For tests and the look tool.
mw::ui::Window *mw_over_picture_panel(void);
// How many times the card was laid out again for new texts.
int mw_over_picture_layouts(void);
std::string mw_over_picture_title(void);
std::string mw_over_picture_body(void);
// The card's frame in the panel's content (y down from its top).
mw::ui::Rect mw_over_picture_card_frame(void);
// Clicks the primary (1) or the secondary (2) button as a person would.
void mw_over_picture_press(int which);
