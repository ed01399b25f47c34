// The whole input is one file's bytes: its metadata is read and it is decoded to a small
// thumbnail (small, so each run stays quick while every decoder path is still walked).
#include "platform/imageio/imageio.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    if (std::optional<mw::imageio::Metadata> meta = mw::imageio::readMetadata(bytes))
        if (meta->orientation < 1 || meta->orientation > 8) std::abort();
    if (std::optional<mw::imageio::Image> image = mw::imageio::decodeThumbnail(bytes, 256)) {
        if (image->width < 1 || image->height < 1 || image->width > 256 || image->height > 256 ||
            image->rgba.size() != std::size_t(image->width * image->height * 4))
            std::abort();
        // Premultiplied: no colour above its alpha.
        for (std::size_t i = 0; i < image->rgba.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                if (image->rgba[i + c] > image->rgba[i + 3]) std::abort();
    }
    return 0;
}
