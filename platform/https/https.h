// HTTPS requests for the updaters and the support report: one worker thread per transfer on
// libcurl, a GET's body into memory or a private file, or a small POST; the completion posted
// once to the caller's queue.
//
// Rules: https only (any other scheme is refused before a byte is sent; a request may allow
// plain http to "localhost"); redirects followed by
// hand, only to https and at most max_redirects hops (more: 0); a redirect elsewhere ends the
// transfer on its own status, and nothing is sent to its target. An answer other than 200, or a
// declared length over the limit, ends it at the headers; a body that grows past the limit
// stops at its first extra byte. Connect and low-speed bounds, and one deadline for the whole
// transfer. The User-Agent is sent; no cookies, no cache. TLS checks the peer against the
// system's CA store; a test may name its own CA file, nothing turns the check off.
#pragma once

#include "platform/dispatch/main_queue.h"

#include <functional>
#include <stdint.h>
#include <vector>

#define MW_HTTPS_MAX_REDIRECTS 16
#define MW_HTTPS_CONNECT_TIMEOUT_S 20
#define MW_HTTPS_LOW_SPEED_TIME_S 20

struct mw_https_request {
    const char *url;
    const char *user_agent; // null: none sent
    // Null: the body is collected in memory. Else it is written here: the file is created (or
    // emptied) with mode 0600, never through a symbolic link, and must be a plain file with one
    // link; it is left as it is after a failure, for the caller to remove.
    const char *file_path;
    uint64_t limit;        // most body bytes accepted
    int total_timeout_s;   // the whole transfer, every hop (0: none)
    int connect_timeout_s; // 0: MW_HTTPS_CONNECT_TIMEOUT_S
    int low_speed_time_s;  // below 1 byte/s this long ends it; 0: MW_HTTPS_LOW_SPEED_TIME_S
    int max_redirects;     // 0: MW_HTTPS_MAX_REDIRECTS; negative: none followed
    const char *ca_file;   // null: the system store (tests name a CA of their own)
    // A POST of these bytes (copied) with this Content-Type, instead of a GET. A POST follows
    // no redirect: it ends on the redirect's status.
    const void *post_body;
    size_t post_len;
    const char *content_type;
    // Also plain http, to the host "localhost" only (a developer's report service).
    int allow_local_http;
};

// Runs work on the caller's thread (a main queue, a serial queue, ...).
using mw_https_post = std::function<void(std::function<void()>)>;
// 200 with the body (none for a file) on success; otherwise the final status when it was not
// 200 (404, a refused 302), else 0 (no answer, a refused or broken body, a bad address or file).
using mw_https_done = std::function<void(int status, std::vector<uint8_t> body)>;
// Bytes received so far, at most about a hundred times over a full body (every limit / 100).
using mw_https_progress = std::function<void(uint64_t received)>;

struct mw_https_transfer;

// Starts a transfer on its own thread. done is posted exactly once, progress (may be empty)
// before it. Null only when the thread cannot start; done is then not called. The caller frees
// the handle once, before or after done runs (in done is fine).
mw_https_transfer *mw_https_get(const mw_https_request *req, mw_https_post post, mw_https_done done,
                                mw_https_progress progress = {});

// Cancels a transfer still running (its done is still posted, with 0) and joins its thread.
void mw_https_transfer_free(mw_https_transfer *t);

// A poster onto a main queue.
mw_https_post mw_https_post_main(mw_main_queue *q);
