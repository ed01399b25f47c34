// The first-present check: a drawable is presented at most once, whoever asks. A ring of the
// last 32 drawable ids with the caller that presented each; a second present of one id is
// refused and logged with both callers.
#pragma once

#include <cstdint>
#include <cstdio>

struct mw_drawable;

// Whether the drawable may be presented by `caller` ("issue", "issue (keep-warm)", "direct",
// "pacer", "first picture"). A refusal logs to `log` (nullptr: standard error).
bool mw_present_audit_first_present(mw_drawable *drawable, const char *caller, FILE *log);
// The caller that first presented this drawable id, or nullptr (the audit's guard).
const char *mw_present_first_caller(void *ctx, uint64_t drawable_id);
