// The updater's one request: an HTTPS GET of the feed into memory or of an archive into a private
// file, within a byte limit, its answer (200 and the body, else the status or 0) handed once to
// the main thread.
#pragma once

#include "main/updater/updater.h"
#include "platform/https/https.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvex {

struct TransferOptions {
    std::string userAgent;
    mw_https_post post;            // where the completion runs (the main queue)
    std::optional<std::string> ca; // a test's own CA; none: the system's store
    int memoryTimeout = 40;        // seconds for a body kept in memory
    int fileTimeout = 900;         // seconds for a body written to a file
    int lowSpeedTime = 0;          // 0: the platform's default
};

// Starts the transfer and returns at once; done runs exactly once, through options.post (at
// once, with 0, when there is no post to run it).
void startTransfer(const std::string &url, const std::optional<std::string> &file,
                   std::uint64_t limit, UpdateFetchDone done, const TransferOptions &options);

// The updater's fetch operation bound to the options.
UpdateFetch transferFetch(TransferOptions options);

} // namespace corvex
