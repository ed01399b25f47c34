// The decoder object the core makes first: it answers video packets when the video decoder
// cannot be made, and only says that nothing else here decodes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "receiver/intake/video_decoder.h"

struct mw_dec {
    mw_vtd_frame_fn callback; // kept, never called
    void *user;
    int warned;
};

mw_dec *mw_dec_create(mw_vtd_frame_fn callback, void *user);
int mw_dec_take_params(mw_dec *dec, const uint8_t *payload, size_t length);
int mw_dec_take_frame(mw_dec *dec, const uint8_t *payload, size_t length);
void mw_dec_take_stats(mw_dec *dec, mw_vtd_stats *out);
void mw_dec_reset(mw_dec *dec);
void mw_dec_free(mw_dec *dec);
// 1 when HEVC decodes in hardware here.
int mw_dec_hevc_hardware(void);
