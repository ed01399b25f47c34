/*
 * Runs the pairing card on a terminal. Calls from the receiver come in through the kOps table and
 * become text written by say; what the user types comes back through mw_tty_card_poll, which cuts
 * it into lines for answer. The state is kept in plain globals without a lock, so calls must not
 * overlap.
 */
#include "receiver/program/pair_card_tty.h"

#include "receiver/session/pair_handlers.h"
#include "receiver/uikit/palette.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

std::string g_output = "/dev/tty";
std::string g_line;
bool g_shown = false;

void say(const char *format, ...) {
    // Opened anew for each message, so a path given to mw_tty_card_set_output counts from the next
    // one. If it cannot be opened, the message is dropped.
    int fd = open(g_output.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n > 0) {
        // vsnprintf returns the length the full text would have had: for 600 characters the buffer
        // holds 511, and only those are written.
        size_t len =
            static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
        ssize_t w = write(fd, text, len);
        (void)w;
    }
    close(fd);
}

void show_code(const char *mac_name, const char *code) {
    g_shown = true;
    say("\nPairing with \"%s\": the code is %s\n"
        "Type y and Return when the Mac shows the same code, n to cancel.\n",
        mac_name ? mac_name : "", code ? code : "");
}

void step(int s) {
    if (s == 4) {
        g_shown = false;
        say("Paired.\n");
    }
}

void end(int outcome) {
    g_shown = false;
    static const char *const kWhy[] = {"the code timed out", "the Mac ended it",
                                       "the connection failed", "the Mac's key could not be saved"};
    // The order of kWhy gives outcomes 0 to 3 their meaning; the range check keeps other values
    // from indexing past it.
    say("Pairing ended: %s.\n", outcome >= 0 && outcome < 4 ? kWhy[outcome] : "it failed");
}

void mac_confirmed(void) {
    say("The Mac confirmed the code.\n");
}

void window_opened(void) {
    say("Pairing is open for 120 s: start the sender on the Mac.\n");
}

bool card_shown(void) {
    return g_shown;
}

// No banner window is drawn here: the terminal that shows the pairing card says what the banner
// would, once each time it comes or changes, and once when it goes.
int g_banner_kind = -1;

void banner_show(int, int, int, int, int kind) {
    // Repeated calls with the same kind stay silent. banner_hide sets the kind back to -1, so the
    // same banner is announced again when it returns.
    if (kind == g_banner_kind) return;
    g_banner_kind = kind;
    say(kind == 1 ? "This machine's keyboard and mouse cannot drive the Mac: Accessibility (XTEST) "
                    "is missing on this display.\n"
        : kind == 2 ? "This machine's keyboard and mouse cannot drive the Mac: Input Monitoring "
                      "(XInput 2.2) is missing on this display.\n"
                    : "This machine's keyboard and mouse cannot drive the Mac yet.\n");
}

void banner_hide(void) {
    if (g_banner_kind < 0) return;
    g_banner_kind = -1;
    say("The permission banner is gone.\n");
}

const mw_windows_ops kOps = [] {
    mw_windows_ops o{};
    o.paircard_show_code = show_code;
    o.paircard_step = step;
    o.paircard_end = end;
    o.paircard_mac_confirmed = mac_confirmed;
    o.paircard_window_opened = window_opened;
    o.pairing_card_shown = card_shown;
    o.banner_show = banner_show;
    o.banner_hide = banner_hide;
    o.force_graphite_accent = mw_force_graphite_accent;
    return o;
}();

void (*g_p)(void) = nullptr;
void (*g_y)(void) = nullptr;
void (*g_n)(void) = nullptr;

void answer(const std::string &line) {
    size_t a = line.find_first_not_of(" \t\r");
    size_t b = line.find_last_not_of(" \t\r");
    if (a == std::string::npos) return;
    std::string word = line.substr(a, b - a + 1);
    // The whole trimmed line has to match, so "yes" does nothing. A function set by
    // mw_tty_card_set_answers replaces the receiver's own handler.
    if (word == "p" || word == "P")
        (g_p ? g_p : mw_main_pair_window_opened)();
    else if (word == "y" || word == "Y")
        (g_y ? g_y : mw_main_pair_confirmed)();
    else if (word == "n" || word == "N")
        (g_n ? g_n : mw_main_pair_cancelled)();
}

} // namespace

const mw_windows_ops *mw_tty_card_ops(void) {
    return &kOps;
}

void mw_tty_card_set_output(const char *path) {
    g_output = path ? path : "/dev/tty";
}

void mw_tty_card_poll(int fd) {
    // At most 16 reads of 256 bytes, 4096 in all, and a poll that does not wait, so heavy input
    // cannot hold up the caller.
    for (int rounds = 0; rounds < 16; rounds++) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return; // end of input: nothing more will come
        g_line.append(buf, static_cast<size_t>(n));
        size_t nl;
        // One read can bring several lines or part of one; the unfinished rest stays in g_line for
        // the next read.
        while ((nl = g_line.find('\n')) != std::string::npos) {
            std::string line = g_line.substr(0, nl);
            g_line.erase(0, nl + 1);
            answer(line);
        }
        if (g_line.size() > 1024) g_line.clear(); // no line is that long
    }
}

void mw_tty_card_set_answers(void (*p)(void), void (*y)(void), void (*n)(void)) {
    g_p = p;
    g_y = y;
    g_n = n;
}

// Drops half-typed input and the shown mark; the output path, the answer functions and the banner
// kind stay.
void mw_tty_card_reset(void) {
    g_line.clear();
    g_shown = false;
}
