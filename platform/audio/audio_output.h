// Sound output devices as the receiver sees them: which device is the default output, and
// each device's name, volume scalar and mute flag per element (0 the main element, 1 and 2
// the left and right channels). The facts come from a backend behind an ops table; the
// default backend is a modelled device registry that tests fill by hand.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned MW_AUDIO_ELEMENT_MAIN = 0;

// Properties of an element.
enum mw_audio_prop : int { MW_AUDIO_PROP_VOLUME = 0, MW_AUDIO_PROP_DB = 1, MW_AUDIO_PROP_MUTE = 2 };

// Called on the backend's own thread when a watched property changes.
using mw_audio_listener_fn = void (*)(void *arg);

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
    // 1 when the element has the property (*settable: whether it can be set), else 0.
    int (*has)(void *ctx, uint32_t device, unsigned element, mw_audio_prop prop, int *settable);
    // Volume in decibels and its range; 0 or -1.
    int (*volume_db)(void *ctx, uint32_t device, unsigned element, double *out);
    int (*set_volume_db)(void *ctx, uint32_t device, unsigned element, double db);
    int (*db_range)(void *ctx, uint32_t device, unsigned element, double *min, double *max);
    // Watches one property of one element; device 0 watches which device is the default
    // output. 0 or -1.
    int (*add_listener)(void *ctx, uint32_t device, unsigned element, mw_audio_prop prop,
                        mw_audio_listener_fn fn, void *arg);
    void (*remove_listener)(void *ctx, uint32_t device, unsigned element, mw_audio_prop prop,
                            mw_audio_listener_fn fn, void *arg);
};

// Installs a backend (null ops puts the modelled registry back).
void mw_audio_out_use(const mw_audio_out_ops *ops, void *ctx);

uint32_t mw_audio_out_default(void);
int mw_audio_out_name(uint32_t device, char *buf, size_t size);
int mw_audio_out_volume(uint32_t device, unsigned element, double *out);
int mw_audio_out_mute(uint32_t device, unsigned element, int *out);
int mw_audio_out_set_volume(uint32_t device, unsigned element, double value);
int mw_audio_out_set_mute(uint32_t device, unsigned element, int muted);
int mw_audio_out_has(uint32_t device, unsigned element, mw_audio_prop prop, int *settable);
int mw_audio_out_volume_db(uint32_t device, unsigned element, double *out);
int mw_audio_out_set_volume_db(uint32_t device, unsigned element, double db);
int mw_audio_out_db_range(uint32_t device, unsigned element, double *min, double *max);
int mw_audio_out_add_listener(uint32_t device, unsigned element, mw_audio_prop prop,
                              mw_audio_listener_fn fn, void *arg);
void mw_audio_out_remove_listener(uint32_t device, unsigned element, mw_audio_prop prop,
                                  mw_audio_listener_fn fn, void *arg);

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
// Whether a readable property can be set (the default once readable: yes).
int mw_audio_model_set_settable(uint32_t device, unsigned element, mw_audio_prop prop,
                                int settable);
// Gives an element a decibel volume with its range; setting it moves the scalar linearly
// over the range, as a device's own taper would.
int mw_audio_model_set_db(uint32_t device, unsigned element, double db, double min, double max);
// Listeners of the model fire on every set of a watched property and on a default change.
int mw_audio_model_listener_count(void);
