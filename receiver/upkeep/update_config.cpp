/*
 * Boils the raw texts of the bundle and the environment down to one fixed-size block of settings
 * and a flag saying whether updating is possible. A shared helper trims most of them and refuses
 * one that does not fit, and the feed and the configured download page must also be https
 * addresses with a host. The flag is worked out last, from the fields as they were filled.
 */
#include "receiver/upkeep/update_config.h"

#include "receiver/upkeep/update_proof.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Copies text trimmed of whitespace into dst; false (dst empty) when missing, blank or too long.
bool take(const char *text, char *dst, size_t cap) {
    dst[0] = 0;
    if (!text) return false;
    size_t a = 0, b = strlen(text);
    while (a < b && is_blank(text[a]))
        a++;
    while (b > a && is_blank(text[b - 1]))
        b--;
    // The ending zero needs a byte: with cap 64, 63 characters pass and 64 are refused.
    if (a == b || b - a >= cap) return false;
    memcpy(dst, text + a, b - a);
    dst[b - a] = 0;
    return true;
}

bool ends_with_app(const char *path) {
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/')
        n--;
    // "/A.app/" passes, its last slash dropped first; "/.app" fails for want of a name.
    return n > 4 && memcmp(path + n - 4, ".app", 4) == 0 && path[n - 5] != '/';
}

} // namespace

int mw_update_url_https_with_host(const char *text) {
    if (!text || strncasecmp(text, "https://", 8) != 0) return 0;
    const char *host = text + 8;
    size_t n = strcspn(host, "/?#");
    // Credentials and a port are not the host.
    const char *at = static_cast<const char *>(memchr(host, '@', n));
    if (at) {
        n -= (size_t)(at + 1 - host);
        host = at + 1;
    }
    const char *colon = static_cast<const char *>(memchr(host, ':', n));
    if (colon && host[0] != '[') n = (size_t)(colon - host);
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)host[i] <= 0x20 || (unsigned char)host[i] >= 0x7F) return 0;
    return n > 0;
}

int mw_update_config_read(const mw_update_config_source *src, mw_update_config *out) {
    if (!out) return 0;
    memset(out, 0, sizeof *out);
    if (!src) return 0;
    char env[sizeof out->feed];
    bool feed_ok;
    // A non-empty environment text decides alone: when it is unusable the feed stays empty, with
    // no return to the bundle's.
    if (src->feed_url_env && src->feed_url_env[0])
        feed_ok = take(src->feed_url_env, env, sizeof env) && mw_update_url_https_with_host(env);
    else
        feed_ok = take(src->feed_url, env, sizeof env) && mw_update_url_https_with_host(env);
    if (feed_ok) memcpy(out->feed, env, sizeof out->feed);

    char key_text[128];
    if (take(src->public_key, key_text, sizeof key_text)) {
        uint8_t key[32];
        if (mw_base64_decode(key_text, strlen(key_text), key, sizeof key) == 32) {
            memcpy(out->key, key, sizeof key);
            out->has_key = 1;
        }
    }
    take(src->build, out->build, sizeof out->build);
    // Needs build filled above and the two arrays equally long.
    if (!take(src->version, out->version, sizeof out->version))
        memcpy(out->version, out->build, sizeof out->version);
    take(src->identifier, out->identifier, sizeof out->identifier);
    // An address that fails the https check sits in page until the second take empties it.
    if (!take(src->download_url, out->page, sizeof out->page) ||
        !mw_update_url_https_with_host(out->page))
        take(src->default_page, out->page, sizeof out->page);
    if (src->bundle_path && ends_with_app(src->bundle_path) &&
        strlen(src->bundle_path) < sizeof out->bundle)
        memcpy(out->bundle, src->bundle_path, strlen(src->bundle_path) + 1);
    snprintf(out->user_agent, sizeof out->user_agent, "Marlowave Display/%s (%s)", out->version,
             out->build);
    out->available =
        out->feed[0] && out->has_key && out->build[0] && out->identifier[0] && out->bundle[0];
    return out->available;
}
