/*
 * Copies and pastes text by running one external command per call. current() picks the installed
 * commands or else looks for a system tool, then run() starts the chosen one with a time limit and
 * turns its outcome into 0 or a negative errno. The choice sits in one process-wide Setting behind
 * a lock, and each call works on its own copy.
 */
#include "platform/pasteboard/pasteboard.h"

#include "platform/process/process.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kDefaultTimeoutNs = 5 * MW_NS_PER_SEC;

// One command: its path and the argument vector that points into args.
struct Command {
    std::string path;
    std::vector<std::string> args;

    // The pointers lead into this Command's own strings, so the result is good only while the
    // Command lives unchanged.
    std::vector<const char *> argv() const {
        std::vector<const char *> v;
        for (const std::string &a : args)
            v.push_back(a.c_str());
        v.push_back(nullptr);
        return v;
    }
};

struct Commands {
    Command copy, paste;
    int64_t timeout_ns = kDefaultTimeoutNs;
};

constexpr const char *kToolFolder = "/usr/bin";

struct Setting {
    std::mutex lock;
    bool custom = false;
    Commands commands;
    std::string tool_folder = kToolFolder; // where the system's tools are looked for
};

Setting &setting() {
    static Setting s;
    return s;
}

Command make(const char *path, const char *const *argv) {
    Command c;
    c.path = path ? path : "";
    if (argv) {
        for (; *argv; ++argv)
            c.args.emplace_back(*argv);
    } else {
        // With no vector given the program still gets its path as argv[0].
        c.args.push_back(c.path);
    }
    return c;
}

// The X clipboard ("clipboard" selection, the one Ctrl-C and Ctrl-V use).
Commands system_commands(const std::string &folder) {
    Commands c;
    const std::string xclip = folder + "/xclip", xsel = folder + "/xsel";
    // xclip wins when both are present. With neither, both paths stay empty and run() answers
    // -ENOENT.
    if (access(xclip.c_str(), X_OK) == 0) {
        c.copy = {xclip, {"xclip", "-selection", "clipboard", "-in"}};
        c.paste = {xclip, {"xclip", "-selection", "clipboard", "-out"}};
    } else if (access(xsel.c_str(), X_OK) == 0) {
        c.copy = {xsel, {"xsel", "--clipboard", "--input"}};
        c.paste = {xsel, {"xsel", "--clipboard", "--output"}};
    }
    return c;
}

Commands current() {
    Setting &s = setting();
    std::lock_guard<std::mutex> g(s.lock);
    // Returned by value, so the lock is free again before the command runs, which can take
    // seconds. Without custom commands the tool is looked up on each call, so one installed later
    // is found.
    if (s.custom) return s.commands;
    return system_commands(s.tool_folder);
}

int run(const Command &cmd, int64_t timeout_ns, mw_process_options opts,
        mw_process_result *result) {
    if (cmd.path.empty()) return -ENOENT;
    std::vector<const char *> argv = cmd.argv();
    opts.path = cmd.path.c_str();
    opts.argv = argv.data();
    opts.stderr_mode = MW_PROCESS_STDERR_DISCARD;
    int r = mw_process_run(&opts, timeout_ns, result);
    // A positive result becomes -EIO, since callers of copy read a number above 0 as the tool's
    // exit status.
    if (r != 0) return r < 0 ? r : -EIO;
    if (!result->exited) return -ECANCELED; // ended by a signal
    return 0;
}

} // namespace

void mw_pasteboard_use_commands(const mw_pasteboard_commands *cmds) {
    Setting &s = setting();
    std::lock_guard<std::mutex> g(s.lock);
    s.custom = cmds != nullptr;
    // Starting from a fresh set drops the earlier commands and time limit, so a timeout of 0 or
    // less means the default.
    s.commands = Commands{};
    if (!cmds) return;
    s.commands.copy = make(cmds->copy_path, cmds->copy_argv);
    s.commands.paste = make(cmds->paste_path, cmds->paste_argv);
    if (cmds->timeout_ns > 0) s.commands.timeout_ns = cmds->timeout_ns;
}

void mw_pasteboard_use_tool_folder(const char *folder) {
    Setting &s = setting();
    std::lock_guard<std::mutex> g(s.lock);
    s.tool_folder = folder && folder[0] == '/' ? folder : kToolFolder;
}

int mw_pasteboard_copy(const char *text, size_t len) {
    Commands c = current();
    mw_process_options opts;
    // An empty text still reaches the tool as an empty input: the clipboard becomes empty.
    opts.stdin_data = text ? text : "";
    // A null text counts as empty whatever len says.
    opts.stdin_len = text ? len : 0;
    opts.capture_output = false;
    mw_process_result result;
    int r = run(c.copy, c.timeout_ns, opts, &result);
    if (r != 0) return r;
    return result.exit_code;
}

int mw_pasteboard_paste(char *buf, size_t size, size_t *len) {
    if (len) *len = 0;
    if (!buf || size == 0) return -EINVAL;
    // Emptied up front so that each failure below leaves an empty string.
    buf[0] = '\0';
    Commands c = current();
    mw_process_options opts;
    opts.output_cap = size - 1;
    mw_process_result result;
    int r = run(c.paste, c.timeout_ns, opts, &result);
    if (r != 0) return r;
    // One byte is kept for the zero: with size 8 and 10 bytes of output, n is 7.
    size_t n = result.out.size() < size - 1 ? result.out.size() : size - 1;
    memcpy(buf, result.out.data(), n);
    buf[n] = '\0';
    if (len) *len = n;
    return 0;
}
