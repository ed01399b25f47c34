/*
 * Turns builder calls into finished tile-stream packets. The tile methods shape an Entry and pass
 * it to add(), which compresses the body when the codec is 1 and then sets the length; raw_entry()
 * skips add() so that its length and bytes may disagree. Nothing is laid out until build() or
 * build_bands(), where write() puts the header, the entries and any tail into bytes. Header
 * setters can therefore come before or after the entries, while the geometry is fixed at
 * construction because tile_from() cuts by it.
 */
#include "tests/support/tilestream/packet_builder.h"

#include <lz4.h>

#include <algorithm>
#include <stdexcept>

namespace tilestream {

namespace {

// High byte first: 0x1234 becomes 0x12, 0x34. Bits above the low sixteen are dropped.
void put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t> &out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}
void put64(std::vector<uint8_t> &out, uint64_t v) {
    put32(out, uint32_t(v >> 32));
    put32(out, uint32_t(v));
}

Entry head(uint32_t column, uint32_t row, uint8_t format, uint8_t codec) {
    Entry e;
    e.column = uint16_t(column);
    e.row = uint16_t(row);
    e.format = format;
    e.codec = codec;
    return e;
}

} // namespace

Rect Geometry::tile_rect(uint32_t column, uint32_t row) const {
    Rect r;
    r.x = column * tile;
    r.y = row * tile;
    // Edge tiles shrink to what is left: width 100 with tile 64 gives column 1 an x of 64 and a w
    // of 36. The inner min makes a column past the edge 0 wide, where the unsigned subtraction
    // would otherwise wrap to a huge number.
    r.w = std::min(tile, width - std::min(width, r.x));
    r.h = std::min(tile, height - std::min(height, r.y));
    return r;
}

std::vector<uint8_t> lz4_block(const std::vector<uint8_t> &bytes) {
    // Sized for the worst case, because data that does not compress comes out slightly larger than
    // it went in. The block itself does not record the unpacked size.
    std::vector<uint8_t> out(size_t(LZ4_compressBound(int(bytes.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char *>(bytes.data()),
                                       reinterpret_cast<char *>(out.data()), int(bytes.size()),
                                       int(out.size()));
    if (n <= 0) throw std::runtime_error("LZ4_compress_default failed");
    out.resize(size_t(n));
    return out;
}

PacketBuilder::PacketBuilder(uint32_t width, uint32_t height, uint32_t tile) {
    packet_.geometry = Geometry{width, height, tile};
}

PacketBuilder &PacketBuilder::version(uint8_t v) {
    packet_.version = v;
    return *this;
}
PacketBuilder &PacketBuilder::sequence(uint32_t s) {
    packet_.sequence = s;
    return *this;
}
PacketBuilder &PacketBuilder::capture_ns(uint64_t t) {
    packet_.capture_ns = t;
    return *this;
}
// Replaces all the bits, so it undoes earlier full_frame(), display_p3() and more_bands() calls,
// which change one bit each.
PacketBuilder &PacketBuilder::flags(uint8_t f) {
    packet_.flags = f;
    return *this;
}
PacketBuilder &PacketBuilder::full_frame(bool on) {
    packet_.flags = on ? (packet_.flags | 1) : (packet_.flags & ~1);
    return *this;
}
PacketBuilder &PacketBuilder::display_p3(bool on) {
    packet_.flags = on ? (packet_.flags | 2) : (packet_.flags & ~2);
    return *this;
}
PacketBuilder &PacketBuilder::more_bands(bool on) {
    packet_.flags = on ? (packet_.flags | 4) : (packet_.flags & ~4);
    return *this;
}
// Only build() uses this count. With two entries and a count of 5, the header says 5 and two
// entries follow.
PacketBuilder &PacketBuilder::entry_count(uint32_t n) {
    entry_count_ = n;
    return *this;
}
PacketBuilder &PacketBuilder::trailing(std::vector<uint8_t> bytes) {
    trailing_ = std::move(bytes);
    return *this;
}

PacketBuilder &PacketBuilder::add(Entry e) {
    // Compression must come before the length, which counts the bytes on the wire and not the
    // body. Any codec other than 1 sends the body unchanged, with the codec byte as given.
    if (e.codec == 1) e.wire = lz4_block(e.body);
    e.length = uint32_t(e.on_wire().size());
    packet_.entries.push_back(std::move(e));
    return *this;
}

PacketBuilder &PacketBuilder::bgra(uint32_t column, uint32_t row, std::vector<uint8_t> pixels,
                                   uint8_t codec) {
    Entry e = head(column, row, 1, codec);
    e.body = std::move(pixels);
    return add(std::move(e));
}

PacketBuilder &PacketBuilder::nv12(uint32_t column, uint32_t row, std::vector<uint8_t> planes,
                                   uint8_t codec) {
    Entry e = head(column, row, 2, codec);
    e.body = std::move(planes);
    return add(std::move(e));
}

PacketBuilder &PacketBuilder::deep(uint32_t column, uint32_t row, std::vector<uint32_t> words,
                                   uint8_t codec, bool pq) {
    Entry e = head(column, row, pq ? 4 : 3, codec);
    // The bytes are made before the words are moved away on the next line.
    e.body = words_le(words);
    e.words = std::move(words);
    return add(std::move(e));
}

PacketBuilder &PacketBuilder::tile_from(const Picture &picture, uint32_t column, uint32_t row,
                                        uint8_t format, uint8_t codec) {
    const Rect r = packet_.geometry.tile_rect(column, row);
    switch (format) {
    case 1:
        return bgra(column, row, tile_bgra(picture, r), codec);
    case 2:
        return nv12(column, row, tile_nv12(picture, r), codec);
    case 3:
    case 4:
        return deep(column, row, tile_deep_words(picture, r), codec, format == 4);
    default:
        throw std::invalid_argument("tile_from: not a pixel format");
    }
}

PacketBuilder &PacketBuilder::all_tiles_from(const Picture &picture, uint8_t format,
                                             uint8_t codec) {
    // Sets the flag but keeps entries added earlier; the new tiles follow them row by row.
    full_frame(true);
    for (uint32_t row = 0; row < packet_.geometry.rows(); ++row)
        for (uint32_t column = 0; column < packet_.geometry.columns(); ++column)
            tile_from(picture, column, row, format, codec);
    return *this;
}

PacketBuilder &PacketBuilder::copy(uint32_t column, uint32_t row, int32_t dx, int32_t dy) {
    Entry e = head(column, row, 5, 0);
    e.dx = dx;
    e.dy = dy;
    // Offsets go out as 16-bit two's complement: -3 becomes 0xFF, 0xFD. They must lie within
    // -32768 to 32767 for the bytes to agree with the dx and dy kept in the entry.
    put16(e.body, uint16_t(int16_t(dx)));
    put16(e.body, uint16_t(int16_t(dy)));
    return add(std::move(e));
}

PacketBuilder &PacketBuilder::residual(uint32_t column, uint32_t row, uint8_t base, int32_t dx,
                                       int32_t dy, std::vector<uint32_t> differences,
                                       uint8_t codec) {
    Entry e = head(column, row, 6, codec);
    e.base = base;
    e.dx = dx;
    e.dy = dy;
    // The body opens with eight bytes, the base and three zeros and then both offsets, with the
    // differences after them. The whole body is compressed together, this part included.
    e.body = {base, 0, 0, 0};
    put16(e.body, uint16_t(int16_t(dx)));
    put16(e.body, uint16_t(int16_t(dy)));
    const std::vector<uint8_t> w = words_le(differences);
    e.body.insert(e.body.end(), w.begin(), w.end());
    e.words = std::move(differences);
    return add(std::move(e));
}

PacketBuilder &PacketBuilder::patch(uint32_t column, uint32_t row, uint8_t base,
                                    std::vector<uint16_t> indices, std::vector<uint32_t> words,
                                    uint8_t codec) {
    Entry e = head(column, row, 8, codec);
    e.base = base;
    e.body = {base, 0};
    // The count comes from the indices alone, and words are written as given. Three indices put
    // ten bytes ahead of the words: the base, a zero, two for the count and six for the indices.
    put16(e.body, uint32_t(indices.size()));
    for (uint16_t i : indices)
        put16(e.body, i);
    const std::vector<uint8_t> w = words_le(words);
    e.body.insert(e.body.end(), w.begin(), w.end());
    e.indices = std::move(indices);
    e.words = std::move(words);
    return add(std::move(e));
}

PacketBuilder &PacketBuilder::screen(uint8_t save, uint8_t restore) {
    // This entry belongs to no tile, so column, row and codec stay 0.
    Entry e;
    e.format = 7;
    e.save = save;
    e.restore = restore;
    e.body = {save, restore, 0, 0};
    return add(std::move(e));
}

PacketBuilder &PacketBuilder::raw_entry(uint32_t column, uint32_t row, uint8_t format,
                                        uint8_t codec, uint32_t length,
                                        std::vector<uint8_t> bytes) {
    Entry e = head(column, row, format, codec);
    // The raw mark makes on_wire() return these bytes whatever the codec says, so codec 1 here
    // does not compress them.
    e.raw = true;
    e.wire = std::move(bytes);
    e.length = length;
    packet_.entries.push_back(std::move(e));
    return *this;
}

void PacketBuilder::write(Packet &p, std::optional<uint32_t> count,
                          const std::vector<uint8_t> &tail) {
    std::vector<uint8_t> &out = p.bytes;
    // The header takes 28 bytes (1+1+2+4+4+4+8+4) and each entry head 10 (2+2+1+1+4). The total
    // only reserves space, but it should follow any change to the layout below.
    size_t total = 28 + tail.size();
    for (const Entry &e : p.entries)
        total += 10 + e.on_wire().size();
    out.clear();
    out.reserve(total);
    out.push_back(p.version);
    out.push_back(p.flags);
    put16(out, p.geometry.tile);
    put32(out, p.geometry.width);
    put32(out, p.geometry.height);
    put32(out, p.sequence);
    put64(out, p.capture_ns);
    put32(out, count.value_or(uint32_t(p.entries.size())));
    for (const Entry &e : p.entries) {
        put16(out, e.column);
        put16(out, e.row);
        out.push_back(e.format);
        out.push_back(e.codec);
        put32(out, e.length);
        const std::vector<uint8_t> &bytes = e.on_wire();
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.insert(out.end(), tail.begin(), tail.end());
}

Packet PacketBuilder::finish(Packet p) const {
    write(p, entry_count_, trailing_);
    return p;
}

// Works on a copy, so the builder can go on and build again.
Packet PacketBuilder::build() const & {
    return finish(packet_);
}

// Setters return an lvalue reference, so a chain ending in .build() picks the copying overload;
// std::move(builder).build() reaches this one. The builder's entries are gone afterwards.
Packet PacketBuilder::build() && {
    return finish(std::move(packet_));
}

std::vector<Packet> PacketBuilder::build_bands(size_t bands) const {
    // At least one band and no more than there are entries, so no band is empty unless the builder
    // itself has no entries.
    bands = std::max<size_t>(1, std::min(bands, std::max<size_t>(1, packet_.entries.size())));
    std::vector<Packet> out;
    const size_t total = packet_.entries.size();
    size_t from = 0;
    for (size_t b = 0; b < bands; ++b) {
        // Cutting at running totals spreads the remainder and ends exactly on the last entry: 7
        // entries in 3 bands end at 2, 4 and 7.
        const size_t to = total * (b + 1) / bands;
        Packet p;
        p.version = packet_.version;
        p.flags = packet_.flags;
        p.geometry = packet_.geometry;
        p.sequence = packet_.sequence;
        p.capture_ns = packet_.capture_ns;
        p.entries.assign(packet_.entries.begin() + long(from), packet_.entries.begin() + long(to));
        // The position decides this bit, whatever more_bands() or flags() set before.
        p.flags = b + 1 < bands ? (p.flags | 4) : (p.flags & ~4);
        // Each band states its real count; entry_count() and trailing() have no effect on bands.
        write(p, std::nullopt, {});
        out.push_back(std::move(p));
        from = to;
    }
    return out;
}

} // namespace tilestream
