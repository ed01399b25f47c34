/*
 * Looks up a fixed table of web addresses by position; an index outside the table gives 0 and a
 * null address.
 */
#include "receiver/base/watch_sites.h"

namespace {

const char *const kWatchSites[kMwWatchSiteCount] = {
    "https://www.netflix.com/",    "https://www.youtube.com/", "https://www.disneyplus.com/",
    "https://www.primevideo.com/", "https://tv.apple.com/",
};

} // namespace

int mw_watch_site_url(int index, const char **url) {
    bool known = index >= 0 && index < kMwWatchSiteCount;
    if (url) *url = known ? kWatchSites[index] : nullptr;
    return known ? 1 : 0;
}
