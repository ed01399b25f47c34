// The iMac's own output volume: read, set, mute, save and restore it, lower it by decibels
// and watch the default output device for changes. Every operation addresses the current
// default output device through the audio layer, the main element (0) first and then the
// channels 1 and 2. Main thread, except the listeners, which only set an atomic flag.
#pragma once

#include <cstdint>

struct mw_audio_saved_volume {
    int has_master;
    float master;
    int has_ch1;
    int has_ch2;
    float ch1;
    float ch2;
};

float mw_audio_get_volume(void);   // -1 when no element reads
int mw_audio_get_mute(void);       // 1, 0, or -1 unknown
void set_system_volume(double scalar);
void mw_audio_set_mute(int on);
void mw_audio_save_volume(mw_audio_saved_volume *saved);
void mw_audio_restore_volume(const mw_audio_saved_volume *saved);
void mw_audio_lower_volume_db(double decibels);
int mw_audio_volume_settable(void);
int mw_audio_mute_controllable(void);
int mw_audio_volume_control_ok(void);
void mw_audio_watch_default_output(void);
int mw_audio_take_volume_changed(void);
// 1 once a watch is set up (a listener on the default choice or on a device), else 0.
int mw_audio_watching(void);
// Drops every listener and forgets the watched device (tests, and a backend change).
void mw_audio_watch_reset(void);
