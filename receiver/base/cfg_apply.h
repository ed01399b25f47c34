// The registry's report when a Mac connects: one "[config]" line for the trackpad-follows
// switch and one for every knob the receiver owns, with its value and where it came from.
#pragma once

#include "receiver/base/cfg_registry.h"

#include <cstdio>

// Resolves with no facts (so only rules without conditions apply) and home for the switch
// files. The values are only reported; their users read their own switches.
void mw_cfg_apply_receiver(FILE *stream, const char *home);
void mw_cfg_apply_receiver_in(const mw_cfg_registry *registry, FILE *stream, const char *home);
// The trackpad-follows switch's text: on when, after leading white space, it holds "on" in any
// case followed by the end, white space or a line feed.
bool mw_cfg_switch_text_on(const char *text);
