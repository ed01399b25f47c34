/*
 * Collects the folders Samba shares and tells whether file sharing is on. Both kinds of share file
 * take the same path: a bounded read, joining of continued lines, then key matching that ignores
 * case and blanks. The check for sharing asks the unit first and scans the process table only when
 * the answer is not "active". The root prefix and the unit hook are plain globals without a lock,
 * so setting and using them belongs on one thread.
 */
#include "platform/smb/smb_shares.h"

#include "platform/bus/bus_open.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string g_root;
mw_smb_unit_fn g_unit = nullptr;

std::string under_root(const char *path) {
    if (g_root.empty()) return path;
    return g_root + path;
}

// The whole file when it is a plain file within the bound; false otherwise.
bool read_bounded(const std::string &path, size_t max, std::string *out) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The file type is
    // checked afterwards on the descriptor, so the file checked is the file read.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    // Files in /proc report a size of 0, so this size test is only an early refusal; the bound is
    // enforced by the read loop.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max) {
        close(fd);
        return false;
    }
    std::string text;
    // One byte more than the bound, so that a file of exactly max bytes can be told from a longer
    // one.
    text.resize(max + 1);
    size_t have = 0;
    while (have < text.size()) {
        ssize_t n = read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) {
                close(fd);
                return false;
            }
            break;
        }
        have += static_cast<size_t>(n);
    }
    close(fd);
    if (have > max) return false; // grew past the bound while read
    text.resize(have);
    *out = std::move(text);
    return true;
}

std::string trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && isspace(static_cast<unsigned char>(s[a])))
        a++;
    while (b > a && isspace(static_cast<unsigned char>(s[b - 1])))
        b--;
    return s.substr(a, b - a);
}

// Samba's parameter names ignore case and blanks.
std::string key_of(const std::string &s) {
    std::string k;
    for (char c : s)
        if (!isspace(static_cast<unsigned char>(c)))
            k.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
    return k;
}

std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool special_section(const std::string &name) {
    std::string n = lower(name);
    return n == "global" || n == "homes" || n == "printers" || n == "print$";
}

// Lines with the backslash continuations joined.
std::vector<std::string> logical_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string cur;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.back() == '\\') {
            line.pop_back();
            // "path = /a\" followed by "b" becomes "path = /ab"; blanks at the start of the next
            // line are kept.
            cur += line;
        } else {
            lines.push_back(cur + line);
            cur.clear();
        }
        // Without a final newline this becomes size + 1 and ends the loop. A text that ends in a
        // newline gives one more empty line, which both parsers skip.
        at = end + 1;
    }
    // A backslash on the very last line has nothing to join, so what was gathered still counts as
    // a line.
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

} // namespace

void mw_smb_set_root(const char *root) {
    // The paths appended later start with a slash, so "/" is stored as empty and "/tmp/r/" as
    // "/tmp/r".
    g_root = root && root[0] && strcmp(root, "/") != 0 ? root : "";
    while (!g_root.empty() && g_root.back() == '/')
        g_root.pop_back();
}

std::vector<mw_smb_share> mw_smb_conf_shares(const std::string &text) {
    struct Section {
        std::string name, path;
    };
    std::vector<Section> sections;
    // Points into the vector, whose elements may move on push_back, so it is set again right after
    // each push. While it is null, before the first header, settings are ignored.
    Section *cur = nullptr;
    for (const std::string &raw : logical_lines(text)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // A header without the closing bracket takes the rest of the line as its name.
            std::string name =
                trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            cur = nullptr;
            // A section given twice is one section, as Samba merges them.
            for (Section &s : sections)
                if (lower(s.name) == lower(name)) cur = &s;
            if (!cur) {
                sections.push_back({name, {}});
                cur = &sections.back();
            }
            continue;
        }
        size_t eq = line.find('=');
        if (!cur || eq == std::string::npos) continue;
        std::string key = key_of(line.substr(0, eq));
        // The last path wins, also across repeated sections; an empty value clears an earlier one,
        // and the section then gives no share.
        if (key == "path" || key == "directory") cur->path = trim(line.substr(eq + 1));
    }
    std::vector<mw_smb_share> out;
    // Special sections are gathered like the others and dropped only here; skipping their headers
    // earlier would credit their paths to the section before.
    for (const Section &s : sections)
        if (!special_section(s.name) && !s.path.empty()) out.push_back({s.name, s.path});
    return out;
}

bool mw_smb_usershare_parse(const std::string &text, const std::string &file_name,
                            mw_smb_share *out) {
    std::string path, name;
    for (const std::string &raw : logical_lines(text)) {
        std::string line = trim(raw);
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string key = key_of(line.substr(0, eq));
        if (key == "path") path = trim(line.substr(eq + 1));
        if (key == "sharename") name = trim(line.substr(eq + 1));
    }
    if (path.empty()) return false;
    if (out) *out = {name.empty() ? file_name : name, path};
    return true;
}

std::vector<mw_smb_share> mw_smb_shares(void) {
    std::vector<mw_smb_share> out;
    std::string text;
    if (read_bounded(under_root("/etc/samba/smb.conf"), MW_SMB_FILE_MAX, &text))
        out = mw_smb_conf_shares(text);
    std::string folder = under_root("/var/lib/samba/usershares");
    DIR *d = opendir(folder.c_str());
    if (!d) return out;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        names.push_back(e->d_name);
        if (names.size() >= MW_SMB_USERSHARES_MAX) break;
    }
    closedir(d);
    // readdir promises no order, so sorting keeps the result the same from call to call.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        mw_smb_share s;
        // A file that cannot be read or has no path is passed over, and the other shares are still
        // listed.
        if (read_bounded(folder + "/" + n, MW_SMB_FILE_MAX, &text) &&
            mw_smb_usershare_parse(text, n, &s))
            out.push_back(std::move(s));
    }
    return out;
}

void mw_smb_use_unit_state(mw_smb_unit_fn fn) {
    g_unit = fn;
}

int mw_smb_unit_state_systemd(void) {
    sd_bus *bus = nullptr;
    if (mw_bus_open_system(&bus, 500000) < 0) return -1;
    char *path = nullptr;
    int state = -1;
    // Object paths allow no dot, so the unit name is escaped: "smbd.service" ends up as
    // "smbd_2eservice".
    if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", "smbd.service", &path) >= 0) {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        char *active = nullptr;
        if (sd_bus_get_property_string(bus, "org.freedesktop.systemd1", path,
                                       "org.freedesktop.systemd1.Unit", "ActiveState", &err,
                                       &active) >= 0 &&
            active) {
            // A unit that is reloading counts as active; other states give 0, and -1 remains when
            // no answer came.
            state = strcmp(active, "active") == 0 || strcmp(active, "reloading") == 0 ? 1 : 0;
        }
        free(active);
        sd_bus_error_free(&err);
        free(path);
    }
    sd_bus_flush_close_unref(bus);
    return state;
}

bool mw_smb_process_running(void) {
    std::string proc = under_root("/proc");
    DIR *d = opendir(proc.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
        const char *n = e->d_name;
        // Process directories have names made of digits alone, so entries such as "self" are
        // skipped.
        if (!n[0] || strspn(n, "0123456789") != strlen(n)) continue;
        std::string comm;
        // The kernel ends comm with a newline, hence the trim. A process that exits during the
        // scan just fails the read, and the scan goes on.
        if (read_bounded(proc + "/" + n + "/comm", 64, &comm) && trim(comm) == "smbd") {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

bool mw_smb_enabled(void) {
    int unit = g_unit ? g_unit() : mw_smb_unit_state_systemd();
    // Both 0 and -1 lead to the process scan, so an smbd started outside the unit counts too.
    return unit == 1 || mw_smb_process_running();
}
