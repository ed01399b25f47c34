// Whether an application bundle may be started for a user. Whatever is started must be
// changeable only by the people it runs for: root for the system's Applications folder, root or
// that user for the user's own. A bundle somebody else planted, or one somebody else can change
// (through a folder anybody may write to, or modes that let others write), is passed over.
#pragma once

#include <cstdint>
#include <string>

// Who may own what is taken: root alone for the system's folder.
#define MW_APP_ROOT_ONLY 0u

// True when the folder holding `bundle` is not writable by others, and the bundle, its Contents
// folder and Contents/Info.plist are a folder, a folder and a regular file, none a symbolic
// link, each owned by root or by `user` (MW_APP_ROOT_ONLY: root alone) and writable by neither
// group nor others. A bundle that is itself a symbolic link (in a folder that passes) is judged
// where it leads. real gets the path judged; why gets the reason for a refusal, naming the part.
bool mw_app_bundle_trusted(const char *bundle, uint32_t user, std::string *real, std::string *why);

enum {
    MW_APP_PROGRAM_TRUSTED = 0,
    MW_APP_PROGRAM_MISSING = 1, // no Contents/MacOS folder or no such file: nothing to judge
    MW_APP_PROGRAM_REFUSED = -1,
};
// The same rule for Contents/MacOS and the program `name` in it (a plain file name) of a bundle
// mw_app_bundle_trusted passed (`real` as it gave it).
int mw_app_program_check(const char *real, const char *name, uint32_t user, std::string *why);
