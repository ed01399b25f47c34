// Strict reads of members of the top-level object of a JSON text.
#pragma once

#include <cstddef>

// The finite JSON number of the top-level member name (given without quotes). 1 when found,
// else 0; a member whose value is not a plain JSON number ends the search with 0.
int mw_json_top_number(const char *text, size_t len, const char *name, double *out);

// The growth of the ready screen's tree: "treeGrowth" when it is 0 to 7, else one taken from
// the whole-number "wispStage" 0 to 4. 1 when there is a value, else 0.
int mw_tree_growth_read(const char *text, size_t len, double *out);
