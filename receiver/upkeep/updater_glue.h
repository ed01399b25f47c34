// The plain functions through which the core, the ready window and the menus reach the one
// updater. The program names how the updater is made (from the running bundle); the first call
// of mw_updater_available makes it. Main thread only.
#pragma once

#include "receiver/upkeep/updater.h"

#include <functional>
#include <memory>

// How the shared updater is made; set once by the program before the first call. Null or an
// unset maker leaves the updater unavailable. Setting it again (tests) drops the one made.
void mw_updater_shared_set_maker(std::function<std::unique_ptr<mw_updater>()> maker);
// The shared updater, or null before it is made or when there is none.
mw_updater *mw_updater_shared(void);

int mw_updater_available(void);
// Forwards to the schedule when a flag changed or a second has passed since the last time.
void mw_updater_tick(int waiting, int busy);
void mw_updater_check_now(void);
int mw_updater_can_check(void);
int mw_updater_mac_asked(void);
// Clears *out; 0 without out or updater, else copies the line and returns its state.
int mw_updater_status_line(mw_update_line *out);
void mw_updater_install_ready(void);
// At most once per process.
void mw_updater_install_at_quit(void);
