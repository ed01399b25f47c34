/*
 * Walks samples by their 4-byte lengths and classifies units from the first header byte. The
 * conversion runs mw_nal_check over the whole sample before its first write, so its own loop needs
 * no bounds checks. It can work in place because a length and a start code both take four bytes,
 * but the lengths are gone afterwards, so a walk over the units has to come first.
 */
#include "platform/video/nal_units.h"

int mw_nal_check(const uint8_t *sample, size_t length) {
    if (!sample || length == 0) return -1;
    size_t at = 0;
    while (at < length) {
        if (length - at < 4) return -1;
        const size_t len = (size_t(sample[at]) << 24) | (size_t(sample[at + 1]) << 16) |
                           (size_t(sample[at + 2]) << 8) | size_t(sample[at + 3]);
        // Subtracting on the right avoids the overflow that at + 4 + len could have.
        if (len == 0 || len > length - at - 4) return -1;
        at += 4 + len;
    }
    return 0;
}

int mw_nal_to_annexb(uint8_t *sample, size_t length) {
    if (mw_nal_check(sample, length) != 0) return -1;
    size_t at = 0;
    while (at < length) {
        const size_t len = (size_t(sample[at]) << 24) | (size_t(sample[at + 1]) << 16) |
                           (size_t(sample[at + 2]) << 8) | size_t(sample[at + 3]);
        sample[at] = 0;
        sample[at + 1] = 0;
        sample[at + 2] = 0;
        sample[at + 3] = 1;
        at += 4 + len;
    }
    return 0;
}

int mw_nal_type(mw_video_codec codec, const uint8_t *unit, size_t length) {
    if (!unit || length == 0) return -1;
    // HEVC 0x42 gives 33, H.264 0x67 gives 7.
    return codec == MW_VIDEO_HEVC ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
}

bool mw_nal_is_key(mw_video_codec codec, int type) {
    return codec == MW_VIDEO_HEVC ? (type >= 16 && type <= 23) : type == 5;
}

bool mw_nal_is_parameter_set(mw_video_codec codec, int type) {
    return codec == MW_VIDEO_HEVC ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
}

bool mw_nal_is_slice(mw_video_codec codec, int type) {
    return codec == MW_VIDEO_HEVC ? (type >= 0 && type <= 31) : (type >= 1 && type <= 5);
}
