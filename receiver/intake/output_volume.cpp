/*
 * Asks the audio layer for the default output device anew in each operation on level or mute, and
 * takes device 0 to mean there is none. Whether an element has a property, and whether it can be
 * set, is asked before use, because a device may offer a level on the main element, on its
 * channels or nowhere. The watch keeps one device number in file-level state, and its listeners
 * raise a flag that mw_audio_take_volume_changed reads and clears. After a switch of device
 * mw_audio_watch_default_output has to run again, since only that call moves the listeners.
 */
#include "receiver/intake/output_volume.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/audio/audio_output.h"
#include "receiver/base/audio_state.h"

namespace {

// Stays 1 until taken, however many changes came in between.
std::atomic<int> g_changed{0};
// The device that carries the listeners, 0 for none.
uint32_t g_watched = 0;
bool g_default_listener = false;

void set_changed(void *) {
    g_changed.store(1);
}

// can_set is written on both outcomes and is false for a property the element lacks, so settable
// needs no check of its own.
bool present(uint32_t dev, unsigned element, mw_audio_prop prop, bool *can_set = nullptr) {
    int settable = 0;
    const bool has = mw_audio_out_has(dev, element, prop, &settable) == 1;
    if (can_set) *can_set = has && settable;
    return has;
}

bool settable(uint32_t dev, unsigned element, mw_audio_prop prop) {
    bool can = false;
    present(dev, element, prop, &can);
    return can;
}

// Lowers one element by d decibels and returns false when it has no settable decibel level or a
// call fails, which lets the caller try another element. From -20 with d = 6 the target is -26; a
// device whose range ends at -24 gets -24.
bool set_db(uint32_t dev, unsigned element, double d) {
    double current;
    if (!settable(dev, element, MW_AUDIO_PROP_DB) ||
        mw_audio_out_volume_db(dev, element, &current) != 0)
        return false;
    float next = float(current) - float(d); // single precision, as the device holds it
    double min, max;
    if (mw_audio_out_db_range(dev, element, &min, &max) == 0 && next < float(min))
        next = float(min);
    return mw_audio_out_set_volume_db(dev, element, next) == 0;
}

} // namespace

float mw_audio_get_volume(void) {
    const uint32_t dev = mw_audio_default_output();
    if (!dev) return -1;
    // An element that has the property but fails to read is passed over like one without it.
    for (unsigned e = 0; e < 3; ++e) {
        double v;
        if (present(dev, e, MW_AUDIO_PROP_VOLUME) && mw_audio_out_volume(dev, e, &v) == 0)
            return float(v);
    }
    return -1;
}

int mw_audio_get_mute(void) {
    const uint32_t dev = mw_audio_default_output();
    if (!dev) return -1;
    for (unsigned e = 0; e < 3; ++e) {
        int m;
        if (present(dev, e, MW_AUDIO_PROP_MUTE) && mw_audio_out_mute(dev, e, &m) == 0)
            return m ? 1 : 0;
    }
    return -1;
}

void set_system_volume(double scalar) {
    // NaN has to go first: both comparisons of the clamp below are false for it, so it would reach
    // the device.
    if (std::isnan(scalar)) return; // not a level: nothing to set
    const uint32_t dev = mw_audio_default_output();
    if (!dev) return;
    const double v = scalar < 0 ? 0 : (scalar > 1 ? 1 : scalar);
    if (settable(dev, 0, MW_AUDIO_PROP_VOLUME) && mw_audio_out_set_volume(dev, 0, v) == 0) return;
    bool any = false;
    for (unsigned e = 1; e <= 2; ++e)
        if (settable(dev, e, MW_AUDIO_PROP_VOLUME) && mw_audio_out_set_volume(dev, e, v) == 0)
            any = true;
    if (!any)
        std::fprintf(stderr,
                     "[audio] set_system_volume: output device %u has no settable volume scalar\n",
                     dev);
}

void mw_audio_set_mute(int on) {
    const uint32_t dev = mw_audio_default_output();
    if (!dev) return;
    const int m = on ? 1 : 0;
    // A mute on the main element settles the call; the channels are used only when it has none.
    if (present(dev, 0, MW_AUDIO_PROP_MUTE)) {
        if (settable(dev, 0, MW_AUDIO_PROP_MUTE)) mw_audio_out_set_mute(dev, 0, m);
        return;
    }
    for (unsigned e = 1; e <= 2; ++e)
        if (settable(dev, e, MW_AUDIO_PROP_MUTE)) mw_audio_out_set_mute(dev, e, m);
}

void mw_audio_save_volume(mw_audio_saved_volume *saved) {
    if (!saved) return;
    // Zeroed before the device is looked up, so with no device the has_ fields are 0 and a later
    // restore writes nothing.
    std::memset(saved, 0, sizeof *saved);
    const uint32_t dev = mw_audio_default_output();
    if (!dev) return;
    double v;
    if (present(dev, 0, MW_AUDIO_PROP_VOLUME) && mw_audio_out_volume(dev, 0, &v) == 0) {
        saved->has_master = 1;
        saved->master = float(v);
    }
    if (present(dev, 1, MW_AUDIO_PROP_VOLUME) && mw_audio_out_volume(dev, 1, &v) == 0) {
        saved->has_ch1 = 1;
        saved->ch1 = float(v);
    }
    if (present(dev, 2, MW_AUDIO_PROP_VOLUME) && mw_audio_out_volume(dev, 2, &v) == 0) {
        saved->has_ch2 = 1;
        saved->ch2 = float(v);
    }
}

void mw_audio_restore_volume(const mw_audio_saved_volume *saved) {
    if (!saved) return;
    const uint32_t dev = mw_audio_default_output();
    if (!dev) return;
    // A restored main level ends the call. The channels are written only when no main level was
    // saved or it cannot be set now.
    if (saved->has_master && settable(dev, 0, MW_AUDIO_PROP_VOLUME)) {
        mw_audio_out_set_volume(dev, 0, saved->master);
        return;
    }
    if (saved->has_ch1 && settable(dev, 1, MW_AUDIO_PROP_VOLUME))
        mw_audio_out_set_volume(dev, 1, saved->ch1);
    if (saved->has_ch2 && settable(dev, 2, MW_AUDIO_PROP_VOLUME))
        mw_audio_out_set_volume(dev, 2, saved->ch2);
}

void mw_audio_lower_volume_db(double d) {
    // Written as a negation so that NaN is refused along with zero and negative amounts.
    if (!(d > 0)) return;
    const uint32_t dev = mw_audio_default_output();
    if (!dev) return;
    if (set_db(dev, 0, d)) return;
    // Both channels are lowered before the results are combined; joining the calls with || would
    // skip channel 2 once channel 1 succeeded.
    const bool c1 = set_db(dev, 1, d);
    const bool c2 = set_db(dev, 2, d);
    if (c1 || c2) return;
    const float v = mw_audio_get_volume();
    if (v >= 0) {
        // With no decibel control the scalar is lowered in proportion: 0.5 less 6 dB gives 0.5 -
        // 0.2 = 0.3, and 0.1 less 6 dB stops at 0.
        const double next = double(v) - d / 30.0; // 30 dB count as the whole scale
        set_system_volume(next > 0 ? next : 0);
    }
}

int mw_audio_volume_settable(void) {
    const uint32_t dev = mw_audio_default_output();
    if (!dev) return 0;
    for (unsigned e = 0; e < 3; ++e)
        if (settable(dev, e, MW_AUDIO_PROP_VOLUME)) return 1;
    return 0;
}

int mw_audio_mute_controllable(void) {
    const uint32_t dev = mw_audio_default_output();
    if (!dev) return 0;
    for (unsigned e = 0; e < 3; ++e) {
        int m;
        if (settable(dev, e, MW_AUDIO_PROP_MUTE) && mw_audio_out_mute(dev, e, &m) == 0) return 1;
    }
    return 0;
}

int mw_audio_volume_control_ok(void) {
    const float v = mw_audio_get_volume();
    return std::isfinite(v) && v >= 0 && mw_audio_volume_settable() &&
                   mw_audio_mute_controllable()
               ? 1
               : 0;
}

void mw_audio_watch_default_output(void) {
    // A failed registration leaves the flag false, so the next call tries again.
    if (!g_default_listener)
        g_default_listener =
            mw_audio_out_add_listener(0, 0, MW_AUDIO_PROP_VOLUME, set_changed, nullptr) == 0;
    const uint32_t dev = mw_audio_default_output();
    // Without this return, a repeated call would register the same listeners again and raise the
    // flag with nothing changed.
    if (dev == g_watched) return;
    const mw_audio_prop props[2] = {MW_AUDIO_PROP_VOLUME, MW_AUDIO_PROP_MUTE};
    for (unsigned e = 0; e < 3; ++e)
        for (auto p : props) {
            if (g_watched) mw_audio_out_remove_listener(g_watched, e, p, set_changed, nullptr);
            if (dev && present(dev, e, p)) mw_audio_out_add_listener(dev, e, p, set_changed, nullptr);
        }
    g_watched = dev;
    // A new device brings its own level and mute, so the switch itself counts as a change.
    g_changed.store(1);
}

int mw_audio_take_volume_changed(void) {
    // Reading and clearing in one step keeps a change that a listener reports in between from
    // being lost.
    return g_changed.exchange(0);
}

int mw_audio_watching(void) {
    return g_default_listener || g_watched ? 1 : 0;
}

void mw_audio_watch_reset(void) {
    const mw_audio_prop props[2] = {MW_AUDIO_PROP_VOLUME, MW_AUDIO_PROP_MUTE};
    for (unsigned e = 0; e < 3; ++e)
        for (auto p : props)
            if (g_watched) mw_audio_out_remove_listener(g_watched, e, p, set_changed, nullptr);
    if (g_default_listener)
        mw_audio_out_remove_listener(0, 0, MW_AUDIO_PROP_VOLUME, set_changed, nullptr);
    // Forgotten only after the removals above, which need the old values.
    g_watched = 0;
    g_default_listener = false;
    g_changed.store(0);
}
