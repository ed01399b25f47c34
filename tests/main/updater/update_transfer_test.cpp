// The updater's transfer against the local HTTPS server: what each answer delivers, once and on
// the main loop, into memory or into a private file, with the app's User-Agent.
#include "main/updater/update_transfer.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/httpsserver/https_server.h"
#include "tests/support/updatekit/update_kit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace corvex;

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
                std::optional<std::string> ca = std::nullopt) {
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
