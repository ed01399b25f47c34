// Fuzz target of the rules reader. A file that is read must satisfy what the reader promises
// (every known knob present, ids and texts inside their fields), and every knob must resolve
// without facts and with a present-mode style override of the input's first line.
#include "receiver/base/cfg_registry.h"
#include "receiver/base/cfg_resolve.h"

#include <cstring>
#include <string>

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

bool terminated(const char *field, size_t size) {
    return memchr(field, '\0', size) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    mw_cfg_registry reg;
    if (mw_cfg_registry_parse(text, size, &reg) != 0) {
        require(reg.knobs.empty() && reg.rules.empty());
        return 0;
    }
    for (const char *known :
         {"transport", "deepColour", "tileBands", "captureQueueDepth", "captureMaxFPS", "vdRefresh",
          "presentMode", "keepWarm", "partialPresents", "scrollCopy", "sidewaysCopies", "copyAhead",
          "encryption", "cursorLane"})
        require(mw_cfg_registry_knob(&reg, known) != nullptr);
    const std::string first_line(text, strnlen(text, size < 300 ? size : 300));
    const mw_cfg_facts none;
    for (const mw_cfg_knob &k : reg.knobs) {
        require(terminated(k.id, sizeof k.id) && terminated(k.switch_file, sizeof k.switch_file));
        require(k.switch_file[0] != '/');
        require(mw_cfg_value_allowed(k.id, &k.def, 0) == 1);
        mw_cfg_resolution r;
        require(mw_cfg_registry_resolve_to(nullptr, &reg, &none, nullptr, k.id, &r) == 0);
        mw_cfg_value v;
        mw_cfg_parse_override(&k, first_line.c_str(), "x/present-mode", &v);
    }
    for (const mw_cfg_rule &rule : reg.rules)
        require(rule.nset >= 1 && rule.nset <= MW_CFG_MAX_SET && rule.nwhen <= MW_CFG_MAX_WHEN);
    return 0;
}
