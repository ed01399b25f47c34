/*
 * Puts an absolute path under an optional root folder.
 */
#include "shared/helper_paths.h"

#include <cstdio>
#include <cstring>

int mw_helper_path_join(char *out, size_t size, const char *root, const char *path) {
    if (!out || !size || !path) return -1;
    size_t keep = root ? strlen(root) : 0;
    while (keep > 0 && root[keep - 1] == '/')
        keep--;
    int n = keep ? snprintf(out, size, "%.*s%s", static_cast<int>(keep), root, path)
                 : snprintf(out, size, "%s", path);
    // snprintf returns the full length, so a cut result shows here; the buffer is emptied rather
    // than left holding half a path.
    if (n < 0 || static_cast<size_t>(n) >= size || n >= MW_HELPER_PATH_MAX) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}
