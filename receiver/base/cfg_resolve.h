// Resolving a knob of the auto-configuration registry: its default, then the first rule that
// applies on the given facts, then the first allowed environment override, then its switch
// file under the home folder, which wins over the environment.
#pragma once

#include "receiver/base/cfg_registry.h"

#include <cstdio>

// Refused overrides are logged on stderr. 0, or -1 for an unknown knob or missing arguments.
// home may be null (no switch file is read).
int mw_cfg_registry_resolve(const mw_cfg_registry *registry, const mw_cfg_facts *facts,
                            const char *home, const char *knob_id, mw_cfg_resolution *result);
// The same, logging on stream (null: silent).
int mw_cfg_registry_resolve_to(FILE *stream, const mw_cfg_registry *registry,
                               const mw_cfg_facts *facts, const char *home, const char *knob_id,
                               mw_cfg_resolution *result);

// An override's text read for the knob's type (see the .cpp); switch_file is the relative path
// of the file it came from, or null for a variable. 1 parsed, 0 not.
int mw_cfg_parse_override(const mw_cfg_knob *knob, const char *text, const char *switch_file,
                          mw_cfg_value *out);
