#include "receiver/program/quit_signal.h"

#include <csignal>
#include <unistd.h>

namespace {

std::atomic<int> g_quit{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

void on_signal(int sig) {
    if (g_quit.exchange(1) != 0) _exit(128 + sig);
}

} // namespace

std::atomic<int> &mw_quit_flag(void) {
    return g_quit;
}

void mw_quit_signals_install(void) {
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}
