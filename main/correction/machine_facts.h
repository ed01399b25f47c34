// What the correction needs to know of the machine: its model identifier (such as "iMac15,1")
// and whether it has a built-in display. The system-information layer answers it; tests give
// their own.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvex {

struct MachineFacts {
    std::optional<std::string> model; // none when it could not be read
    bool hasBuiltInDisplay = false;
};

using MachineFactsSource = std::function<MachineFacts()>;

} // namespace corvex
