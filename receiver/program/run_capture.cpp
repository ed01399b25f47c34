/*
 * Runs outside tools with a time limit and captures their output, and uses that to warn about
 * another installed copy of this app. The tool paths are set directly or read from the settings,
 * and kept under a lock. mw_dup_copy_check then asks one tool for bundle identifiers and the other
 * for the application bundles, and does nothing unless both paths are set.
 */
#include "receiver/program/run_capture.h"

#include "platform/process/process.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The limit holds for one run, not for the whole check, which starts a run for each candidate
// bundle.
constexpr int64_t kCaptureNs = 2 * MW_NS_PER_SEC;

std::mutex g_tools_lock;
std::string g_metadata_tool, g_search_tool;

// The bundle identifier of a bundle path, or "".
std::string bundle_identifier(const std::string &tool, const std::string &bundle) {
    const char *argv[] = {tool.c_str(), "-raw", "-name", "kMDItemCFBundleIdentifier",
                          bundle.c_str(), nullptr};
    char out[256];
    if (!mw_run_capture(argv, out, sizeof out)) return "";
    out[strcspn(out, "\n")] = 0;
    // The tool prints this text when the bundle has no such attribute; taken as an identifier, it
    // would make unrelated bundles match.
    if (strcmp(out, "(null)") == 0) return "";
    return out;
}

} // namespace

// Returns 1 only for a run that exited with 0 and whose whole output fits with its ending zero. On
// failure the buffer, if there is one, holds an empty string.
int mw_run_capture(const char *const *argv, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!argv || !argv[0] || argv[0][0] != '/') return 0;
    mw_process_options o;
    o.path = argv[0];
    o.argv = argv;
    o.stderr_mode = MW_PROCESS_STDERR_DISCARD;
    // One byte is kept for the ending zero, so a 256-byte buffer takes 255 bytes of output.
    o.output_cap = size - 1;
    o.kill_grace_ns = 0;
    mw_process_result res;
    int rc = mw_process_run(&o, kCaptureNs, &res);
    if (rc != 0 || !res.exited || res.exit_code != 0 || res.out_truncated ||
        res.out.size() >= size)
        return 0;
    memcpy(buf, res.out.data(), res.out.size());
    buf[res.out.size()] = 0;
    return 1;
}

void mw_dup_copy_set_tools(const char *metadata_tool, const char *search_tool) {
    std::lock_guard<std::mutex> hold(g_tools_lock);
    g_metadata_tool = metadata_tool ? metadata_tool : "";
    g_search_tool = search_tool ? search_tool : "";
}

namespace {

// The setting's value: the variable, else the first line of the support file; only an absolute
// path counts (the runner takes nothing else).
std::string tool_setting(const char *env_name, const char *file_name) {
    std::string value;
    const char *env = getenv(env_name);
    // A variable that is set wins even when its value is not absolute: the result is then empty
    // and the file is not tried.
    if (env && *env) {
        value = env;
    } else {
        char path[PATH_MAX];
        if (mw_cfg_support_path(getenv("HOME"), file_name, path, sizeof path) != 0) return "";
        FILE *f = mw_support_fopen(path);
        if (!f) return "";
        char line[PATH_MAX] = {};
        if (fgets(line, sizeof line, f)) value = line;
        fclose(f);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
            value.pop_back();
    }
    return !value.empty() && value[0] == '/' ? value : "";
}

} // namespace

void mw_dup_copy_read_tools(void) {
    std::string metadata = tool_setting("MW_RECEIVER_METADATA_TOOL", "metadata-tool");
    std::string search = tool_setting("MW_RECEIVER_SEARCH_TOOL", "search-tool");
    mw_dup_copy_set_tools(metadata.c_str(), search.c_str());
}

// Takes ownership of program_path, which must come from malloc or be null, and frees it on every
// path.
void mw_dup_copy_check(char *program_path) {
    std::string mdls, mdfind;
    {
        // Copied out so that the lock is not held while the tools run.
        std::lock_guard<std::mutex> hold(g_tools_lock);
        mdls = g_metadata_tool;
        mdfind = g_search_tool;
    }
    char real[PATH_MAX];
    bool resolved = program_path && realpath(program_path, real);
    free(program_path);
    if (!resolved || mdls.empty() || mdfind.empty()) return;
    // A program at /Applications/A.app/Contents/MacOS/a gives /Applications/A.app as its own
    // bundle; one outside a bundle ends the check.
    const char *cut = strstr(real, "/Contents/MacOS/");
    if (!cut) return;
    std::string own(real, static_cast<size_t>(cut - real));
    std::string id = bundle_identifier(mdls, own);
    if (id.empty()) return;
    const char *argv[] = {mdfind.c_str(), "-onlyin", "/Applications",
                          "kMDItemContentType == \"com.apple.application-bundle\"", nullptr};
    std::string found(1 << 20, '\0');
    // A listing too long for the 1 MiB buffer counts as a failure, so no partial list is searched.
    if (!mw_run_capture(argv, found.data(), found.size())) return;
    found.resize(strlen(found.c_str()));
    size_t at = 0;
    while (at < found.size()) {
        size_t end = found.find('\n', at);
        if (end == std::string::npos) end = found.size();
        std::string path = found.substr(at, end - at);
        at = end + 1;
        // The running copy and paths that look like build output are skipped before a tool run is
        // spent on them.
        if (path.empty() || path == own || path.find("/build/") != std::string::npos ||
            path.find("/DerivedData/") != std::string::npos)
            continue;
        if (bundle_identifier(mdls, path) == id)
            fprintf(stderr, "Warning: another app copy may be installed: %s\n", path.c_str());
    }
}
