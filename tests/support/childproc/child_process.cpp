#include "tests/support/childproc/child_process.h"

#include <spawn.h>
#include <unistd.h>

extern char **environ;

namespace mwtest {

pid_t spawn_and_read(const std::string &path, const std::vector<std::string> &args, size_t bytes,
                     std::string *said) {
    said->clear();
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
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    said->resize(bytes);
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = read(out[0], said->data() + got, bytes - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    said->resize(got);
    close(out[0]);
    return pid;
}

} // namespace mwtest
