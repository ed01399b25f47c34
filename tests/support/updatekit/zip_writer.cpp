/*
 * Packs entries into one zip archive held in memory and puts it on disk in a single write. Entries
 * are queued in a ZipWriter, by hand or by walking a folder, and nothing is packed until write
 * runs. For each one, write has body produce the packed bytes, CRC and size, then appends a local
 * record to one string and its directory record to another, so the two stay in the same order. The
 * directory and the end records follow. All offsets and sizes are 32-bit, so an archive must stay
 * below 4 GiB.
 */
#include "tests/support/updatekit/zip_writer.h"

#include "tests/support/updatekit/update_kit.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace updatekit {
namespace {

void put16(std::string &o, uint32_t v) {
    o += char(v & 0xFF);
    o += char((v >> 8) & 0xFF);
}
// Zip fields are little-endian, so the low half goes first: 0x04034b50 comes out as the bytes 50
// 4b 03 04, "PK" and two numbers.
void put32(std::string &o, uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}

constexpr size_t kChunk = 1 << 20;

// The stored or deflated bytes of an entry and the CRC and size of what they unpack to. Zeros
// are deflated one chunk at a time after a full flush, so every chunk packs to the same bytes
// and gigabytes cost one chunk's work.
void body(const ZipEntry &e, std::string *packed, uint32_t *crc, uint64_t *size) {
    uLong c = crc32(0, nullptr, 0);
    c = crc32(c, reinterpret_cast<const Bytef *>(e.data.data()), uInt(e.data.size()));
    *size = e.data.size() + e.zeros;
    std::vector<uint8_t> zero(e.zeros ? kChunk : 0, 0);
    uLong chunk_crc = e.zeros ? crc32(crc32(0, nullptr, 0), zero.data(), uInt(kChunk)) : 0;
    uint64_t whole = e.zeros / kChunk, rest = e.zeros % kChunk;
    // crc32_combine joins two CRCs knowing only the second part's length, so 3 GiB of zeros take
    // 3072 cheap steps, not a pass over the bytes.
    for (uint64_t i = 0; i < whole; i++)
        c = crc32_combine(c, chunk_crc, kChunk);
    if (rest) c = crc32(c, zero.data(), uInt(rest));
    *crc = uint32_t(c);
    if (!e.deflate) {
        *packed = e.data;
        // A stored entry holds its zeros in full, in memory and on disk; big counts are only cheap
        // with deflate set.
        for (uint64_t i = 0; i < whole; i++)
            packed->append(reinterpret_cast<const char *>(zero.data()), kChunk);
        packed->append(size_t(rest), '\0');
        return;
    }
    z_stream z{};
    // Negative window bits give raw deflate with no zlib header or checksum, which is the form zip
    // entries hold.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(1 << 16);
    // Packs n bytes and returns what came out. A filled output buffer may mean more is pending, so
    // the loop goes on until deflate leaves room in it.
    auto pump = [&](const uint8_t *p, size_t n, int flush) {
        std::string got;
        z.next_in = const_cast<Bytef *>(p);
        z.avail_in = uInt(n);
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            got.append(reinterpret_cast<const char *>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0 || z.avail_in);
        return got;
    };
    *packed += pump(reinterpret_cast<const uint8_t *>(e.data.data()), e.data.size(), Z_FULL_FLUSH);
    if (whole) {
        // The full flush ends on a byte boundary and forgets earlier input, so this piece can be
        // repeated as it is. With 2.5 MiB of zeros it is appended twice and the last half MiB is
        // packed by itself.
        std::string one = pump(zero.data(), kChunk, Z_FULL_FLUSH);
        for (uint64_t i = 0; i < whole; i++)
            *packed += one;
    }
    if (rest) *packed += pump(zero.data(), size_t(rest), Z_FULL_FLUSH);
    *packed += pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
}

} // namespace

ZipEntry zeros_entry(const std::string &name, uint64_t zeros) {
    return {name, 0100644, "", zeros, true};
}

std::vector<ZipEntry> folder_entries(const std::string &prefix, size_t n) {
    std::vector<ZipEntry> out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++)
        out.push_back({prefix + std::to_string(i) + "/", 0040755, ""});
    return out;
}

void ZipWriter::file(const std::string &name, const std::string &data, uint32_t perm) {
    add({name, 0100000 | perm, data});
}
// A trailing slash marks a folder in a zip, so one is added when absent. The name must not be
// empty.
void ZipWriter::folder(const std::string &name, uint32_t perm) {
    add({name.back() == '/' ? name : name + "/", 0040000 | perm, ""});
}
void ZipWriter::link(const std::string &name, const std::string &target) {
    add({name, 0120777, target});
}

bool ZipWriter::write(const std::string &path) const {
    std::string out, central;
    for (const ZipEntry &e : entries_) {
        std::string packed;
        uint32_t crc;
        uint64_t size;
        body(e, &packed, &crc, &size);
        // Only the uncompressed size can be made to differ from the truth; the CRC and packed size
        // are the real ones.
        uint64_t claimed = e.claimed_size >= 0 ? uint64_t(e.claimed_size) : size;
        uint32_t offset = uint32_t(out.size());
        uint16_t method = e.deflate ? 8 : 0;
        std::string local;
        put32(local, 0x04034b50);
        put16(local, 20);
        put16(local, 0x0800); // names are UTF-8
        put16(local, method);
        put32(local, 0);
        put32(local, crc);
        put32(local, uint32_t(packed.size()));
        put32(local, uint32_t(claimed));
        put16(local, uint16_t(e.name.size()));
        put16(local, 0);
        out += local + e.name + packed;
        put32(central, 0x02014b50);
        put16(central, 0x0314); // made on Unix, version 2.0
        put16(central, 20);
        put16(central, 0x0800);
        put16(central, method);
        put32(central, 0);
        put32(central, crc);
        put32(central, uint32_t(packed.size()));
        put32(central, uint32_t(claimed));
        put16(central, uint16_t(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The Unix mode sits in the high 16 bits: 0100644 is 0x81A4 and gives 0x81A40000.
        put32(central, e.mode << 16);
        put32(central, offset);
        central += e.name;
    }
    uint32_t cd_offset = uint32_t(out.size());
    out += central;
    std::string end;
    // 0xFFFF in the classic record means "look in Zip64", so a count of exactly 65535 needs these
    // records too.
    if (entries_.size() >= 0xFFFF) {
        // Zip64's end records carry the count the classic one cannot.
        uint32_t at = uint32_t(out.size());
        put32(end, 0x06064b50);
        // Bytes in the record after this 8-byte field. The 64-bit fields are written as a low half
        // and a zero high half.
        put32(end, 44);
        put32(end, 0);
        put16(end, 45);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put32(end, uint32_t(entries_.size()));
        put32(end, 0);
        put32(end, uint32_t(entries_.size()));
        put32(end, 0);
        put32(end, uint32_t(central.size()));
        put32(end, 0);
        put32(end, cd_offset);
        put32(end, 0);
        put32(end, 0x07064b50);
        put32(end, 0);
        put32(end, at);
        put32(end, 0);
        put32(end, 1);
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    uint16_t count = uint16_t(std::min<size_t>(entries_.size(), 0xFFFF));
    put16(end, count);
    put16(end, count);
    put32(end, uint32_t(central.size()));
    put32(end, cd_offset);
    put16(end, 0);
    out += end;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose comes first so that the file is closed even after a short write, and a failed final
    // flush counts as failure.
    return fclose(f) == 0 && ok;
}

namespace {

void add_tree(ZipWriter &w, const std::filesystem::path &top, const std::filesystem::path &base) {
    namespace fs = std::filesystem;
    std::vector<fs::path> paths{top};
    // symlink_status looks at the link itself, so a link to a folder is stored as a link and never
    // walked into.
    if (fs::is_directory(fs::symlink_status(top)))
        for (auto it = fs::recursive_directory_iterator(top);
             it != fs::recursive_directory_iterator(); ++it)
            paths.push_back(it->path());
    // Sorting puts a folder before what it holds and makes the order independent of the file
    // system's.
    std::sort(paths.begin(), paths.end());
    for (const fs::path &p : paths) {
        std::string name = p.lexically_relative(base).string();
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            w.folder(name, st.st_mode & 07777);
        else if (S_ISLNK(st.st_mode))
            w.link(name, fs::read_symlink(p).string());
        else
            w.add({name, uint32_t(st.st_mode), read_file(p), 0, true});
    }
}

} // namespace

// dir must come without a trailing slash: the parent of "/t/a" is "/t", but that of "/t/a/" is
// "/t/a", which would lose the leading name.
bool zip_tree(const std::string &dir, const std::string &zip) {
    ZipWriter w;
    add_tree(w, dir, std::filesystem::path(dir).parent_path());
    return w.write(zip);
}

bool zip_contents(const std::string &folder, const std::string &zip,
                  const std::vector<ZipEntry> &extra) {
    ZipWriter w;
    std::vector<std::filesystem::path> tops;
    for (auto &e : std::filesystem::directory_iterator(folder))
        tops.push_back(e.path());
    std::sort(tops.begin(), tops.end());
    for (auto &t : tops)
        add_tree(w, t, folder);
    for (const ZipEntry &e : extra)
        w.add(e);
    return w.write(zip);
}

} // namespace updatekit
