/*
 * Builds a zenity command line, runs it on a global queue and posts the parsed result to the main
 * queue. choose() makes the checks and captures what the run needs by value; chosenFile() turns
 * the exit code and output into a path. The worker waits for as long as the dialog is open, which
 * leaves the main thread free.
 */
#include "main/calibrationflow/photo_chooser.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "platform/process/process.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace corvex {

namespace {

// Long enough for anyone looking for a photo; a dialog left open longer is closed.
constexpr int64_t kChooserTimeoutNs = 3600 * MW_NS_PER_SEC;

std::atomic<bool> gMissingLogged{false};

} // namespace

std::optional<std::filesystem::path> PhotoChooser::chosenFile(int exitCode,
                                                              const std::string &out) {
    if (exitCode != 0) return std::nullopt;
    std::string line = out.substr(0, out.find('\n'));
    // The name must be absolute; empty output or other text counts as no choice. "/home/a/x.png"
    // followed by a newline gives "/home/a/x.png".
    if (line.empty() || line.front() != '/') return std::nullopt;
    return std::filesystem::path(line);
}

void PhotoChooser::choose(std::function<void(std::optional<std::filesystem::path>)> answer) const {
    mw_main_queue *queue = mainQueue;
    if (!queue) return;
    if (!dispatch || access(program.c_str(), X_OK) != 0) {
        if (!gMissingLogged.exchange(true))
            fprintf(stderr, "[corvex] no file chooser: %s is missing\n", program.c_str());
        // Posted and not called here, so the answer arrives through the main queue on this path
        // too.
        mw_main_queue_async(queue, [answer = std::move(answer)] { answer(std::nullopt); });
        return;
    }
    std::string titleArg = "--title=";
    titleArg.append(title);
    std::vector<std::string> args = {program.string(), "--file-selection", std::move(titleArg),
                                     "--file-filter=*.jpg *.jpeg *.jpe *.png *.heic *.heif "
                                     "*.JPG *.JPEG *.PNG *.HEIC *.HEIF"};
    if (folder) {
        std::string start = "--filename=";
        start.append(folder->string());
        // The trailing slash makes zenity open the folder itself and not select it as a name in
        // its parent.
        start.append("/");
        args.push_back(std::move(start));
    }
    auto run = [args = std::move(args), queue, answer = std::move(answer)]() mutable {
        // argv points into the strings of args, which the closure owns and leaves unchanged until
        // the run ends.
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
        std::optional<std::filesystem::path> chosen;
        // A run that fails or does not exit leaves chosen empty, the same answer as a cancel.
        if (mw_process_run(&options, kChooserTimeoutNs, &result) == 0 && result.exited)
            chosen = chosenFile(result.exit_code, result.out);
        mw_main_queue_async(
            queue, [answer = std::move(answer), chosen = std::move(chosen)] { answer(chosen); });
    };
    mw_queue_async(mw_dispatch_global_queue(dispatch, MW_QUEUE_PRIORITY_HIGH), std::move(run));
}

} // namespace corvex
