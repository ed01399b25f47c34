/*
 * Feeds stereo sound packets into a byte ring and plays them through an SDL device that is opened
 * on demand. A packet passes the hold and length checks, closes the device if its frame size
 * differs, opens one if needed and is written to the ring; SDL's callback then takes as many
 * frames as the steering allows and fits them to the length asked for. Both threads share the
 * ring, the steering state and the counters, so the packet side changes them under SDL's device
 * lock while a device is open. mw_sound_init has to run first, because it binds the ring to its
 * storage.
 */
#include "receiver/intake/sound_device.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "receiver/base/audio_stats.h"
#include "receiver/intake/alsa_quiet.h"

namespace {

void sdl_callback(void *user, Uint8 *stream, int len) {
    mw_audio_callback(static_cast<mw_sound *>(user), stream, len);
}

bool held(const mw_sound *s) {
    return s->held && s->held(s->core);
}

// The device's lock while the device is open; nothing to lock while it is closed (the
// callback does not run then, and only this thread opens it).
struct DeviceLock {
    // The id is copied, so the destructor unlocks the device that was locked even if the sound's
    // device field changes meanwhile.
    explicit DeviceLock(uint32_t id) : id_(id) {
        if (id_) SDL_LockAudioDevice(id_);
    }
    ~DeviceLock() {
        if (id_) SDL_UnlockAudioDevice(id_);
    }
    uint32_t id_;
};

} // namespace

void mw_sound_init(mw_sound *sound, mw_audio_stats *stats) {
    if (!sound) return;
    mw_alsa_errors_quiet();
    sound->stats = stats;
    sound->device = 0;
    sound->next_attempt_ms = 0;
    sound->open_failing = 0;
    // Four bytes are one 16-bit stereo frame; the first float packet, at 8 bytes a frame, changes
    // this in mw_sound_take_packet.
    sound->frame_bytes = 4;
    sound->app_mute = 0;
    sound->held = nullptr;
    sound->core = nullptr;
    mw_audio_ring_init(&sound->ring, sound->ring_storage, MW_AUDIO_RING_BYTES);
    // At 40 ms the target is 48000 * 40 / 1000 = 1920 frames, with a tolerance of 480.
    mw_audio_buffer_init(&sound->steer, 48000, mw_audio_buffer_ms_from_env(), 10);
    sound->frames_received = sound->callbacks = sound->packets = sound->refused = 0;
    sound->buffered_ms_sum = 0;
    sound->sound_heard.store(0);
    sound->last_sound_ms = sound->first_sound_ms = 0;
}

int mw_audio_open_device(mw_sound *sound, int64_t now_ms) {
    if (!sound || held(sound)) return 0;
    if (sound->device) return 1;
    // Zero means no back-off is running. After a failed open, sound arriving in the next 5 s is
    // dropped without asking SDL again.
    if (sound->next_attempt_ms && now_ms < sound->next_attempt_ms) return 0;
    const bool ready =
        SDL_WasInit(SDL_INIT_AUDIO) || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    SDL_AudioSpec want{}, have{};
    want.freq = 48000;
    want.channels = 2;
    want.samples = 1024;
    want.format = sound->frame_bytes == 8 ? AUDIO_F32LSB : AUDIO_S16LSB;
    want.callback = sdl_callback;
    want.userdata = sound;
    // No format changes are allowed here, so SDL converts for the hardware itself and the callback
    // keeps getting the rate, channels and sample format asked for.
    const SDL_AudioDeviceID id = ready ? SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0) : 0;
    if (id == 0) {
        sound->next_attempt_ms = now_ms + 5000;
        // A machine without a sound device would say so every 5 s for as long as sound comes.
        if (!sound->open_failing)
            std::fprintf(stderr,
                         "[main] warning: SDL_OpenAudioDevice failed: %s; retrying in 5s\n",
                         SDL_GetError());
        sound->open_failing = 1;
        return 0;
    }
    sound->device = id;
    sound->next_attempt_ms = 0;
    if (sound->open_failing)
        std::fprintf(stderr, "[main] SDL audio device available again: sound plays from here\n");
    sound->open_failing = 0;
    if (sound->stats) {
        sound->stats->sound_device = id;
        sound->stats->device_open = 1;
        if (sound->stats->enabled) sound->stats->opened_device = mw_audio_default_output();
    }
    std::fprintf(stderr,
                 "[main] SDL audio device opened on first audio frame: 48000Hz stereo %s PCM "
                 "(obtained %d samples)\n",
                 sound->frame_bytes == 8 ? "32-bit float" : "16-bit", int(have.samples));
    return 1;
}

void mw_audio_close_idle(mw_sound *sound) {
    if (!sound) return;
    if (sound->device) {
        // Closing waits for a running callback and stops the next, so the ring is ours after.
        SDL_CloseAudioDevice(sound->device);
        sound->device = 0;
        if (sound->stats) {
            sound->stats->sound_device = 0;
            sound->stats->device_open = 0;
        }
        std::fprintf(stderr, "[main] SDL audio device closed for idle Receiver\n");
    }
    mw_audio_ring_clear(&sound->ring);
    // The buffer time is worked back from the target (1920 / 48 = 40 ms), so the steering starts
    // afresh with the configured length.
    const int ms = sound->steer.target ? sound->steer.target / 48 : 40;
    mw_audio_buffer_init(&sound->steer, 48000, ms, 10);
    sound->next_attempt_ms = 0;
}

void mw_sound_take_packet(mw_sound *sound, uint8_t type, const uint8_t *payload, size_t length,
                          int64_t now_ms) {
    if (!sound || (type != 0x23 && type != 0x26)) return;
    if (held(sound)) return;
    const int fb = type == 0x26 ? 8 : 4;
    if (!payload || length == 0 || length % size_t(fb) != 0 || length > size_t(INT32_MAX)) {
        DeviceLock lock(sound->device);
        ++sound->refused;
        return;
    }
    // Bytes of one frame size cannot be read as the other, so the ring is emptied and the device
    // reopened in the new format.
    if (fb != sound->frame_bytes) {
        // A failed open's back-off outlives the close: a sender alternating the two formats
        // would otherwise have the device opened for every packet.
        const int64_t next_attempt = sound->next_attempt_ms;
        mw_audio_close_idle(sound);
        sound->frame_bytes = fb;
        sound->next_attempt_ms = next_attempt;
    }
    const bool stats_on = sound->stats && sound->stats->enabled;
    if (stats_on) {
        DeviceLock lock(sound->device);
        if (!sound->first_sound_ms) sound->first_sound_ms = now_ms;
        if (!sound->stats->period_start_ms) sound->stats->period_start_ms = uint64_t(now_ms);
        sound->frames_received += length / size_t(fb);
        // Counted as it arrives, so the "[audio]" line tells sound that came without a device.
        ++sound->stats->packets_received;
    }
    // Noted before the open, because the opening packet alone unpauses the device, after its bytes
    // are in the ring.
    const bool was_open = sound->device != 0;
    if (!mw_audio_open_device(sound, now_ms)) return;
    {
        DeviceLock lock(sound->device);
        // Both limits are 150 ms of sound: 7200 frames of 8 or of 4 bytes.
        const int max_fill = fb == 8 ? 57600 : 28800;
        if (mw_audio_ring_write(&sound->ring, payload, int(length), max_fill) < 0) ++sound->refused;
        ++sound->packets;
        if (!sound->sound_heard.load() && mw_audio_has_sound(payload, length, fb))
            sound->sound_heard.store(1);
        sound->last_sound_ms = now_ms;
    }
    if (!was_open) SDL_PauseAudioDevice(sound->device, 0);
}

// SDL holds the device lock while this runs, so it takes no lock of its own.
void mw_audio_callback(mw_sound *sound, uint8_t *output, int length) {
    if (!sound || !output || length <= 0) return;
    const int fb = sound->frame_bytes == 8 ? 8 : 4;
    const int asked = length / fb;
    const int fits = MW_AUDIO_SCRATCH_BYTES / fb;
    const int underruns_before = sound->steer.underruns;
    int take = mw_audio_fill_steer(&sound->steer, sound->ring.fill / fb, asked);
    // The steering may answer with more frames than were asked for; scratch holds 4608 float
    // frames or 9216 16-bit ones.
    if (take > fits) take = fits;
    int got = 0;
    if (take > 0) got = mw_audio_ring_read(&sound->ring, sound->scratch, take * fb) / fb;
    sound->buffered_ms_sum += double(sound->ring.fill / fb) / 48.0;
    ++sound->callbacks;
    const size_t out_bytes = size_t(asked) * size_t(fb);
    if (got <= 0 || sound->app_mute) {
        std::memset(output, 0, size_t(length));
    } else if (got == asked) {
        std::memcpy(output, sound->scratch, out_bytes);
    } else if (sound->steer.primed) {
        // A steering correction: 1029 frames taken for 1024 asked are squeezed into the output
        // without a gap.
        mw_audio_stretch_frames(sound->scratch, got, output, asked, fb);
    } else {
        // An underrun has just cleared primed, so the last frames are played unstretched and
        // silence follows.
        std::memcpy(output, sound->scratch, size_t(got) * size_t(fb));
        std::memset(output + size_t(got) * size_t(fb), 0, size_t(length) - size_t(got) * size_t(fb));
    }
    if (out_bytes < size_t(length)) std::memset(output + out_bytes, 0, size_t(length) - out_bytes);
    mw_audio_stats *st = sound->stats;
    if (st && st->enabled) {
        // mw_sound_take_level clears the steering's counter, so the statistics are given this
        // callback's increase.
        st->underruns += uint64_t(sound->steer.underruns - underruns_before);
        if (!sound->app_mute && got > 0) st->frames_played += uint64_t(got);
        // The levels are of the samples as sent; the device then gets them made safe.
        mw_audio_level_scan(&st->level, output, out_bytes, size_t(fb));
    }
    if (fb == 8) mw_audio_sanitize_float(output, out_bytes);
}

void mw_sound_take_level(mw_sound *sound, double *sum, uint64_t *count, uint32_t counters[4]) {
    if (!sound) return;
    DeviceLock lock(sound->device);
    if (sum) *sum = sound->buffered_ms_sum;
    if (count) *count = sound->callbacks;
    mw_audio_steer &s = sound->steer;
    if (counters) {
        const int taken[4] = {s.underruns, s.frames_added, s.frames_removed, s.waits};
        for (int i = 0; i < 4; i++)
            counters[i] = taken[i] > 0 ? uint32_t(taken[i]) : 0u;
    }
    sound->buffered_ms_sum = 0;
    sound->callbacks = 0;
    s.underruns = s.frames_added = s.frames_removed = s.waits = 0;
}

int mw_sound_take_heard(mw_sound *sound) {
    return sound ? sound->sound_heard.exchange(0) : 0;
}
