// Where the receiver's shipped resources are: the bundle's "Resources" folder, found from the
// program's own path ("<bundle>/Contents/MacOS/<program>" gives "<bundle>/Contents/Resources").
#pragma once

#include <cstddef>

constexpr size_t MW_EXEC_PATH_MAX = 4096; // the program's path: at most 4095 bytes

// The resources folder. 0, or -1 when the program's path cannot be read, has fewer than two
// components to remove or the result does not fit (never cut).
int mw_bundle_resources_dir(char *buf, size_t size);

// Points resource lookups at another folder (a build tree, a test's folder); null goes back to
// the bundle. Lookups made before keep what they found.
void mw_bundle_set_resources_dir(const char *dir);
