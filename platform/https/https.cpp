/*
 * Runs each HTTP request on its own thread over libcurl and hands the outcome to a caller-supplied
 * poster. mw_https_get copies the request into a transfer and starts run(), which checks the
 * address, opens any target file, sets up one curl handle, calls perform_hops() and ends in
 * finish(). During a hop libcurl calls on_header, on_body and on_tick on the worker thread; the
 * first two leave their verdict in the per-hop fields, which perform_hops() reads once curl
 * returns. Another thread stops a transfer through the atomic cancelled flag.
 */
#include "platform/https/https.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

bool redirect_status(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The line comes with a length and need not end in a null byte, so the length is compared first; a
// line shorter than name does not match.
bool starts_nocase(const char *line, size_t n, const char *name) {
    size_t k = strlen(name);
    return n >= k && strncasecmp(line, name, k) == 0;
}

// Strips blanks in front, and blanks and the line ending behind: " /a \r\n" gives "/a". A value of
// blanks alone gives an empty string, because both loops stop at n == 0.
std::string trimmed(const char *p, size_t n) {
    while (n && (*p == ' ' || *p == '\t')) {
        p++;
        n--;
    }
    while (n && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n'))
        n--;
    return std::string(p, n);
}

// The absolute address a Location names from base, and whether its scheme is https.
bool resolve(const std::string &base, const std::string &location, std::string *out, bool *https) {
    CURLU *u = curl_url();
    if (!u) return false;
    // Setting a second URL on the same handle resolves it against the first: base path /a/b with
    // Location "c" gives /a/c, while an absolute Location replaces the base.
    bool ok = curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
              curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK;
    char *url = nullptr, *scheme = nullptr;
    if (ok) ok = curl_url_get(u, CURLUPART_URL, &url, 0) == CURLUE_OK;
    if (ok) ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
    if (ok) {
        *out = url;
        *https = strcasecmp(scheme, "https") == 0;
    }
    // Reached on failure too: both pointers start null, which curl_free accepts.
    curl_free(url);
    curl_free(scheme);
    curl_url_cleanup(u);
    return ok;
}

// https, or (when allowed) plain http to "localhost".
bool scheme_allowed(const std::string &url, bool local_http) {
    CURLU *u = curl_url();
    if (!u) return false;
    char *scheme = nullptr, *host = nullptr;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
              curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
    // The host is looked at only for a scheme other than https, so https passes with any host and
    // http needs both local_http and the exact name.
    if (ok && strcasecmp(scheme, "https") != 0)
        ok = local_http && strcasecmp(scheme, "http") == 0 &&
             curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
             strcasecmp(host, "localhost") == 0;
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    return ok;
}

// A fresh private file: never through a link, a plain file with one name, mode 0600, empty.
int open_private_file(const char *path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no reader. There is no O_TRUNC, so
    // an existing file keeps its content until the checks below have passed.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st;
    // The checks use the open descriptor, not the path, so they describe the very file that will
    // be written. fchmod is needed because the mode given to open applies only to a file it
    // creates. O_NONBLOCK is cleared last, once the file is known to be regular.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || fchmod(fd, 0600) != 0 ||
        ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        // close may change errno, so the cause of the failure is kept across it.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool write_all(int fd, const char *p, size_t n) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Transfers start on several threads; call_once makes one of them initialise libcurl while the
// others wait.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

struct mw_https_transfer {
    // What was asked, copied.
    std::string url, user_agent, file_path, ca_file;
    bool to_file = false;
    bool is_post = false, local_http = false;
    std::vector<uint8_t> post_body;
    std::string content_type;
    uint64_t limit = 0;
    int total_timeout_s = 0, connect_timeout_s = 0, low_speed_time_s = 0, max_redirects = 0;
    mw_https_post post;
    mw_https_done done;
    mw_https_progress progress;
    std::atomic<bool> cancelled{false};
    std::thread worker;
    bool free_on_exit = false; // set and read by the worker thread only

    // The hop in flight (touched by the worker only).
    long status = 0;
    bool refused = false;
    // Set by on_header once a 200 within the limit has ended its headers; on_body takes no byte
    // before that.
    bool headers_done = false;
    bool redirect = false;
    std::string location;
    bool declared_known = false;
    uint64_t declared = 0;
    // reported is the value of received at the last progress post.
    uint64_t received = 0, reported = 0;
    std::vector<uint8_t> bytes;
    int fd = -1;
    CURL *curl = nullptr;

    void run();
    int perform_hops();
    void finish(int code);
};

namespace {

// libcurl calls this once per header line. Returning len goes on; returning 0 makes curl abort the
// hop with an error, so the reason is stored in redirect or refused first.
size_t on_header(char *line, size_t size, size_t n, void *ctx) {
    auto *t = static_cast<mw_https_transfer *>(ctx);
    size_t len = size * n;
    if (starts_nocase(line, len, "HTTP/")) {
        // A new answer (a 1xx before the real one): start over.
        t->location.clear();
        t->declared_known = false;
        t->declared = 0;
        return len;
    }
    if (starts_nocase(line, len, "location:")) {
        t->location = trimmed(line + 9, len - 9);
        return len;
    }
    if (starts_nocase(line, len, "content-length:")) {
        std::string v = trimmed(line + 15, len - 15);
        uint64_t x = 0;
        // At most 19 digits: the largest such number, 9999999999999999999, still fits in 64 bits,
        // so the sum below cannot overflow. A malformed value counts as undeclared, and on_body
        // still enforces the limit.
        bool ok = !v.empty() && v.size() <= 19;
        for (char c : v)
            if (c < '0' || c > '9') ok = false;
        if (ok) {
            for (char c : v)
                x = x * 10 + (uint64_t)(c - '0');
            t->declared_known = true;
            t->declared = x;
        }
        return len;
    }
    // The empty line ends a header block; only then are status, location and length all known and
    // the answer judged.
    bool blank = (len == 2 && line[0] == '\r' && line[1] == '\n') || (len == 1 && line[0] == '\n');
    if (!blank) return len;
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    // An interim answer is passed over with status still 0; the final one follows with its own
    // status line.
    if (code >= 100 && code < 200) return len;
    t->status = code;
    // A redirect status without a Location is not followed; it falls to the test below and ends as
    // a refused answer with its own status.
    if (redirect_status(code) && !t->location.empty()) {
        t->redirect = true;
        return 0; // ends this hop before its body
    }
    if (code != 200 || (t->declared_known && t->declared > t->limit)) {
        t->refused = true;
        return 0;
    }
    t->headers_done = true;
    return len;
}

size_t on_body(char *data, size_t size, size_t n, void *ctx) {
    auto *t = static_cast<mw_https_transfer *>(ctx);
    size_t len = size * n;
    if (!t->headers_done) {
        t->refused = true;
        return 0;
    }
    t->received += len;
    // Tested before storing, so the chunk that crosses the limit is dropped whole and neither
    // memory nor the file ever holds more than limit bytes.
    if (t->received > t->limit) {
        t->refused = true;
        return 0;
    }
    if (t->to_file) {
        if (!write_all(t->fd, data, len)) {
            t->refused = true;
            return 0;
        }
    } else {
        t->bytes.insert(t->bytes.end(), data, data + len);
    }
    if (t->progress) {
        // With a limit of 1000 the step is 10 bytes; below 100 it is 1, since the division would
        // give 0. A last piece smaller than a step is not reported.
        uint64_t step = t->limit >= 100 ? t->limit / 100 : 1;
        if (t->received - t->reported >= step) {
            t->reported = t->received;
            uint64_t r = t->received;
            // The callback is copied into the posted work, which may run after the transfer has
            // been freed.
            auto progress = t->progress;
            t->post([progress, r] { progress(r); });
        }
    }
    return len;
}

// libcurl calls this regularly, also while no data arrives; a nonzero result aborts the hop, which
// is how a cancel reaches a stalled transfer.
int on_tick(void *ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto *t = static_cast<mw_https_transfer *>(ctx);
    return t->cancelled.load() ? 1 : 0;
}

} // namespace

// Performs one request per hop on the same curl handle and returns the code for done. The per-hop
// fields are reset first, since the callbacks only set them. The bytes and the file need no reset:
// a redirect is cut off before its body.
int mw_https_transfer::perform_hops() {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const int hops = max_redirects == 0 ? MW_HTTPS_MAX_REDIRECTS : max_redirects;
    std::string current = url;
    for (int hop = 0;; hop++) {
        status = 0;
        refused = headers_done = redirect = false;
        location.clear();
        declared_known = false;
        received = reported = 0;
        long timeout_ms = 0;
        if (total_timeout_s > 0) {
            auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
            // Each hop gets what is left of the one deadline: 30 s in total with 12 s spent leaves
            // 18000 ms. A used-up budget must return here, because a timeout of 0 means no limit
            // to curl.
            timeout_ms = (long)total_timeout_s * 1000 - (long)spent.count();
            if (timeout_ms <= 0) return 0;
        }
        curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
        CURLcode rc = curl_easy_perform(curl);
        // Comes before every other result, so a cancel seen here gives 0 even if a status had
        // already arrived.
        if (cancelled.load()) return 0;
        // The redirect flag is read before rc, because on_header's abort makes curl report an
        // error for a redirect.
        if (redirect && is_post) return (int)status;
        if (redirect) {
            std::string next;
            bool https = false;
            if (!resolve(current, location, &next, &https) || !https) return (int)status;
            // With max_redirects 2, the redirects of hops 0 and 1 are followed and a third gives
            // 0. A negative value fails at hop 0.
            if (hop + 1 > hops) return 0;
            current = next;
            continue;
        }
        if (rc == CURLE_OK && !refused && status == 200) return 200;
        // A 200 that gets here was refused or broke off, so it must not be reported as success;
        // status is 0 when no final answer came.
        return status != 200 ? (int)status : 0;
    }
}

void mw_https_transfer::run() {
    int code = 0;
    curl_slist *headers = nullptr;
    // The address is tested before the file is opened, so a refused one neither creates nor
    // empties the file. Any failure here leaves code at 0 and still reaches finish().
    if (scheme_allowed(url, local_http) &&
        (!to_file || (fd = open_private_file(file_path.c_str())) >= 0)) {
        global_init();
        curl = curl_easy_init();
        if (curl) {
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, local_http ? "http,https" : "https");
            curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
            if (is_post) {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)post_body.size());
                // curl keeps this pointer without copying the bytes; post_body is a member and
                // outlives the handle.
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body.data());
                std::string type = "Content-Type: " + content_type;
                headers = curl_slist_append(headers, type.c_str());
                // An empty "Expect:" stops curl from adding its own Expect header and waiting for
                // a 100 answer before it sends the body.
                headers = curl_slist_append(headers, "Expect:");
                curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            }
            // Redirects are left to perform_hops(), which checks each target and counts the hops.
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
            // Keeps curl from using signals for its timeouts, which would affect the whole process
            // from a worker thread.
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(
                curl, CURLOPT_CONNECTTIMEOUT,
                (long)(connect_timeout_s > 0 ? connect_timeout_s : MW_HTTPS_CONNECT_TIMEOUT_S));
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(
                curl, CURLOPT_LOW_SPEED_TIME,
                (long)(low_speed_time_s > 0 ? low_speed_time_s : MW_HTTPS_LOW_SPEED_TIME_S));
            if (!user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
            if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_tick);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
            // curl calls on_tick only while NOPROGRESS is 0.
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            code = perform_hops();
            curl_easy_cleanup(curl);
            curl = nullptr;
        }
    }
    // The list must live until the handle has been cleaned up; null is accepted when no header was
    // added.
    curl_slist_free_all(headers);
    // The file is closed before finish(), so the completion finds it fully written and no longer
    // open here.
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    finish(code);
    // The poster may have run the completion inline, and that may have freed the handle and set
    // this flag. It has to be the last statement: the object is gone after it.
    if (free_on_exit) std::unique_ptr<mw_https_transfer> gone(this);
}

// Everything the completion needs moves into the posted work, so it can run after the transfer is
// freed. Collected bytes are dropped unless the code is 200, and done is emptied so it cannot be
// posted twice.
void mw_https_transfer::finish(int code) {
    std::vector<uint8_t> body;
    if (code == 200 && !to_file) body = std::move(bytes);
    bytes = {};
    auto d = std::move(done);
    done = nullptr;
    if (d) post([d, code, body = std::move(body)]() mutable { d(code, std::move(body)); });
}

mw_https_transfer *mw_https_get(const mw_https_request *req, mw_https_post post, mw_https_done done,
                                mw_https_progress progress) {
    if (!req || !post) return nullptr;
    auto t = std::make_unique<mw_https_transfer>();
    t->url = req->url ? req->url : "";
    t->user_agent = req->user_agent ? req->user_agent : "";
    t->to_file = req->file_path != nullptr;
    t->file_path = req->file_path ? req->file_path : "";
    t->ca_file = req->ca_file ? req->ca_file : "";
    t->limit = req->limit;
    t->total_timeout_s = req->total_timeout_s;
    t->connect_timeout_s = req->connect_timeout_s;
    t->low_speed_time_s = req->low_speed_time_s;
    t->max_redirects = req->max_redirects;
    t->local_http = req->allow_local_http != 0;
    // A non-null body with length 0 is still a POST; a length without bytes is rejected before a
    // thread starts.
    if (req->post_body || req->post_len) {
        if (!req->post_body) return nullptr;
        const auto *b = static_cast<const uint8_t *>(req->post_body);
        t->is_post = true;
        t->post_body.assign(b, b + req->post_len);
        // A type that could end the header line is not sent as it is.
        bool plain = req->content_type && !strpbrk(req->content_type, "\r\n");
        t->content_type = plain ? req->content_type : "application/octet-stream";
        // A POST answers into memory.
        t->to_file = false;
        t->file_path.clear();
    }
    t->post = std::move(post);
    t->done = std::move(done);
    t->progress = std::move(progress);
    try {
        t->worker = std::thread([p = t.get()] { p->run(); });
    } catch (const std::system_error &) {
        // No thread was started, so the unique_ptr frees the transfer here and done is not called.
        return nullptr;
    }
    return t.release();
}

void mw_https_transfer_free(mw_https_transfer *t) {
    if (!t) return;
    std::unique_ptr<mw_https_transfer> own(t);
    own->cancelled.store(true);
    // The thread is joinable until it is joined or detached.
    if (!own->worker.joinable()) return;
    if (own->worker.get_id() == std::this_thread::get_id()) {
        // Freed from its own completion, run inline by the poster on this thread: the thread
        // frees the transfer itself once the completion has returned.
        own->worker.detach();
        own->free_on_exit = true;
        own.release();
        return;
    }
    // Waits for run() to end, which includes posting the completion; own then deletes the transfer
    // with no thread left in it.
    own->worker.join();
}

// Captures the queue by pointer: it must outlive each transfer that posts to it.
mw_https_post mw_https_post_main(mw_main_queue *q) {
    return [q](std::function<void()> work) { mw_main_queue_async(q, std::move(work)); };
}
