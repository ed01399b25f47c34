// Length-prefixed access units (4-byte big-endian lengths, the form the sender sends) and
// their Annex B form (start codes), which libavcodec reads.
#pragma once

#include <cstddef>
#include <cstdint>

enum mw_video_codec : int { MW_VIDEO_H264 = 1, MW_VIDEO_HEVC = 2 };

// Checks every NAL length of a sample before anything is read from it: 0 when the lengths
// fill it exactly, -1 for a zero length, a cut length field or a unit running past the end.
int mw_nal_check(const uint8_t *sample, size_t length);

// Calls fn for each unit (the bytes after its length). Stops early when fn answers non-zero.
// The sample must have passed mw_nal_check. Answers the number of units visited.
template <class Fn> int mw_nal_each(const uint8_t *sample, size_t length, Fn &&fn) {
    int n = 0;
    size_t at = 0;
    while (length - at >= 4) {
        const size_t len = (size_t(sample[at]) << 24) | (size_t(sample[at + 1]) << 16) |
                           (size_t(sample[at + 2]) << 8) | size_t(sample[at + 3]);
        if (len == 0 || len > length - at - 4) break;
        ++n;
        if (fn(sample + at + 4, len)) break;
        at += 4 + len;
    }
    return n;
}

// Replaces each 4-byte length by the start code 00 00 00 01, in place. -1 (nothing changed)
// when mw_nal_check refuses the sample.
int mw_nal_to_annexb(uint8_t *sample, size_t length);

// The unit's type from its header byte(s); -1 for an empty unit.
int mw_nal_type(mw_video_codec codec, const uint8_t *unit, size_t length);
// Whether a decoder may start at the unit: H.264 IDR (5); HEVC IRAP (16 to 23).
bool mw_nal_is_key(mw_video_codec codec, int type);
// Whether the unit is a parameter set: H.264 SPS 7, PPS 8; HEVC VPS 32, SPS 33, PPS 34.
bool mw_nal_is_parameter_set(mw_video_codec codec, int type);
// Whether the unit carries picture data (a coded slice): H.264 1-5; HEVC 0-31.
bool mw_nal_is_slice(mw_video_codec codec, int type);
