// The workspace: opening a link in the user's own application (xdg-open), opening a settings
// pane (GNOME Settings panels), and whether the settings application runs for this user. A
// table chooses the backend; tests install a recording one or point the commands at fake
// scripts in a folder of their own. Main thread, except `settings_running`, which any thread
// may ask.
#pragma once

#include <cstddef>

enum mw_settings_pane {
    MW_PANE_FILE_SHARING = 1,
    MW_PANE_CAMERA = 2,
    MW_PANE_ACCESSIBILITY = 3,
    MW_PANE_INPUT_MONITORING = 4,
};

struct mw_workspace_ops {
    void *ctx;
    // Opens an http(s) or file link; true when the opener took it.
    bool (*open_url)(void *ctx, const char *url);
    // Opens the pane; true when it was opened. Panes that have no settings here: false.
    bool (*open_pane)(void *ctx, int pane);
    // The settings application runs for this user.
    bool (*settings_running)(void *ctx);
    // The default web browser: the desktop entry that handles https links ("firefox.desktop"),
    // copied into id; false when there is none.
    bool (*default_browser)(void *ctx, char *id, size_t size) = nullptr;
    // Starts the desktop entry without a link; true when it was started.
    bool (*start_app)(void *ctx, const char *id) = nullptr;
};

// The backend in use (the system's unless a test installed another); never null.
const mw_workspace_ops *mw_workspace(void);
// Installs a backend; null goes back to the system's. The table must outlive its use.
void mw_workspace_use(const mw_workspace_ops *ops);

// The system backend's commands are looked up in this folder instead of /usr/bin (tests put
// fake xdg-open and gnome-control-center scripts there); null or empty: the folder named by
// MW_WORKSPACE_COMMAND_FOLDER (a test's child programs), else /usr/bin.
void mw_workspace_use_command_folder(const char *folder);
// The settings command's file name ("gnome-control-center") and its panel for a pane (null:
// none here).
const char *mw_workspace_settings_command(void);
const char *mw_workspace_pane_panel(int pane);
// Whether a process of this user runs the executable named `name` (its /proc/PID/exe); the
// proc root is settable for tests (null: "/proc").
bool mw_workspace_process_running(const char *name, const char *proc_root);
