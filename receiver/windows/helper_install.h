// Installing the wake helper: the installer program of the receiver's bundle runs as root
// through pkexec with a plain argument vector (no shell, no second quoting), on a worker; the
// outcome reaches the completion on the main queue. Outcome 0: installed, or the prompt was
// dismissed (pkexec 126) or refused (127); 2: failed, with one "[helper] install failed:" line.
#pragma once

#include "receiver/base/neighbour_ops.h"

#include <string>
#include <vector>

struct mw_main_queue;

// What a run gave: the exit status, or -1 when the program could not be started (reason then
// says why); reason otherwise is the last line the program printed.
struct mw_helper_run_result {
    int status = -1;
    std::string reason;
};
// Runs the installer's vector with administrator rights. Called on the worker.
typedef mw_helper_run_result (*mw_helper_runner)(const std::vector<std::string> &argv);

// pkexec (the path of mw_helper_pkexec_use, else MW_RECEIVER_PKEXEC, else /usr/bin/pkexec)
// with the vector after it.
mw_helper_run_result mw_helper_pkexec_runner(const std::vector<std::string> &argv);
void mw_helper_pkexec_use(const char *path);

// The upkeep table (the state and the vector), the main queue (null at the loop's end: a run
// under way then completes nowhere) and the bundle (null: the running one). Main thread.
void mw_helper_install_use(const mw_upkeep_ops *upkeep, mw_main_queue *main, const char *app);
// Starts an installation unless one runs, a session is busy or there is no main queue.
void mw_helper_install_start(mw_helper_runner runner, void (*completion)(int outcome));
bool mw_helper_install_in_progress(void);
