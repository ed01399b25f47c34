#include "platform/imageio/decoded.h"

#include <cstring>
#include <libexif/exif-data.h>

namespace mw::imageio {

ExifTags readExif(std::span<const std::uint8_t> exif) {
    ExifTags tags;
    // An EXIF block is one JPEG segment at most; anything larger is not a real one.
    if (exif.size() < 8 || exif.size() > 0x10000) return tags;
    static const std::uint8_t prefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<std::uint8_t> block;
    if (std::memcmp(exif.data(), prefix, 6) != 0) block.assign(prefix, prefix + 6);
    block.insert(block.end(), exif.begin(), exif.end());

    ExifData *data = exif_data_new();
    if (!data) return tags;
    // Read the tags as written: libexif's default also fills in missing mandatory tags (option
    // bit 1), which would invent a date.
    exif_data_unset_option(data, ExifDataOption(1 << 1));
    exif_data_load_data(data, block.data(), unsigned(block.size()));
    ExifByteOrder order = exif_data_get_byte_order(data);

    if (ExifEntry *e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->data && e->size >= 2) {
        int v = exif_get_short(e->data, order);
        if (v >= 1 && v <= 8) tags.orientation = v;
    }
    if (ExifEntry *e =
            exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
        e && e->format == EXIF_FORMAT_ASCII && e->data && e->size > 0 && e->size <= 64) {
        std::string text(reinterpret_cast<const char *>(e->data), e->size);
        text = text.substr(0, text.find('\0'));
        if (!text.empty()) tags.dateTimeOriginal = text;
    }
    exif_data_unref(data);
    return tags;
}

} // namespace mw::imageio
