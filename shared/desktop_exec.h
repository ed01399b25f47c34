// The program of a desktop entry's Exec value (the Desktop Entry rules): written by the receiver
// for its autostart entry, read back by the wake helper to find the bundle it starts.
#pragma once

#include <string>

// One argument quoted for Exec: as it is when it holds no reserved character, else in double
// quotes with `"`, backquote, `$` and `\` escaped by a backslash; every "%" doubled.
std::string mw_desktop_exec_quote(const std::string &arg);
// The first argument of an Exec value, unquoted; false when it is empty, a quote is left open,
// an escape is not one of the four, or a field code ("%f") stands in it.
bool mw_desktop_exec_program(const std::string &exec, std::string *program);
