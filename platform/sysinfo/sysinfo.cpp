/*
 * Answers sysctl-style names with text or numbers taken from /proc, /sys, /etc, uname and the host
 * name. A query looks for an override first, and one that is found decides alone, even when it
 * says unreadable; otherwise the name is matched against the machine's sources. The text query
 * also tries the numeric names. Overrides and the root prefix share one mutex, which is held for
 * the lookup or the path building and not while a file is read. The root applies to files opened
 * through read_file, not to uname, the host name or the executable's path.
 */
#include "platform/sysinfo/sysinfo.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Files this layer reads are small; anything beyond this is not what we expect to find.
constexpr size_t kMaxFileBytes = 4 << 20;

// A stored answer for one name. With readable false the query fails instead of falling through to
// the machine.
struct Override {
    bool readable = true;
    std::string text;
};

struct State {
    std::mutex lock;
    // The transparent std::less<> lets find take a C string without building a std::string.
    std::map<std::string, Override, std::less<>> overrides;
    std::string root;
};

State &state() {
    static State s;
    return s;
}

std::optional<Override> find_override(const char *name) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.overrides.find(name);
    if (it == s.overrides.end()) return std::nullopt;
    // Returned as a copy, because another thread may replace or clear the entry once the lock is
    // released.
    return it->second;
}

void set_override(const char *name, Override o) {
    if (!name) return;
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.overrides[name] = std::move(o);
}

std::string rooted(const char *path) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.root + path;
}

std::optional<std::string> read_file(const char *path) {
    std::ifstream in(rooted(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::string data;
    char buf[4096];
    // The last, short read fails but still leaves its bytes in gcount; without the second test the
    // tail of the file would be lost. Reading to the end also suits /proc files, which report a
    // size of 0.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        data.append(buf, static_cast<size_t>(in.gcount()));
        // A file that is too large counts as unreadable; it is not cut.
        if (data.size() > kMaxFileBytes) return std::nullopt;
    }
    return data;
}

std::string trim(std::string s) {
    const char *ws = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// The lines "key : value" of a /proc text, in order.
std::vector<std::pair<std::string, std::string>> colon_lines(const std::string &text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first colon splits, so a value may contain more. A line without one becomes a
        // key with an empty value, as do the blank lines between processors.
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            out.emplace_back(trim(line), std::string());
            continue;
        }
        out.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return out;
}

std::optional<std::string> cpuinfo_first(const char *key) {
    auto text = read_file("/proc/cpuinfo");
    if (!text) return std::nullopt;
    // The first match answers, so in a file with one block for each processor the first processor
    // stands for all.
    for (auto &[k, v] : colon_lines(*text)) {
        if (k == key) return v;
    }
    return std::nullopt;
}

std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Feature flags that the processor reports in CPUID leaf 7 (as Linux names them).
const std::set<std::string, std::less<>> &leaf7_flags() {
    static const std::set<std::string, std::less<>> flags = {
        "fsgsbase",
        "tsc_adjust",
        "sgx",
        "bmi1",
        "hle",
        "avx2",
        "fdp_excptn_only",
        "smep",
        "bmi2",
        "erms",
        "invpcid",
        "rtm",
        "cqm",
        "zero_fcs_fds",
        "mpx",
        "rdt_a",
        "avx512f",
        "avx512dq",
        "rdseed",
        "adx",
        "smap",
        "avx512ifma",
        "clflushopt",
        "clwb",
        "intel_pt",
        "avx512pf",
        "avx512er",
        "avx512cd",
        "sha_ni",
        "avx512bw",
        "avx512vl",
        "avx512vbmi",
        "umip",
        "pku",
        "ospke",
        "waitpkg",
        "avx512_vbmi2",
        "shstk",
        "gfni",
        "vaes",
        "vpclmulqdq",
        "avx512_vnni",
        "avx512_bitalg",
        "tme",
        "avx512_vpopcntdq",
        "la57",
        "rdpid",
        "bus_lock_detect",
        "cldemote",
        "movdiri",
        "movdir64b",
        "enqcmd",
        "sgx_lc",
        "avx512_4vnniw",
        "avx512_4fmaps",
        "fsrm",
        "avx512_vp2intersect",
        "md_clear",
        "serialize",
        "tsxldtrk",
        "pconfig",
        "arch_lbr",
        "ibt",
        "amx_bf16",
        "avx512_fp16",
        "amx_tile",
        "amx_int8",
        "flush_l1d",
        "arch_capabilities",
    };
    return flags;
}

// Changes ASCII letters only, whatever the locale.
std::string upper(std::string s) {
    for (char &c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// x86 flags split by leaf: leaf7 false gives the others.
std::optional<std::string> x86_features(bool leaf7) {
    auto flags = cpuinfo_first("flags");
    if (!flags) return std::nullopt;
    std::string out;
    for (const std::string &w : words(*flags)) {
        // A flag passes when its membership in the set equals the half asked for, so it lands in
        // exactly one half: "fpu avx2 sse" gives "AVX2" for leaf 7 and "FPU SSE" for the rest.
        if ((leaf7_flags().count(w) != 0) != leaf7) continue;
        if (!out.empty()) out += ' ';
        out += upper(w);
    }
    return out;
}

// Logical processors are the "processor" lines; physical ones are the distinct pairs of package
// and core. Two processors that both report package 0 and core 0 count as 2 logical and 1
// physical.
std::optional<int64_t> cpu_counts(bool physical) {
    auto text = read_file("/proc/cpuinfo");
    if (!text) return std::nullopt;
    int64_t logical = 0;
    // The package is part of the key because core numbers repeat from one package to the next.
    std::set<std::pair<std::string, std::string>> cores;
    std::string package, core;
    bool has_core_ids = false;
    // Closes the block of one processor. It runs when the next "processor" line starts and once
    // more after the loop, without which the last processor's core would be missed.
    auto finish = [&] {
        if (!core.empty()) {
            cores.emplace(package, core);
            has_core_ids = true;
        }
        package.clear();
        core.clear();
    };
    for (auto &[k, v] : colon_lines(*text)) {
        if (k == "processor") {
            finish();
            ++logical;
        } else if (k == "physical id") {
            package = v;
        } else if (k == "core id") {
            core = v;
        }
    }
    finish();
    if (logical == 0) return std::nullopt;
    if (!physical) return logical;
    // Where the kernel reports no core ids, the logical count stands in for the physical one.
    return has_core_ids ? static_cast<int64_t>(cores.size()) : logical;
}

// Reads a field given in kB and returns bytes: "MemTotal: 16384 kB" gives 16777216. The conversion
// stops at the blank before the unit.
std::optional<int64_t> kib_field(const char *path, const char *key) {
    auto text = read_file(path);
    if (!text) return std::nullopt;
    for (auto &[k, v] : colon_lines(*text)) {
        if (k != key) continue;
        char *end = nullptr;
        errno = 0;
        unsigned long long kib = strtoull(v.c_str(), &end, 10);
        if (errno != 0 || end == v.c_str()) return std::nullopt;
        // Halving the limit keeps the product within int64_t and not merely within uint64_t.
        if (kib > UINT64_MAX / 1024 / 2) return std::nullopt;
        return static_cast<int64_t>(kib * 1024);
    }
    return std::nullopt;
}

// A KEY=value line of an os-release style file, unquoted.
std::optional<std::string> env_file_value(const char *path, const char *key) {
    auto text = read_file(path);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::string line;
    // The equals sign is part of the prefix, so asking for VERSION does not match a VERSION_ID
    // line.
    std::string prefix = std::string(key) + "=";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::string v = trim(line.substr(prefix.size()));
        // Quotes are removed only as a matching pair; the length test keeps a lone quote character
        // from serving as both ends.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return std::nullopt;
}

std::optional<std::string> host_name() {
    char buf[256];
    if (gethostname(buf, sizeof buf) != 0) return std::nullopt;
    // A name that was cut to fit may come back without a terminator.
    buf[sizeof buf - 1] = '\0';
    return std::string(buf);
}

std::optional<std::string> uname_field(int which) {
    struct utsname u {};
    if (uname(&u) != 0) return std::nullopt;
    switch (which) {
    case 0:
        return std::string(u.release);
    case 1:
        return std::string(u.version);
    default:
        return std::string(u.machine);
    }
}

// Trims the text and turns a blank one into no value, so that callers can go on to their next
// source.
std::optional<std::string> non_empty(std::optional<std::string> s) {
    if (s) *s = trim(*s);
    if (!s || s->empty()) return std::nullopt;
    return s;
}

// No value means either an unknown name or a source that gave nothing; mw_sysctl_text then tries
// the numeric names in both cases.
std::optional<std::string> machine_text(const std::string &name) {
    if (name == "hw.model") {
        if (auto m = non_empty(read_file("/sys/class/dmi/id/product_name"))) return m;
        // Device trees end the text with a zero byte.
        auto dt = read_file("/proc/device-tree/model");
        // The cut has to come before the trim in non_empty, which does not remove zero bytes.
        if (dt) dt = dt->substr(0, strnlen(dt->c_str(), dt->size()));
        return non_empty(dt);
    }
    if (name == "kern.osproductversion") {
        // The kernel release serves as the version when os-release gives none.
        if (auto v = non_empty(env_file_value("/etc/os-release", "VERSION_ID"))) return v;
        return non_empty(uname_field(0));
    }
    if (name == "kern.osrelease") return non_empty(uname_field(0));
    if (name == "kern.osversion") return non_empty(uname_field(1));
    if (name == "kern.hostname") return host_name();
    if (name == "kern.bootsessionuuid")
        return non_empty(read_file("/proc/sys/kernel/random/boot_id"));
    if (name == "machdep.cpu.brand_string") return non_empty(cpuinfo_first("model name"));
    if (name == "machdep.cpu.features") return x86_features(false);
    if (name == "machdep.cpu.leaf7_features") return x86_features(true);
    if (name == "ComputerName") {
        if (auto p = non_empty(env_file_value("/etc/machine-info", "PRETTY_HOSTNAME"))) return p;
        return non_empty(host_name());
    }
    return std::nullopt;
}

bool has_word(const std::string &text, const char *word) {
    for (const std::string &w : words(text)) {
        if (w == word) return true;
    }
    return false;
}

std::optional<int64_t> machine_number(const std::string &name) {
    if (name == "hw.physicalcpu") return cpu_counts(true);
    if (name == "hw.logicalcpu") return cpu_counts(false);
    if (name == "hw.memsize") return kib_field("/proc/meminfo", "MemTotal");
    if (name == "hw.optional.aes") {
        // x86 kernels list these under "flags" and ARM kernels under "Features"; the first line
        // that exists decides, and with neither the answer is unknown, not 0.
        if (auto flags = cpuinfo_first("flags")) return has_word(*flags, "aes") ? 1 : 0;
        if (auto feats = cpuinfo_first("Features")) return has_word(*feats, "aes") ? 1 : 0;
        return std::nullopt;
    }
    if (name == "hw.optional.arm.FEAT_AES") {
        auto feats = cpuinfo_first("Features");
        if (!feats) return std::nullopt;
        return has_word(*feats, "aes") ? 1 : 0;
    }
    if (name == "hw.optional.arm64") {
        auto m = uname_field(2);
        if (!m) return std::nullopt;
        return (*m == "aarch64" || *m == "arm64") ? 1 : 0;
    }
    if (name == "task.phys_footprint") {
        auto anon = kib_field("/proc/self/status", "RssAnon");
        if (!anon) return std::nullopt;
        // Anonymous memory in RAM plus what was swapped out. A missing swap line counts as 0,
        // while a missing RssAnon fails the query.
        return *anon + kib_field("/proc/self/status", "VmSwap").value_or(0);
    }
    return std::nullopt;
}

void copy_cut(const std::string &text, char *buf, size_t size) {
    // The size must be at least 1, or size - 1 would wrap; mw_sysctl_text refuses 0 beforehand.
    // With size 4, "hello" is cut to "hel" and the terminator.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

std::optional<int64_t> whole_number(const std::string &text) {
    if (text.empty()) return std::nullopt;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text.c_str(), &end, 10);
    // The number must reach the end of the text: "12" is accepted, "12x" is refused, and so is a
    // value outside the range of long long.
    if (errno != 0 || *end != '\0') return std::nullopt;
    return static_cast<int64_t>(v);
}

} // namespace

int mw_sysctl_text(const char *name, char *buf, size_t size) {
    if (!buf || size == 0) return -1;
    // Emptied before the later checks, so a caller that ignores the -1 still finds a terminated
    // string.
    buf[0] = '\0';
    if (!name) return -1;
    std::optional<std::string> text;
    if (auto o = find_override(name)) {
        if (!o->readable) return -1;
        text = o->text;
    } else {
        text = machine_text(name);
        if (!text) {
            // Lets a numeric name be read as text, so "hw.logicalcpu" may give "8".
            if (auto n = machine_number(name)) text = std::to_string(*n);
        }
    }
    if (!text) return -1;
    copy_cut(*text, buf, size);
    return 0;
}

int mw_sysctl_number(const char *name, int64_t *out) {
    if (!name || !out) return -1;
    std::optional<int64_t> value;
    if (auto o = find_override(name)) {
        if (!o->readable) return -1;
        // An override set as text works here when it is a whole number; any other text makes the
        // query fail without asking the machine.
        value = whole_number(o->text);
    } else {
        value = machine_number(name);
    }
    if (!value) return -1;
    *out = *value;
    return 0;
}

int mw_sys_computer_name(char *buf, size_t size) {
    return mw_sysctl_text("ComputerName", buf, size);
}

int mw_sys_executable_path(char *buf, size_t size) {
    if (!buf || size == 0) return -1;
    buf[0] = '\0';
    // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
    // is treated as too long.
    ssize_t n = readlink("/proc/self/exe", buf, size);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return -1;
    }
    buf[n] = '\0';
    return 0;
}

void mw_sysinfo_override_text(const char *name, const char *value) {
    // A null value is stored as empty text: the text query then succeeds with "", while the number
    // query fails.
    set_override(name, Override{true, value ? value : ""});
}

void mw_sysinfo_override_number(const char *name, int64_t value) {
    set_override(name, Override{true, std::to_string(value)});
}

void mw_sysinfo_override_unreadable(const char *name) {
    set_override(name, Override{false, {}});
}

void mw_sysinfo_override_reset(void) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Clears the overrides only; the root stays as it was set.
    s.overrides.clear();
}

void mw_sysinfo_set_root(const char *root) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.root = root ? root : "";
    // The paths joined to the root begin with a slash, so "/tmp/r/" is kept as "/tmp/r" and "/" as
    // the empty root.
    while (!s.root.empty() && s.root.back() == '/')
        s.root.pop_back();
}
