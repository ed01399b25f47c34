#include "main/app/login_agent.h"

#include "main/correction/corvex_log.h"
#include "platform/defaults/defaults_file.h"
#include "platform/sysinfo/sysinfo.h"
#include "shared/desktop_exec.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace corvex {

namespace {

std::string entryPath() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    std::string path;
    if (config && config[0] == '/') {
        path = config;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/') return {};
        path = home;
        path.append("/.config");
    }
    path.append("/autostart/");
    path.append(kLoginAgentFileName);
    return path;
}

std::string runningProgram() {
    char buf[PATH_MAX];
    return mw_sys_executable_path(buf, sizeof buf) == 0 ? std::string(buf) : std::string();
}

struct KeyFileFree {
    void operator()(GKeyFile *k) const { g_key_file_free(k); }
};

} // namespace

LoginAgent LoginAgent::standard() {
    static const std::string program = runningProgram();
    return LoginAgent(entryPath(), program);
}

bool LoginAgent::isInstalled() const {
    struct stat st;
    return !path_.empty() && ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string LoginAgent::contents() const {
    std::unique_ptr<GKeyFile, KeyFileFree> kf(g_key_file_new());
    const char *group = G_KEY_FILE_DESKTOP_GROUP;
    g_key_file_set_string(kf.get(), group, "Type", "Application");
    g_key_file_set_string(kf.get(), group, "Name", "CorVex");
    // The key file's own escapes (a backslash doubled) wrap the Exec quoting. GLib looks for the
    // program before it turns "%%" back into "%", so a path with "%" in it is started through
    // env, which GLib finds; the path itself still goes in whole.
    std::string exec;
    if (program_.find('%') != std::string::npos) exec = "/usr/bin/env ";
    exec.append(mw_desktop_exec_quote(program_));
    g_key_file_set_string(kf.get(), group, "Exec", exec.c_str());
    g_key_file_set_string(kf.get(), group, "NoDisplay", "true");
    g_key_file_set_string(kf.get(), group, "X-GNOME-Autostart-enabled", "true");
    gsize len = 0;
    gchar *data = g_key_file_to_data(kf.get(), &len, nullptr);
    std::string out = data ? std::string(data, len) : std::string();
    g_free(data);
    return out;
}

void LoginAgent::write(bool on) const {
    if (path_.empty()) return;
    if (!on) {
        ::unlink(path_.c_str()); // a link goes itself, never what it points to
        return;
    }
    // An entry is text: a path it cannot hold whole is not written at all.
    if (program_.empty() || program_[0] != '/' ||
        !g_utf8_validate(program_.data(), static_cast<gssize>(program_.size()), nullptr)) {
        corvexLog("login: the program's path cannot be written into an autostart entry");
        return;
    }
    const std::size_t slash = path_.rfind('/');
    const std::string folder = path_.substr(0, slash);
    mw::defaultsMakeFolder(folder);
    mw::defaultsFileReplace(folder, path_.substr(slash + 1), contents(), {});
}

} // namespace corvex
