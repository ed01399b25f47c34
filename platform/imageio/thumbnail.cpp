#include "platform/imageio/decoded.h"
#include "platform/imageio/scaled_draw.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace mw::imageio {

namespace {

bool sizeFits(std::int64_t w, std::int64_t h) {
    return w >= 1 && h >= 1 && w <= 16384 && h <= 16384;
}

// Longer side at most maxSide, never enlarged, sides rounded half away from zero.
std::pair<std::int64_t, std::int64_t> fitted(std::int64_t w, std::int64_t h, int maxSide) {
    double scale = std::min(double(maxSide) / double(std::max(w, h)), 1.0);
    return {std::max<std::int64_t>(1, std::llround(double(w) * scale)),
            std::max<std::int64_t>(1, std::llround(double(h) * scale))};
}

// ARGB32 words of w × h drawn into tw × th words (rows of tw × 4 bytes) with Cairo's best filter.
// Left unfilled here: the drawing threads touch the new pages first, each its own rows, instead of
// this thread zeroing them all beforehand.
std::unique_ptr<std::uint8_t[]> scaledWords(const std::uint8_t *argb, std::int64_t w,
                                            std::int64_t h, std::int64_t tw, std::int64_t th) {
    if (w > 32767 || h > 32767 || !sizeFits(tw, th)) return nullptr;
    std::unique_ptr<std::uint8_t[]> target;
    try {
        target = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(tw * th * 4));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    ScalePlan plan = scalePlan(tw, th);
    if (!drawScaled(argb, int(w), int(h), target.get(), int(tw), int(th), plan.bands, plan.threads))
        return nullptr;
    return target;
}

// Where output pixel (x, y) is read in the source: at base + x × stepX + y × stepY bytes.
struct Walk {
    std::ptrdiff_t base, stepX, stepY;
};

Walk walkFor(int orientation, std::int64_t w, std::int64_t h, std::ptrdiff_t stride) {
    std::ptrdiff_t right = std::ptrdiff_t(w - 1) * 4, bottom = std::ptrdiff_t(h - 1) * stride;
    switch (orientation) {
    case 2: // mirrored left to right
        return {right, -4, stride};
    case 3: // turned half round
        return {right + bottom, -4, -stride};
    case 4: // mirrored top to bottom
        return {bottom, 4, -stride};
    case 5: // mirrored along the main diagonal
        return {0, stride, 4};
    case 6: // stored a quarter turn anticlockwise
        return {bottom, -stride, 4};
    case 7: // mirrored along the other diagonal
        return {right + bottom, -stride, -4};
    case 8: // stored a quarter turn clockwise
        return {right, stride, -4};
    default:
        return {0, 4, stride};
    }
}

// ARGB32 words (rows of `stride` bytes) into RGBA bytes, turned upright by the EXIF orientation.
// The bytes land in `spare`, a buffer the caller is done with, when it is at most a quarter
// larger than needed (its pages are mapped already); a much larger one would stay held by the
// frame.
Image upright(const std::uint8_t *argb, std::int64_t w, std::int64_t h, std::size_t stride,
              int orientation, std::vector<std::uint8_t> spare = {}) {
    bool swap = orientation >= 5 && orientation <= 8;
    Image out;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    std::size_t size = std::size_t(w * h * 4);
    if (spare.capacity() >= size && spare.capacity() <= size + size / 4)
        out.rgba = std::move(spare);
    else
        spare = std::vector<std::uint8_t>();
    out.rgba.resize(size);
    Walk walk = walkFor(orientation, w, h, std::ptrdiff_t(stride));
    std::uint8_t *p = out.rgba.data();
    for (std::int64_t y = 0; y < out.height; ++y) {
        const std::uint8_t *q = argb + walk.base + std::ptrdiff_t(y) * walk.stepY;
        for (std::int64_t x = 0; x < out.width; ++x, q += walk.stepX, p += 4) {
            std::uint32_t word;
            std::memcpy(&word, q, 4);
            p[0] = std::uint8_t(word >> 16);
            p[1] = std::uint8_t(word >> 8);
            p[2] = std::uint8_t(word);
            p[3] = std::uint8_t(word >> 24);
        }
    }
    return out;
}

std::optional<Image> finish(Decoded &d, int maxSide) {
    auto [tw, th] = fitted(d.width, d.height, maxSide);
    if (tw == d.width && th == d.height)
        return upright(d.argb.data(), d.width, d.height, std::size_t(d.width) * 4, d.orientation);
    std::unique_ptr<std::uint8_t[]> words = scaledWords(d.argb.data(), d.width, d.height, tw, th);
    if (!words) return std::nullopt;
    // The decoded words are done with; when close to the frame's size, their pages take it.
    return upright(words.get(), tw, th, std::size_t(tw) * 4, d.orientation, std::move(d.argb));
}

} // namespace

Format sniff(std::span<const std::uint8_t> b) {
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::jpeg;
    static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0) return Format::png;
    if (b.size() >= 12 && std::memcmp(b.data() + 4, "ftyp", 4) == 0) {
        // The brands of HEIF still pictures (HEVC or not); libheif judges the rest.
        static const char *brands[] = {"heic", "heix", "heim", "heis",
                                       "mif1", "msf1", "hevc", "hevx"};
        for (const char *brand : brands)
            if (std::memcmp(b.data() + 8, brand, 4) == 0) return Format::heic;
    }
    return Format::unknown;
}

std::optional<Image> decodeThumbnail(std::span<const std::uint8_t> bytes, int maxSide) {
    if (maxSide < 1) return std::nullopt;
    std::optional<Decoded> d;
    switch (sniff(bytes)) {
    case Format::jpeg:
        d = jpegDecode(bytes, maxSide);
        break;
    case Format::png:
        d = pngDecode(bytes);
        break;
    case Format::heic:
        d = heicDecode(bytes);
        break;
    case Format::unknown:
        return std::nullopt;
    }
    if (!d) return std::nullopt;
    return finish(*d, maxSide);
}

std::optional<Metadata> readMetadata(std::span<const std::uint8_t> bytes) {
    switch (sniff(bytes)) {
    case Format::jpeg:
        return jpegMetadata(bytes);
    case Format::png:
        return pngMetadata(bytes);
    case Format::heic:
        return heicMetadata(bytes);
    case Format::unknown:
        break;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path &path) {
    // Non-blocking, so a FIFO answers at once instead of waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes) {
        std::vector<std::uint8_t> bytes;
        bool ok = true;
        try {
            bytes.resize(std::size_t(st.st_size));
            std::size_t at = 0;
            // A file that grows meanwhile is read as far as its size said, plus what fits the cap.
            for (;;) {
                if (at == bytes.size()) {
                    if (std::int64_t(bytes.size()) >= kMaxFileBytes) {
                        std::uint8_t probe;
                        ssize_t k = ::read(fd, &probe, 1);
                        if (k != 0) ok = false;
                        break;
                    }
                    bytes.resize(std::min<std::size_t>(bytes.size() * 2 + 65536,
                                                       std::size_t(kMaxFileBytes)));
                }
                ssize_t k = ::read(fd, bytes.data() + at, bytes.size() - at);
                if (k < 0 && errno == EINTR) continue;
                if (k < 0) {
                    ok = false;
                    break;
                }
                if (k == 0) break;
                at += std::size_t(k);
            }
            bytes.resize(at);
        } catch (const std::bad_alloc &) {
            ok = false;
        }
        if (ok) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

std::optional<Image> loadThumbnail(const std::filesystem::path &path, int maxSide) {
    std::optional<std::vector<std::uint8_t>> bytes = readFile(path);
    if (!bytes) return std::nullopt;
    return decodeThumbnail(*bytes, maxSide);
}

std::optional<Metadata> readMetadata(const std::filesystem::path &path) {
    std::optional<std::vector<std::uint8_t>> bytes = readFile(path);
    if (!bytes) return std::nullopt;
    return readMetadata(std::span<const std::uint8_t>(*bytes));
}

std::optional<Image> scaled(const Image &source, std::int64_t width, std::int64_t height) {
    if (source.width <= 0 || source.height <= 0 || source.width > 32767 || source.height > 32767 ||
        !sizeFits(width, height) ||
        source.rgba.size() != std::size_t(source.width) * std::size_t(source.height) * 4)
        return std::nullopt;
    std::vector<std::uint8_t> argb(source.rgba.size());
    for (std::size_t i = 0; i < argb.size(); i += 4) {
        const std::uint8_t *p = source.rgba.data() + i;
        // Premultiplied input: a colour above its alpha is clamped so Cairo sees valid words.
        std::uint8_t a = p[3];
        std::uint32_t word = (std::uint32_t(a) << 24) | (std::uint32_t(std::min(p[0], a)) << 16) |
                             (std::uint32_t(std::min(p[1], a)) << 8) | std::min(p[2], a);
        std::memcpy(argb.data() + i, &word, 4);
    }
    std::unique_ptr<std::uint8_t[]> words =
        scaledWords(argb.data(), source.width, source.height, width, height);
    if (!words) return std::nullopt;
    return upright(words.get(), width, height, std::size_t(width) * 4, 1, std::move(argb));
}

} // namespace mw::imageio
