/*
 * Tests name prefixes, recognises link-local IPv4 addresses and prints addresses as dotted text.
 */
#include "receiver/link/net_text.h"

#include <arpa/inet.h>
#include <cstring>

bool mw_net_has_prefix(const char *name, const char *prefix) {
    return name && strncmp(name, prefix, strlen(prefix)) == 0;
}

bool mw_net_is_link_local(in_addr a) {
    return (ntohl(a.s_addr) >> 16) == 0xa9fe;
}

int mw_net_ipv4_text(in_addr a, char *buf, size_t size) {
    char text[INET_ADDRSTRLEN];
    if (!buf || !inet_ntop(AF_INET, &a, text, sizeof text)) return -1;
    size_t n = strlen(text);
    // A length equal to size fails too, since the terminating zero needs its own byte.
    if (n >= size) return -1;
    memcpy(buf, text, n + 1);
    return 0;
}
