/*
 * Reads text values out of an app folder's property list and works out bundle paths from where a
 * program file sits. Property lists go through the capped file reader first, so libplist is given
 * a complete buffer and never touches the disk itself. The path checks look only at the text of a
 * path, so links must be resolved beforehand; for the running process the /proc link already gives
 * a resolved path.
 */
#include "platform/bundle/bundle_info.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The cap also keeps the size well inside the uint32_t length that libplist takes.
constexpr off_t kInfoCap = 1 << 20;

std::string parent_of(const std::string &p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::string leaf_of(const std::string &p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

} // namespace

bool mw_bundle_read_file(const std::string &path, off_t cap, std::string *out) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file test
    // below then refuses it. O_NOFOLLOW guards the last path component only.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= cap;
    if (ok) {
        // The size is taken once, so a file that shrinks during the read fails and bytes appended
        // later are left out. An empty file succeeds with an empty string, and after a failure
        // *out may hold partial data.
        out->assign(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < out->size()) {
            ssize_t n = read(fd, out->data() + got, out->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ok = got == out->size();
    }
    close(fd);
    return ok;
}

std::string mw_bundle_info_text(const std::string &app, const char *key) {
    std::string bytes, out;
    if (!key || !mw_bundle_read_file(app + "/Contents/Info.plist", kInfoCap, &bytes) ||
        bytes.empty())
        return out;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (root && plist_get_node_type(root) == PLIST_DICT) {
        plist_t v = plist_dict_get_item(root, key);
        if (v && plist_get_node_type(v) == PLIST_STRING) {
            char *s = nullptr;
            // libplist hands over a heap copy here, which is ours to free, while v still belongs
            // to root and goes with it.
            plist_get_string_val(v, &s);
            if (s) out = s;
            free(s);
        }
    }
    if (root) plist_free(root);
    return out;
}

bool mw_bundle_of_program(const std::string &program, std::string *app) {
    std::string macos = parent_of(program);
    std::string contents = parent_of(macos);
    std::string bundle = parent_of(contents);
    std::string name = leaf_of(bundle);
    // A folder called just ".app" is refused by the length test. "/opt/Foo.app/Contents/MacOS/foo"
    // passes and yields "/opt/Foo.app".
    if (leaf_of(macos) != "MacOS" || leaf_of(contents) != "Contents" || name.size() <= 4 ||
        name.compare(name.size() - 4, 4, ".app") != 0)
        return false;
    *app = bundle;
    return true;
}

bool mw_bundle_main(std::string *app) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer is
    // taken as a cut path.
    if (n <= 0 || n >= ssize_t(sizeof buf - 1)) return false;
    return mw_bundle_of_program(std::string(buf, size_t(n)), app);
}

bool mw_bundle_program(const std::string &app, std::string *program) {
    std::string name = mw_bundle_info_text(app, "CFBundleExecutable");
    // The name comes from the property list and must be a single path component, or the joined
    // path could lead out of the MacOS folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    *program = app + "/Contents/MacOS/" + name;
    return true;
}
