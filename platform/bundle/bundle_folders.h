// Folders around a bundle: the private folder beside it that an update is unpacked into, and
// removing a tree without ever following a link out of it.
#pragma once

#include <string>

// Makes "<parent>/.<name>.update-XXXXXX" (0700) beside the bundle and checks it lies on the
// bundle's file system, so a rename can move the new app into place. 0, else -1 with the
// system's reason in *why.
int mw_bundle_unpack_folder(const std::string &bundle, std::string *folder, std::string *why);

// Removes the path and everything under it; a link is removed, never followed, and a folder on
// another file system is not entered. 0 when nothing is left, else -1 (as much as possible is
// removed).
int mw_bundle_remove_tree(const std::string &path);

// The folder holding a path and the path's last step ("." and the path when there is no slash).
std::string mw_bundle_parent(const std::string &path);
std::string mw_bundle_leaf(const std::string &path);
