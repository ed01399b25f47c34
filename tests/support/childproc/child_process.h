// A test's child program that says a word on standard output once it is ready (a window up, a
// hold taken) and then waits to be killed.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace mwtest {

// Starts the program with the arguments and reads up to `bytes` bytes of what it says first
// into *said. The child's pid, or -1 when it could not be started (*said then empty).
pid_t spawn_and_read(const std::string &path, const std::vector<std::string> &args, size_t bytes,
                     std::string *said);

// Starts the program and reads its first line (without the line feed), waiting at most
// timeout_ms for each byte. The child's pid, or -1.
pid_t spawn_and_read_line(const std::string &path, const std::vector<std::string> &args,
                          int timeout_ms, std::string *line);

} // namespace mwtest
