/*
 * Turns SIGINT, SIGTERM and a lost X display into one lock-free flag that other code reads through
 * mw_quit_flag.
 */
#include "receiver/program/quit_signal.h"

#include "platform/xconn/x_connection.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<int> g_quit{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

void on_signal(int sig) {
    // The exchange lets just one caller see 0. A display loss sets the flag as well, so the first
    // signal after it already exits, SIGINT (2) with status 130.
    if (g_quit.exchange(1) != 0) _exit(128 + sig);
}

// On the thread whose X call noticed: a flag and a line, nothing that waits.
void on_display_lost(const char *name, void *) {
    std::fprintf(stderr, "[main] the display %s went away: quitting\n", name);
    g_quit.store(1);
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

void mw_quit_on_display_loss(void) {
    mw_x_loss_watch(on_display_lost, nullptr);
}

bool mw_quit_display_lost(void) {
    return mw_x_lost();
}
