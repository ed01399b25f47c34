// The step-aside and ribbon texts from the receiver's language tables: empty, not the key,
// when a table has none.
#pragma once

#include <string>

std::string mw_aside_text(const char *key);
