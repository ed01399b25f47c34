/*
 * Sends one finished line to two places in turn, standard error first and then the log file,
 * through the same write loop, so a missing home or a file that will not open costs only the
 * second copy.
 */
#include "main/probes/diagnostic_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace corvex::DiagnosticLog {

namespace {

void writeAll(int fd, const std::string &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

} // namespace

std::string path() {
    std::string home;
    if (const char *h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    if (home.empty()) return {};
    if (home.back() != '/') home += '/';
    return home + std::string(relativePath);
}

void write(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    // Text still buffered in stderr goes out first, since the raw write to the descriptor below
    // bypasses that buffer.
    std::fflush(stderr);
    writeAll(STDERR_FILENO, bytes);
    const std::string file = path();
    if (file.empty()) return;
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    writeAll(fd, bytes);
    ::close(fd);
}

} // namespace corvex::DiagnosticLog
