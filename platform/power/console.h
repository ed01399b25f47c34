// The console session as the receiver needs it: whether this user's session is on the console
// (the active session), whether its screen is locked, and how long ago the last input came.
//
// A provider answers; by default the modelled one (set by tests, and what runs where no login
// manager answers). A login-manager backend installs itself as the provider (the session's
// "Active" and "LockedHint"). The idle time can come from the X screen saver extension where
// an X display exists (mw_console_x11_idle_ms). Thread-safe.
#pragma once

#include <cstdint>

struct mw_console_state {
    int on_console;  // 1, 0, or -1 when not known
    int locked;      // 1, 0, or -1 when not known
    int64_t idle_ms; // since the last input of any kind, -1 when not known
};

using mw_console_provider = int (*)(void *ctx, mw_console_state *out); // 0 or -1

// Installs a provider; null puts the modelled console back.
void mw_console_use(mw_console_provider fn, void *ctx);
// 0, or -1 with every field unknown.
int mw_console_read(mw_console_state *out);
// The screen counts as locked when the session is not on the console or says it is locked;
// what the session does not say counts as on the console and unlocked.
bool mw_console_locked(void);
// Seconds since the last input, -1 when not known.
int64_t mw_console_idle_seconds(void);

// The modelled console: on the console, unlocked, idle 0 until a test says otherwise.
void mw_console_model_set(int on_console, int locked, int64_t idle_ms);
void mw_console_model_reset(void);

struct mw_logind;
// The login manager's seat0 active session as the provider: on the console when it is this
// user's, locked by its LockedHint, idle by its IdleHint (the X display's idle time when one
// answers). Null puts the modelled console back. The handle must outlive its use.
void mw_console_use_logind(mw_logind *l);

// Idle time of the X display named by DISPLAY through its screen saver extension; -1 without
// an X display or the extension.
int64_t mw_console_x11_idle_ms(void);
