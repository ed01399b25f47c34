#include "receiver/intake/media_ops.h"

#include "receiver/intake/dec_stub.h"
#include "receiver/intake/output_volume.h"
#include "receiver/intake/pink_edge.h"

#include <cstdio>

namespace {

bool hevc_hardware() {
    return mw_dec_hevc_hardware() != 0;
}
bool volume_control_ok() {
    return mw_audio_volume_control_ok() != 0;
}
bool pink_available() {
    return mw_pink_available();
}
int get_mute() {
    return mw_audio_get_mute();
}
double get_volume() {
    return double(mw_audio_get_volume());
}

void set_volume(double level) {
    set_system_volume(level);
}
void set_mute(int on) {
    mw_audio_set_mute(on);
}
void lower_volume_db(double decibels) {
    mw_audio_lower_volume_db(decibels);
}
bool pink_set_enabled(bool on) {
    return mw_pink_set_enabled(on);
}
bool pink_enabled() {
    return mw_pink_enabled();
}
void pink_profile_name(char *buf, size_t size) {
    if (buf && size) snprintf(buf, size, "%s", mw_pink_profile_name());
}
void pink_profile_reload() {
    mw_pink_profile_reload();
}
// The watcher goes on at the first ask, so a receiver that never reports volume never listens.
// A change may be a new default output: the listeners then move to it (the move marks a change
// of its own, which this answer already reports). Without one the sound server is not asked.
bool default_output_changed() {
    if (!mw_audio_take_volume_changed() && mw_audio_watching()) return false;
    mw_audio_watch_default_output();
    mw_audio_take_volume_changed();
    return true;
}

} // namespace

void mw_intake_fill_media_ops(mw_media_ops *ops) {
    if (!ops) return;
    ops->dec_hevc_hardware = hevc_hardware;
    ops->audio_volume_control_ok = volume_control_ok;
    ops->pink_available = pink_available;
    ops->audio_get_mute = get_mute;
    ops->audio_get_volume = get_volume;
    ops->audio_set_volume = set_volume;
    ops->audio_set_mute = set_mute;
    ops->audio_lower_volume_db = lower_volume_db;
    ops->pink_set_enabled = pink_set_enabled;
    ops->pink_enabled = pink_enabled;
    ops->pink_profile_name = pink_profile_name;
    ops->pink_profile_reload = pink_profile_reload;
    ops->default_output_changed = default_output_changed;
}
