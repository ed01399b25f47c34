// The sound path's statistics record. The sound code owns it: its callback thread adds to
// the counters and the level record under SDL's device lock (SDL holds it around the
// callback), and the main thread takes the same lock to read and reset them for the
// "[audio]" line.
#pragma once

#include <cstdint>

constexpr double MW_AUDIO_RATE = 48000.0;

// Levels of the frames played since the last "[audio]" line.
struct mw_audio_level {
    uint64_t frames;        // stereo frames scanned
    uint64_t silent_frames; // both channels exactly 0
    uint64_t invalid;       // non-finite samples
    double peak;            // largest absolute sample
    double sum_squares;
};

struct mw_audio_stats {
    uint32_t sound_device; // the open SDL sound device, 0 while closed (nothing to lock then)
    uint64_t packets_received;
    uint64_t frames_played;
    uint64_t underruns;
    mw_audio_level level;

    int enabled;              // "MW_AUDIO_DIAGNOSTICS" is not exactly "0"
    uint64_t period_start_ms; // set by a session's first sound packet; 0 = none yet
    uint64_t last_line_ms;    // when the last "[audio]" line was written
    uint32_t opened_device;   // the output device the receiver opened
    int device_open;
    int app_mute; // the receiver's own mute
};

// Zeroes the record and reads the enable flag from the environment.
void mw_audio_stats_init(mw_audio_stats *stats);
// SDL's lock of the open sound device (no-ops while it is closed).
void mw_audio_stats_lock(mw_audio_stats *stats);
void mw_audio_stats_unlock(mw_audio_stats *stats);

// Identifier of the system's default output device, 0 when it cannot be read.
uint32_t mw_audio_default_output(void);

// 20*log10(peak); minus infinity when the peak is not above 0.
double mw_audio_peak_dbfs(const mw_audio_level *level);
// 10*log10(sum of squares / (2 * frames)); minus infinity without signal or frames.
double mw_audio_rms_dbfs(const mw_audio_level *level);
// Silent frames in seconds at 48 kHz.
double mw_audio_seconds(const mw_audio_level *level);
