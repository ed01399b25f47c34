// A bundle's Info.plist (XML or binary, through libplist) and where the running bundle is.
#pragma once

#include <string>
#include <sys/types.h>

// The whole of a regular file of at most cap bytes, opened without following a link.
bool mw_bundle_read_file(const std::string &path, off_t cap, std::string *out);

// The text of one top-level key of "<app>/Contents/Info.plist"; empty when the file is missing,
// a link, over 1 MiB, unreadable, or the value is not text.
std::string mw_bundle_info_text(const std::string &app, const char *key);

// The bundle holding this process's program: the folder ending ".app" three steps above
// /proc/self/exe (<name>.app/Contents/MacOS/<program>). False when the program lives elsewhere.
bool mw_bundle_main(std::string *app);
// As mw_bundle_main, for a given program path (already resolved).
bool mw_bundle_of_program(const std::string &program, std::string *app);

// "<app>/Contents/MacOS/<CFBundleExecutable>"; false when that name is missing or is not a
// plain file name.
bool mw_bundle_program(const std::string &app, std::string *program);
