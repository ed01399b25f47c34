// The two shared switch readers (knob switches and plain switches) and the log line that
// tells when a switch file starts or stops overriding the registry.
#pragma once

#include <cstddef>
#include <cstdio>

int mw_cfg_log_switch_change(FILE *stream, int *state, const char *knob_name, const char *path,
                             int present);
int mw_cfg_knob_switch(const char *knob_id, int *state, const char *env_name,
                       const char *file_name);
int mw_cfg_read_switch(const char *env_name, const char *file_name, char *buf, size_t size);
