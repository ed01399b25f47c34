// This machine's host name as the receiver shows it: cut at its first dot, in the receiver's
// name ("Marlowave <host>") and in the ready screen's host status line. The "_of" forms take the
// host name as given (tests); the others read it from the system.
#pragma once

#include <cstddef>

// The host name up to its first dot, at most 95 bytes; empty for a null or empty name and for
// one that starts with a dot.
void mw_host_short_name(const char *host, char *out, size_t size);
// The same of the system's host name; empty when it cannot be read.
void mw_host_short_name_system(char *out, size_t size);

// "Marlowave " and the short host name, or "Marlowave Receiver" when there is none.
void mw_receiver_name_of(const char *host, char *out, size_t size);
void mw_receiver_name(char *out, size_t size);

// The host status line: "<short host> (<text>)" when use_text is set and text is not empty,
// else the short host name. Without a host name (or "localhost", which says nothing of this
// machine): the text when it is used and not empty, else the localised
// "receiver.network.not_detected".
void mw_status_host_name_of(const char *host, const char *text, bool use_text, char *out,
                            size_t size);
void mw_status_host_name(char *out, size_t size, const char *text, bool use_text);
