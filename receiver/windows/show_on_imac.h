// Show on iMac: the Mac asks (packet 0x4D) for this machine's file-sharing or camera settings
// to be opened here. The picture steps aside for it, the pane opens once the card is aside, the
// Mac hears whether that worked (packet 0x4E), and the settings are watched until they close,
// when the picture may come back. One request waits at a time; a newer one answers the older
// "busy". Main thread only.
#pragma once

#include "receiver/windows/step_aside.h"

#include <cstddef>
#include <cstdint>

struct mw_show_on_imac_host {
    void *ctx;
    uint64_t (*now_ms)(void *ctx);                             // monotonic
    int (*send)(void *ctx, const uint8_t *packet, size_t len); // 0 when it went out
    // Opens the pane for kind (1 file sharing, 2 camera) at the link for this version.
    bool (*open_pane)(void *ctx, int kind, const char *url);
    bool (*settings_running)(void *ctx);
    // The product version text ("14.5"); false when it cannot be read.
    bool (*product_version)(void *ctx, char *buf, size_t size);
};

struct mw_show_on_imac {
    const mw_show_on_imac_host *host = nullptr;
    mw_step_aside *aside = nullptr;
    bool pending = false;
    int64_t seq = 0;
    int kind = 0;
    char show[32] = {};
    uint64_t received_ms = 0;
    bool watching = false;
    uint64_t opened_ms = 0;
    uint64_t checked_ms = 0;
    bool bad_logged = false; // for the life of the process
};

void mw_show_on_imac_setup(mw_show_on_imac *s, const mw_show_on_imac_host *host,
                           mw_step_aside *aside);
void mw_show_on_imac_on_packet(mw_show_on_imac *s, const uint8_t *payload, size_t len);
void mw_show_on_imac_tick(mw_show_on_imac *s);
// The session ended: the request record is cleared (what was logged stays logged).
void mw_show_on_imac_reset(mw_show_on_imac *s);
