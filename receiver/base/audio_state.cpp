/*
 * Sets up and guards the statistics record and turns its raw sums into decibels and seconds. The
 * record's own device id selects the lock, so it must stay the same between a lock and its unlock;
 * the 0 set at init makes both do nothing.
 */
#include "receiver/base/audio_state.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <SDL.h>

#include "platform/audio/audio_output.h"

void mw_audio_stats_init(mw_audio_stats *stats) {
    if (!stats) return;
    stats->sound_device = 0;
    stats->packets_received = 0;
    stats->frames_played = 0;
    stats->underruns = 0;
    stats->level = mw_audio_level{};
    const char *env = std::getenv("MW_AUDIO_DIAGNOSTICS");
    stats->enabled = (env && std::strcmp(env, "0") == 0) ? 0 : 1;
    stats->period_start_ms = 0;
    stats->last_line_ms = 0;
    stats->opened_device = 0;
    stats->device_open = 0;
    stats->app_mute = 0;
}

void mw_audio_stats_lock(mw_audio_stats *stats) {
    if (stats && stats->sound_device) SDL_LockAudioDevice(stats->sound_device);
}

void mw_audio_stats_unlock(mw_audio_stats *stats) {
    if (stats && stats->sound_device) SDL_UnlockAudioDevice(stats->sound_device);
}

uint32_t mw_audio_default_output(void) {
    return mw_audio_out_default();
}

double mw_audio_peak_dbfs(const mw_audio_level *level) {
    // The negated comparison also sends a NaN peak to minus infinity.
    if (!level || !(level->peak > 0.0)) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(level->peak);
}

double mw_audio_rms_dbfs(const mw_audio_level *level) {
    if (!level || !(level->sum_squares > 0.0) || level->frames == 0)
        return -std::numeric_limits<double>::infinity();
    // Each frame holds two samples: 100 frames at 0.5 in both channels sum to 50, and 50 / 200 =
    // 0.25 gives about -6.02 dB.
    return 10.0 * std::log10(level->sum_squares / (2.0 * static_cast<double>(level->frames)));
}

double mw_audio_seconds(const mw_audio_level *level) {
    return level ? static_cast<double>(level->silent_frames) / MW_AUDIO_RATE : 0.0;
}
