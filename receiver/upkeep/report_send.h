// Handing the support report over: onto the clipboard, or, after the person's consent, to the
// maker's report service, whose answer (a report id) is shown and put on the clipboard. Windows
// sit above this room, so the program passes what shows alerts and where work runs.
#pragma once

#include "platform/https/https.h"

#include <cstddef>
#include <functional>
#include <string>

// One alert's texts, already localised.
struct mw_report_alert {
    std::string title;
    std::string message;
    std::string first_button;  // the default
    std::string second_button; // empty: none
};

struct mw_report_ops {
    // Shows the preferences window and puts up the consent alert over it; answer(true) only for
    // the first button. false when there is no window (nothing else happens then).
    std::function<bool(const mw_report_alert &, std::function<void(bool send)>)> ask;
    // The sent or failed alert over that window.
    std::function<void(const mw_report_alert &)> show;
    // Runs work on a background queue of utility priority.
    std::function<void(std::function<void()>)> background;
    // Posts work to the main queue (the transfer's completion and the result alert).
    mw_https_post post;
    // Each a full line with its line feed; empty: standard error.
    std::function<void(const char *line)> log;
    // Puts text on the clipboard: 0 or an error. Empty: platform/pasteboard.
    std::function<int(const char *text, size_t len)> clipboard;
    std::string home;    // empty: the current user's home folder
    std::string ca_file; // tests only: a CA of their own
    int timeout_s = 0;   // the whole upload; 0: 20 s
};

// The service the report goes to: MW_REPORT_URL (read now) when it is an https address with a
// host or an http one to "localhost", else the maker's service (its host + "/api/report"; none
// when no usable site was built in). 0 with the address in out, or -1.
int mw_beta_report_endpoint(std::string *out);
// The same decision over given texts (env_value may be null; site the built-in web site).
int mw_beta_report_endpoint_of(const char *env_value, const char *site, std::string *out);

// The report onto the clipboard, logged "[beta] report copied to pasteboard (%d bytes)". 0, or
// -1 when it could not be built or the clipboard refused it (nothing shown, nothing logged).
int mw_beta_report_copy(const mw_report_ops *ops);

// Asks for consent and, on it, uploads on the background queue. Nothing is sent without it.
void mw_beta_report_send(const mw_report_ops *ops);

// Builds, wraps and posts the report (off the main thread), then shows the outcome on the main
// queue. The ops are copied.
void mw_beta_report_upload(const mw_report_ops *ops);

// The report id in a 200 answer's body: a JSON object whose "id" is a non-empty text. Empty when
// there is none.
std::string mw_beta_report_answer_id(int status, const std::vector<uint8_t> &body);

// The sent alert with every "{id}" replaced and the id on the clipboard, or (id null or empty)
// the failed alert. Main thread.
void mw_beta_report_show_result(const mw_report_ops *ops, const char *id);
