// The updater's transfer against the local HTTPS server: what each answer delivers, once and on
// the main loop, into memory or into a private file, with the app's User-Agent.
#include "main/updater/update_transfer.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/httpsserver/https_server.h"
#include "tests/support/updatekit/update_kit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Defined by the address sanitizer's runtime only.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace {

using namespace corvex;

// A "<field> <n> kB" line of /proc/self/status, in KiB; -1 when it is missing.
long statusKiB(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// Sets the process's resident peak (VmHWM) back to its current size; false where the kernel
// does not allow it.
bool resetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// The address sanitizer keeps freed blocks resident in its quarantine, and OpenSSL frees its
// 16 KiB read buffer after each record: undrained, every block already given back would count as
// resident. Memory still held is not touched.
void drainFreedBlocks() {
    if (__sanitizer_purge_allocator) __sanitizer_purge_allocator();
}

struct Outcome {
    int calls = 0;
    int status = -1;
    std::optional<std::string> body;
    bool onMain = false;
};

class UpdateTransfer : public ::testing::Test {
  public:
    static void SetUpTestSuite() { server_ = new mwtest::LocalHttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_->error().empty()) GTEST_SKIP() << server_->error();
        main_ = mw_main_queue_create(nullptr);
        dir_ = updatekit::temp_folder("update-transfer");
    }
    void TearDown() override {
        if (main_) mw_main_queue_destroy(main_);
        if (!dir_.empty()) updatekit::remove_all(dir_);
    }

    Outcome get(const std::string &path, std::uint64_t limit,
                const std::optional<std::string> &file = std::nullopt,
                std::optional<std::string> ca = std::nullopt,
                const std::function<void()> &whileWaiting = {}) {
        TransferOptions t;
        t.userAgent = "CorVex/1.0 (100)";
        t.post = mw_https_post_main(main_);
        t.ca = ca ? *ca : server_->ca_file();
        auto out = std::make_shared<Outcome>();
        mw_main_queue *q = main_;
        std::string url = path.rfind("/", 0) == 0 ? server_->url(path) : path;
        transferFetch(t)(url, file, limit, [out, q](int status, std::optional<std::string> body) {
            out->calls++;
            out->status = status;
            out->body = std::move(body);
            out->onMain = mw_main_queue_is_main_thread(q);
        });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (out->calls == 0 && std::chrono::steady_clock::now() < until) {
            mw_main_queue_run(main_);
            if (whileWaiting) whileWaiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Anything more would have been posted by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        mw_main_queue_run(main_);
        return *out;
    }
    int httpConnections() {
        Outcome o = get("/http-connections", 100);
        return o.body ? std::stoi(*o.body) : -1;
    }

    static mwtest::LocalHttpsServer *server_;
    mw_main_queue *main_ = nullptr;
    std::string dir_;
};

mwtest::LocalHttpsServer *UpdateTransfer::server_ = nullptr;

TEST_F(UpdateTransfer, EachAnswerDeliversOnceOnTheMainLoop) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(server_->http_port()) + "/x";
    const std::string upper =
        "HTTPS://127.0.0.1:" + std::to_string(server_->https_port()) + "/bytes/10";
    struct Case {
        const char *what;
        std::string path;
        std::uint64_t limit;
        int status;
        std::optional<std::size_t> body;
    };
    const std::vector<Case> cases = {
        {"a body of exactly the limit", "/bytes/100", 100, 200, 100},
        {"an announced length one over", "/bytes/101", 100, 0, std::nullopt},
        {"no announced length, one over", "/undeclared/101", 100, 0, std::nullopt},
        {"no announced length, within", "/undeclared/100", 100, 200, 100},
        {"not found", "/status/404", 100, 404, std::nullopt},
        {"a drop in the middle", "/declare/100/send/10", 100, 0, std::nullopt},
        {"a redirect to http", "/redirect/302?to=" + plain, 100, 302, std::nullopt},
        {"seventeen hops", "/chain/17", 100, 0, std::nullopt},
        {"an upper-case scheme", upper, 100, 200, 10},
        {"plain http", plain, 100, 0, std::nullopt},
    };
    int before = httpConnections();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = get(c.path, c.limit);
        EXPECT_EQ(o.calls, 1);
        EXPECT_TRUE(o.onMain);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.body ? std::optional<std::size_t>(o.body->size()) : std::nullopt, c.body);
    }
    EXPECT_EQ(httpConnections(), before); // the http port never saw a connection
    Outcome ua = get("/ua", 1000);
    EXPECT_EQ(ua.body, "CorVex/1.0 (100)");
    // A server whose certificate no trusted CA signed gives nothing.
    EXPECT_EQ(get("/bytes/10", 10, std::nullopt, server_->foreign_ca_file()).status, 0);
}

TEST_F(UpdateTransfer, AFileGetsTheBodyAndTheCompletionNone) {
    const std::string file = dir_ + "/update.zip";
    Outcome o = get("/bytes/5000", 5000, file);
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.body, std::nullopt);
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5000);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link where the file goes is never written through.
    const std::string target = dir_ + "/target";
    updatekit::write_file(target, "keep");
    const std::string link = dir_ + "/link.zip";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(get("/bytes/10", 10, link).status, 0);
    EXPECT_EQ(updatekit::read_file(target), "keep");
}

// The body goes to the file as it arrives: 256 MiB through the real transfer leave the resident
// peak less than 32 MiB above where it started, where a body held in memory would add 256 MiB.
TEST_F(UpdateTransfer, A256MiBDownloadAddsUnder32MiBResident) {
    constexpr std::uint64_t kBody = 256ull << 20;
    const std::string file = dir_ + "/update.zip";
    drainFreedBlocks();
    const bool peakWasReset = resetResidentPeak();
    const long before = statusKiB("VmRSS:");
    ASSERT_GT(before, 0);
    long peak = before;
    Outcome o = get("/bytes/" + std::to_string(kBody), kBody, file, std::nullopt, [&] {
        drainFreedBlocks();
        peak = std::max(peak, statusKiB("VmRSS:"));
    });
    if (peakWasReset) peak = std::max(peak, statusKiB("VmHWM:"));
    ASSERT_EQ(o.status, 200);
    EXPECT_EQ(o.body, std::nullopt);
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(std::uint64_t(st.st_size), kBody);
    // The served bytes, not a file of the right size: byte i is i % 251.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (std::uint64_t at : {std::uint64_t(0), kBody / 3, kBody - 1}) {
        unsigned char b = 0;
        EXPECT_EQ(pread(fd, &b, 1, off_t(at)), 1);
        EXPECT_EQ(b, at % 251) << "at " << at;
    }
    close(fd);
    EXPECT_LT(peak - before, 32 * 1024) << "resident KiB before " << before << ", peak " << peak;
}

// Fetch options without a queue to answer on still answer, once, with nothing.
TEST(UpdateTransferOptions, NoQueueGivesZeroOnce) {
    int calls = 0, status = -1;
    transferFetch(TransferOptions{})("https://127.0.0.1:9/feed.xml", std::nullopt, 100,
                                     [&](int s, std::optional<std::string> body) {
                                         ++calls;
                                         status = s;
                                         EXPECT_EQ(body, std::nullopt);
                                     });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(status, 0);
}

} // namespace
