// The sound byte ring between the packet thread and the audio callback, the steering of its
// fill level, and the small helpers the callback and the intake use. Plain data: the caller
// holds the sound device's lock around every use from the packet thread.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int MW_AUDIO_RING_BYTES = 192000;

struct mw_audio_ring {
    uint8_t *buffer;
    int capacity;
    int write_pos;
    int read_pos;
    int fill;
};

struct mw_audio_steer {
    int target;    // frames wanted after a callback
    int tolerance; // frames
    int divisor;   // a correction step is asked / divisor frames
    int primed;
    double surplus_avg;
    int state; // -1 taking fewer frames, 0 steady, +1 taking more
    int underruns;
    int frames_added;
    int frames_removed;
    int waits;
};

void mw_audio_ring_init(mw_audio_ring *ring, uint8_t *buffer, int capacity);
void mw_audio_ring_clear(mw_audio_ring *ring);
// Bytes written, or -1 when refused. Only the newest max_fill bytes are ever kept.
int mw_audio_ring_write(mw_audio_ring *ring, const uint8_t *bytes, int length, int max_fill);
int mw_audio_ring_read(mw_audio_ring *ring, uint8_t *destination, int length);

// Target and tolerance from milliseconds at `rate`, divisor 200, the rest zeroed.
void mw_audio_buffer_init(mw_audio_steer *steer, int rate, int target_ms, int tolerance_ms);
// MW_RECEIVER_AUDIO_MS: a whole number from 10 to 120, else 40.
int mw_audio_buffer_ms_from_env(void);
// Frames the callback takes now (see the steering rules in the intake's notes).
int mw_audio_fill_steer(mw_audio_steer *steer, int available, int asked);
// Nearest-frame resampling of src_frames into exactly dst_frames.
void mw_audio_stretch_frames(const uint8_t *source, int source_frames, uint8_t *destination,
                             int destination_frames, int frame_bytes);
// 1 when a sample's magnitude is above 0.001 (16-bit: value / 32768); 0 otherwise and for a
// frame size other than 4 or 8.
int mw_audio_has_sound(const uint8_t *payload, size_t length, int frame_bytes);
// Float frames made safe for the device: non-finite samples become 0, the rest is clamped to
// [-1, 1].
void mw_audio_sanitize_float(uint8_t *bytes, size_t length);
