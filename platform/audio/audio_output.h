// Sound output devices as the receiver sees them: which device is the default output, and
// each device's name, volume scalar and mute flag per element (0 the main element, 1 and 2
// the left and right channels). The facts come from a backend behind an ops table; the
// default backend is a modelled device registry that tests fill by hand.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned MW_AUDIO_ELEMENT_MAIN = 0;

struct mw_audio_out_ops {
    // Identifier of the default output device, 0 when it cannot be read.
    uint32_t (*default_output)(void *ctx);
    // The device's name as UTF-8, zero-terminated and cut to size; 0 or -1.
    int (*name)(void *ctx, uint32_t device, char *buf, size_t size);
    // Output volume scalar (0..1) of one element; 0 or -1 when it cannot be read.
    int (*volume)(void *ctx, uint32_t device, unsigned element, double *out);
    // Output mute flag of one element; 0 or -1.
    int (*mute)(void *ctx, uint32_t device, unsigned element, int *out);
    int (*set_volume)(void *ctx, uint32_t device, unsigned element, double value);
    int (*set_mute)(void *ctx, uint32_t device, unsigned element, int muted);
};

// Installs a backend (null ops puts the modelled registry back).
void mw_audio_out_use(const mw_audio_out_ops *ops, void *ctx);

uint32_t mw_audio_out_default(void);
int mw_audio_out_name(uint32_t device, char *buf, size_t size);
int mw_audio_out_volume(uint32_t device, unsigned element, double *out);
int mw_audio_out_mute(uint32_t device, unsigned element, int *out);
int mw_audio_out_set_volume(uint32_t device, unsigned element, double value);
int mw_audio_out_set_mute(uint32_t device, unsigned element, int muted);

// The modelled registry. A device is added with a name and no readable elements; each
// element's volume and mute become readable once set. Device 0 is never a device.
void mw_audio_model_reset(void);
int mw_audio_model_add(uint32_t device, const char *name);
int mw_audio_model_set_default(uint32_t device);
int mw_audio_model_set_name_readable(uint32_t device, int readable);
int mw_audio_model_set_volume(uint32_t device, unsigned element, double value);
int mw_audio_model_set_mute(uint32_t device, unsigned element, int muted);
// Makes an element's volume and mute unreadable again.
int mw_audio_model_forget_element(uint32_t device, unsigned element);
