// Whether the receiver application is installed: a bundle in one of the application folders
// ("/Applications" and "~/Applications" unless a caller names others) whose Info.plist names
// one of the receiver's bundle identifiers.
#pragma once

#include <string>
#include <vector>

namespace corvex {

std::vector<std::string> standardApplicationFolders();
bool receiverAppInstalled(const std::vector<std::string> &folders = standardApplicationFolders());

} // namespace corvex
