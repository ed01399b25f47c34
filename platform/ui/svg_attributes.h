// The attributes of one SVG element's text, for the two apps' glyph readers.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace mw::ui {

using SvgAttributes = std::map<std::string, std::string, std::less<>>;

// Every `name="value"` in the text; a later one replaces an earlier one of the same name.
SvgAttributes readSvgAttributes(std::string_view element);

} // namespace mw::ui
