/*
 * Decides whether the USB link may be used and finds the network interface that leads to a Mac
 * over a cable. The switch comes from the environment or a support file, both judged by the same
 * word test. The search walks the system's interface list, looks up the USB device behind each
 * candidate and stops at the first one whose vendor, product and name fit.
 */
#include "receiver/link/usb_link.h"

#include "platform/link/net_link.h"
#include "receiver/link/addresses.h"
#include "receiver/link/net_text.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>

namespace {

constexpr size_t kWordMax = 15;
constexpr size_t kFileTextMax = 63;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Copies text cut to size - 1 bytes without splitting a UTF-8 character.
void copy_utf8_cut(char *dst, size_t size, const char *text) {
    size_t n = strlen(text);
    if (n >= size) {
        n = size - 1;
        // text[n] is the first byte dropped; while it is a continuation byte, the cut would fall
        // inside a character. With size 4, "abé" (61 62 c3 a9) starts at n = 3, steps back to the
        // lead byte at 2 and yields "ab".
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80)
            --n;
    }
    memcpy(dst, text, n);
    dst[n] = '\0';
}

} // namespace

bool mw_switch_word_on(const char *text) {
    if (!text) return false;
    const char *p = text;
    while (is_space(*p))
        ++p;
    char word[kWordMax + 1];
    size_t n = 0;
    for (; *p && !is_space(*p); ++p) {
        if (n == kWordMax) return false; // longer than any word that means on
        char c = *p;
        word[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    word[n] = '\0';
    while (is_space(*p))
        ++p;
    if (*p) return false;
    return strcmp(word, "1") == 0 || strcmp(word, "on") == 0 || strcmp(word, "true") == 0 ||
           strcmp(word, "yes") == 0;
}

bool mw_usb_link_switch(void) {
    if (const char *env = getenv("MW_RECEIVER_USB_LINK")) return mw_switch_word_on(env);
    char path[1024];
    if (mw_cfg_support_path(getenv("HOME"), "usb-link", path, sizeof path) != 0) return true;
    FILE *f = mw_support_fopen(path);
    // A missing file means on, while an empty one reaches the word test as empty text and means
    // off.
    if (!f) return true;
    char text[kFileTextMax + 1];
    size_t n = fread(text, 1, kFileTextMax, f);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) return true;
    text[n] = '\0';
    return mw_switch_word_on(text);
}

bool mw_usb_link_enabled(bool listen_any) {
    return !listen_any && mw_usb_link_switch();
}

int mw_usb_device_of_interface(const char *ifname, int32_t *vendor, int32_t *product, char *name,
                               size_t name_size) {
    // Cleared before the lookup so that a failure leaves no stale values; a device with a vendor
    // but no product or name still returns 0.
    if (vendor) *vendor = 0;
    if (product) *product = 0;
    if (name && name_size) name[0] = '\0';
    mw_usb_facts facts;
    if (mw_usb_facts_of_interface(ifname, &facts) != 0 || !facts.has_vendor) return -1;
    if (vendor) *vendor = facts.vendor;
    if (product && facts.has_product) *product = facts.product;
    if (name && name_size && facts.has_name) copy_utf8_cut(name, name_size, facts.name);
    return 0;
}

bool mw_usb_facts_are_mac(int32_t vendor, int32_t product, const char *name) {
    if (vendor != MW_USB_VENDOR_APPLE) return false;
    // A product id that was not found is 0 here, so the name can still identify the Mac; a device
    // named "iPhone" does not pass by name.
    return product == MW_USB_PRODUCT_MAC_NCM || mw_net_has_prefix(name, "Mac");
}

int mw_usb_find_mac_interface(char *ifname, size_t ifname_size, char *address, size_t address_size,
                              unsigned *ifindex) {
    auto list = std::make_unique<mw_if_list>();
    if (mw_if_list_read(list.get()) != 0) return -1;
    for (int i = 0; i < list->count; ++i) {
        const mw_if_addr &e = list->entry[i];
        if (e.family != AF_INET || !(e.flags & MW_IF_UP) || (e.flags & MW_IF_LOOPBACK)) continue;
        if (!mw_net_has_prefix(e.name, "en") || mw_net_is_bridge_name(e.name)) continue;
        int32_t vendor = 0, product = 0;
        char product_name[MW_USB_NAME_MAX];
        if (mw_usb_device_of_interface(e.name, &vendor, &product, product_name,
                                       sizeof product_name) != 0 ||
            !mw_usb_facts_are_mac(vendor, product, product_name))
            continue;
        // The first match decides: an output too small ends the search with -1 instead of trying
        // the next interface, and ifname may already be written when address fails. "en5" needs 4
        // bytes with its terminator.
        if (ifname) {
            size_t n = strlen(e.name);
            if (n >= ifname_size) return -1;
            memcpy(ifname, e.name, n + 1);
        }
        if (address && mw_net_ipv4_text(e.addr4, address, address_size) != 0) return -1;
        if (ifindex) *ifindex = e.index;
        return 0;
    }
    return -1;
}
