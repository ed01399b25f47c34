/*
 * Answers the resources folder from a process-wide override when one is set, otherwise by trimming
 * the executable's own path; one mutex guards the override.
 */
#include "platform/ui/resources.h"

#include "platform/sysinfo/sysinfo.h"

#include <mutex>

namespace mw::ui {
namespace {

std::mutex gLock;
std::optional<std::string> gOverride;

} // namespace

std::string appResourcesFolder() {
    {
        std::lock_guard<std::mutex> g(gLock);
        if (gOverride) return *gOverride;
    }
    char exe[4096];
    if (mw_sys_executable_path(exe, sizeof exe) != 0) return {};
    std::string path = exe;
    // Two cuts: /A/Contents/MacOS/tool becomes /A/Contents/MacOS, then /A/Contents.
    for (int i = 0; i < 2; ++i) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) return {};
        path.erase(slash);
    }
    return path + "/Resources";
}

void setAppResourcesFolder(std::optional<std::string> folder) {
    std::lock_guard<std::mutex> g(gLock);
    gOverride = std::move(folder);
}

} // namespace mw::ui
