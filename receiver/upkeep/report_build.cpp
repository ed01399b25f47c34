/*
 * Turns facts about the machine, one pairing profile and the end of the receiver's log into a JSON
 * text in the caller's buffer. mw_beta_report_build collects the facts and passes them to
 * mw_beta_report_build_with, which adds what it reads under the home folder and drops the oldest
 * log lines until the text fits. Log text goes through log_tail, the line filter, log_lines and
 * redacted_lines before it reaches the JSON. The one piece of shared state is the panel callback,
 * which must be installed before facts are collected or the panel size is written as 0. Wrapping
 * for upload, reading a tail and the upload switch are separate entry points.
 */
#include "receiver/upkeep/report_build.h"

#include "receiver/base/text_read.h"
#include "receiver/upkeep/updater.h"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MW_APP_VERSION
#define MW_APP_VERSION "0.0.0"
#endif

namespace {

using nlohmann::json;

// These paths start with a slash and are appended to the home folder as they are.
const char *const kLogs = "/Library/Logs/";
// Order matters: log_lines takes the first file that has usable lines, and index 0 is the one
// whose rotated predecessor is read as well.
const char *const kCandidates[] = {"MarlowaveDisplay.stats.log",
                                   "Marlowave Display.launchd.err.log",
                                   "MarlowaveDisplay.launchd.err.log"};
const char *const kRotatedStats = "MarlowaveDisplay.stats.1.log";
const char *const kProfiles = "/Library/Application Support/Marlowave Display/pair-profiles";
const char *const kUploadSwitch = "/Library/Application Support/Marlowave Display/report-upload";

// Null until the program installs a callback. It is atomic, so installing it on one thread while
// another collects facts is well defined.
std::atomic<mw_report_panel_fn> g_panel{nullptr};

// Owns one descriptor and closes it on every way out of a function. Copying is deleted because two
// owners would close the same number twice. A negative value, from a failed open, is held but not
// closed.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads exactly n bytes or fails. Short reads are continued and an interrupted one is repeated.
// Reaching the end early (r is 0) is a failure too, so a file that shrinks after its size was
// taken is not returned with a zero-filled rest.
bool read_at(int fd, char *buf, size_t n, off_t at) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, buf + done, n - done, at + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// The file's last 64 KiB without the line cut in two.
bool log_tail(const char *path, std::string *out) {
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO with no writer; the
    // regular-file test below then refuses it.
    Fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return false;
    size_t file_size = static_cast<size_t>(st.st_size);
    size_t n = std::min(file_size, MW_REPORT_LOG_TAIL_BYTES);
    std::string buf(n, '\0');
    // For a file of 100000 bytes this reads 65536 bytes starting at offset 34464. An empty file
    // skips the read and gives an empty tail, which counts as success.
    if (n && !read_at(fd.get(), buf.data(), n, static_cast<off_t>(file_size - n))) return false;
    if (file_size > MW_REPORT_LOG_TAIL_BYTES) {
        // The first piece goes even if the cut happens to fall on a line start, since the bytes
        // before it were not read. A tail with no line feed at all becomes empty.
        size_t lf = buf.find('\n');
        buf = lf == std::string::npos ? std::string() : buf.substr(lf + 1);
    }
    *out = std::move(buf);
    return true;
}

// True for an empty string as well, which is how empty lines are dropped by
// mw_beta_report_read_lines.
bool only_white(const std::string &s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    });
}

// The first profile, by name, that is a JSON object. Sorted, so a report is repeatable.
bool first_profile(const std::string &home, json *out) {
    std::string folder = home + kProfiles;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return false;
    std::vector<std::string> names;
    while (dirent *e = readdir(dir.get())) {
        std::string name = e->d_name;
        // The size must be above 5, so a file called just ".json" is not a profile.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    // The cut comes after the sort, so the names kept are the first by name and do not depend on
    // directory order.
    if (names.size() > MW_REPORT_PROFILES_LOOKED_AT) names.resize(MW_REPORT_PROFILES_LOOKED_AT);
    for (const std::string &name : names) {
        std::string text;
        if (mw_read_small_file((folder + "/" + name).c_str(), 1, MW_REPORT_PROFILE_MAX_BYTES,
                               &text) != 0)
            continue;
        // With exceptions switched off, broken JSON comes back as a discarded value and the loop
        // moves on to the next name.
        json j = json::parse(text, nullptr, false);
        if (!j.is_discarded() && j.is_object()) {
            *out = std::move(j);
            return true;
        }
    }
    return false;
}

// Gives at most MW_REPORT_MAX_LINES lines, oldest first, from the first candidate that has any.
// Different candidates are not merged; an empty result means none had a usable line.
std::vector<std::string> log_lines(const std::string &home) {
    std::string logs = home + kLogs;
    for (size_t i = 0; i < std::size(kCandidates); ++i) {
        std::vector<std::string> lines = mw_beta_report_read_lines((logs + kCandidates[i]).c_str());
        if (lines.empty()) continue;
        if (i == 0 && lines.size() < MW_REPORT_MAX_LINES) {
            // Rotated lines are older, so they go in front, and the trim below cuts from the
            // front. With 20 current and 100 rotated lines, 120 are joined and the first 60
            // dropped, leaving the 40 newest rotated lines and the 20 current ones.
            std::vector<std::string> older =
                mw_beta_report_read_lines((logs + kRotatedStats).c_str());
            lines.insert(lines.begin(), older.begin(), older.end());
        }
        if (lines.size() > MW_REPORT_MAX_LINES)
            lines.erase(lines.begin(), lines.end() - MW_REPORT_MAX_LINES);
        return lines;
    }
    return {};
}

// Newest first, until the redacted lines would pass their budget; oldest first in the result.
std::vector<std::string> redacted_lines(const std::vector<std::string> &lines,
                                        const mw_redact_ctx &names) {
    std::vector<std::string> taken;
    size_t total = 0;
    char buf[MW_REPORT_LINE_BYTES];
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        // A refused line is skipped and the walk goes on. Refusal includes a redacted line that
        // does not fit in buf with its NUL.
        if (mw_beta_report_redact(it->c_str(), buf, sizeof buf, &names) != 0) continue;
        size_t len = std::strlen(buf);
        // Stops here and does not try a shorter, older line, so the budget never leaves a hole in
        // the middle of the log. The sum counts raw bytes; JSON escaping can add more, which
        // mw_beta_report_build_with deals with.
        if (total + len > MW_REPORT_LINES_BYTES) break;
        total += len;
        taken.emplace_back(buf, len);
    }
    std::reverse(taken.begin(), taken.end());
    return taken;
}

json imac_object(const mw_report_facts &f) {
    const mw_sysinfo &i = f.info;
    json o = json::object();
    // Empty texts are left out of the object, while the numbers and flags below are written even
    // when they are 0.
    auto text = [&](const char *key, const char *value) {
        if (value[0]) o[key] = value;
    };
    text("model", i.model);
    text("os", i.os_version);
    text("cpu", i.cpu);
    o["coresPhysical"] = i.cores_physical;
    o["coresLogical"] = i.cores_logical;
    o["aes"] = i.aes;
    o["avx2"] = i.avx2;
    o["memBytes"] = i.mem_bytes;
    text("gpu", i.gpu_name);
    o["gpuMemBytes"] = i.gpu_mem_bytes;
    o["gpuUnified"] = i.gpu_unified;
    o["hevcHW"] = i.hevc_hw;
    o["h264HW"] = i.h264_hw;
    o["panelWidth"] = f.panel_width;
    o["panelHeight"] = f.panel_height;
    o["panelRefresh"] = f.panel_refresh > 0 ? f.panel_refresh : 60.0;
    return o;
}

// Indents by two blanks. The replace handler puts U+FFFD in place of invalid UTF-8, where the
// default handler would throw.
std::string dump_pretty(const json &j) {
    return j.dump(2, ' ', false, json::error_handler_t::replace);
}

// The terminating NUL needs a byte of its own: a text of 10 bytes needs a size of 11. When it does
// not fit, out is left untouched.
int put(const std::string &text, char *out, size_t size) {
    if (text.size() >= size) return -1;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

// The full name is the part before the first comma: "Ann Lee,Room 4" gives "Ann Lee". Without a
// comma, find returns npos and the whole text is kept.
std::string gecos_name(const char *gecos) {
    if (!gecos) return {};
    std::string g(gecos);
    return g.substr(0, g.find(','));
}

} // namespace

void mw_beta_report_use_panel(mw_report_panel_fn fn) {
    g_panel.store(fn);
}

int mw_report_timestamp(double epoch_ms, const char *zone, char *out, size_t size) {
    if (!out || size == 0) return -1;
    UErrorCode err = U_ZERO_ERROR;
    // The fixed POSIX locale keeps the user's regional settings out of the digits and calendar.
    // ZZZZZ writes an offset such as "+02:00", and "Z" for a zero offset. The formatter takes
    // ownership of the zone it is given below; ICU answers an unknown zone name with GMT, not an
    // error.
    icu::SimpleDateFormat fmt(icu::UnicodeString("yyyy-MM-dd'T'HH:mm:ssZZZZZ", -1, US_INV),
                              icu::Locale("en_US_POSIX"), err);
    if (U_FAILURE(err)) return -1;
    // The host's zone is asked each time, so a changed TZ is seen.
    fmt.adoptTimeZone(zone ? icu::TimeZone::createTimeZone(icu::UnicodeString(zone, -1, US_INV))
                           : icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString s;
    fmt.format(epoch_ms, s);
    std::string utf8;
    s.toUTF8String(utf8);
    return put(utf8, out, size);
}

void mw_report_facts_collect(const char *home, mw_report_facts *facts) {
    mw_sysinfo_collect(&facts->info);
    facts->panel_width = facts->panel_height = 0;
    facts->panel_refresh = 0;
    // The pointer is loaded once, so the one tested is the one called even if it is replaced
    // meanwhile.
    if (mw_report_panel_fn fn = g_panel.load()) {
        if (fn(&facts->panel_width, &facts->panel_height, &facts->panel_refresh) != 0) {
            // A failing callback may already have written some of the values, so all three are set
            // back to 0.
            facts->panel_width = facts->panel_height = 0;
            facts->panel_refresh = 0;
        }
    }
    char stamp[64];
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Whole milliseconds since the epoch: 987654321 ns counts as 987.
    double ms = static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec / 1000000);
    facts->timestamp = mw_report_timestamp(ms, nullptr, stamp, sizeof stamp) > 0 ? stamp : "";
    facts->version = MW_APP_VERSION;
    facts->build = MW_APP_VERSION;

    struct passwd pw, *found = nullptr;
    // The strings in pw point into this buffer, so it has to live until the names have been copied
    // into the redaction context below.
    std::vector<char> buf(16384);
    const char *login = nullptr, *full = nullptr;
    // getpwuid_r returns 0 with found left null when the user has no entry, hence both tests. The
    // names then stay null and count as absent.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) {
        login = pw.pw_name;
        full = pw.pw_gecos;
    }
    std::string full_name = gecos_name(full);
    mw_redact_ctx_make(&facts->names, login, full_name.c_str(), home);
}

int mw_beta_report_build_with(const char *home, char *out, size_t size, const mw_report_facts *f) {
    if (!home || !home[0] || !out || size == 0 || !f) return -1;
    std::string h(home);
    json report = json::object();
    report["version"] = 1;
    report["source"] = "receiver";
    report["timestamp"] = f->timestamp;
    report["app"] = {{"name", "Marlowave Display"}, {"version", f->version}, {"build", f->build}};
    report["imac"] = imac_object(*f);
    json probe;
    if (first_profile(h, &probe)) report["probe"] = std::move(probe);

    // The line limit is applied before redaction, so a refused line is not made up for by an older
    // one.
    std::vector<std::string> lines = redacted_lines(log_lines(h), f->names);
    size_t first = 0;
    // Writes the whole report and, while it is too long, drops the oldest remaining line and tries
    // again. Three lines allow four tries, with 3, 2, 1 and 0 lines; the last has no "logs" key,
    // and if that is still too long the result is -1.
    for (;;) {
        if (first < lines.size())
            report["logs"] =
                std::vector<std::string>(lines.begin() + static_cast<long>(first), lines.end());
        else
            report.erase("logs");
        std::string text = dump_pretty(report);
        if (text.size() < size) return put(text, out, size);
        if (first >= lines.size()) return -1;
        ++first;
    }
}

int mw_beta_report_build(const char *home, char *out, size_t size) {
    if (!home || !home[0] || !out || size == 0) return -1;
    mw_report_facts facts;
    mw_report_facts_collect(home, &facts);
    return mw_beta_report_build_with(home, out, size, &facts);
}

int mw_beta_report_wrap_consent(const char *report, char *out, size_t size) {
    if (!report || !out || size == 0) return -1;
    // The report is parsed and embedded as a value, so it ends up as a nested object and not as a
    // quoted string.
    json j = json::parse(report, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return -1;
    json body = {{"consent", true}, {"report", std::move(j)}};
    return put(body.dump(-1, ' ', false, json::error_handler_t::replace), out, size);
}

int mw_beta_report_read_tail(const char *path, char *out, size_t size) {
    if (!path || !out || size == 0) return -1;
    std::string tail;
    if (!log_tail(path, &tail)) return -1;
    // A full tail needs 65537 bytes in out. The tail may itself hold NUL bytes, so the returned
    // length is what tells its extent.
    return put(tail, out, size);
}

std::vector<std::string> mw_beta_report_read_lines(const char *path) {
    std::vector<std::string> lines;
    std::string tail;
    if (!path || !log_tail(path, &tail)) return lines;
    size_t pos = 0;
    // Running up to and including the size handles a last line without a line feed. After a final
    // line feed the remaining piece is empty and is dropped by the filter.
    while (pos <= tail.size()) {
        size_t lf = tail.find('\n', pos);
        size_t end = lf == std::string::npos ? tail.size() : lf;
        std::string line = tail.substr(pos, end - pos);
        // A line with a NUL inside is dropped because redaction takes a C string and would see
        // just the part before it.
        if (!only_white(line) && line.find('\0') == std::string::npos &&
            mw_utf8_valid(line.data(), line.size()))
            lines.push_back(std::move(line));
        if (lf == std::string::npos) break;
        pos = lf + 1;
    }
    return lines;
}

int mw_beta_report_upload_switch(const char *home) {
    if (!home || !home[0]) return 0;
    std::string text;
    if (mw_read_small_file((std::string(home) + kUploadSwitch).c_str(), 2, 3, &text) != 0) return 0;
    if (text.compare(0, 2, "on") != 0) return 0;
    // The comparison above has ruled out shorter texts, so text[2] exists whenever the size is not
    // 2. "on" and "on" with a line feed give 1, "one" gives 0.
    return text.size() == 2 || text[2] == '\r' || text[2] == '\n' || text[2] == ' ' ? 1 : 0;
}
