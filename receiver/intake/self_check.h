// The GPU self-check's cache and gate: the build stamp that names the running build, the
// cache file "gpu-self-check.json" holding one verdict per build and GPU, the rule that
// decides whether a stored verdict can be used, the log line, and what the presenter makes
// of the answer. The check itself comes as a function (the offscreen passes and their cases).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct mw_gpu_device;

struct mw_self_check_record {
    std::string build;
    uint64_t registry_id = 0;
    bool valid = false;
    bool passed = false;
};

// "<version>/<build number>/<image identity>": the ELF build-id of the running program as an
// upper-case hyphenated UUID (its first 16 bytes), else the compile date and time.
const std::string &mw_build_stamp(void);
// The image identity alone (tests).
std::string mw_build_image_identity(void);

// The 60 case names, in the order the check runs them.
const std::vector<std::string> &mw_self_check_case_names(void);

mw_self_check_record mw_gpu_self_check_parse(const nlohmann::json *object);

using mw_self_check_perform_fn =
    std::function<nlohmann::json(mw_gpu_device *device, const std::string &build_stamp)>;

// The verdict for this build and GPU: from the cache when it holds a usable record, else by
// running perform on a global queue (waiting at most wait_ms; "command" when it did not end)
// and storing it. reason: "self-check-pass", "self-check-failed", "self-check-cache" or
// "self-check-cache-write".
bool mw_gpu_self_check_run(mw_gpu_device *device, const char *home,
                           const mw_self_check_perform_fn &perform,
                           std::optional<nlohmann::json> *result, const char **reason,
                           int64_t wait_ms = 10000);
void mw_gpu_self_check_log(const std::optional<nlohmann::json> &result, const char *reason);

// The gate of the presenter's creation: the frame-store kind that stands after the check
// (kinds 2 to 6 consult it; a fail falls back to 0, "pool-check" runs as "colour"), with the
// presenter's reason set on a fail. Logs the gate's line.
int mw_gpu_self_check_gate(int kind, bool consulted_pass, const char *reason,
                           const char **fs_reason);
