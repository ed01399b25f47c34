// Reading an application bundle's Info.plist and other property-list files that somebody else
// may have written: a regular file (a symbolic link is not followed), within a cap, optionally
// owned by a given user or root; XML or binary.
#pragma once

#include "platform/defaults/defaults_value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#define MW_PLIST_CAP (256 * 1024)

// The file's top-level dictionary; none when it is missing, not acceptable (owner: `*owner` or
// root; null: anybody, for a file only looked at), too large or not a dictionary.
std::optional<mw::DefaultsDictionary> mw_plist_read(const char *path, const uint32_t *owner);
// One text value of that dictionary; false when the file or the text is not there.
bool mw_plist_string(const char *path, const uint32_t *owner, const char *key, std::string *out);
// The CFBundleIdentifier of "<app>/Contents/Info.plist"; false when there is none. Says nothing
// of whether the application may be started.
bool mw_bundle_id_read(const char *app, std::string *id);
// The same into a buffer: 0, or -1 when there is none or it does not fit.
int mw_bundle_id_of(const char *app, char *out, size_t size);
