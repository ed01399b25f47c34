/*
 * Turns the counters and level record gathered during playback into one periodic log line.
 * mw_audio_level_scan adds the samples of a block to a level record; mw_audio_stats_line waits for
 * its interval to pass, copies and clears the shared counters under the stats lock, and then
 * gathers the device names, volume and mute for the print. A device query that fails is replaced
 * by "unknown", so the line keeps its full set of fields.
 */
#include "receiver/base/audio_stats.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/audio/audio_output.h"
#include "receiver/base/time_stamp.h"

namespace {

void scan_sample(mw_audio_level *level, double v) {
    // NaN and infinity are only counted: a single one added to sum_squares would leave the sum
    // non-finite until the next reset.
    if (!std::isfinite(v)) {
        ++level->invalid;
        return;
    }
    double a = std::fabs(v);
    if (a > level->peak) level->peak = a;
    level->sum_squares += v * v;
}

void volume_value_text(double v, char *buf, size_t size) {
    if (std::isfinite(v))
        std::snprintf(buf, size, "%.6f", v);
    else
        std::snprintf(buf, size, "unknown");
}

// Drops an incomplete UTF-8 sequence at the end of a name that was cut short.
void trim_cut_utf8(char *s, size_t len) {
    // Steps back over continuation bytes (10xxxxxx) so that s[i - 1] is the byte that should lead
    // the last character.
    size_t i = len;
    size_t back = 0;
    while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0) return;
    unsigned char lead = static_cast<unsigned char>(s[i - 1]);
    size_t want = (lead & 0xE0) == 0xC0   ? 2
                  : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4
                                          : 1;
    // back + 1 is the number of bytes present. A name ending in E2 82 has lead E2, which wants 3
    // bytes but has 2, so the text now ends before E2. With E2 82 AC all 3 are there and nothing
    // changes.
    if (lead >= 0x80 && back + 1 < want) s[i - 1] = '\0';
}

} // namespace

void mw_audio_level_scan(mw_audio_level *level, const void *bytes, size_t len, size_t frame_bytes) {
    if (!level || !bytes || len == 0) return;
    if (frame_bytes != 4 && frame_bytes != 8) return;
    if (len % frame_bytes != 0) return;
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    size_t frames = len / frame_bytes;
    for (size_t f = 0; f < frames; ++f, p += frame_bytes) {
        double left, right;
        if (frame_bytes == 4) {
            // Building the value from single bytes makes the result independent of the host's byte
            // order and of alignment. The bytes 00 80 give 0x8000, which is -32768 and so -1.0.
            int16_t l = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
            int16_t r = static_cast<int16_t>(static_cast<uint16_t>(p[2] | (p[3] << 8)));
            left = l / 32768.0;
            right = r / 32768.0;
        } else {
            float l, r;
            // memcpy lets the block start at any address. Floats are taken as they are, so a
            // magnitude above 1.0 reaches the peak unclipped.
            std::memcpy(&l, p, 4);
            std::memcpy(&r, p + 4, 4);
            left = l;
            right = r;
        }
        scan_sample(level, left);
        scan_sample(level, right);
        ++level->frames;
        // A frame is silent only when both channels are exactly zero; a frame with a non-finite
        // sample still counts in frames.
        if (std::isfinite(left) && std::isfinite(right) && left == 0.0 && right == 0.0)
            ++level->silent_frames;
    }
}

void mw_audio_device_name(uint32_t device, char *buf) {
    if (!buf) return;
    if (device == 0 || mw_audio_out_name(device, buf, MW_AUDIO_NAME_SIZE) != 0) {
        std::snprintf(buf, MW_AUDIO_NAME_SIZE, "unknown");
        return;
    }
    size_t len = std::strlen(buf);
    // Only a text that fills the buffer (255 bytes) may have lost the end of its last character,
    // so only then is the tail examined.
    if (len == MW_AUDIO_NAME_SIZE - 1) trim_cut_utf8(buf, len);
    for (char *c = buf; *c; ++c) {
        unsigned char u = static_cast<unsigned char>(*c);
        // These bytes would end the quoted field early or split the log line. Bytes from 0x80 up
        // pass, which keeps UTF-8 names readable.
        if (u < 0x20 || u == '"' || u == '\\') *c = '?';
    }
}

void mw_audio_device_volume_text(uint32_t device, char *volume_buf, char *mute_buf) {
    // Filled in before the device check, so that device 0 still leaves both texts terminated and
    // printable.
    if (volume_buf) std::snprintf(volume_buf, MW_AUDIO_VALUE_SIZE, "unknown");
    if (mute_buf) std::snprintf(mute_buf, MW_AUDIO_VALUE_SIZE, "unknown");
    if (device == 0) return;

    if (volume_buf) {
        double v = 0.0;
        // The main element is asked first. If it has no answer, elements 1 and 2 are asked as left
        // and right, each with its own fallback, which can give "L:0.500000,R:unknown".
        if (mw_audio_out_volume(device, MW_AUDIO_ELEMENT_MAIN, &v) == 0) {
            volume_value_text(v, volume_buf, MW_AUDIO_VALUE_SIZE);
        } else {
            char ch[2][24];
            for (unsigned i = 0; i < 2; ++i) {
                double c = 0.0;
                if (mw_audio_out_volume(device, i + 1, &c) == 0)
                    volume_value_text(c, ch[i], sizeof ch[i]);
                else
                    std::snprintf(ch[i], sizeof ch[i], "unknown");
            }
            std::snprintf(volume_buf, MW_AUDIO_VALUE_SIZE, "L:%s,R:%s", ch[0], ch[1]);
        }
    }
    if (mute_buf) {
        int m = 0;
        if (mw_audio_out_mute(device, MW_AUDIO_ELEMENT_MAIN, &m) == 0) {
            std::snprintf(mute_buf, MW_AUDIO_VALUE_SIZE, "%d", m ? 1 : 0);
        } else {
            char ch[2][16];
            for (unsigned i = 0; i < 2; ++i) {
                int c = 0;
                if (mw_audio_out_mute(device, i + 1, &c) == 0)
                    std::snprintf(ch[i], sizeof ch[i], "%d", c ? 1 : 0);
                else
                    std::snprintf(ch[i], sizeof ch[i], "unknown");
            }
            std::snprintf(mute_buf, MW_AUDIO_VALUE_SIZE, "L:%s,R:%s", ch[0], ch[1]);
        }
    }
}

int mw_audio_stats_line(mw_audio_stats *ctx, uint64_t now_ms) {
    if (!ctx || !ctx->enabled || ctx->period_start_ms == 0) return 0;
    uint64_t since = ctx->last_line_ms ? ctx->last_line_ms : ctx->period_start_ms;
    // The first test keeps the unsigned subtraction from wrapping when now_ms is earlier than
    // since. With since at 5000, a call at 14999 prints nothing and one at 15000 prints.
    if (now_ms < since || now_ms - since <= 9999) return 0;

    uint64_t received, played, underruns;
    mw_audio_level level;
    // Copy and reset share one locked section, so a count added under the same lock lands either
    // in this line or in the next and is not lost between the two.
    mw_audio_stats_lock(ctx);
    received = ctx->packets_received;
    played = ctx->frames_played;
    underruns = ctx->underruns;
    level = ctx->level;
    ctx->packets_received = 0;
    ctx->frames_played = 0;
    ctx->underruns = 0;
    ctx->level = mw_audio_level{};
    mw_audio_stats_unlock(ctx);

    // The device queries and the print run after the unlock, so a slow one does not hold up a
    // thread that updates the counters.
    uint32_t output = mw_audio_default_output();
    char output_name[MW_AUDIO_NAME_SIZE];
    char opened_name[MW_AUDIO_NAME_SIZE];
    char volume[MW_AUDIO_VALUE_SIZE];
    char mute[MW_AUDIO_VALUE_SIZE];
    mw_audio_device_name(output, output_name);
    mw_audio_device_name(ctx->opened_device, opened_name);
    mw_audio_device_volume_text(output, volume, mute);

    std::fprintf(stderr,
                 "[audio] %s interval_s=%.3f received=%llu played=%llu output_frames=%llu "
                 "underruns=%llu peak_dbfs=%.2f rms_dbfs=%.2f silence_s=%.3f invalid=%llu "
                 "output=\"%s\" output_id=%u volume=%s mute=%s opened_output=\"%s\" "
                 "opened_output_id=%u device_open=%d app_mute=%d\n",
                 mw_main_time_stamp(), static_cast<double>(now_ms - since) / 1000.0,
                 static_cast<unsigned long long>(received), static_cast<unsigned long long>(played),
                 static_cast<unsigned long long>(level.frames),
                 static_cast<unsigned long long>(underruns), mw_audio_peak_dbfs(&level),
                 mw_audio_rms_dbfs(&level), mw_audio_seconds(&level),
                 static_cast<unsigned long long>(level.invalid), output_name, output, volume, mute,
                 opened_name, ctx->opened_device, ctx->device_open ? 1 : 0, ctx->app_mute);
    // The next interval starts here. The line shows the time that really passed, so a call 12,500
    // ms after the last one prints interval_s=12.500.
    ctx->last_line_ms = now_ms;
    return 1;
}
