// The desktop's own settings that the interface follows, read through GSettings when the GNOME
// interface schema is installed. Internal to the UI layer.
#pragma once

#include <optional>
#include <string>

namespace mw::ui::detail {

// The string value of a key of "org.gnome.desktop.interface"; none when the schema or the
// key is not installed or the value is not a string.
std::optional<std::string> gnomeInterfaceString(const char *key);
std::optional<bool> gnomeInterfaceBool(const char *key);

// "1", "yes", "true", "on" / "0", "no", "false", "off", matched without regard to case.
std::optional<bool> parseSwitch(const char *text);

} // namespace mw::ui::detail
