/*
 * Stores a photo by writing a temporary file in the target folder and renaming it over the final
 * name, so a failed write leaves the previous photo in place. importImage() encodes a decoded
 * picture as PNG, while importFile() copies bytes; both go through ensureFolder() and TempFile,
 * and both then read the metadata from the stored file, so the reported sizes are those of the
 * copy. Errors are thrown as Failure values, and TempFile's destructor removes what an unfinished
 * import leaves behind.
 */
#include "main/calibrationflow/photo_import.h"

#include "main/calibrationflow/user_folders.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvex {

// The text becomes the stored file's base name, so after a change here photos saved under the old
// name would no longer be replaced. The last return covers a value outside the enumerators.
std::string_view rawValue(PhotoShot shot) {
    switch (shot) {
    case PhotoShot::white:
        return "white";
    case PhotoShot::grey:
        return "grey";
    case PhotoShot::check:
        return "check";
    }
    return "white";
}

std::string_view rawValue(PhotoOrigin origin) {
    switch (origin) {
    case PhotoOrigin::iphone:
        return "iphone";
    case PhotoOrigin::airDrop:
        return "airDrop";
    case PhotoOrigin::chosen:
        return "chosen";
    }
    return "chosen";
}

namespace {

// A fresh temporary file beside the destination, never through a link: O_EXCL on a random name.
struct TempFile {
    // Non-empty while there is a temporary file to remove; commit() clears it once the rename has
    // made that file the real one.
    std::filesystem::path path;
    int fd = -1;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
    bool open(const std::filesystem::path &folder) {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned char random[12];
            if (getentropy(random, sizeof random) != 0) return false;
            std::string name = ".import-";
            for (unsigned char r : random)
                name += letters[r % 36];
            std::filesystem::path candidate = folder / name;
            int f = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0644);
            if (f >= 0) {
                path = candidate;
                fd = f;
                return true;
            }
            // Only a name clash is worth another try with new random letters; other errors end the
            // attempt at once.
            if (errno != EEXIST) return false;
        }
        return false;
    }
    // Closes and renames over the destination (a file or a link there is replaced, a folder is
    // not); the temporary name is gone either way.
    bool commit(const std::filesystem::path &destination) {
        // Data is flushed before the rename, so a crash should not leave the final name on a file
        // whose contents were never written.
        bool ok = ::fsync(fd) == 0;
        // close() stands first in the expression so that it runs even when fsync() failed.
        ok = ::close(fd) == 0 && ok;
        fd = -1;
        ok = ok && ::rename(path.c_str(), destination.c_str()) == 0;
        if (ok) path.clear();
        return ok;
    }
};

bool writeAll(int fd, const std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        ssize_t k = ::write(fd, data, size);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        data += k;
        size -= std::size_t(k);
    }
    return true;
}

// Copies an open regular file into `out`, at most kMaxCopyBytes.
bool copyBytes(int in, int out) {
    std::vector<std::uint8_t> buffer(1 << 16);
    std::int64_t total = 0;
    for (;;) {
        ssize_t k = ::read(in, buffer.data(), buffer.size());
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return false;
        if (k == 0) return true;
        total += k;
        // Counted from the bytes read and not from the file's stated size, so a source that grows
        // during the copy still meets the limit.
        if (total > PhotoImport::kMaxCopyBytes) return false;
        if (!writeAll(out, buffer.data(), std::size_t(k))) return false;
    }
}

ImportedPhoto imported(const std::filesystem::path &url, const PhotoMetadata &meta, PhotoShot shot,
                       PhotoOrigin origin) {
    return {url, meta.width, meta.height, meta.bytes, shot, origin};
}

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "yyyy:MM:dd HH:mm:ss" exactly, a real calendar date and time, in the current time zone.
std::optional<std::chrono::system_clock::time_point> parseExifDate(const std::string &text) {
    if (text.size() != 19) return std::nullopt;
    for (std::size_t i = 0; i < 19; ++i) {
        // Gives the character expected at each place, with '0' standing for any digit.
        char want = i == 4 || i == 7 ? ':' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (want == '0' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != want)
            return std::nullopt;
    }
    auto num = [&](std::size_t at, std::size_t n) { return std::stoi(text.substr(at, n)); };
    std::tm tm{};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    tm.tm_isdst = -1;
    // Kept because mktime rewrites tm: 2024:02:30 comes back as 1 March, and day 1 differs from
    // the wanted 30.
    std::tm wanted = tm;
    // A blank date of all zeros stops here with month -1. The day has no upper bound at this
    // point, as the comparison after mktime catches it.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59)
        return std::nullopt;
    std::time_t t = std::mktime(&tm);
    // -1 is mktime's failure mark but also the last second before 1970 in UTC, so it passes when
    // the local date is 31 December 1969.
    if (t == std::time_t(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
        return std::nullopt;
    // mktime moves a day past the month's end into the next month: such a date is refused.
    if (tm.tm_mday != wanted.tm_mday || tm.tm_mon != wanted.tm_mon) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

} // namespace

std::filesystem::path PhotoImport::defaultFolder() {
    return homeFolder() / "Library" / "Application Support" / "app.corvex.CorVex" / "Photos";
}

std::filesystem::path PhotoImport::ensureFolder(const std::filesystem::path &folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    struct stat st {};
    // The error code of create_directories is not consulted; lstat judges what is there now, and a
    // link fails S_ISDIR.
    if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Failure::unreadableFile();
    return folder;
}

ImportedPhoto PhotoImport::importImage(const mw::imageio::Image &image, PhotoShot shot,
                                       PhotoOrigin origin, const std::filesystem::path &folder) {
    Photo frame = makeRGBAFrame(image);
    ensureFolder(folder);
    std::filesystem::path destination = folder / (std::string(rawValue(shot)) + ".png");
    TempFile temp;
    if (!temp.open(folder)) throw Failure::unreadablePhoto();
    mw::imageio::Image framed{frame.width, frame.height, std::move(frame.rgba)};
    if (!mw::imageio::writePng(temp.fd, framed) || !temp.commit(destination))
        throw Failure::unreadablePhoto();
    std::optional<PhotoMetadata> meta = readMetadata(destination);
    if (!meta) throw Failure::unreadablePhoto();
    return imported(destination, *meta, shot, origin);
}

ImportedPhoto PhotoImport::importFile(const std::filesystem::path &source, PhotoShot shot,
                                      PhotoOrigin origin, const std::filesystem::path &folder) {
    ensureFolder(folder);
    std::filesystem::path destination =
        folder / (std::string(rawValue(shot)) + "." + fileExtension(source));
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer, and O_NOFOLLOW makes it
    // fail on a link. The type is then checked on the descriptor, so the file tested is the file
    // copied.
    int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) throw Failure::unreadableFile();
    struct stat from {
    }, to{};
    bool regular = ::fstat(in, &from) == 0 && S_ISREG(from.st_mode);
    // Equal device and inode mean one file, however the two paths are spelled; it is then left as
    // it is and only its metadata is read.
    bool same = regular && ::lstat(destination.c_str(), &to) == 0 && S_ISREG(to.st_mode) &&
                from.st_dev == to.st_dev && from.st_ino == to.st_ino;
    bool copied = false;
    if (regular && !same) {
        TempFile temp;
        copied = temp.open(folder) && copyBytes(in, temp.fd) && temp.commit(destination);
    }
    ::close(in);
    // Thrown after the close so that the descriptor is not leaked.
    if (!regular || (!same && !copied)) throw Failure::unreadableFile();
    std::optional<PhotoMetadata> meta = readMetadata(destination);
    if (!meta) throw Failure::unreadablePhoto();
    return imported(destination, *meta, shot, origin);
}

std::string PhotoImport::fileExtension(const std::filesystem::path &file) {
    std::string name = file.filename().string();
    std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".png" gives "jpg".
    if (dot == std::string::npos || dot == 0) return "jpg";
    std::string ext = name.substr(dot + 1);
    // These limits keep odd characters out of the destination name: "a.p-g" gives "jpg".
    if (ext.empty() || ext.size() > 8 || !std::all_of(ext.begin(), ext.end(), isAsciiAlnum))
        return "jpg";
    if (std::optional<mw::imageio::ContentType> type = mw::imageio::contentTypeForExtension(ext))
        return std::string(type->preferredExtension);
    for (char &c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::optional<PhotoMetadata> PhotoImport::readMetadata(const std::filesystem::path &file) {
    std::optional<mw::imageio::Metadata> header = mw::imageio::readMetadata(file);
    if (!header) return std::nullopt;
    PhotoMetadata meta;
    struct stat st {};
    // A failed lstat leaves bytes at 0, and a date that does not parse leaves capturedAt empty;
    // neither rejects the photo.
    if (::lstat(file.c_str(), &st) == 0) meta.bytes = st.st_size;
    meta.width = header->width;
    meta.height = header->height;
    meta.colourModel = header->colourModel;
    meta.profile = header->profile;
    meta.orientation = header->orientation;
    if (header->dateTimeOriginal) meta.capturedAt = parseExifDate(*header->dateTimeOriginal);
    return meta;
}

} // namespace corvex
