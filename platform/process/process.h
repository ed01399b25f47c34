// Child processes: start a program with an argument vector, feed it text, collect what it
// prints, wait for it with a bound, and end it together with everything it started.
//
// The program is the path the caller gives (no PATH search, never a shell): every argument
// reaches it verbatim. The child gets a process group of its own, default signal handling and
// no descriptors of ours beyond 0, 1 and 2, so ending the group ends its helpers too.
//
// Functions return 0 or a negative errno value. Different handles may be used from different
// threads at once; one handle is used by one thread at a time, except mw_process_signal.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <sys/types.h>

#include "platform/clock/clock.h"

enum mw_process_stderr {
    MW_PROCESS_STDERR_CAPTURE = 0, // kept apart in `err`
    MW_PROCESS_STDERR_DISCARD,     // to /dev/null
    MW_PROCESS_STDERR_TO_STDOUT,   // mixed into `out`
};

struct mw_process_options {
    const char *path = nullptr;        // the executable, run as given
    const char *const *argv = nullptr; // null-terminated; null means { path }
    const char *const *envp = nullptr; // null-terminated; null means our environment
    const char *cwd = nullptr;         // null means our working folder
    // Written to the child's standard input, which is then closed. Null: /dev/null.
    const char *stdin_data = nullptr;
    size_t stdin_len = 0;
    bool capture_output = true; // false: standard output (and a captured stderr) to /dev/null
    enum mw_process_stderr stderr_mode = MW_PROCESS_STDERR_CAPTURE;
    size_t output_cap = 1 << 20; // bytes kept of each stream; the rest is read and dropped
    int64_t kill_grace_ns = 2 * MW_NS_PER_SEC; // between SIGTERM and SIGKILL
    // The child shares our standard input, output and error (stdin_data, capture_output and
    // stderr_mode are then not used).
    bool inherit_stdio = false;
};

struct mw_process_result {
    bool exited = false; // ended by exit(): exit_code holds its status
    int exit_code = -1;
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timed_out = false; // it was ended because its time ran out
    std::string out;
    std::string err;
    bool out_truncated = false; // it printed more than output_cap
    bool err_truncated = false;
};

// Starts the child, writes its input, collects its output and waits for it. When it is not done
// within timeout_ns its process group gets SIGTERM, then SIGKILL after the grace; the result
// says so and the call returns -ETIMEDOUT. A child that cannot be started returns the reason
// (-ENOENT for a missing executable, -EACCES, ...). 0 whenever the child ran and ended, whatever
// its status; -ECHILD when the status was lost because the program ignores SIGCHLD (the
// result then says neither exited nor signalled).
int mw_process_run(const struct mw_process_options *opts, int64_t timeout_ns,
                   struct mw_process_result *result);

// A started child, for callers that do other things while it runs.
struct mw_process;

int mw_process_spawn(const struct mw_process_options *opts, struct mw_process **out);
pid_t mw_process_pid(const struct mw_process *p);
// A descriptor that polls readable once the child has ended (its pidfd), for a caller's own
// loop; -1 on kernels without pidfds, where the caller looks now and then instead. Owned by the
// handle.
int mw_process_pollfd(const struct mw_process *p);
// Feeds input and collects output until the child has ended (0, result filled; later calls
// give the same result) or timeout_ns have passed (-ETIMEDOUT, the child keeps running).
int mw_process_wait(struct mw_process *p, int64_t timeout_ns, struct mw_process_result *result);
// Ends the child and its process group (SIGTERM, the grace, then SIGKILL), reaps it and fills
// the result. Nothing is signalled when it has already been reaped.
int mw_process_terminate(struct mw_process *p, struct mw_process_result *result);
// Sends a signal to the child's process group unless the child has been reaped. Safe from any
// thread, also while another thread waits on the handle.
int mw_process_signal(struct mw_process *p, int sig);
// Ends the child as mw_process_terminate does when it still runs, and frees the handle.
void mw_process_destroy(struct mw_process *p);
