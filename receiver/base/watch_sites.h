// The built-in list of streaming-video sites, used to notice protected video being watched
// on the iMac.
#pragma once

inline constexpr int kMwWatchSiteCount = 5;

// With a null url: 1 when index names a site. Otherwise url gets the index-th address and 1
// is returned, or url gets null and 0 for any other index.
int mw_watch_site_url(int index, const char **url);
