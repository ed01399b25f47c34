// Opening at login: the user's XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/app.marlowave.MarlowaveDisplay.desktop" (default ~/.config), read
// and written as a key file so that comments and other keys stay, replaced atomically. Nothing
// is loaded now: the entry starts the receiver from the next login. Main thread.
#pragma once

#include <string>

#define MW_LOGIN_ENTRY_NAME "app.marlowave.MarlowaveDisplay.desktop"

// The entry's path; empty when neither XDG_CONFIG_HOME (absolute) nor HOME is set.
std::string mw_login_entry_path(void);
// The bundle the entry starts: the running one (null: back to it), set by tests.
void mw_login_use_bundle(const char *app);

// Whether the bundle lies where it will still be after a restart: not empty, not translocated,
// not on a removable volume ("/Volumes/", "/media/", "/run/media/"), and no line break in it.
bool mw_login_can_register(void);
// Whether the entry exists and the bundle lies at such a place.
bool mw_login_agent_active(void);
// On writes the entry (its other keys kept) and answers true when it did; off removes it and
// answers false. Each logs one line.
bool mw_login_agent_set(bool on);
// The windows start-up's first step: an entry that exists but is not in the current form (its
// program moved, hidden, turned off) is rewritten; one that is no key file, a folder or a link
// is logged and left as it is.
void mw_login_agent_rewrite(void);
