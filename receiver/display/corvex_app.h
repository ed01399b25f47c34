// The companion correction app: whether it is installed (a bundle in the system's or the user's
// Applications folder whose Info.plist names the app's identifier), its version and URL scheme,
// and opening it, or opening it on its calibration. Nothing is remembered between calls: an app
// installed, moved or removed while the receiver runs is seen at the next call.
//
// An app is opened by starting the bundle's program (Contents/MacOS/<CFBundleExecutable>) as a
// child of its own, with no arguments, or with the one argument "local-corvex://calibrate" for
// the calibration (the URL the app answers, as it would receive it opened). A request while the
// program so started still runs starts nothing more: the app is open already. Main thread.
#pragma once

#include <cstddef>
#include <string>

// Tries "/Applications/CorVex.app", "~/Applications/CorVex.app", "/Applications/Corvex.app" and
// "~/Applications/Corvex.app" in that order (the home from HOME). A candidate counts only when
// nobody but root (in the system's folder) or root and this user (in the home folder) can have
// put it there or changed it (shared/app_trust.h); one that fails is named on standard error
// ("[corvex] passed over ...") and the next is tried.
bool mw_corvex_app_present(void);
// The same under the given folders (either may be null: skipped), for tests.
bool mw_corvex_app_present_in(const char *system_root, const char *home);
// The found bundle's folder (where a link leads), "" when none.
std::string mw_corvex_app_bundle_in(const char *system_root, const char *home);

// Tests point the look-up at other folders ("" and HOME again with nulls).
void mw_corvex_app_use_roots(const char *system_root, const char *home);

// The app's short version into out (with its NUL), or the empty text: at most 16 characters,
// each a digit, an ASCII letter, "+", "-" or ".", and shorter than size. Nothing for a null out
// or size 0.
void mw_corvex_app_version(char *out, size_t size);
// Whether the found bundle declares the URL scheme "local-corvex".
bool mw_corvex_app_has_scheme(void);

enum mw_corvex_open_result {
    MW_CORVEX_STARTED = 0,
    MW_CORVEX_ALREADY_OPEN = 1, // the program this receiver started still runs
    MW_CORVEX_ABSENT = -1,      // no bundle
    MW_CORVEX_NO_SCHEME = -2,   // calibration asked of an app without the scheme
    MW_CORVEX_NO_PROGRAM = -3,  // the bundle names no program, or it is not executable
    MW_CORVEX_NOT_STARTED = -4, // the program could not be started
};
// Opens the app (calibrate: on its calibration). detail gets the program's path, or why not.
int mw_corvex_app_launch(bool calibrate, std::string *detail);
// 0 when the app was started or is open already, else -1.
int mw_corvex_app_open(void);
int mw_corvex_open_calibrate(void);

// The receiver's upkeep members: open, with a line on standard error saying what became of it
// ("[corvex] ...").
void mw_corvex_upkeep_open(void);
void mw_corvex_upkeep_calibrate(void);
// Ends the programs this receiver started (tests: a program left running outlives the receiver).
void mw_corvex_app_end_started(void);
