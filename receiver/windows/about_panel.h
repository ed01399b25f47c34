// The about panel: a window of its own with the icon, the name, the version from the bundle's
// Info.plist, the credits with their links (opened in the user's browser) and the copyright
// line. The product web site is a build setting. Main thread.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/text.h"

#include <string>

// The product web site: https, ending "/".
const char *mw_product_web_site(void);
// A page shipped in the resources folder ("<dir>/<name>.html", as a file link) when it is a
// regular file there, else the web site followed by the name.
std::string mw_about_link_url(const char *resources_dir, const char *name);
// The about panel's credits: "Licence Agreement  ·  Acknowledgements", a line break and the
// copyright line, the two names linked to their pages.
mw::ui::AttributedText mw_about_credits(const char *resources_dir);
// Opens the about panel on the application (again: brought to the front); `open_url` opens a
// link (null: the workspace's opener). mw_about_window gives it while it exists.
void mw_about_show(mw::ui::Application *app, bool (*open_url)(const char *url));
mw::ui::Window *mw_about_window(void);
// Closes it (tests, and before the window layer goes).
void mw_about_close(void);
// The version line from "<contents>/Info.plist" (a bundle's "Contents" folder): "Version <short>
// (<build>)", the build left out when it is the same or missing; empty without a version.
std::string mw_about_version_line(const std::string &contents);
