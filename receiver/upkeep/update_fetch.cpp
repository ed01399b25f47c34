/*
 * Fills in the updater's https request; a file path alone selects the longer time limit and lets
 * progress through, while a request into memory drops the progress callback.
 */
#include "receiver/upkeep/update_fetch.h"

mw_https_transfer *mw_update_fetch(const char *url, const char *file, uint64_t limit,
                                   const char *user_agent, const char *ca_file, mw_https_post post,
                                   mw_https_done done, mw_https_progress progress) {
    mw_https_request r{};
    r.url = url;
    r.user_agent = user_agent;
    r.file_path = file;
    r.limit = limit;
    r.total_timeout_s = file ? MW_UPDATE_FILE_TIMEOUT_S : MW_UPDATE_MEMORY_TIMEOUT_S;
    r.max_redirects = MW_UPDATE_MAX_REDIRECTS;
    r.ca_file = ca_file;
    return mw_https_get(&r, std::move(post), std::move(done), file ? std::move(progress) : nullptr);
}
