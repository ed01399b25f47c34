// What the updater needs to know about this app, read once: the feed and its key, the running
// build and version, the identifier, the bundle and the download page. The updater is available
// only when all of them are usable; nothing is ever cut to fit.
#pragma once

#include <stdint.h>

// The texts as the bundle's information list (and the environment) give them; null or
// whitespace-only counts as missing.
struct mw_update_config_source {
    const char *feed_url;     // "SUFeedURL"
    const char *feed_url_env; // MW_UPDATE_FEED_URL: replaces feed_url when not empty
    const char *public_key;   // "SUPublicEDKey", Base64 of 32 bytes
    const char *build;        // "CFBundleVersion"
    const char *version;      // "CFBundleShortVersionString"; the build when empty
    const char *identifier;   // "CFBundleIdentifier"
    const char *download_url; // "DownloadURL"
    const char *default_page; // the maker's download page, for a missing or unusable one
    const char *bundle_path;  // the running bundle (must end ".app")
};

struct mw_update_config {
    int available;
    char feed[512];
    uint8_t key[32];
    int has_key;
    char build[64];
    char version[64];
    char identifier[256];
    char page[512];
    char bundle[4096];
    char user_agent[160]; // "Marlowave Display/<version> (<build>)"
};

// Fills out (zeroed first) and returns out->available.
int mw_update_config_read(const mw_update_config_source *src, mw_update_config *out);

// 1 when text is an https address (scheme in any case) with a host.
int mw_update_url_https_with_host(const char *text);
