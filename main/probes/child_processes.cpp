/*
 * Starts child processes and reports their ends through handlers, with one shared list of children
 * not yet reaped. The spawn method adds a child to the list; the caller's loop waits on pollFds,
 * or looks from time to time when needsLooking says so, and then calls service, which removes
 * ended children and runs their handlers.
 */
#include "main/probes/child_processes.h"

#include <cerrno>
#include <utility>

namespace corvex {

namespace {

// Between SIGTERM and SIGKILL when children are ended with the registry.
constexpr int64_t kKillGraceNs = MW_NS_PER_SEC;

} // namespace

ChildProcess::~ChildProcess() {
    // The handle is kept after reaping and goes only with the last holder, which is why signal
    // must check ended_ as well.
    if (process_) mw_process_destroy(process_);
}

bool ChildProcess::signal(int sig) {
    return !ended_ && process_ && mw_process_signal(process_, sig) == 0;
}

ChildProcesses::~ChildProcesses() {
    // Dropping the registry's references ends the children nobody else holds; the rest end
    // with their last holder.
    for (auto &c : children_)
        c->onEnd_ = nullptr;
}

std::shared_ptr<ChildProcess> ChildProcesses::spawn(const std::vector<std::string> &argv,
                                                    bool shareOutput,
                                                    std::function<void(ChildEnd)> onEnd) {
    if (argv.empty() || argv[0].empty()) return nullptr;
    std::vector<const char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv)
        args.push_back(a.c_str());
    // The argument vector must end in a null pointer. Its entries point into argv's strings, which
    // outlive the spawn call.
    args.push_back(nullptr);

    mw_process_options o;
    o.path = argv[0].c_str();
    o.argv = args.data();
    o.capture_output = false;
    o.stderr_mode = MW_PROCESS_STDERR_DISCARD;
    o.inherit_stdio = shareOutput;
    o.kill_grace_ns = kKillGraceNs;
    mw_process *p = nullptr;
    if (mw_process_spawn(&o, &p) != 0) return nullptr;

    // Registered only after a successful start, so a failure leaves the list unchanged.
    std::shared_ptr<ChildProcess> child(new ChildProcess());
    child->process_ = p;
    child->pid_ = mw_process_pid(p);
    child->onEnd_ = std::move(onEnd);
    children_.push_back(child);
    return child;
}

std::vector<int> ChildProcesses::pollFds() const {
    std::vector<int> fds;
    for (const auto &c : children_) {
        int fd = mw_process_pollfd(c->process_);
        // A child without a descriptor is left out here and makes needsLooking return true.
        if (fd >= 0) fds.push_back(fd);
    }
    return fds;
}

bool ChildProcesses::needsLooking() const {
    for (const auto &c : children_)
        if (mw_process_pollfd(c->process_) < 0) return true;
    return false;
}

int ChildProcesses::service() {
    std::vector<std::pair<std::shared_ptr<ChildProcess>, ChildEnd>> ended;
    for (auto it = children_.begin(); it != children_.end();) {
        mw_process_result r;
        int rc = mw_process_wait((*it)->process_, 0, &r);
        // With a zero timeout this means still running; every other result removes the child from
        // the list.
        if (rc == -ETIMEDOUT) {
            ++it;
            continue;
        }
        ChildEnd end;
        end.exited = r.exited;
        // A child ended by signal 9 gives exited false and status 9.
        end.status = r.exited ? r.exit_code : r.signal > 0 ? r.signal : -1;
        (*it)->ended_ = true;
        // This reference keeps the child alive through its handler when no caller holds it.
        ended.emplace_back(*it, end);
        it = children_.erase(it);
    }
    // Handlers run after the list is settled: one may start the next child.
    for (auto &[child, end] : ended) {
        // Moved out first, so the handler runs at most once and its captures are freed after the
        // call.
        auto handler = std::move(child->onEnd_);
        child->onEnd_ = nullptr;
        if (handler) handler(end);
    }
    return static_cast<int>(ended.size());
}

} // namespace corvex
