// The receiver's Application Support folder, the paths of the files it holds, and the
// switch-path hook through which the auto-configuration registry may name a knob's file.
#pragma once

#include <cstddef>

// Maps (home, knob id) to a switch-file path; 0 when it filled buf, -1 otherwise.
using mw_switch_path_hook = int (*)(const char *home, const char *knob_id, char *buf, size_t size);

int mw_cfg_app_support_dir(const char *home, char *buf, size_t size);
int mw_cfg_support_path(const char *home, const char *name, char *buf, size_t size);
// Whether the support folder under home holds a file of this name (a marker switch); false
// without a home.
bool mw_cfg_support_marker(const char *home, const char *name);
int mw_cfg_make_support_dir(const char *home);
void mw_cfg_set_switch_path_hook(mw_switch_path_hook fn);
int mw_cfg_switch_file_path(const char *home, const char *knob_id, const char *file_name, char *buf,
                            size_t size);
