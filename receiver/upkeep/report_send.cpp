/*
 * Takes a report from the user's consent to its upload and the alert that tells the outcome, or
 * simply copies it to the clipboard. mw_beta_report_send asks, then hands mw_beta_report_upload to
 * the background callback; the upload builds and wraps the report, picks an address and starts the
 * transfer, whose completion shows the result. The callbacks in ops are copied into shared
 * ownership because they run after the caller has returned. The transfer handle is shared between
 * the starter and the completion under a lock, so that it is freed once.
 */
#include "receiver/upkeep/report_send.h"

#include "platform/pasteboard/pasteboard.h"
#include "receiver/base/lang.h"
#include "receiver/upkeep/report_build.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#ifndef MW_PRODUCT_WEB_SITE
#define MW_PRODUCT_WEB_SITE ""
#endif

namespace {

// Used when ops gives no timeout above 0.
constexpr int kUploadTimeoutS = 20;
constexpr uint64_t kAnswerMaxBytes = 65536;
const char *const kContentType = "application/json; charset=utf-8";
const char *const kUserAgent = "Marlowave Display";

struct Url {
    std::string scheme, host, authority; // authority without user information
    bool userinfo = false;
};

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Splits just far enough to judge an address: the scheme in lower case, the authority without user
// information, and the host without its port. On false, u may be partly filled.
bool parse_url(const std::string &text, Url *u) {
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    size_t sep = text.find("://");
    if (sep == std::string::npos || sep == 0) return false;
    u->scheme = lower(text.substr(0, sep));
    size_t start = sep + 3;
    // The authority ends at the first slash, question mark or hash, so an "@" in a path or query
    // is not taken for user information.
    size_t end = text.find_first_of("/?#", start);
    std::string authority =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last "@" counts, so what follows it is the host even if the user information contains
    // another one.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        u->userinfo = true;
        authority = authority.substr(at + 1);
    }
    u->authority = authority;
    // A bracketed IPv6 host contains colons, so it is cut at the bracket: "[::1]:8443" has the
    // host "[::1]". Other hosts end at the first colon.
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        u->host = authority.substr(0, close + 1);
    } else {
        u->host = authority.substr(0, authority.find(':'));
    }
    return !u->host.empty() && u->host != "[]";
}

void log_line(const mw_report_ops *ops, const char *line) {
    if (ops && ops->log)
        ops->log(line);
    else
        std::fputs(line, stderr);
}

int clipboard_put(const mw_report_ops *ops, const char *text, size_t len) {
    if (ops && ops->clipboard) return ops->clipboard(text, len);
    return mw_pasteboard_copy(text, len);
}

// The home given in ops wins, then HOME if it is an absolute path, then the user database. An
// empty result makes mw_beta_report_build return -1.
std::string home_of(const mw_report_ops *ops) {
    if (ops && !ops->home.empty()) return ops->home;
    if (const char *h = std::getenv("HOME"); h && h[0] == '/') return h;
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(16384);
    // pw_dir points into buf; the returned string is made from it before buf is destroyed.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir)
        return pw.pw_dir;
    return {};
}

std::string text_of(const char *name) {
    char key[64];
    std::snprintf(key, sizeof key, "receiver.report.%s", name);
    return mw_lang_tr(key);
}

// The transfer's handle, freed once by whichever of the completion and the starter comes last.
struct Pending {
    // Guards both fields below. The starter stores the handle just while finished is false, so one
    // side or the other frees it, never both.
    std::mutex m;
    mw_https_transfer *transfer = nullptr;
    bool finished = false;
};

void finish(const std::shared_ptr<Pending> &p) {
    mw_https_transfer *t = nullptr;
    {
        std::lock_guard<std::mutex> lock(p->m);
        p->finished = true;
        // The handle is taken out under the lock and freed after it is released. If it is still
        // null, the starter has not stored it yet and frees it itself on seeing finished.
        t = p->transfer;
        p->transfer = nullptr;
    }
    if (t) mw_https_transfer_free(t);
}

// Hands the alert to ops->post; without that callback no result is shown.
void show_later(const std::shared_ptr<mw_report_ops> &ops, std::string id) {
    if (ops->post) ops->post([ops, id] { mw_beta_report_show_result(ops.get(), id.c_str()); });
}

} // namespace

int mw_beta_report_endpoint_of(const char *env_value, const char *site, std::string *out) {
    Url u;
    if (env_value && parse_url(env_value, &u)) {
        // Plain http is accepted for localhost alone, on any port since host excludes it. An
        // address that fails the test is passed over and the built-in site is tried next.
        if (u.scheme == "https" || (u.scheme == "http" && lower(u.host) == "localhost")) {
            *out = env_value;
            return 0;
        }
    }
    // A built-in address never carries credentials.
    Url s;
    // A site under the reserved ".invalid" domain is a placeholder that names no service.
    const std::string suffix = ".invalid";
    // The size test comes first because the subtraction would wrap around for a host shorter than
    // the suffix. Scheme and authority are kept, with any port, while the site's own path is
    // dropped: port 8443 with the path /shop gives port 8443 with /api/report.
    if (site && parse_url(site, &s) && s.scheme == "https" && !s.userinfo &&
        !(s.host.size() >= suffix.size() &&
          lower(s.host).compare(s.host.size() - suffix.size(), suffix.size(), suffix) == 0)) {
        *out = "https://" + s.authority + "/api/report";
        return 0;
    }
    return -1;
}

int mw_beta_report_endpoint(std::string *out) {
    return mw_beta_report_endpoint_of(std::getenv("MW_REPORT_URL"), MW_PRODUCT_WEB_SITE, out);
}

int mw_beta_report_copy(const mw_report_ops *ops) {
    std::string home = home_of(ops);
    std::vector<char> buf(MW_REPORT_MAX_BYTES);
    int n = mw_beta_report_build(home.c_str(), buf.data(), buf.size());
    // The log line below is written after both steps have succeeded; a failure of either gives -1.
    if (n <= 0 || clipboard_put(ops, buf.data(), static_cast<size_t>(n)) != 0) return -1;
    char line[96];
    std::snprintf(line, sizeof line, "[beta] report copied to pasteboard (%d bytes)\n", n);
    log_line(ops, line);
    return 0;
}

void mw_beta_report_send(const mw_report_ops *ops) {
    if (!ops || !ops->ask) return;
    mw_report_alert consent{text_of("consent_title"), text_of("consent_message"),
                            text_of("send_button"), text_of("cancel_button")};
    // The answer may come after this function has returned, so the lambdas hold a copy and not the
    // caller's pointer.
    auto copy = std::make_shared<mw_report_ops>(*ops);
    // Nothing is built or sent until the answer is true, and without a background callback the
    // upload does not start.
    ops->ask(consent, [copy](bool send) {
        if (!send) return;
        if (copy->background) copy->background([copy] { mw_beta_report_upload(copy.get()); });
    });
}

// An empty result stands for failure: any status but 200, a body that is not a JSON object, or an
// "id" that is missing or not a string.
std::string mw_beta_report_answer_id(int status, const std::vector<uint8_t> &body) {
    if (status != 200) return {};
    nlohmann::json j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return {};
    auto it = j.find("id");
    if (it == j.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

void mw_beta_report_upload(const mw_report_ops *in) {
    if (!in) return;
    auto ops = std::make_shared<mw_report_ops>(*in);
    std::string home = home_of(in);
    std::vector<char> report(MW_REPORT_MAX_BYTES), body(MW_REPORT_BODY_MAX_BYTES);
    std::string endpoint;
    // Stays -1 if the build fails, so the one test below covers building and wrapping.
    int n = -1;
    if (mw_beta_report_build(home.c_str(), report.data(), report.size()) > 0)
        n = mw_beta_report_wrap_consent(report.data(), body.data(), body.size());
    if (n <= 0 || mw_beta_report_endpoint(&endpoint) != 0) {
        show_later(ops, {});
        return;
    }
    mw_https_request req{};
    req.url = endpoint.c_str();
    req.user_agent = kUserAgent;
    req.limit = kAnswerMaxBytes;
    req.total_timeout_s = ops->timeout_s > 0 ? ops->timeout_s : kUploadTimeoutS;
    req.ca_file = ops->ca_file.empty() ? nullptr : ops->ca_file.c_str();
    req.post_body = body.data();
    req.post_len = static_cast<size_t>(n);
    req.content_type = kContentType;
    // Goes with the localhost exception in mw_beta_report_endpoint_of.
    req.allow_local_http = 1;
    auto pending = std::make_shared<Pending>();
    mw_https_transfer *t =
        mw_https_get(&req, ops->post, [ops, pending](int status, std::vector<uint8_t> answer) {
            // Settles the handle before the answer is read and the alert shown.
            finish(pending);
            std::string id = mw_beta_report_answer_id(status, answer);
            mw_beta_report_show_result(ops.get(), id.c_str());
        });
    if (!t) {
        show_later(ops, {});
        return;
    }
    bool finished;
    {
        // The completion can run before mw_https_get has returned the handle. It then found none
        // to free, so finished is true here and the handle is freed below; otherwise it is left
        // for the completion.
        std::lock_guard<std::mutex> lock(pending->m);
        finished = pending->finished;
        if (!finished) pending->transfer = t;
    }
    if (finished) mw_https_transfer_free(t);
}

void mw_beta_report_show_result(const mw_report_ops *ops, const char *id) {
    if (!ops) return;
    mw_report_alert alert;
    alert.first_button = text_of("ok_button");
    if (id && id[0]) {
        alert.title = text_of("sent_title");
        std::string message = text_of("sent_message");
        const std::string place = "{id}";
        // The search goes on after the inserted id, so an id that itself contains "{id}" cannot
        // make the loop endless.
        for (size_t at = message.find(place); at != std::string::npos;
             at = message.find(place, at + std::strlen(id)))
            message.replace(at, place.size(), id);
        alert.message = message;
        // The id replaces the clipboard's content. The outcome is not checked, so the alert
        // appears even if copying fails.
        clipboard_put(ops, id, std::strlen(id));
    } else {
        alert.title = text_of("failed_title");
        alert.message = text_of("failed_message");
    }
    if (ops->show) ops->show(alert);
}
