/*
 * Tells whether the correction applies to this machine, by an exact, case-sensitive match of its
 * model identifier.
 */
#include "main/app/display_support.h"

#include "main/correction/native_black_verdict.h"
#include "main/correction/settings.h"

#include <algorithm>

namespace corvex::DisplaySupport {

std::span<const std::string_view> supportedModels() {
    return kCorrectedModels;
}

// The static is initialised at the first call, even with several threads calling at once.
const std::string &model() {
    static const std::string read = NativeBlack::sysctlString("hw.model");
    return read;
}

bool isSupported(std::string_view model, bool hasBuiltInScreen) {
    if (!hasBuiltInScreen) return false;
    const auto models = supportedModels();
    return std::find(models.begin(), models.end(), model) != models.end();
}

} // namespace corvex::DisplaySupport
