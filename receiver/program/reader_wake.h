// The socket reader's wake: after each wake byte the reader thread pushes one window-system
// event of the type registered at start-up, so the loop's event wait ends as soon as bytes land.
// The event type and the push are set once at start-up, before any reader exists.
#pragma once

#include <cstdint>

// Pushes one event of the type (any thread); false when it could not be queued.
using mw_wake_push_fn = bool (*)(uint32_t type);

// Installs the registered type and its push (type 0 or a null push: no wake, so the core reads
// the socket on the main loop).
void mw_reader_wake_setup(uint32_t type, mw_wake_push_fn push);
// Whether a wake is installed.
bool mw_reader_wake_ready(void);
// The reader's callback (the user pointer is the receiver and is not used).
void mw_reader_wake(void *user);
// Pushes made and pushes the window system refused, since start-up.
uint64_t mw_reader_wake_count(void);
uint64_t mw_reader_wake_refused(void);
