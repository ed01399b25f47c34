// The correction app's diagnostic lines: standard error, each beginning "[corvex]".
#pragma once

#include <string_view>

namespace corvex {

void corvexLog(std::string_view message);

} // namespace corvex
