// Where a program's shipped resources are: the bundle's "Resources" folder beside the folder
// of the program ("<bundle>/Contents/MacOS/<program>" gives "<bundle>/Contents/Resources").
#pragma once

#include <optional>
#include <string>

namespace mw::ui {

// Empty when the program's own path cannot be read.
std::string appResourcesFolder();
// Points lookups at another folder (a test's, a build tree's); none goes back to the bundle.
void setAppResourcesFolder(std::optional<std::string> folder);

} // namespace mw::ui
