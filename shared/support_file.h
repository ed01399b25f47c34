// The one way the receiver and the wake helper read a switch or support file. Anyone who can
// write the support folder can put a FIFO, a device or a link there; a plain open() of a FIFO
// holds the caller (often the main loop) until a writer comes, so every reader opens without
// blocking, never through a final symbolic link, and takes only a regular file of a bounded
// size.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

// The largest support file a reader takes unless it asks for less.
inline constexpr size_t MW_SUPPORT_FILE_MAX = 1u << 20;

// A descriptor open for reading (O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC) on the regular file at
// path of at most max_bytes; -1 with errno otherwise: ELOOP for a symbolic link, EINVAL for
// anything but a regular file, EFBIG for a larger file, or open's own error.
int mw_support_open(const char *path, size_t max_bytes);

// The first size - 1 bytes (at most) of that file in buf, zero-terminated; the byte count, or
// -1 with buf empty when it cannot be taken (as mw_support_open) or a read fails. A file larger
// than the buffer is read in part, as the switch readers want; max_bytes refuses it whole.
ssize_t mw_support_read(const char *path, char *buf, size_t size,
                        size_t max_bytes = MW_SUPPORT_FILE_MAX);

// The whole file when it holds min_bytes to max_bytes. 0, or -1 with out empty.
int mw_support_read_all(const char *path, size_t min_bytes, size_t max_bytes, std::string *out);

// A stdio stream over mw_support_open, for the readers that scan a line or a number ("re").
// Null with errno when the file cannot be taken.
FILE *mw_support_fopen(const char *path, size_t max_bytes = MW_SUPPORT_FILE_MAX);
