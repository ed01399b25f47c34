/*
 * Prints the receiver's settings as "[config]" lines. The trackpad switch is read straight from
 * its own file and comes first, so it is reported even without a registry; then each knob the
 * receiver owns is resolved and printed in registry order.
 */
#include "receiver/base/cfg_apply.h"

#include "receiver/base/cfg_resolve.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <cstring>

namespace {

constexpr const char *kTrackpadFile = "trackpad-follows";
constexpr const char *kTrackpadSource =
    "Library/Application Support/Marlowave Display/trackpad-follows";

bool word_end(char c) {
    return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

void log_trackpad_follows(FILE *stream, const char *home) {
    char path[1024];
    FILE *f = nullptr;
    if (mw_cfg_support_path(home, kTrackpadFile, path, sizeof path) == 0)
        f = mw_support_fopen(path);
    if (!f) {
        fprintf(stream, "[config] %s=%s (%s)\n", "trackpadFollows", "off", "default");
        return;
    }
    char text[64];
    // Only the first 63 bytes count, which leaves room for the terminator. An empty file reads as
    // off, but with the file as its source rather than "default".
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    bool on = mw_cfg_switch_text_on(text);
    fprintf(stream, "[config] %s=%s (%s)\n", "trackpadFollows", on ? "on" : "off", kTrackpadSource);
}

} // namespace

bool mw_cfg_switch_text_on(const char *text) {
    const char *w = text;
    while (*w == ' ' || *w == '\t' || *w == '\n' || *w == '\r')
        ++w;
    // The tests run left to right and stop at the terminator, so a text of one letter is not read
    // past its end. "On" with a line feed is on; "once" is not.
    return (w[0] == 'o' || w[0] == 'O') && (w[1] == 'n' || w[1] == 'N') && word_end(w[2]);
}

void mw_cfg_apply_receiver_in(const mw_cfg_registry *registry, FILE *stream, const char *home) {
    if (!stream) return;
    log_trackpad_follows(stream, home);
    if (!registry) {
        fprintf(stream, "[config] no registry: auto-config/rules.v1.json not found\n");
        return;
    }
    const mw_cfg_facts none;
    for (const mw_cfg_knob &k : registry->knobs) {
        if (k.owner != MW_CFG_OWNER_RECEIVER) continue;
        mw_cfg_resolution r;
        // A knob that does not resolve is skipped, and the loop goes on with the next.
        if (mw_cfg_registry_resolve_to(stream, registry, &none, home, k.id, &r) != 0) continue;
        const char *from = r.overridden ? r.override_source : r.source;
        switch (r.value.type) {
        case MW_CFG_NUMBER:
            fprintf(stream, "[config] %s=%g (%s)\n", k.id, r.value.num, from);
            break;
        case MW_CFG_BOOL:
            fprintf(stream, "[config] %s=%s (%s)\n", k.id, r.value.boolean ? "on" : "off", from);
            break;
        default:
            fprintf(stream, "[config] %s=%s (%s)\n", k.id, r.value.str, from);
            break;
        }
    }
}

void mw_cfg_apply_receiver(FILE *stream, const char *home) {
    mw_cfg_apply_receiver_in(mw_cfg_registry_get(), stream, home);
}
