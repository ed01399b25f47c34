// HEIC through libheif, which applies the file's own rotations and mirrors while decoding; the
// EXIF orientation tag is reported but never applied on top.
#include "platform/imageio/decoded.h"

#include <cstring>
#include <libheif/heif.h>
#include <memory>

namespace mw::imageio {

namespace {

// Turns HEIC bytes into either header metadata or a decoded picture in a Canvas. Both entry points
// begin with open, which checks the signature and stated size and yields a context with its
// primary image handle; the colour profile and EXIF tags are then read from that handle. Metadata
// stops there, while decoding asks libheif for interleaved RGBA and feeds it to the canvas row by
// row. The unique_ptr deleters release each libheif object on every early return.
struct ContextDeleter {
    void operator()(heif_context *c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image *i) const { heif_image_release(i); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options *o) const { heif_decoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;

// Members are destroyed in reverse order, so the handle goes before the context it came from. The
// context reads the caller's bytes in place, so an Opened must not outlive them.
struct Opened {
    Context context;
    Handle handle;
};

// libheif bounds every picture it makes by one side limit, in both directions, and a grid may
// make a picture larger than the size its file states. A limit whose square is the pixel cap
// keeps whatever it decodes within that cap.
constexpr int kHeifSideLimit = 10'000;
// 10,000 × 10,000 is exactly the 100,000,000 pixel cap, so raising the side limit at all stops the
// build.
static_assert(std::int64_t(kHeifSideLimit) * kHeifSideLimit <= kMaxPixels &&
              kHeifSideLimit <= kMaxSide);

std::optional<Opened> open(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0) return std::nullopt;
    Context context(heif_context_alloc());
    if (!context) return std::nullopt;
    // Set before the read, so the limit already holds while libheif parses the file.
    heif_context_set_maximum_image_size_limit(context.get(), kHeifSideLimit);
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(),
                                                   nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle *raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok || !raw)
        return std::nullopt;
    Handle handle(raw);
    std::int64_t w = heif_image_handle_get_width(raw), h = heif_image_handle_get_height(raw);
    // Each side is tested before the product, which therefore stays far inside 64 bits. This
    // covers only the stated size; heicDecode measures the decoded picture again.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) return std::nullopt;
    return Opened{std::move(context), std::move(handle)};
}

// Returns the raw ICC bytes, or an empty vector when the picture has no profile, describes its
// colours in another form, or has a profile over 64 MiB.
std::vector<std::uint8_t> profileOf(heif_image_handle *handle) {
    heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
    std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0 || size > (std::size_t(64) << 20)) return {};
    std::vector<std::uint8_t> icc(size);
    if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
        return {};
    return icc;
}

// The EXIF block begins with the offset of the TIFF header within it.
ExifTags exifOf(heif_image_handle *handle) {
    heif_item_id id = 0;
    // Room for one ID only, so a file with several EXIF blocks is judged by the first one
    // returned.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return {};
    std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    // Four bytes of offset plus the 0x10000 bytes readExif accepts at most.
    if (size < 4 || size > 0x10000 + 4) return {};
    std::vector<std::uint8_t> block(size);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return {};
    // The offset is big-endian and counts from the byte after itself: 0, 0, 0, 6 skips a six-byte
    // "Exif\0\0" prefix and puts the TIFF header at byte 10.
    std::size_t offset = (std::size_t(block[0]) << 24) | (std::size_t(block[1]) << 16) |
                         (std::size_t(block[2]) << 8) | block[3];
    // The size is at least 4 here, so the subtraction cannot wrap. An offset equal to size - 4
    // leaves an empty span, for which readExif returns its defaults.
    if (offset > size - 4) return {};
    return readExif(std::span<const std::uint8_t>(block).subspan(4 + offset));
}

} // namespace

std::optional<Metadata> heicMetadata(std::span<const std::uint8_t> bytes) {
    std::optional<Opened> opened = open(bytes);
    if (!opened) return std::nullopt;
    heif_image_handle *handle = opened->handle.get();
    Metadata meta;
    meta.width = heif_image_handle_get_width(handle);
    meta.height = heif_image_handle_get_height(handle);
    meta.colourModel = "RGB";
    std::vector<std::uint8_t> icc = profileOf(handle);
    meta.profile = profileDescription(icc);
    ExifTags tags = exifOf(handle);
    meta.orientation = tags.orientation;
    meta.dateTimeOriginal = tags.dateTimeOriginal;
    return meta;
}

std::optional<Decoded> heicDecode(std::span<const std::uint8_t> bytes) {
    std::optional<Opened> opened = open(bytes);
    if (!opened) return std::nullopt;
    heif_image_handle *handle = opened->handle.get();
    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (!options) return std::nullopt;
    // Zero keeps libheif's own rotations and mirrors on, which is why the result leaves with
    // orientation 1.
    options->ignore_transformations = 0;
    heif_image *raw = nullptr;
    if (heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                          options.get())
                .code != heif_error_Ok ||
        !raw)
        return std::nullopt;
    std::unique_ptr<heif_image, ImageDeleter> image(raw);
    int stride = 0;
    const std::uint8_t *plane =
        heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
    // Measured on the decoded image, since it may differ from the size the handle stated.
    std::int64_t w = heif_image_get_width(raw, heif_channel_interleaved);
    std::int64_t h = heif_image_get_height(raw, heif_channel_interleaved);
    // putRow reads four bytes per pixel, so a narrower stride or samples of another depth would be
    // misread.
    if (!plane || w <= 0 || h <= 0 || stride < w * 4 ||
        heif_image_get_bits_per_pixel_range(raw, heif_channel_interleaved) != 8)
        return std::nullopt;
    Canvas canvas;
    if (!canvas.init(w, h, Layout::rgba, profileOf(handle))) return std::nullopt;
    // Rows are stepped by stride, not w * 4, because libheif may pad them. The plane belongs to
    // `image`, which has to live until the last row is copied.
    for (std::int64_t y = 0; y < h; ++y)
        canvas.putRow(y, plane + y * stride);
    return canvas.take(1);
}

} // namespace mw::imageio
