// Thunderbolt facts: the XDomain links to another computer (a Mac on the cable) and the state
// of a network interface (the Thunderbolt bridge). Read from sysfs under the link layer's root
// (mw_link_platform_sysfs_root), so tests point them at a fake tree. Any thread.
#pragma once

#include <cstddef>

// XDomain links that carry networking: Thunderbolt services whose protocol key is "network",
// or, where the bus does not list them, interfaces driven by "thunderbolt-net". The count, or
// -1 when the tree cannot be read.
int mw_tb_xdomain_links(void);

// The interface's media state: 1 active, 0 inactive, -1 when it reports none (no carrier
// reading, as for an interface that is down or missing).
int mw_if_media_active(const char *ifname);
// The interface's flags say up and running.
bool mw_if_up_and_running(const char *ifname);
