// Which machines the correction is meant for: the model identifier ("hw.model") and the models
// whose built-in panel it targets.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace corvex::DisplaySupport {

std::span<const std::string_view> supportedModels();
// This machine's model, read once per process; empty when it cannot be read.
const std::string &model();
// False without a built-in screen, else whether the model is one of supportedModels().
bool isSupported(std::string_view model, bool hasBuiltInScreen);

} // namespace corvex::DisplaySupport
