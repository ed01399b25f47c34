/*
 * Asks the user for one image file and hands the answer to a callback. choose copies the chooser
 * into a job on a global dispatch queue, where ask blocks on the portal and, if that is
 * unavailable, on a zenity process. The result then travels back through the main queue, so the
 * callback does not run on the thread that waited for the dialog.
 */
#include "platform/filechooser/file_chooser.h"
#include "platform/filechooser/portal.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "platform/process/process.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace mw::filechooser {

namespace {

// Shared by all choosers in the process; the exchange in ask lets just one thread print the
// message.
std::atomic<bool> gMissingLogged{false};

} // namespace

// Exit code 0 with "/a/b.jpg\n" gives /a/b.jpg. Output without a newline is taken whole, and a
// first line that is empty or not absolute gives none.
std::optional<std::filesystem::path> FileChooser::chosenFile(int exitCode, const std::string &out) {
    if (exitCode != 0) return std::nullopt;
    std::string line = out.substr(0, out.find('\n'));
    if (line.empty() || line.front() != '/') return std::nullopt;
    return std::filesystem::path(line);
}

namespace {

// zenity's answer; none when it is cancelled or cannot run.
std::optional<std::filesystem::path> askZenity(const FileChooser &c) {
    if (access(c.zenity.c_str(), X_OK) != 0) return std::nullopt;
    std::string titleArg = "--title=";
    titleArg.append(c.title);
    std::vector<std::string> args = {c.zenity.string(), "--file-selection", std::move(titleArg),
                                     "--file-filter=*.jpg *.jpeg *.jpe *.png *.heic *.heif "
                                     "*.JPG *.JPEG *.PNG *.HEIC *.HEIF"};
    if (c.folder) {
        std::string start = "--filename=";
        start.append(c.folder->string());
        // The trailing slash makes zenity open inside the folder rather than preselect it by name
        // in its parent.
        start.append("/");
        args.push_back(std::move(start));
    }
    // These pointers borrow from the strings in args, so args must not change or go away until the
    // process has run.
    std::vector<const char *> argv;
    for (const auto &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    mw_process_options options;
    options.path = argv.front();
    options.argv = argv.data();
    options.stderr_mode = MW_PROCESS_STDERR_DISCARD;
    options.output_cap = 64 * 1024;
    mw_process_result result;
    if (mw_process_run(&options, c.timeoutNs, &result) != 0 || !result.exited) return std::nullopt;
    return FileChooser::chosenFile(result.exit_code, result.out);
}

std::optional<std::filesystem::path> ask(const FileChooser &c) {
    if (c.usePortal) {
        PortalAnswer a =
            openFileThroughPortal({c.portalBus, c.title, c.acceptLabel, c.folder, c.timeoutNs});
        // A cancelled portal dialog ends the matter here; falling through would put a second
        // dialog in front of the user.
        if (a.kind != PortalAnswer::Kind::unavailable) return a.file;
    }
    if (access(c.zenity.c_str(), X_OK) == 0) return askZenity(c);
    if (!gMissingLogged.exchange(true))
        fprintf(stderr, "[ui] no file chooser: no desktop portal answered and %s is missing\n",
                c.zenity.c_str());
    return std::nullopt;
}

} // namespace

void FileChooser::choose(std::function<void(std::optional<std::filesystem::path>)> answer) const {
    mw_main_queue *queue = mainQueue;
    if (!queue) return;
    if (!dispatch) {
        mw_main_queue_async(queue, [answer = std::move(answer)] { answer(std::nullopt); });
        return;
    }
    // The job owns copies of the chooser and the callback, so the caller's object may be gone
    // while the dialog is still open.
    auto run = [chooser = *this, queue, answer = std::move(answer)]() mutable {
        std::optional<std::filesystem::path> chosen = ask(chooser);
        mw_main_queue_async(
            queue, [answer = std::move(answer), chosen = std::move(chosen)] { answer(chosen); });
    };
    mw_queue_async(mw_dispatch_global_queue(dispatch, MW_QUEUE_PRIORITY_HIGH), std::move(run));
}

} // namespace mw::filechooser
