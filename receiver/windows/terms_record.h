// The record that the user agreed to the terms on the first run: "terms-accepted" in the
// receiver's support folder, two lines ("version=…", "date=…" in UTC), replaced whole. Best
// effort: the walk-through goes on whatever happens here.
#pragma once

#include <ctime>
#include <string>

#define MW_TERMS_VERSION "2026-11-18"
#define MW_TERMS_FILE "terms-accepted"

// The file's text for the moment `when`; empty when the time cannot be formatted.
std::string mw_terms_record_text(time_t when);
// Writes the record under `home` for `when` (folders made as needed) and logs one line. A
// file replaced at the path is swapped atomically (a link planted there is replaced, never
// followed); a failure leaves no temporary file. true when the record was written.
bool mw_terms_record_write(const char *home, time_t when);
