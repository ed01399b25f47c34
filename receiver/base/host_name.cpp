/*
 * Cuts a host name to its short form in a local buffer and formats the display texts from that.
 * The forms without a host argument read the system name first and then run the same code, so both
 * give equal results for equal names.
 */
#include "receiver/base/host_name.h"

#include "receiver/base/lang.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t kHostMax = 95;

// The system's host name; empty when it cannot be read.
void system_host(char (&host)[kHostMax + 1]) {
    // A name cut to fit may come back without its zero byte, hence the terminator set after the
    // call.
    if (gethostname(host, kHostMax) != 0) host[0] = 0;
    host[kHostMax] = 0;
}

} // namespace

void mw_host_short_name(const char *host, char *out, size_t size) {
    if (!size) return;
    size_t n = host ? strcspn(host, ".") : 0;
    if (n > kHostMax) n = kHostMax;
    // Leaves room for the zero byte: "studio.local" with size 4 goes from 6 bytes to 3 and gives
    // "stu".
    if (n >= size) n = size - 1;
    if (n) memcpy(out, host, n);
    out[n] = 0;
}

void mw_host_short_name_system(char *out, size_t size) {
    char host[kHostMax + 1];
    system_host(host);
    mw_host_short_name(host, out, size);
}

void mw_receiver_name_of(const char *host, char *out, size_t size) {
    char name[kHostMax + 1];
    mw_host_short_name(host, name, sizeof name);
    snprintf(out, size, "Marlowave %s", name[0] ? name : "Receiver");
}

void mw_receiver_name(char *out, size_t size) {
    char host[kHostMax + 1];
    system_host(host);
    mw_receiver_name_of(host, out, size);
}

void mw_status_host_name_of(const char *host, const char *text, bool use_text, char *out,
                            size_t size) {
    char name[kHostMax + 1];
    // "localhost" is passed on as null, so it takes the same empty-name path as a missing host.
    mw_host_short_name(host && strcmp(host, "localhost") != 0 ? host : nullptr, name, sizeof name);
    bool with_text = use_text && text && text[0];
    if (name[0] && with_text)
        snprintf(out, size, "%s (%s)", name, text);
    else if (name[0])
        snprintf(out, size, "%s", name);
    else
        snprintf(out, size, "%s", with_text ? text : mw_lang_tr("receiver.network.not_detected"));
}

void mw_status_host_name(char *out, size_t size, const char *text, bool use_text) {
    char host[kHostMax + 1];
    system_host(host);
    mw_status_host_name_of(host, text, use_text, out, size);
}
