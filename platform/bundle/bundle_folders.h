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

// Where an app's downloaded updates go: "$XDG_CACHE_HOME" (else "$HOME/.cache") + "/<identifier>
// /Updates". Empty when neither names an absolute folder or the identifier is not one plain
// name.
std::string mw_bundle_updates_root(const std::string &identifier);

// Removes the root with everything in it (mw_bundle_remove_tree), makes it again with its
// parents (0700 for new ones) and makes "<root>/<UUID>" (upper-case, 0700) in it. The new folder,
// or empty when it cannot be made.
std::string mw_bundle_fresh_folder(const std::string &root);
