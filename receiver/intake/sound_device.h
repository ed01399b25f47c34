// Sound intake and playback: packets 0x23 (16-bit) and 0x26 (float) stereo at 48 kHz fill
// the ring, which SDL's audio callback drains under SDL's device lock. The device opens on
// the first sound packet, starts paused and is unpaused by that packet; it closes on a
// change of packet type, at the end of a session, at quit and when the core finds it idle.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "receiver/base/audio_state.h"
#include "receiver/intake/sound_ring.h"

inline constexpr int MW_AUDIO_SCRATCH_BYTES = 36864;

struct mw_sound {
    mw_audio_stats *stats; // the core's statistics record ("[audio]" line)
    uint32_t device;       // SDL audio device id, 0 while closed
    int64_t next_attempt_ms;
    int open_failing; // the last open failed: said once, and once more when an open works again
    int frame_bytes; // 4 or 8
    int app_mute;    // set by the core while the "audio-mute" support file exists
    // The core's watch-on-iMac hold: sound is refused while it answers true (may be null).
    bool (*held)(void *core);
    void *core;

    mw_audio_ring ring;
    mw_audio_steer steer;
    uint8_t ring_storage[MW_AUDIO_RING_BYTES];
    uint8_t scratch[MW_AUDIO_SCRATCH_BYTES];

    // Counted under the device lock.
    uint64_t frames_received;
    uint64_t callbacks;
    double buffered_ms_sum;
    uint64_t packets;
    uint64_t refused;
    std::atomic<int> sound_heard;
    int64_t last_sound_ms;
    int64_t first_sound_ms;
};

// Binds the ring, reads the buffer time (MW_RECEIVER_AUDIO_MS) and the statistics switch.
void mw_sound_init(mw_sound *sound, mw_audio_stats *stats);
// The road of packets 0x23 and 0x26 (steps in order: hold, length, type switch, statistics,
// open, ring write under the lock, first unpause). now_ms: the core's clock.
void mw_sound_take_packet(mw_sound *sound, uint8_t type, const uint8_t *payload, size_t length,
                          int64_t now_ms);
int mw_audio_open_device(mw_sound *sound, int64_t now_ms);
void mw_audio_close_idle(mw_sound *sound);
// SDL's audio callback (also called directly by tests, without a device).
void mw_audio_callback(mw_sound *sound, uint8_t *output, int length);
// Under the device's lock: the sum and count of the milliseconds still buffered at each
// callback, and the steering's underruns, frames added, frames removed and waits; all cleared.
void mw_sound_take_level(mw_sound *sound, double *sum, uint64_t *count, uint32_t counters[4]);
// The sound-heard flag, read and cleared at once.
int mw_sound_take_heard(mw_sound *sound);
