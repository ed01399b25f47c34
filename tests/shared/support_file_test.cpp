// The one reader of switch and support files: a FIFO, a link, a folder or an oversized file in a
// switch file's place is refused at once, and a regular file is read within its bounds.
#include "shared/support_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A new folder for each test, deleted with its contents at the end. The error_code form of
// remove_all reports a failure without throwing, which a destructor must not do.
struct Folder {
    fs::path dir;
    Folder() {
        std::string t = (fs::temp_directory_path() / "mw-support-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so the string has to be writable
        // and is read only afterwards.
        if (!mkdtemp(t.data())) abort();
        dir = t;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string put(const std::string &name, const std::string &text) const {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before its path is returned.
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
};

// Runs read on another thread; a reader stuck in open() is let go by a writer on the FIFO, and
// the test fails instead of hanging.
template <typename F> auto bounded(const std::string &fifo, F read) {
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Without O_NONBLOCK this open would itself wait whenever no reader has the FIFO open.
        int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ADD_FAILURE() << "the reader blocked on the FIFO";
        auto result = done.get();
        if (w >= 0) close(w);
        return result;
    }
    return done.get();
}

TEST(SupportFile, ReadsARegularFileWithinItsBounds) {
    Folder f;
    std::string path = f.put("switch", "on\nmore");
    char buf[64];
    EXPECT_EQ(mw_support_read(path.c_str(), buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "on\nmore");
    // Room for two characters and the terminator. A short buffer gives a partial read, unlike the
    // size limit further down, which refuses the file and leaves the buffer empty.
    char small[3];
    EXPECT_EQ(mw_support_read(path.c_str(), small, sizeof small), 2) << "read in part";
    EXPECT_STREQ(small, "on");
    EXPECT_EQ(mw_support_read(path.c_str(), buf, sizeof buf, 6), -1) << "larger than allowed";
    EXPECT_EQ(errno, EFBIG);
    EXPECT_STREQ(buf, "");
    std::string empty = f.put("empty", "");
    EXPECT_EQ(mw_support_read(empty.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(mw_support_read((f.dir / "missing").c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOENT);

    std::string all;
    // The upper bound is inclusive: a file of 7 bytes passes a limit of 7.
    EXPECT_EQ(mw_support_read_all(path.c_str(), 1, 7, &all), 0);
    EXPECT_EQ(all, "on\nmore");
    EXPECT_EQ(mw_support_read_all(path.c_str(), 8, 100, &all), -1) << "below the least size";
    EXPECT_EQ(all, "");
    FILE *stream = mw_support_fopen(path.c_str());
    ASSERT_NE(stream, nullptr);
    char line[16];
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "on\n");
    fclose(stream);
}

TEST(SupportFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
    Folder f;
    std::string target = f.put("real", "on");
    std::string link = (f.dir / "link").string();
    // The link leads to a good regular file, so a refusal can only be due to the link itself.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string fifo = (f.dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(f.dir / "folder");
    std::string folder = (f.dir / "folder").string();

    struct Case {
        const char *what;
        std::string path;
        int err;
    } cases[] = {
        {"FIFO with no writer", fifo, EINVAL},
        {"symbolic link to a regular file", link, ELOOP},
        {"folder", folder, EINVAL},
        {"character device", "/dev/zero", EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto got = bounded(fifo, [&] {
            // Filled beforehand, so that an empty first byte afterwards proves that the refused
            // read cleared the buffer.
            char buf[16] = "stale";
            ssize_t n = mw_support_read(c.path.c_str(), buf, sizeof buf);
            // errno belongs to the thread, so it has to be compared here on the reading thread;
            // after bounded returns, the test's own errno would say nothing about this read.
            return std::make_pair(n, errno == c.err && buf[0] == '\0');
        });
        EXPECT_EQ(got.first, -1);
        EXPECT_TRUE(got.second);
        EXPECT_EQ(bounded(fifo, [&] { return mw_support_fopen(c.path.c_str()); }), nullptr);
        std::string all = "stale";
        EXPECT_EQ(bounded(fifo, [&] { return mw_support_read_all(c.path.c_str(), 0, 64, &all); }),
                  -1);
    }
}

} // namespace
