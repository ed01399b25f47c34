/*
 * Keeps one desktop entry, in the autostart folder, in step with the bundle that should start at
 * login. Both writers take the same path: load() reads the existing entry, make_current() sets the
 * keys owned here, and save() writes the whole key file back. load() refuses anything that is not
 * a regular, parsable file, and both then leave it untouched. mw_login_agent_set() may create the
 * entry, while mw_login_agent_rewrite() only updates one that exists. The bundle override in the
 * two globals steers all of this.
 */
#include "receiver/windows/login_item.h"

#include "platform/bundle/bundle_info.h"
#include "receiver/base/atomic_write.h"
#include "shared/desktop_exec.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kGroup = G_KEY_FILE_DESKTOP_GROUP;
// Upper limit handed to the file reader; an entry above it counts as unreadable and is not
// rewritten.
constexpr off_t kEntryCap = 64 * 1024;

// Kept apart from g_bundle so that an override with an empty string means "no bundle" instead of
// falling back to the running one.
bool g_bundle_set = false;
std::string g_bundle;

std::string bundle() {
    if (g_bundle_set) return g_bundle;
    std::string app;
    return mw_bundle_main(&app) ? app : std::string();
}

// The Exec value for the bundle's program; empty when the bundle names none.
std::string exec_line(const std::string &app) {
    std::string program;
    if (app.empty() || !mw_bundle_program(app, &program)) return {};
    return mw_desktop_exec_quote(program);
}

struct KeyFileFree {
    void operator()(GKeyFile *k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// The entry as a key file: 1 read, 0 no file there, -1 there but not taken (`why` says why).
int load(const std::string &path, KeyFile *out, std::string *why) {
    // lstat looks at the link itself, so a link is noticed even when its target is missing. Only
    // ENOENT counts as "no file"; any other error, such as a folder without search permission,
    // gives -1 and stops the caller from writing.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return 0;
        *why = strerror(errno);
        return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        *why = "a symbolic link";
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? "a folder" : "not a regular file";
        return -1;
    }
    std::string text;
    if (!mw_bundle_read_file(path, kEntryCap, &text)) {
        *why = "unreadable or too large";
        return -1;
    }
    KeyFile kf(g_key_file_new());
    GError *err = nullptr;
    // The two flags carry comments and translated keys through the load and save round trip;
    // without them GLib would drop those on rewriting.
    if (!g_key_file_load_from_data(
            kf.get(), text.data(), text.size(),
            GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &err)) {
        *why = std::string("not a key file: ") + (err ? err->message : "unreadable");
        g_clear_error(&err);
        // A parse failure gets its own value because mw_login_agent_rewrite() words its log line
        // differently for it. mw_login_agent_set() treats every negative result alike.
        return -2;
    }
    *out = std::move(kf);
    return 1;
}

// A missing key and an empty one both give an empty string; GLib returns null for the first, and
// g_free accepts null.
std::string get(GKeyFile *kf, const char *key) {
    gchar *v = g_key_file_get_string(kf, kGroup, key, nullptr);
    std::string out = v ? v : "";
    g_free(v);
    return out;
}

// Tests the same keys that make_current() sets. The two must change together, otherwise an entry
// just written would count as outdated and be rewritten at every start. Hidden counts by its
// presence, so even "Hidden=false" makes the entry not current.
bool current(GKeyFile *kf, const std::string &exec) {
    return get(kf, "Type") == "Application" && get(kf, "Name") == "Marlowave Display" &&
           get(kf, "Exec") == exec && get(kf, "X-GNOME-Autostart-enabled") == "true" &&
           get(kf, "NoDisplay") == "true" && !g_key_file_has_key(kf, kGroup, "Hidden", nullptr);
}

// Sets only these keys and leaves every other one as loaded. Hidden has to go because a desktop
// entry with Hidden=true is treated as if it were deleted.
void make_current(GKeyFile *kf, const std::string &exec) {
    g_key_file_set_string(kf, kGroup, "Type", "Application");
    g_key_file_set_string(kf, kGroup, "Name", "Marlowave Display");
    g_key_file_set_string(kf, kGroup, "Exec", exec.c_str());
    g_key_file_set_string(kf, kGroup, "X-GNOME-Autostart-enabled", "true");
    g_key_file_set_string(kf, kGroup, "NoDisplay", "true");
    g_key_file_remove_key(kf, kGroup, "Hidden", nullptr);
}

// Empty when the entry was written, else the reason it could not be.
std::string save(const std::string &path, GKeyFile *kf) {
    gsize len = 0;
    gchar *data = g_key_file_to_data(kf, &len, nullptr);
    if (!data) return "cannot encode";
    int rc =
        mw_atomic_write(path.c_str(), data, len, 0644, MW_ATOMIC_KEEP_MODE | MW_ATOMIC_SYNC_DIR);
    // errno is copied before g_free, which could change it; the value matters only when the write
    // failed.
    int e = errno;
    g_free(data);
    return rc == 0 ? std::string() : std::string(strerror(e));
}

// Creates each parent in turn and not the last component: "/home/u/.config/autostart/x" gives
// "/home", "/home/u", "/home/u/.config" and "/home/u/.config/autostart". The search starts at 1 to
// skip the root slash. Results are ignored because most folders exist already; a real failure
// shows up when save() cannot write.
void make_folders(const std::string &path) {
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
        mkdir(path.substr(0, at).c_str(), 0700);
}

} // namespace

std::string mw_login_entry_path(void) {
    const char *config = getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and HOME is used, as the XDG base directory rules ask.
    // "/cfg" gives "/cfg/autostart/" plus the entry's name.
    if (config && config[0] == '/') return std::string(config) + "/autostart/" MW_LOGIN_ENTRY_NAME;
    const char *home = getenv("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.config/autostart/" MW_LOGIN_ENTRY_NAME;
}

void mw_login_use_bundle(const char *app) {
    g_bundle_set = app != nullptr;
    g_bundle = app ? app : "";
}

bool mw_login_can_register(void) {
    std::string app = bundle();
    // rfind(prefix, 0) matches at the start only: "/media/usb/App" is refused, while
    // "/home/u/media/App" passes. The translocation folder is looked for anywhere in the path.
    return !app.empty() && app.find("/AppTranslocation/") == std::string::npos &&
           app.rfind("/Volumes/", 0) != 0 && app.rfind("/media/", 0) != 0 &&
           app.rfind("/run/media/", 0) != 0 && app.find_first_of("\r\n") == std::string::npos;
}

// Looks only at whether something lies at the path and does not read it; bringing the content up
// to date is the work of mw_login_agent_rewrite().
bool mw_login_agent_active(void) {
    std::string path = mw_login_entry_path();
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0 && mw_login_can_register();
}

// The result is the state after the call, not success: switching off answers false as well.
bool mw_login_agent_set(bool on) {
    std::string path = mw_login_entry_path();
    if (!on) {
        struct stat st;
        if (!path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            fprintf(stderr, "[ui] open at login: %s is a folder; left as it is\n", path.c_str());
        } else if (!path.empty()) {
            unlink(path.c_str()); // a link goes itself, never what it points to
        }
        fprintf(stderr, "[ui] open at login: off\n");
        return false;
    }
    std::string app = bundle();
    if (!mw_login_can_register()) {
        fprintf(stderr, "[ui] open at login: refused, %s cannot be opened again after a restart\n",
                app.empty() ? "(no bundle)" : app.c_str());
        return false;
    }
    std::string exec = exec_line(app);
    if (path.empty() || exec.empty()) {
        fprintf(stderr, "[ui] open at login: cannot write %s (%s)\n",
                path.empty() ? "(no home folder)" : path.c_str(),
                exec.empty() ? "the app names no program" : "no home folder");
        return false;
    }
    KeyFile kf;
    std::string why;
    int got = load(path, &kf, &why);
    if (got < 0) {
        fprintf(stderr, "[ui] open at login: cannot write %s (%s)\n", path.c_str(), why.c_str());
        return false;
    }
    // Without an entry an empty key file is the start; with one, load() has already filled kf and
    // its other keys are kept.
    if (got == 0) kf.reset(g_key_file_new());
    make_folders(path);
    make_current(kf.get(), exec);
    why = save(path, kf.get());
    if (!why.empty()) {
        fprintf(stderr, "[ui] open at login: cannot write %s (%s)\n", path.c_str(), why.c_str());
        return false;
    }
    fprintf(stderr, "[ui] open at login: on (loads at the next login)\n");
    return true;
}

// Never creates an entry, so a user who switched opening at login off keeps it off.
void mw_login_agent_rewrite(void) {
    std::string path = mw_login_entry_path();
    if (path.empty()) return;
    KeyFile kf;
    std::string why;
    int got = load(path, &kf, &why);
    if (got == 0) return;
    if (got == -1) {
        fprintf(stderr, "[ui] open at login: cannot read %s (%s); left as it is\n", path.c_str(),
                why.c_str());
        return;
    }
    if (got < 0) {
        fprintf(stderr,
                "[ui] open at login: %s is not a readable desktop entry (%s); left as it is\n",
                path.c_str(), why.c_str());
        return;
    }
    // Only a copy that will still be here after a restart takes the entry over.
    std::string exec = mw_login_can_register() ? exec_line(bundle()) : std::string();
    // An entry that is already current ends here without a write or a log line, which is the usual
    // case at start-up.
    if (exec.empty() || current(kf.get(), exec)) return;
    make_current(kf.get(), exec);
    why = save(path, kf.get());
    if (!why.empty()) {
        fprintf(stderr, "[ui] open at login: cannot write %s (%s); left as it is\n", path.c_str(),
                why.c_str());
        return;
    }
    fprintf(stderr, "[ui] open at login: %s rewritten to start %s\n", path.c_str(), exec.c_str());
}
