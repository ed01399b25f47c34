// The GPU self-check's offscreen proof: on small synthetic pictures, the tile writers keep the
// exact picture, the output pass rebuilds the corrected picture from it code for code, and the
// frame-store pool's copies reproduce a reference picture frame after frame. Every case must be
// exact. The cache, its validity rule and the gate around it live in the intake
// (receiver/intake/self_check.h); this holds the check itself and the presenter's hook.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

struct mw_gpu_device;

// Runs the 60 cases on the device and answers the result record of the cache file (passed,
// reason, entries, GPU milliseconds, encoders). Never throws.
nlohmann::json mw_gpu_self_check_perform(mw_gpu_device *device, const std::string &build_stamp);

// The presenter's self-check hook: the verdict for this build and device from the cache in the
// home folder, running the check when the cache has none; logs the self-check line. *reason
// gets the verdict's reason text (a static string).
bool mw_gpu_self_check_consult(void *ctx, mw_gpu_device *device, const char *home,
                               const char **reason);
