// The seam between the core and the windows: the few values the windows own (keep ready, share
// input, this display's identifier, the watch-local hold), the grants and session state the core
// reports, and the helpers every window uses (texts with a fallback, the iMac wording, the
// language table, the panel-care switch). Main thread, except `mw_keep_ready_enabled`, which the
// cable-watch thread reads, and `mw_share_input_enabled`, which any thread may read.
#pragma once

#include "platform/defaults/defaults_store.h"
#include "receiver/base/neighbour_ops.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The defaults store the bridge reads and writes (null: the standard one); tests give their own.
void mw_bridge_use_store(mw::DefaultsStore *store);
// A boolean key of the receiver's domain, or `dflt` when it holds none.
bool mw_defaults_bool(const char *key, bool dflt);
// Stores a boolean key of the receiver's domain.
void mw_defaults_set_bool(const char *key, bool on);

// The windows start-up: the keep-ready flag from `MW_RECEIVER_CABLE_AWAKE` (on unless exactly
// "0"), else `keepReady` (default on).
void mw_bridge_start(void);
bool mw_keep_ready_enabled(void);
// The keep-ready switches of the windows: the flag and `keepReady`.
void mw_keep_ready_set(bool on);

void mw_ui_set_permission_state(int accessibility, int input_monitoring);
int mw_ui_accessibility_grant(void);
int mw_ui_input_monitoring_grant(void);
// Every pass: whether no Mac is connected nor handing over, and whether one is.
void mw_ui_session_state(bool idle, bool busy);
bool mw_ui_session_busy(void);

// `shareInput` (default on), read once and then kept; the switch sets both.
bool mw_share_input_enabled(void);
void mw_share_input_set(bool on);
// Reads `shareInput` again (another process may have changed it) and keeps it; the hook hears
// a change from what was kept.
bool mw_share_input_reread(void);
void mw_ui_set_share_input_hook(void (*hook)(bool on));

// This display's identifier: `displayUUID`, made once (upper-case) when missing or not a text.
// The text stays valid until the next call.
const char *mw_display_uuid(void);

// The localised text of the key, else the fallback (also for the "[[key]]" mark).
std::string mw_ui_text(const char *key, const std::string &fallback);
// On an iMac the key with "_imac" and the iMac fallback; elsewhere the plain key and text.
std::string mw_ui_text_imac(const char *key, const std::string &mac_fallback,
                            const std::string &imac_fallback);
// Whether a model identifier names an iMac (the model is read once for the process).
bool mw_model_is_imac(const char *model);
// Forgets the model read (tests).
void mw_bridge_forget_model(void);

// The system's major version ("kern.osproductversion" up to the first "."; 0 when unreadable),
// and the settings wording it picks: above 12 "receiver.os.open_system_settings", else
// "receiver.prefs.open_system_preferences".
int mw_os_major_version(void);
const char *mw_open_settings_key(void);

// The five languages: index 0-4 gives the code and its name key; false above 4.
bool mw_language_entry(int index, const char **code, const char **name_key);
std::string mw_language_display_name(const char *code);

// The panel-care switch file ("" when the core's lookup fails), whether care is on
// (`MW_RECEIVER_CARE` not empty nor "0", else the file exists), and the switch: on writes
// "10,30\n", off removes the file. false when the file could not be written or removed.
std::string mw_panel_care_path(void);
bool mw_panel_care_enabled(void);
bool mw_panel_care_set(bool on);

// The watch-local hold, valid within one boot and for one user: true with the record filled
// when a well-formed hold of this boot and user is stored. A hold of another boot or user is
// cleared; a malformed one answers false and stays.
bool mw_watch_local_hold(mw_watch_local_requests *out);
// On stores the record with this boot's identifier and the user's id (nothing when the boot
// identifier cannot be read); off clears it.
void mw_watch_local_hold_set(bool on, const mw_watch_local_requests *record);

// The core's language hook: called with the code after the user chose a language and it was
// written to the settings file.
void mw_ui_set_language_hook(void (*hook)(const char *code));
void mw_ui_call_language_hook(const char *code);
// Told the new busy value whenever it differs from the one told last (the first call always
// tells); the preferences register it.
void mw_ui_set_busy_listener(void (*listener)(bool busy));

// Back to the start values (tests).
void mw_bridge_reset(void);
