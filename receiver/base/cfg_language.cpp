/*
 * Reads and writes the language setting, kept in a small JSON file under HOME. Reading layers its
 * sources: "auto", then the registry's default, then the file, where each valid one replaces the
 * value before and an unusable one leaves it alone. Writing finds the file through the same path
 * function, so both sides agree on the place.
 */
#include "receiver/base/cfg_language.h"

#include "receiver/base/atomic_write.h"
#include "shared/support_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kFileMax = 255;
constexpr const char *kDefaultFile = "Library/Application Support/Marlowave Display/settings.json";

void copy_cut(char *buf, size_t size, const char *text) {
    if (!buf || size == 0) return;
    size_t n = strlen(text);
    if (n >= size) n = size - 1;
    memcpy(buf, text, n);
    buf[n] = '\0';
}

// Every missing folder on the way to the file, mode 0755.
int make_parents(const std::string &path) {
    // Starting at 1 skips the root slash, and stopping at slashes leaves out the file's own name:
    // "/a/b/c.json" makes "/a" and "/a/b". A folder that already exists is the normal case, hence
    // EEXIST.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

} // namespace

int mw_cfg_language_valid(const char *text) {
    if (!text) return 0;
    static const char *const valid[] = {"auto", "de", "en", "fr", "it", "zh"};
    for (const char *v : valid) {
        if (strcmp(text, v) == 0) return 1;
    }
    return 0;
}

int mw_cfg_language_from_text(const char *text, char *out, size_t size) {
    if (!text || !out || size == 0) return 0;
    const char *key = strstr(text, "\"language\"");
    if (!key) return 0;
    // The key with its quotes is 10 characters long, so the search for the colon starts right
    // behind it.
    const char *colon = strchr(key + 10, ':');
    if (!colon) return 0;
    const char *quote = strchr(colon + 1, '"');
    if (!quote) return 0;
    char lang[8];
    size_t n = 0;
    // A longer value is cut at 7 characters. The longest valid word has 4, so a cut text cannot
    // pass the check below by accident.
    for (const char *c = quote + 1; *c && *c != '"' && n < sizeof lang - 1; ++c)
        lang[n++] = *c;
    lang[n] = '\0';
    if (!mw_cfg_language_valid(lang)) return 0;
    copy_cut(out, size, lang);
    return 1;
}

void mw_cfg_language_path_in(const mw_cfg_registry *registry, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    const char *home = getenv("HOME");
    if (!home || !*home) return;
    const mw_cfg_knob *k = mw_cfg_registry_knob(registry, "language");
    const char *rel = (k && k->switch_file[0]) ? k->switch_file : kDefaultFile;
    int n = snprintf(buf, size, "%s/%s", home, rel);
    // A cut path would name some other file, so it is emptied; the callers test path[0] before
    // they use it.
    if (n < 0 || static_cast<size_t>(n) >= size) buf[0] = '\0';
}

void mw_cfg_language_path(char *buf, size_t size) {
    mw_cfg_language_path_in(mw_cfg_registry_get(), buf, size);
}

void mw_cfg_read_language_in(const mw_cfg_registry *registry, char *buf, size_t size) {
    char setting[8] = "auto";
    const mw_cfg_knob *k = mw_cfg_registry_knob(registry, "language");
    if (k && k->def.type == MW_CFG_STRING && mw_cfg_language_valid(k->def.str))
        copy_cut(setting, sizeof setting, k->def.str);

    char path[kPathSize];
    mw_cfg_language_path_in(registry, path, sizeof path);
    if (path[0]) {
        if (FILE *f = mw_support_fopen(path)) {
            char text[kFileMax + 1];
            // Only the first 255 bytes are searched; a key further on is not found.
            size_t got = fread(text, 1, kFileMax, f);
            fclose(f);
            text[got] = '\0';
            // The result needs no test: on failure setting keeps the value it had.
            mw_cfg_language_from_text(text, setting, sizeof setting);
        }
    }
    copy_cut(buf, size, setting);
}

void mw_cfg_read_language(char *buf, size_t size) {
    mw_cfg_read_language_in(mw_cfg_registry_get(), buf, size);
}

void mw_cfg_write_language_in(const mw_cfg_registry *registry, const char *language) {
    if (!mw_cfg_language_valid(language)) return;
    char path[kPathSize];
    mw_cfg_language_path_in(registry, path, sizeof path);
    if (!path[0] || make_parents(path) != 0) return;
    char text[64];
    // The language needs no escaping, as the check at the top lets only six plain words through.
    int n = snprintf(text, sizeof text, "{\n  \"language\": \"%s\"\n}\n", language);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return;
    mw_atomic_write(path, text, static_cast<size_t>(n), 0644, MW_ATOMIC_KEEP_MODE);
}

void mw_cfg_write_language(const char *language) {
    mw_cfg_write_language_in(mw_cfg_registry_get(), language);
}
