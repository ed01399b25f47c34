// The updater's one request: the feed into memory (1 MiB, 40 s in all) or the archive into a
// private file (900 s in all), over platform/https with the receiver's redirect bound.
#pragma once

#include "platform/https/https.h"

#include <stdint.h>

#define MW_UPDATE_FEED_LIMIT 1048576u
#define MW_UPDATE_MAX_REDIRECTS 10
#define MW_UPDATE_MEMORY_TIMEOUT_S 40
#define MW_UPDATE_FILE_TIMEOUT_S 900

// file null: in memory. ca_file null: the system store (tests name their own). The transfer, to
// be freed by the caller once done has run (or to cancel it); null when it could not start.
mw_https_transfer *mw_update_fetch(const char *url, const char *file, uint64_t limit,
                                   const char *user_agent, const char *ca_file, mw_https_post post,
                                   mw_https_done done, mw_https_progress progress = {});
