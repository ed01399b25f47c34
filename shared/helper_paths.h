// Where the wake helper is installed as a system service, and where the receiver's bundle
// carries what is installed. Shared by the receiver's state reader and the installer program.
#pragma once

#include <cstddef>

// The systemd unit and the version file the installer writes last.
#define MW_HELPER_UNIT_NAME "marlowave-waked.service"
#define MW_HELPER_UNIT_PATH "/etc/systemd/system/" MW_HELPER_UNIT_NAME
#define MW_HELPER_VERSION_PATH "/var/lib/marlowave-display/wake-helper-version"
// An install counts as current when its version file holds this number or more.
#define MW_HELPER_INSTALL_VERSION 2

// Inside the receiver's bundle.
#define MW_HELPER_BUNDLE_DAEMON "/Contents/MacOS/marlowave-waked"
#define MW_HELPER_BUNDLE_UNIT "/Contents/Resources/wake-helper/" MW_HELPER_UNIT_NAME
#define MW_HELPER_BUNDLE_INSTALLER "/Contents/MacOS/marlowave-helper-install"

// Joined paths stay below this many bytes.
#define MW_HELPER_PATH_MAX 1024

// `path` (absolute) under `root`: trailing "/" dropped from the root; a null root, or one that
// is nothing but slashes, gives the path alone. 0, or -1 when the result reaches size bytes (or
// MW_HELPER_PATH_MAX).
int mw_helper_path_join(char *out, size_t size, const char *root, const char *path);
