/*
 * Decodes nothing: parameter and frame packets both end in one shared refusal, stats read as
 * zeros, and the hardware question goes to the platform probe without needing an object.
 */
#include "receiver/intake/dec_stub.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/video/hw_probe.h"

mw_dec *mw_dec_create(mw_vtd_frame_fn callback, void *user) {
    auto *dec = new (std::nothrow) mw_dec{};
    if (!dec) return nullptr;
    dec->callback = callback;
    dec->user = user;
    return dec;
}

// The flag lives in the object, so each decoder prints at most once; a null one gets -1 silently.
static int refuse(mw_dec *dec) {
    if (dec && !dec->warned) {
        dec->warned = 1;
        std::fprintf(stderr,
                     "[dec] no software decoder in this build: video packets need VideoToolbox\n");
    }
    return -1;
}

int mw_dec_take_params(mw_dec *dec, const uint8_t *, size_t) {
    return refuse(dec);
}

int mw_dec_take_frame(mw_dec *dec, const uint8_t *, size_t) {
    return refuse(dec);
}

void mw_dec_take_stats(mw_dec *, mw_vtd_stats *out) {
    if (out) std::memset(out, 0, sizeof *out);
}

void mw_dec_reset(mw_dec *) {}

void mw_dec_free(mw_dec *dec) {
    delete dec;
}

int mw_dec_hevc_hardware(void) {
    return mw_video_hevc_hardware();
}
