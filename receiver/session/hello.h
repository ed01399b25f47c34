// The Mac's hello (its session settings), applied key by key: a missing or malformed key keeps
// the default and never refuses the hello.
#pragma once

#include "receiver/session/receiver.h"

#include <cstddef>

void mw_main_apply_hello(mw_receiver *r, const char *text, size_t len);
// The Mac's interface language: its first 7 characters become the session's language, and the
// text language follows it when the receiver's language setting is "auto".
void mw_main_take_ui_language(mw_receiver *r, const char *lang);
// Applies the language in force: the user's choice unless it is "auto", else the Mac's interface
// language when one came, else "auto".
void mw_main_apply_language(mw_receiver *r);
