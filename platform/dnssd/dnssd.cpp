/*
 * Checks the arguments of service discovery calls and passes them to the backend in use, the Avahi
 * one unless another is installed. The backend pointer is the only shared state and is looked up
 * afresh on each call, so a registration has to be released while the backend that made it is
 * still in use. The TXT parser and the alternative names need no backend.
 */
#include "platform/dnssd/dnssd.h"

#include <avahi-common/alternative.h>
#include <avahi-common/malloc.h>

#include <atomic>

namespace {

std::atomic<const mw_dnssd_backend *> g_backend{nullptr};

const mw_dnssd_backend *backend() {
    const mw_dnssd_backend *b = g_backend.load(std::memory_order_acquire);
    return b ? b : mw_dnssd_avahi();
}

} // namespace

void mw_dnssd_use(const mw_dnssd_backend *b) {
    // Only the pointer is kept, so the backend must outlive its use; release pairs with the
    // acquire load, making its fields visible to other threads.
    g_backend.store(b, std::memory_order_release);
}

int mw_dnssd_register(const mw_dnssd_service *svc, mw_dnssd_ref **out) {
    if (out) *out = nullptr;
    if (!svc || !out || !svc->name || !svc->name[0] || !svc->type || (svc->txt_len && !svc->txt))
        return MW_DNSSD_BAD_PARAM;
    // An empty result means either no record or a malformed one; a non-zero length tells them
    // apart.
    if (mw_dnssd_txt_entries(svc->txt, svc->txt_len).empty() && svc->txt_len)
        return MW_DNSSD_BAD_PARAM;
    const mw_dnssd_backend *b = backend();
    return b->register_service(b->ctx, svc, out);
}

void mw_dnssd_release(mw_dnssd_ref *ref) {
    if (!ref) return;
    const mw_dnssd_backend *b = backend();
    b->release(b->ctx, ref);
}

std::string mw_dnssd_current_name(const mw_dnssd_ref *ref) {
    if (!ref) return {};
    const mw_dnssd_backend *b = backend();
    return b->current_name ? b->current_name(b->ctx, ref) : std::string();
}

void mw_dnssd_shutdown(void) {
    const mw_dnssd_backend *b = backend();
    if (b->shutdown) b->shutdown(b->ctx);
}

int mw_dnssd_browse(const char *type, const char *name, int bound_ms,
                    std::vector<mw_dnssd_found> *out) {
    if (!type || !type[0] || !out || bound_ms < 0) return MW_DNSSD_BAD_PARAM;
    out->clear();
    const mw_dnssd_backend *b = backend();
    if (!b->browse) return MW_DNSSD_FAILED;
    return b->browse(b->ctx, type, name ? name : "", bound_ms, out);
}

std::vector<std::string> mw_dnssd_txt_entries(const uint8_t *txt, size_t len) {
    std::vector<std::string> out;
    for (size_t at = 0; at < len;) {
        size_t n = txt[at];
        // One bad entry rejects the whole record, including those already read. The bytes 3 "a=b"
        // give one entry and end at 4; a length byte of 5 there would need 6 bytes and fails.
        if (n == 0 || at + 1 + n > len) return {};
        out.emplace_back(reinterpret_cast<const char *>(txt + at + 1), n);
        at += 1 + n;
    }
    return out;
}

std::string mw_dnssd_alternative_name(const std::string &name) {
    char *alt = avahi_alternative_service_name(name.c_str());
    if (!alt) return name + " #2";
    std::string s = alt;
    avahi_free(alt);
    return s;
}
