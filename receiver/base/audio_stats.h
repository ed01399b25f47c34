// The "[audio]" statistics line, the level scan the sound callback runs over each block it
// plays, and the device facts the line names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "receiver/base/audio_state.h"

constexpr size_t MW_AUDIO_NAME_SIZE = 256; // a device name of at most 255 bytes
constexpr size_t MW_AUDIO_VALUE_SIZE = 64; // a volume or mute text

// Prints the "[audio]" line on standard error when enabled, a period has started and more
// than 9,999 ms passed since the period began or the last line; resets the counters. Returns
// 1 when a line was written.
int mw_audio_stats_line(mw_audio_stats *ctx, uint64_t now_ms);

// Adds stereo frames to the level record. frame_bytes 4: two signed 16-bit little-endian
// samples; 8: two 32-bit floats. Any other size, an empty buffer or a length that is not a
// whole number of frames is ignored.
void mw_audio_level_scan(mw_audio_level *level, const void *bytes, size_t len, size_t frame_bytes);

// The device's name, safe between double quotes in a log line; "unknown" for device 0 or
// an unreadable name. buf holds at least MW_AUDIO_NAME_SIZE bytes.
void mw_audio_device_name(uint32_t device, char *buf);

// The output volume and mute of the device as texts; each buffer holds at least
// MW_AUDIO_VALUE_SIZE bytes.
void mw_audio_device_volume_text(uint32_t device, char *volume_buf, char *mute_buf);
