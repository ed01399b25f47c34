#include "receiver/display/corvex_app.h"

#include "platform/process/process.h"
#include "shared/app_trust.h"

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

constexpr const char *kIdentifier = "app.corvex.CorVex";
constexpr const char *kScheme = "local-corvex";
constexpr const char *kCalibrateUrl = "local-corvex://calibrate";
constexpr std::streamsize kMaxPlist = 256 * 1024; // an Info.plist is a few KiB

// The look-up's folders: "" is the system's root, null HOME (tests replace them).
std::string g_system_root;
std::string g_home;
bool g_roots_set = false;

// The programs this receiver started (the app, and the app on its calibration).
mw_process *g_started[2] = {nullptr, nullptr};

using Plist = std::unique_ptr<void, void (*)(plist_t)>;

// The bundle's Info.plist (XML or binary), or null when it cannot be read.
Plist info_of(const std::string &bundle) {
    Plist none(nullptr, plist_free);
    std::ifstream in(bundle + "/Contents/Info.plist", std::ios::binary);
    if (!in) return none;
    std::string bytes(kMaxPlist, '\0');
    in.read(bytes.data(), kMaxPlist);
    bytes.resize(size_t(in.gcount()));
    if (bytes.empty()) return none;
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    if (!raw || plist_get_node_type(raw) != PLIST_DICT) {
        if (raw) plist_free(raw);
        return none;
    }
    return Plist(raw, plist_free);
}

// A text member of the dictionary, or "" when it is missing or not a text.
std::string text_of(plist_t dict, const char *key) {
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_STRING) return "";
    char *value = nullptr;
    plist_get_string_val(node, &value);
    std::string out = value ? value : "";
    free(value);
    return out;
}

bool plain_name(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The bundle to use for a candidate ("" for none): one only root or `user` may change, whose
// Info.plist names the app. A candidate somebody else could have put there or changed is named
// on standard error and passed over; a program the bundle names is judged when it is there
// (without it the bundle is still found, and opening it says why not).
std::string trusted_app(const std::string &bundle, uint32_t user) {
    struct stat st;
    if (lstat(bundle.c_str(), &st) != 0) return "";
    std::string real, why;
    if (mw_app_bundle_trusted(bundle.c_str(), user, &real, &why)) {
        Plist info = info_of(real);
        if (!info || text_of(info.get(), "CFBundleIdentifier") != kIdentifier) return "";
        const std::string name = text_of(info.get(), "CFBundleExecutable");
        if (!plain_name(name) ||
            mw_app_program_check(real.c_str(), name.c_str(), user, &why) != MW_APP_PROGRAM_REFUSED)
            return real;
    }
    fprintf(stderr, "[corvex] passed over %s: %s\n", bundle.c_str(), why.c_str());
    return "";
}

std::string found_bundle() {
    if (g_roots_set)
        return mw_corvex_app_bundle_in(g_system_root.c_str(),
                                       g_home.empty() ? nullptr : g_home.c_str());
    return mw_corvex_app_bundle_in("", std::getenv("HOME"));
}

bool declares_scheme(plist_t info) {
    plist_t types = plist_dict_get_item(info, "CFBundleURLTypes");
    if (!types || plist_get_node_type(types) != PLIST_ARRAY) return false;
    for (uint32_t i = 0; i < plist_array_get_size(types); i++) {
        plist_t type = plist_array_get_item(types, i);
        if (!type || plist_get_node_type(type) != PLIST_DICT) continue;
        plist_t schemes = plist_dict_get_item(type, "CFBundleURLSchemes");
        if (!schemes || plist_get_node_type(schemes) != PLIST_ARRAY) continue;
        for (uint32_t k = 0; k < plist_array_get_size(schemes); k++) {
            plist_t s = plist_array_get_item(schemes, k);
            if (!s || plist_get_node_type(s) != PLIST_STRING) continue;
            char *value = nullptr;
            plist_get_string_val(s, &value);
            const bool match = value && strcmp(value, kScheme) == 0;
            free(value);
            if (match) return true;
        }
    }
    return false;
}

// The program a bundle names: a plain file name in Contents/MacOS, never a path that leaves it.
std::string program_of(const std::string &bundle, plist_t info) {
    const std::string name = text_of(info, "CFBundleExecutable");
    if (!plain_name(name)) return "";
    return bundle + "/Contents/MacOS/" + name;
}

// Whether the program started for this slot still runs; an ended one is reaped.
bool still_runs(int slot) {
    mw_process *&p = g_started[slot];
    if (!p) return false;
    mw_process_result result;
    if (mw_process_wait(p, 0, &result) == -ETIMEDOUT) return true;
    mw_process_destroy(p);
    p = nullptr;
    return false;
}

void log_outcome(const char *what, int rc, const std::string &detail) {
    switch (rc) {
    case MW_CORVEX_STARTED:
        fprintf(stderr, "[corvex] %s: started %s\n", what, detail.c_str());
        return;
    case MW_CORVEX_ALREADY_OPEN:
        fprintf(stderr, "[corvex] %s: already open\n", what);
        return;
    case MW_CORVEX_ABSENT:
        fprintf(stderr,
                "[corvex] %s: the correction app is not installed (no CorVex.app in "
                "/Applications or ~/Applications)\n",
                what);
        return;
    default:
        fprintf(stderr, "[corvex] %s: not opened (%s)\n", what, detail.c_str());
        return;
    }
}

} // namespace

std::string mw_corvex_app_bundle_in(const char *system_root, const char *home) {
    // The system's folder takes root's bundles alone; the home folder also this user's.
    const uint32_t user = static_cast<uint32_t>(getuid());
    for (const char *name : {"CorVex.app", "Corvex.app"}) {
        if (system_root) {
            std::string found =
                trusted_app(std::string(system_root) + "/Applications/" + name, MW_APP_ROOT_ONLY);
            if (!found.empty()) return found;
        }
        if (home && *home) {
            std::string found = trusted_app(std::string(home) + "/Applications/" + name, user);
            if (!found.empty()) return found;
        }
    }
    return "";
}

bool mw_corvex_app_present_in(const char *system_root, const char *home) {
    return !mw_corvex_app_bundle_in(system_root, home).empty();
}

bool mw_corvex_app_present(void) {
    return !found_bundle().empty();
}

void mw_corvex_app_use_roots(const char *system_root, const char *home) {
    g_roots_set = system_root || home;
    g_system_root = system_root ? system_root : "";
    g_home = home ? home : "";
}

void mw_corvex_app_version(char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    const std::string bundle = found_bundle();
    if (bundle.empty()) return;
    Plist info = info_of(bundle);
    const std::string v = info ? text_of(info.get(), "CFBundleShortVersionString") : "";
    if (v.empty() || v.size() > 16 || v.size() >= size) return;
    for (char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              c == '+' || c == '-' || c == '.'))
            return;
    memcpy(out, v.c_str(), v.size() + 1);
}

bool mw_corvex_app_has_scheme(void) {
    const std::string bundle = found_bundle();
    if (bundle.empty()) return false;
    Plist info = info_of(bundle);
    return info && declares_scheme(info.get());
}

int mw_corvex_app_launch(bool calibrate, std::string *detail) {
    std::string why;
    std::string &d = detail ? *detail : why;
    d.clear();
    const std::string bundle = found_bundle();
    if (bundle.empty()) return MW_CORVEX_ABSENT;
    Plist info = info_of(bundle);
    if (!info) return MW_CORVEX_ABSENT;
    if (calibrate && !declares_scheme(info.get())) {
        d = bundle + " declares no \"local-corvex\" URL scheme";
        return MW_CORVEX_NO_SCHEME;
    }
    const std::string program = program_of(bundle, info.get());
    if (program.empty() || access(program.c_str(), X_OK) != 0) {
        d = program.empty() ? bundle + " names no program" : program + " is not executable";
        return MW_CORVEX_NO_PROGRAM;
    }
    // One program a slot: a Mac that keeps asking never starts a second copy.
    const int slot = calibrate ? 1 : 0;
    if (still_runs(slot)) return MW_CORVEX_ALREADY_OPEN;
    const char *const argv_open[] = {program.c_str(), nullptr};
    const char *const argv_calibrate[] = {program.c_str(), kCalibrateUrl, nullptr};
    mw_process_options o;
    o.path = program.c_str();
    o.argv = calibrate ? argv_calibrate : argv_open;
    o.cwd = "/";
    o.capture_output = false;
    o.stderr_mode = MW_PROCESS_STDERR_DISCARD;
    const int rc = mw_process_spawn(&o, &g_started[slot]);
    if (rc != 0) {
        g_started[slot] = nullptr;
        d = program + ": " + strerror(-rc);
        return MW_CORVEX_NOT_STARTED;
    }
    d = program + (calibrate ? std::string(" ") + kCalibrateUrl : std::string()) + " (pid " +
        std::to_string(mw_process_pid(g_started[slot])) + ")";
    return MW_CORVEX_STARTED;
}

int mw_corvex_app_open(void) {
    return mw_corvex_app_launch(false, nullptr) >= 0 ? 0 : -1;
}

int mw_corvex_open_calibrate(void) {
    return mw_corvex_app_launch(true, nullptr) >= 0 ? 0 : -1;
}

void mw_corvex_upkeep_open(void) {
    std::string detail;
    log_outcome("open", mw_corvex_app_launch(false, &detail), detail);
}

void mw_corvex_upkeep_calibrate(void) {
    std::string detail;
    log_outcome("calibrate", mw_corvex_app_launch(true, &detail), detail);
}

void mw_corvex_app_end_started(void) {
    for (mw_process *&p : g_started) {
        mw_process_destroy(p);
        p = nullptr;
    }
}
