// Pipe helpers of the process layer.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// A pipe whose two ends are close-on-exec and never take descriptors 0 to 2 (so a child's
// dup2 onto them always really happens). fds[0] reads, fds[1] writes. 0 or -errno.
int mw_pipe_cloexec(int fds[2]);

// write() that reports a closed reader as EPIPE without raising SIGPIPE in the process.
ssize_t mw_write_nosigpipe(int fd, const void *buf, size_t len);

// now + timeout, with a negative timeout counting as 0 and no overflow.
int64_t mw_deadline_after(int64_t now_ns, int64_t timeout_ns);
