/*
 * Keeps a bounded byte ring of sound and decides how many frames each callback takes from it. When
 * the ring is full, a write pushes out the oldest bytes; reads hand out what is there, up to the
 * length asked for. mw_audio_fill_steer smooths the surplus left after a callback and takes
 * slightly more or fewer frames until it is back at the target, and mw_audio_stretch_frames then
 * fits that count to the device's request. Nothing here locks, so callers keep the two threads
 * apart.
 */
#include "receiver/intake/sound_ring.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

void mw_audio_ring_init(mw_audio_ring *ring, uint8_t *buffer, int capacity) {
    if (!ring) return;
    ring->buffer = buffer;
    ring->capacity = capacity > 0 ? capacity : 0;
    mw_audio_ring_clear(ring);
}

void mw_audio_ring_clear(mw_audio_ring *ring) {
    if (!ring) return;
    ring->write_pos = ring->read_pos = ring->fill = 0;
}

int mw_audio_ring_write(mw_audio_ring *ring, const uint8_t *bytes, int length, int max_fill) {
    if (!ring || !ring->buffer || !bytes || length <= 0 || length % 4 != 0 || max_fill <= 0 ||
        max_fill % 4 != 0 || max_fill > ring->capacity)
        return -1;
    int n = length < max_fill ? length : max_fill;
    const uint8_t *src = bytes + (length - n); // a long packet keeps its newest bytes
    if (ring->fill + n > max_fill) {
        // Drops the oldest bytes to make room: with max_fill 28800, fill 28000 and 4000 new bytes,
        // reading skips 3200 and fill becomes 24800, so the write ends at exactly 28800.
        ring->read_pos = int((int64_t(ring->read_pos) + ring->fill + n - max_fill) % ring->capacity);
        ring->fill = max_fill - n;
    }
    // The bytes up to the ring's end go first and the rest to its start; without a wrap the second
    // copy has length 0.
    const int first = n < ring->capacity - ring->write_pos ? n : ring->capacity - ring->write_pos;
    std::memcpy(ring->buffer + ring->write_pos, src, size_t(first));
    std::memcpy(ring->buffer, src + first, size_t(n - first));
    ring->write_pos = (ring->write_pos + n) % ring->capacity;
    ring->fill += n;
    return n;
}

int mw_audio_ring_read(mw_audio_ring *ring, uint8_t *destination, int length) {
    if (!ring || !destination || length <= 0 || !ring->buffer) return 0;
    const int n = length < ring->fill ? length : ring->fill;
    const int first = n < ring->capacity - ring->read_pos ? n : ring->capacity - ring->read_pos;
    std::memcpy(destination, ring->buffer + ring->read_pos, size_t(first));
    std::memcpy(destination + first, ring->buffer, size_t(n - first));
    // An unbound ring of capacity 0 must not reach the modulo.
    if (ring->capacity > 0) ring->read_pos = (ring->read_pos + n) % ring->capacity;
    ring->fill -= n;
    return n;
}

void mw_audio_buffer_init(mw_audio_steer *steer, int rate, int target_ms, int tolerance_ms) {
    if (!steer) return;
    *steer = mw_audio_steer{};
    steer->target = int(int64_t(rate) * target_ms / 1000);
    steer->tolerance = int(int64_t(rate) * tolerance_ms / 1000);
    steer->divisor = 200;
}

int mw_audio_buffer_ms_from_env(void) {
    const char *v = std::getenv("MW_RECEIVER_AUDIO_MS");
    if (!v || !*v) return 40;
    int n = 0;
    for (const char *p = v; *p; ++p) {
        // Stopping once n is above 1000 keeps a long row of digits from overflowing.
        if (*p < '0' || *p > '9' || n > 1000) return 40;
        n = n * 10 + (*p - '0');
    }
    return n >= 10 && n <= 120 ? n : 40;
}

int mw_audio_fill_steer(mw_audio_steer *s, int available, int asked) {
    if (!s || asked < 1) return 0;
    if (!s->primed) {
        // Playing starts once the target would remain after this callback: 1920 + 1024 = 2944
        // frames for a request of 1024.
        if (available - asked < s->target) {
            ++s->waits;
            return 0;
        }
        s->primed = 1;
        s->surplus_avg = double(available - asked);
        s->state = 0;
    }
    if (available < asked) {
        ++s->underruns;
        // After an underrun the buffer has to fill to the target again before sound resumes.
        s->primed = 0;
        return available > 0 ? available : 0;
    }
    // Each callback moves the average 5% of the way to the current surplus, so one burst does not
    // start a correction.
    s->surplus_avg += 0.05 * (double(available - asked) - s->surplus_avg);
    // 1024 asked gives 1024 / 200 = 5 frames, about half a percent of speed.
    int step = s->divisor > 0 ? asked / s->divisor : 0;
    if (step < 1) step = 1;
    // A correction starts outside the tolerance but runs until the target itself is reached; with
    // 1920 and 480 it starts above 2400 or below 1440.
    if (s->state == 0) {
        if (s->surplus_avg > double(s->target + s->tolerance))
            s->state = 1;
        else if (s->surplus_avg < double(s->target - s->tolerance))
            s->state = -1;
        else
            return asked;
    }
    if (s->state > 0) {
        if (s->surplus_avg > double(s->target)) {
            if (available >= asked + step) {
                s->frames_added += step;
                return asked + step;
            }
            return asked;
        }
        s->state = 0;
        return asked;
    }
    if (s->surplus_avg < double(s->target)) {
        s->frames_removed += step;
        return asked - step;
    }
    s->state = 0;
    return asked;
}

void mw_audio_stretch_frames(const uint8_t *source, int source_frames, uint8_t *destination,
                             int destination_frames, int frame_bytes) {
    if (frame_bytes <= 0 || destination_frames <= 0 || !destination) return;
    if (source_frames <= 0 || !source) {
        std::memset(destination, 0, size_t(destination_frames) * size_t(frame_bytes));
        return;
    }
    for (int i = 0; i < destination_frames; ++i) {
        // Squeezing 1029 frames into 1024 makes output frame 1023 read source frame 1027; fewer
        // source frames than output frames repeat some.
        int64_t k = int64_t(i) * source_frames / destination_frames;
        if (k > source_frames - 1) k = source_frames - 1;
        std::memmove(destination + size_t(i) * size_t(frame_bytes),
                     source + size_t(k) * size_t(frame_bytes), size_t(frame_bytes));
    }
}

int mw_audio_has_sound(const uint8_t *payload, size_t length, int frame_bytes) {
    if (!payload || (frame_bytes != 4 && frame_bytes != 8)) return 0;
    // Half a frame is one channel's sample, so either channel can count as sound.
    const size_t step = size_t(frame_bytes) / 2;
    for (size_t at = 0; at + step <= length; at += step) {
        if (frame_bytes == 4) {
            const int16_t s = int16_t(uint16_t(payload[at] | (payload[at + 1] << 8)));
            if (std::fabs(s / 32768.0) > 0.001) return 1;
        } else {
            // Compared in single precision: 0.001f itself is within the threshold.
            float f;
            std::memcpy(&f, payload + at, 4);
            if (std::fabs(f) > 0.001f) return 1;
        }
    }
    return 0;
}

void mw_audio_sanitize_float(uint8_t *bytes, size_t length) {
    if (!bytes) return;
    for (size_t at = 0; at + 4 <= length; at += 4) {
        float f;
        std::memcpy(&f, bytes + at, 4);
        if (!std::isfinite(f)) f = 0.0f;
        else if (f > 1.0f) f = 1.0f;
        else if (f < -1.0f) f = -1.0f;
        std::memcpy(bytes + at, &f, 4);
    }
}
