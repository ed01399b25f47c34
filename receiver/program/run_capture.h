// A bounded command runner and the duplicate-copy check that uses it. The check looks for other
// installed copies of the app through the desktop search tools; their paths are settings (none by
// default: no check, no line), since this system has no equivalent of its own.
#pragma once

#include <cstddef>

// Runs argv[0] (an absolute path) with argv, at most 2 s. 1 with its standard output in buf
// (zero-terminated) when it exited with status 0 and its output fitted; else 0 and buf is "".
int mw_run_capture(const char *const *argv, char *buf, size_t size);

// The search tools: a metadata reader (prints one attribute) and a search (one path a line).
// Null or empty: the check does nothing.
void mw_dup_copy_set_tools(const char *metadata_tool, const char *search_tool);
// The tools from their settings: "MW_RECEIVER_METADATA_TOOL" / "metadata-tool" and
// "MW_RECEIVER_SEARCH_TOOL" / "search-tool" (the variable, else the support file's first line),
// each an absolute path; anything else leaves that tool unset.
void mw_dup_copy_read_tools(void);
// The body of the duplicate-copy thread; frees the path text (malloc'd) it is given.
void mw_dup_copy_check(char *program_path);
