/*
 * Carries out the updater's fetches over the platform's HTTPS transfer. One request serves both
 * uses: with a file path the body goes to disk under the longer timeout, without one it comes back
 * as text. The completion and the transfer handle meet through a shared cell, since the callback
 * has to exist before the handle does.
 */
#include "main/updater/update_transfer.h"

#include <memory>

namespace corvex {

void startTransfer(const std::string &url, const std::optional<std::string> &file,
                   std::uint64_t limit, UpdateFetchDone done, const TransferOptions &options) {
    mw_https_request req{};
    // The request borrows these character pointers from the arguments and the options; it owns
    // none of them.
    req.url = url.c_str();
    req.user_agent = options.userAgent.c_str();
    req.file_path = file ? file->c_str() : nullptr;
    req.limit = limit;
    req.total_timeout_s = file ? options.fileTimeout : options.memoryTimeout;
    req.low_speed_time_s = options.lowSpeedTime;
    req.ca_file = options.ca ? options.ca->c_str() : nullptr;
    // The handle is freed where the completion runs, once the worker has posted it.
    auto handle = std::make_shared<mw_https_transfer *>(nullptr);
    auto post = options.post;
    mw_https_transfer *t = mw_https_get(
        &req, post,
        [handle, done, toFile = file.has_value()](int status, std::vector<uint8_t> body) {
            if (*handle) mw_https_transfer_free(*handle);
            *handle = nullptr;
            std::optional<std::string> text;
            // A file transfer answers 200 with no text, so its caller judges success by the status
            // alone.
            if (status == 200 && !toFile) text = std::string(body.begin(), body.end());
            if (done) done(status, std::move(text));
        });
    if (!t) {
        // No worker (or no queue to answer on): the answer is 0 all the same, given once.
        auto none = [done] {
            if (done) done(0, std::nullopt);
        };
        if (post)
            post(none);
        else
            none();
        return;
    }
    *handle = t;
}

// The options are copied into the returned function, which may outlive the caller's.
UpdateFetch transferFetch(TransferOptions options) {
    return [options](const std::string &url, const std::optional<std::string> &file,
                     std::uint64_t limit, UpdateFetchDone done) {
        startTransfer(url, file, limit, std::move(done), options);
    };
}

} // namespace corvex
