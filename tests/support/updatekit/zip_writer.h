// Writes zip archives entry by entry, any name, mode and size claim included, so tests can
// make the archives a hostile release would carry.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

namespace updatekit {

struct ZipEntry {
    std::string name;
    uint32_t mode = 0100644; // type and permission bits, as "made on Unix" attributes
    std::string data;        // a link's target for a link
    uint64_t zeros = 0;      // appended zeros (deflated as they are made)
    bool deflate = false;
    int64_t claimed_size = -1; // the uncompressed size to write in the headers, else the real one
};

class ZipWriter {
  public:
    void add(ZipEntry e) { entries_.push_back(std::move(e)); }
    void file(const std::string &name, const std::string &data, uint32_t perm = 0644);
    void folder(const std::string &name, uint32_t perm = 0755);
    void link(const std::string &name, const std::string &target);
    // Writes the archive; false when the file could not be written.
    bool write(const std::string &path) const;

  private:
    std::vector<ZipEntry> entries_;
};

// A file of that many zeros, deflated as made: 3 GiB pack into about 3 MiB, their true size in
// the headers.
ZipEntry zeros_entry(const std::string &name, uint64_t zeros = 3ull << 30);
// n empty folders, "<prefix>0/" up to "<prefix><n-1>/".
std::vector<ZipEntry> folder_entries(const std::string &prefix, size_t n);

// A zip of the tree at dir (its files, folders and links, names relative to dir's parent, so
// the tree's own name leads each name).
bool zip_tree(const std::string &dir, const std::string &zip);
// A zip of everything under folder, names relative to it; extra entries go after the tree's.
bool zip_contents(const std::string &folder, const std::string &zip,
                  const std::vector<ZipEntry> &extra = {});

} // namespace updatekit
