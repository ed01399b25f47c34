/*
 * Runs the helper installer on a detached worker thread, so the caller is not held up while the
 * administrator answers the prompt. The start call prepares the command and hands it to the
 * worker, which blocks in the runner, turns its status into an outcome and posts that to the main
 * queue. There the finishing step checks that the helper really is current and calls the
 * completion. A queue must have been supplied before a start, or the start does nothing.
 */
#include "receiver/windows/helper_install.h"

#include "platform/bundle/bundle_info.h"
#include "platform/dispatch/main_queue.h"
#include "platform/memory/never_destroyed.h"
#include "platform/process/process.h"
#include "receiver/windows/window_bridge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr int kCancelled = -128;       // the prompt was dismissed
constexpr int kNotAuthorised = -60005; // refused, or no agent to ask

// Guards g_main: the worker posts through it. Never destroyed, since a worker still waiting on
// pkexec may outlive the static destructors at exit.
mw::NeverDestroyed<std::mutex> g_mu;
mw_main_queue *g_main = nullptr;
const mw_upkeep_ops *g_upkeep = nullptr;
// Tells a null app, which means looking up the main bundle, from an empty one, which makes
// preparation fail.
bool g_app_set = false;
std::string g_app;
// Set by the start call and cleared in finish, never by the worker.
bool g_in_progress = false;
std::string g_pkexec;

// The last line with something in it, line breaks and other controls as blanks.
std::string last_line(const std::string &out) {
    size_t end = out.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return {};
    // Searches back from the last visible character, so trailing blank lines don't count:
    // "a\nfailed\n\n" gives "failed".
    size_t start = out.find_last_of('\n', end);
    std::string line = out.substr(start == std::string::npos ? 0 : start + 1,
                                  end + 1 - (start == std::string::npos ? 0 : start + 1));
    for (char &c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return line.size() > 300 ? line.substr(0, 300) : line;
}

void (*g_completion)(int) = nullptr;

// A zero exit status alone is not taken as success: unless the state is then 2, the outcome
// becomes 2. A dismissed or refused prompt arrives with had_error set, so it skips this check and
// keeps outcome 0.
void finish(int outcome, bool had_error) {
    // Cleared before the completion runs, so the completion may start another install.
    g_in_progress = false;
    int state = g_upkeep && g_upkeep->helper_install_state ? g_upkeep->helper_install_state() : 0;
    if (!had_error && state != 2) {
        fprintf(stderr, "[helper] install failed: 0 Helper is not current after installation.\n");
        outcome = 2;
    }
    if (g_completion) g_completion(outcome);
}

void run(mw_helper_runner runner, std::vector<std::string> argv, bool prepared) {
    int number = 0;
    std::string message;
    // A failed preparation still goes through the worker, so its completion also arrives later on
    // the main queue.
    if (!prepared) {
        number = -1;
        message = "Could not prepare helper installation.";
    } else {
        mw_helper_run_result res = runner(argv);
        // pkexec exits with 126 for a dismissed prompt and 127 when authorisation could not be
        // had.
        if (res.status == 126) {
            number = kCancelled;
        } else if (res.status == 127) {
            number = kNotAuthorised;
            fprintf(stderr, "[helper] pkexec: not authorised, or no authentication agent\n");
        } else if (res.status != 0) {
            number = res.status;
            message = res.reason.empty() ? "Unknown installer error" : res.reason;
        }
    }
    bool had_error = number != 0;
    // The whole "or" chain is the condition: success, 126 and 127 give 0, while an exit status of
    // 1 gives 2.
    int outcome = !had_error || number == kCancelled || number == kNotAuthorised ? 0 : 2;
    if (outcome == 2) fprintf(stderr, "[helper] install failed: %d %s\n", number, message.c_str());
    // Held across the post so that g_main cannot be replaced between the test and its use.
    std::lock_guard<std::mutex> lock(g_mu.get());
    if (g_main) mw_main_queue_async(g_main, [outcome, had_error] { finish(outcome, had_error); });
}

} // namespace

void mw_helper_pkexec_use(const char *path) {
    g_pkexec = path ? path : "";
}

mw_helper_run_result mw_helper_pkexec_runner(const std::vector<std::string> &argv) {
    std::string pkexec = g_pkexec;
    if (pkexec.empty()) {
        const char *env = getenv("MW_RECEIVER_PKEXEC");
        pkexec = env && *env ? env : "/usr/bin/pkexec";
    }
    std::vector<const char *> args{pkexec.c_str()};
    for (const std::string &a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);
    mw_process_options po;
    po.path = pkexec.c_str();
    po.argv = args.data();
    // Merged so that the installer's error text is in the output that last_line reads.
    po.stderr_mode = MW_PROCESS_STDERR_TO_STDOUT;
    po.output_cap = 64 * 1024;
    mw_process_result res;
    mw_helper_run_result out;
    // The administrator may take their time with the prompt.
    int rc = mw_process_run(&po, 15 * 60 * MW_NS_PER_SEC, &res);
    // A timeout is let through to the next test, which gives it its own message.
    if (rc != 0 && rc != -ETIMEDOUT) {
        out.reason = "cannot run " + pkexec + ": " + strerror(-rc);
        return out;
    }
    if (res.timed_out || !res.exited) {
        out.reason = res.timed_out ? "pkexec took too long" : "pkexec ended by a signal";
        // Signal 9 becomes 137, which cannot be mistaken for 126 or 127.
        out.status = res.timed_out ? -1 : 128 + res.signal;
        return out;
    }
    out.status = res.exit_code;
    out.reason = last_line(res.out);
    return out;
}

void mw_helper_install_use(const mw_upkeep_ops *upkeep, mw_main_queue *main, const char *app) {
    std::lock_guard<std::mutex> lock(g_mu.get());
    g_upkeep = upkeep;
    g_main = main;
    g_app_set = app != nullptr;
    g_app = app ? app : "";
}

void mw_helper_install_start(mw_helper_runner runner, void (*completion)(int outcome)) {
    // These early returns never call the completion.
    if (g_in_progress || mw_ui_session_busy() || !runner) return;
    std::string app = g_app;
    if (!g_app_set && !mw_bundle_main(&app)) app.clear();
    {
        // Checked before the in-progress flag is set, since without a queue nothing would clear
        // it.
        std::lock_guard<std::mutex> lock(g_mu.get());
        if (!g_main) return;
    }
    g_in_progress = true;
    g_completion = completion;
    std::vector<std::string> argv;
    bool prepared = !app.empty() && g_upkeep && g_upkeep->helper_install_argv &&
                    g_upkeep->helper_install_argv(app.c_str(), &argv);
    std::thread(run, runner, std::move(argv), prepared).detach();
}

bool mw_helper_install_in_progress(void) {
    return g_in_progress;
}
