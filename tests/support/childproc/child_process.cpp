/*
 * Starts a child with its standard output on a pipe and collects the first thing it says, as a
 * byte count or as one line. Both public calls share spawn_piped, close the read end before they
 * return and leave the running child to the caller, who has to kill and reap it.
 */
#include "tests/support/childproc/child_process.h"

#include <poll.h>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

namespace mwtest {

namespace {

// Starts the program with its standard output on a pipe; the pid (and the pipe's read end in
// *out_fd), or -1.
pid_t spawn_piped(const std::string &path, const std::vector<std::string> &args, int *out_fd) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end must go, or read would not see the end of the pipe when
    // the child exits.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    *out_fd = out[0];
    return pid;
}

} // namespace

pid_t spawn_and_read(const std::string &path, const std::vector<std::string> &args, size_t bytes,
                     std::string *said) {
    said->clear();
    int fd = -1;
    pid_t pid = spawn_piped(path, args, &fd);
    if (pid < 0) return -1;
    said->resize(bytes);
    size_t got = 0;
    // A pipe can hand over fewer bytes than asked for, so reading goes on until the count is full,
    // the pipe ends or read fails.
    while (got < bytes) {
        const ssize_t n = read(fd, said->data() + got, bytes - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    said->resize(got);
    close(fd);
    return pid;
}

pid_t spawn_and_read_line(const std::string &path, const std::vector<std::string> &args,
                          int timeout_ms, std::string *line) {
    line->clear();
    int fd = -1;
    pid_t pid = spawn_piped(path, args, &fd);
    if (pid < 0) return -1;
    pollfd p{fd, POLLIN, 0};
    char c;
    // Reading single bytes stops right at the line feed; 4096 characters is the cap for a child
    // that sends none.
    while (line->size() < 4096 && poll(&p, 1, timeout_ms) == 1 && read(fd, &c, 1) == 1 && c != '\n')
        line->push_back(c);
    close(fd);
    return pid;
}

} // namespace mwtest
