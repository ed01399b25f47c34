/*
 * Extracts picture size, bit depth and chroma format from an H.264 or HEVC sequence parameter set.
 * mw_sps_read checks the unit type, strips the header and lets read_h264 or read_hevc walk the
 * fields through a Bits reader. The fields have variable length, so each one must be parsed in
 * order, even if its value is not needed, to find the next. A failed read is remembered by the
 * reader and yields zeros, which lets the parsers test ok() once before they compute sizes.
 */
#include "platform/video/sps_reader.h"

#include <vector>

namespace {

// Reads bits of the RBSP: emulation-prevention bytes are removed up front, then every read
// checks the end and marks the reader failed instead of reading past it.
class Bits {
  public:
    // A 3 after two zero bytes is dropped: 00 00 03 01 becomes 00 00 01. The zero count restarts
    // after a dropped byte, so both 3s go from 00 00 03 00 00 03.
    Bits(const uint8_t *p, size_t n) {
        rbsp_.reserve(n);
        int zeros = 0;
        for (size_t i = 0; i < n; ++i) {
            if (zeros >= 2 && p[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = p[i] == 0 ? zeros + 1 : 0;
            rbsp_.push_back(p[i]);
        }
    }
    uint32_t u(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    // Stops at the first failed read, so a huge count costs no more than the bits that are left.
    void skip(size_t n) {
        for (size_t i = 0; i < n && ok_; ++i) bit();
    }
    // Exp-Golomb; more than 31 leading zeros fails.
    uint32_t ue() {
        // The loop also consumes the 1 bit that ends the zeros. For the bits 00101 it counts two
        // zeros, then adds the next two bits (01) to 3, which gives 4.
        int zeros = 0;
        while (ok_ && bit() == 0) {
            if (++zeros > 31) {
                ok_ = false;
                return 0;
            }
        }
        if (!ok_) return 0;
        const uint64_t v = (uint64_t(1) << zeros) - 1 + u(zeros);
        if (v > 0xffffffffu) ok_ = false;
        return uint32_t(v);
    }
    // Unsigned codes alternate in sign: 1, 2, 3, 4 become 1, -1, 2, -2.
    int32_t se() {
        const uint32_t k = ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
    bool ok() const { return ok_; }

  private:
    uint32_t bit() {
        if (pos_ >= rbsp_.size() * 8) {
            ok_ = false;
            return 0;
        }
        // The highest bit of a byte comes first: position 10 is byte 1, shifted right by 5.
        const uint32_t b = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    std::vector<uint8_t> rbsp_;
    size_t pos_ = 0;
    bool ok_ = true;
};

constexpr uint32_t kMaxSide = 16384;

// The list's values are not kept; they are followed only to learn where the list ends. Once next
// becomes 0, no more deltas are coded and the remaining entries repeat last. A first delta of -8
// gives (8 - 8 + 256) % 256 = 0, so nothing further is read for that list.
void skip_scaling_list(Bits &b, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && b.ok(); ++j) {
        if (next != 0) {
            const int32_t delta = b.se();
            if (delta < -128 || delta > 127) {
                b.skip(~size_t(0)); // out of range: fail the reader
                return;
            }
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

int read_h264(Bits &b, mw_sps_info *out) {
    const uint32_t profile = b.u(8);
    b.skip(16); // constraint flags, level
    if (b.ue() > 31) return -1;
    uint32_t chroma = 1, depth = 8, separate = 0;
    // Only these profiles carry the chroma format, bit depths and scaling lists. For the others
    // the bits that follow already belong to the next field, and the 4:2:0, 8-bit defaults stand.
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: case 135:
        chroma = b.ue();
        if (chroma > 3) return -1;
        if (chroma == 3) separate = b.u(1);
        depth = b.ue() + 8;
        if (b.ue() > 6 || depth > 14) return -1; // chroma depth
        b.skip(1);
        if (b.u(1)) {
            const int lists = chroma == 3 ? 12 : 8;
            // The first six lists have 16 entries and the later ones 64. Each list has its own
            // presence bit.
            for (int i = 0; i < lists && b.ok(); ++i)
                if (b.u(1)) skip_scaling_list(b, i < 6 ? 16 : 64);
        }
        break;
    default:
        break;
    }
    if (b.ue() > 12) return -1; // log2_max_frame_num - 4
    const uint32_t poc_type = b.ue();
    if (poc_type == 0) {
        if (b.ue() > 12) return -1;
    } else if (poc_type == 1) {
        b.skip(1);
        b.se();
        b.se();
        const uint32_t cycle = b.ue();
        if (cycle > 255) return -1;
        for (uint32_t i = 0; i < cycle && b.ok(); ++i) b.se();
    } else if (poc_type != 2) {
        return -1;
    }
    if (b.ue() > 32) return -1; // reference frames
    b.skip(1);
    const uint32_t mbs_w = b.ue() + 1;
    const uint32_t map_h = b.ue() + 1;
    const uint32_t frame_mbs_only = b.u(1);
    if (!frame_mbs_only) b.skip(1);
    b.skip(1);
    uint32_t crop[4] = {0, 0, 0, 0};
    if (b.u(1))
        for (auto &c : crop) c = b.ue();
    // Must come before the arithmetic below, since after a failed read the values are only zeros
    // and leftovers.
    if (!b.ok() || mbs_w > kMaxSide / 16 || map_h > kMaxSide / 16) return -1;
    const uint64_t w = uint64_t(mbs_w) * 16;
    // Without frame_mbs_only a map unit covers two macroblock rows, so height and vertical crop
    // unit both double. With 34 map units, 4:2:0 and a bottom crop of 2, the height is 34 * 16 * 2
    // = 1088, the cut 2 * 4 = 8, and 1080 rows remain.
    const uint64_t h = uint64_t(map_h) * 16 * (2 - frame_mbs_only);
    const uint32_t array_type = separate ? 0 : chroma;
    const uint64_t unit_x = array_type == 0 ? 1 : (array_type == 3 ? 1 : 2);
    const uint64_t unit_y =
        (array_type == 0 ? 1 : (array_type == 1 ? 2 : 1)) * (2 - frame_mbs_only);
    // Added in 64 bits, because two 32-bit crop values could wrap and slip past the next check.
    const uint64_t cut_w = (uint64_t(crop[0]) + crop[1]) * unit_x;
    const uint64_t cut_h = (uint64_t(crop[2]) + crop[3]) * unit_y;
    if (cut_w >= w || cut_h >= h) return -1;
    out->width = uint32_t(w - cut_w);
    out->height = uint32_t(h - cut_h);
    out->bit_depth = depth;
    out->chroma_format = chroma;
    return 0;
}

// The presence flags of all sub-layers come first, padded to eight pairs when there is at least
// one, and only then the data they announce. With two sub-layers, four flag bits and six 2-bit
// skips make 16 bits.
void skip_profile_tier_level(Bits &b, uint32_t max_sub_layers_minus1) {
    b.skip(2 + 1 + 5 + 32 + 48 + 8); // general profile, flags, constraints, level
    uint32_t profile_present[8] = {}, level_present[8] = {};
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        profile_present[i] = b.u(1);
        level_present[i] = b.u(1);
    }
    if (max_sub_layers_minus1 > 0)
        for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) b.skip(2);
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        if (profile_present[i]) b.skip(88);
        if (level_present[i]) b.skip(8);
    }
}

int read_hevc(Bits &b, mw_sps_info *out) {
    b.skip(4); // video parameter set id
    const uint32_t max_sub_layers_minus1 = b.u(3);
    if (max_sub_layers_minus1 > 6) return -1;
    b.skip(1);
    skip_profile_tier_level(b, max_sub_layers_minus1);
    if (b.ue() > 15) return -1; // sps id
    const uint32_t chroma = b.ue();
    if (chroma > 3) return -1;
    uint32_t separate = 0;
    if (chroma == 3) separate = b.u(1);
    // HEVC codes the size directly in luma samples, while the crop window counts chroma units. For
    // 4:2:0, a height of 1088 with a bottom offset of 4 loses 8 rows and gives 1080.
    const uint32_t w = b.ue();
    const uint32_t h = b.ue();
    uint32_t win[4] = {0, 0, 0, 0};
    if (b.u(1))
        for (auto &c : win) c = b.ue();
    const uint32_t depth = b.ue() + 8;
    if (!b.ok() || w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || depth > 16) return -1;
    const uint32_t array_type = separate ? 0 : chroma;
    const uint64_t sub_w = (array_type == 1 || array_type == 2) ? 2 : 1;
    const uint64_t sub_h = array_type == 1 ? 2 : 1;
    const uint64_t cut_w = (uint64_t(win[0]) + win[1]) * sub_w;
    const uint64_t cut_h = (uint64_t(win[2]) + win[3]) * sub_h;
    if (cut_w >= w || cut_h >= h) return -1;
    out->width = uint32_t(w - cut_w);
    out->height = uint32_t(h - cut_h);
    out->bit_depth = depth;
    out->chroma_format = chroma;
    return 0;
}

} // namespace

int mw_sps_read(mw_video_codec codec, const uint8_t *unit, size_t length, mw_sps_info *out) {
    if (!unit || !out) return -1;
    const size_t header = codec == MW_VIDEO_HEVC ? 2 : 1;
    if (length <= header) return -1;
    if (codec == MW_VIDEO_HEVC ? mw_nal_type(codec, unit, length) != 33
                               : mw_nal_type(codec, unit, length) != 7)
        return -1;
    Bits b(unit + header, length - header);
    // Parsed into a local, so the caller's struct stays untouched when the unit is refused.
    mw_sps_info info{};
    const int rc = codec == MW_VIDEO_HEVC ? read_hevc(b, &info) : read_h264(b, &info);
    if (rc != 0 || !b.ok()) return -1;
    *out = info;
    return 0;
}
