// Whether the companion correction app is installed: a bundle in the system's or the user's
// Applications folder whose Info.plist names the app's identifier.
#pragma once

// Tries "/Applications/CorVex.app", "~/Applications/CorVex.app", "/Applications/Corvex.app" and
// "~/Applications/Corvex.app" in that order (the home from HOME).
bool mw_corvex_app_present(void);
// The same under the given folders (either may be null: skipped), for tests.
bool mw_corvex_app_present_in(const char *system_root, const char *home);
