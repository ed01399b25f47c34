/*
 * Writes localised status texts into the caller's buffers. Plain texts are looked up and copied,
 * texts with placeholders go through mw_lang_format, and the mode line first picks its key by
 * which parts are present.
 */
#include "receiver/display/ready/status_texts.h"

#include <stdio.h>

void mw_tr_copy(char *buf, size_t size, const char *key) {
    if (!buf || !size) return;
    const char *text = mw_lang_tr(key);
    snprintf(buf, size, "%s", text ? text : "");
}

char *mw_tr_fill(char *buf, size_t size, const char *key, const mw_lang_pair *pairs, size_t count) {
    return mw_lang_format(buf, size, key, pairs, count);
}

void mw_status_mode_requested(char *buf, size_t size, uint32_t width, uint32_t height,
                              const char *source, const char *preset, const char *codec) {
    // A rejected size leaves buf as it was, not emptied.
    if (!buf || !size || width < 1 || height < 1) return;
    char w[16], h[16];
    snprintf(w, sizeof w, "%u", width);
    snprintf(h, sizeof h, "%u", height);
    auto given = [](const char *s) { return s && s[0]; };
    const mw_lang_pair pairs[] = {{"width", w},
                                  {"height", h},
                                  {"source", source ? source : ""},
                                  {"preset", preset ? preset : ""},
                                  {"codec", codec ? codec : ""}};
    const char *key;
    // A null codec leaves only the two keys without one, even when a source is given. Otherwise a
    // source counts only together with preset and codec: a source and preset with an empty codec
    // give requested_preset.
    if (codec) {
        if (given(source) && given(preset) && given(codec))
            key = "receiver.mode.requested_source_preset_codec";
        else if (given(preset) && given(codec))
            key = "receiver.mode.requested_preset_codec";
        else if (given(preset))
            key = "receiver.mode.requested_preset";
        else if (given(codec))
            key = "receiver.mode.requested_codec";
        else
            key = "receiver.mode.requested";
    } else {
        key = given(preset) ? "receiver.mode.requested_preset" : "receiver.mode.requested";
    }
    mw_lang_format(buf, size, key, pairs, sizeof pairs / sizeof pairs[0]);
}
