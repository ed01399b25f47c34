// Replacing a file so that readers see either the old bytes or the complete new ones.
#pragma once

#include <cstddef>
#include <sys/types.h>

enum {
    MW_ATOMIC_KEEP_MODE = 1, // keep the permission bits of an existing regular file
    MW_ATOMIC_SYNC_DIR = 2,  // flush the folder after the rename
};

// Writes data to a temporary file beside path, flushes it to stable storage and renames it
// over path. 0 on success; -1 with errno set on failure, leaving no temporary file behind.
// With MW_ATOMIC_SYNC_DIR a failure to flush the folder returns -1 although the new file is
// already in place.
int mw_atomic_write(const char *path, const void *data, size_t len, mode_t mode, int flags);
