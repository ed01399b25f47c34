// Small text helpers of the link code: name prefixes and dotted IPv4 texts.
#pragma once

#include <cstddef>
#include <netinet/in.h>

bool mw_net_has_prefix(const char *name, const char *prefix);
bool mw_net_is_link_local(in_addr a); // 169.254.0.0/16
// Writes the dotted text when it is shorter than size; 0 or -1.
int mw_net_ipv4_text(in_addr a, char *buf, size_t size);
