// The support report: a JSON document describing this machine and its main display, the
// receiver's release, the last pair-probe profile and the last lines of the receiver's own log,
// redacted. Building it reads only local files and system facts.
#pragma once

#include "receiver/base/machine_info.h"
#include "receiver/upkeep/report_redact.h"

#include <cstddef>
#include <string>
#include <vector>

constexpr size_t MW_REPORT_MAX_BYTES = 131072;      // the report's buffer
constexpr size_t MW_REPORT_BODY_MAX_BYTES = 262144; // the upload body's buffer
constexpr size_t MW_REPORT_LOG_TAIL_BYTES = 65536;  // read from each log's end
constexpr size_t MW_REPORT_MAX_LINES = 60;
constexpr size_t MW_REPORT_LINE_BYTES = 4096;   // one redacted line, NUL included
constexpr size_t MW_REPORT_LINES_BYTES = 65536; // all redacted lines together
constexpr size_t MW_REPORT_PROFILE_MAX_BYTES = 65536;
constexpr size_t MW_REPORT_PROFILES_LOOKED_AT = 256;

// The main display's pixel size and refresh rate: 0, or -1 when there is none. The program
// installs it; the display layer sits above this room.
using mw_report_panel_fn = int (*)(int *width, int *height, double *refresh);
void mw_beta_report_use_panel(mw_report_panel_fn fn);

// Everything a report takes from the system, so tests can choose it.
struct mw_report_facts {
    mw_sysinfo info;
    int panel_width = 0, panel_height = 0;
    double panel_refresh = 0; // 60 is written when not above 0
    std::string timestamp;
    std::string version, build;
    mw_redact_ctx names;
};

// The facts of this machine, now, for the current user (names from getpwuid, computer and host
// names from platform/sysinfo and gethostname).
void mw_report_facts_collect(const char *home, mw_report_facts *facts);

// The local time as "yyyy-MM-dd'T'HH:mm:ssZZZZZ" ("en_US_POSIX") of epoch_ms, in the zone named
// (null: the host's zone, TZ included). Its length, or -1.
int mw_report_timestamp(double epoch_ms, const char *zone, char *out, size_t size);

// The report for this home folder into out with a NUL: its length, or -1 when home is missing
// or empty, out is missing, size is 0, or it does not fit even without log lines.
int mw_beta_report_build(const char *home, char *out, size_t size);
int mw_beta_report_build_with(const char *home, char *out, size_t size,
                              const mw_report_facts *facts);

// {"consent":true,"report":<report>}, compact: its length with a NUL in out, or -1 when the
// report is not a JSON object or the body does not fit.
int mw_beta_report_wrap_consent(const char *report, char *out, size_t size);

// The tail of a log: its last 64 KiB, the cut first line dropped when the file is larger. The
// tail's length in out (with a NUL), or -1 when it cannot be read or does not fit.
int mw_beta_report_read_tail(const char *path, char *out, size_t size);
// That tail's lines that are valid UTF-8 and not only white space, unchanged.
std::vector<std::string> mw_beta_report_read_lines(const char *path);

// 1 when the "report-upload" switch file of the receiver's Application Support folder holds
// "on", optionally followed by one carriage return, line feed or blank; else 0.
int mw_beta_report_upload_switch(const char *home);
