// HTTPS transfers against a local python3 server with a CA made per run: the rules on status,
// size, redirects, files, time and trust, and that each transfer ends once, on the caller's
// queue.
#include "platform/https/https.h"

#include "tests/support/httpsserver/https_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

using mwtest::LocalHttpsServer;

// What one transfer reported. A status of -1 means that no completion has come, which keeps it
// apart from 0, the status of a transfer that was refused, broken off or cancelled.
struct Outcome {
    int calls = 0;
    int status = -1;
    std::vector<uint8_t> body;
    std::vector<uint64_t> progress;
    bool on_main = true;
    int progress_after_done = 0;
};

// One server serves the whole suite, while each test gets its own main queue. Counts kept by the
// server therefore carry over from test to test, and a test has to compare them before and after.
class UpdateTransferHttps : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new LocalHttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(server_->error(), "");
        queue_ = mw_main_queue_create(nullptr);
    }
    void TearDown() override { mw_main_queue_destroy(queue_); }

    // The request points into url_, so a second call changes the address under an earlier request.
    // Finish with one request before making the next.
    mw_https_request request(const std::string &path, uint64_t limit) {
        // A path that begins with "http" is taken as a full address; "/http-connections" begins
        // with a slash and still goes to the local server.
        url_ = path.rfind("http", 0) == 0 ? path : server_->url(path);
        mw_https_request r{};
        r.url = url_.c_str();
        r.user_agent = "MarlowaveTest/1.0 (7)";
        r.limit = limit;
        // Shorter than the 60 seconds fetch waits, so a stuck transfer ends on its own bound while
        // fetch is still pumping.
        r.total_timeout_s = 40;
        r.ca_file = server_->ca_file().c_str();
        return r;
    }

    // Runs the transfer to its end on this thread's main queue, then a little longer, so a
    // second completion would be seen.
    Outcome fetch(const mw_https_request &r, bool with_progress = false) {
        Outcome o;
        // Both callbacks write to the local o by reference, so they have to run while fetch is
        // still pumping the queue.
        auto done = [this, &o](int status, std::vector<uint8_t> body) {
            o.calls++;
            o.status = status;
            o.body = std::move(body);
            // Once false this stays false, so a single call on another thread is enough to fail
            // the check.
            o.on_main = o.on_main && mw_main_queue_is_main_thread(queue_);
        };
        // Stays empty unless the test asks for progress.
        mw_https_progress progress;
        if (with_progress)
            progress = [this, &o](uint64_t got) {
                // Progress that arrives after the completion is counted here, so a test can
                // require that there is none.
                if (o.calls) o.progress_after_done++;
                o.progress.push_back(got);
                o.on_main = o.on_main && mw_main_queue_is_main_thread(queue_);
            };
        mw_https_transfer *t = mw_https_get(&r, mw_https_post_main(queue_), done, progress);
        EXPECT_NE(t, nullptr);
        pump_until([&] { return o.calls > 0; }, 60000);
        mw_https_transfer_free(t);
        // The condition is never true, so this pumps for the full 50 ms.
        pump_until([] { return false; }, 50);
        return o;
    }

    // Runs the queue on the calling thread until the condition holds or the time is up. The 2 ms
    // sleep keeps the wait from spinning, and the last run picks up work posted since the previous
    // one.
    template <typename F> void pump_until(F cond, int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!cond() && std::chrono::steady_clock::now() < until) {
            mw_main_queue_run(queue_);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        mw_main_queue_run(queue_);
    }

    int http_connections() {
        Outcome o = fetch(request("/http-connections", 100));
        // Anything but a 200 gives -1, because std::stoi would throw on an empty body.
        return o.status == 200 ? std::stoi(std::string(o.body.begin(), o.body.end())) : -1;
    }

    // The period of 251 does not divide the usual block sizes, so a lost or repeated block shows:
    // 4096 % 251 is 80, and the bytes after it would be off by 80.
    static std::vector<uint8_t> pattern(size_t n) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; i++)
            v[i] = (uint8_t)(i % 251);
        return v;
    }

    static LocalHttpsServer *server_;
    mw_main_queue *queue_ = nullptr;
    std::string url_;
};

LocalHttpsServer *UpdateTransferHttps::server_ = nullptr;

TEST_F(UpdateTransferHttps, StatusAndSizeRules) {
    // Each size rule is tried at the limit and one byte over it, once with a declared length and
    // once without. A status other than 200 comes with an empty body, even where some bytes had
    // already arrived.
    struct Case {
        std::string path;
        uint64_t limit;
        int status;
        size_t body;
        const char *why;
    } cases[] = {
        {"/bytes/1000", 1000, 200, 1000, "a body of exactly the limit"},
        {"/bytes/1001", 1000, 0, 0, "a declared length one over the limit"},
        {"/undeclared/1000", 1000, 200, 1000, "an undeclared body of the limit"},
        {"/undeclared/1001", 1000, 0, 0, "an undeclared body one over the limit"},
        {"/bytes/0", 10, 200, 0, "an empty body"},
        {"/status/404", 1000, 404, 0, "not found"},
        {"/status/500", 1000, 500, 0, "a server error"},
        {"/status/204", 1000, 204, 0, "any status but 200"},
        {"/declare/1000/send/10", 1000, 0, 0, "a drop in the middle of the body"},
    };
    for (const auto &c : cases) {
        Outcome o = fetch(request(c.path, c.limit));
        EXPECT_EQ(o.calls, 1) << c.why;
        EXPECT_EQ(o.status, c.status) << c.why;
        EXPECT_EQ(o.body.size(), c.body) << c.why;
        EXPECT_TRUE(o.on_main) << c.why;
        // Size alone would not show damaged content, so a body that is not empty is compared byte
        // by byte.
        if (c.body) {
            EXPECT_EQ(o.body, pattern(c.body)) << c.why;
        }
    }
}

TEST_F(UpdateTransferHttps, RedirectsOnlyToHttpsAndAtMostSixteenHops) {
    std::string to_https = "/redirect/302?to=" + server_->url("/bytes/10");
    Outcome o = fetch(request(to_https, 100));
    EXPECT_EQ(o.status, 200) << "followed";
    EXPECT_EQ(o.body, pattern(10));

    std::string plain = "http://127.0.0.1:" + std::to_string(server_->http_port()) + "/x";
    // The server is shared by the suite, so only the difference from this count means anything.
    int before = http_connections();
    // All five redirect codes are tried, so that none of them is followed to plain http.
    for (int code : {301, 302, 303, 307, 308}) {
        o = fetch(request("/redirect/" + std::to_string(code) + "?to=" + plain, 100));
        EXPECT_EQ(o.status, code) << "a redirect to http ends on its own status";
        EXPECT_TRUE(o.body.empty());
    }
    o = fetch(request(plain, 100));
    EXPECT_EQ(o.status, 0) << "an http address is refused before anything is sent";
    o = fetch(request("ftp://127.0.0.1/x", 100));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(http_connections(), before) << "the http port never saw a connection";

    // max_redirects is left as request() made it; 16 hops pass and 17 do not.
    EXPECT_EQ(fetch(request("/chain/16", 100)).status, 200);
    EXPECT_EQ(fetch(request("/chain/17", 100)).status, 0) << "17 hops";
    auto r = request("/chain/10", 100);
    // A limit set by the caller works the same way: 10 hops pass and 11 fail.
    r.max_redirects = 10;
    EXPECT_EQ(fetch(r).status, 200);
    r = request("/chain/11", 100);
    r.max_redirects = 10;
    EXPECT_EQ(fetch(r).status, 0);
    // The decoded location is /bytes/5, with neither scheme nor host.
    o = fetch(request("/redirect/302?to=%2Fbytes%2F5", 100));
    EXPECT_EQ(o.status, 200) << "a relative location is resolved against the address";
}

TEST_F(UpdateTransferHttps, TrustComesFromTheNamedCaOrTheSystemStore) {
    auto r = request("/bytes/10", 100);
    // Only the CA file differs from the request that succeeds below, so the failure comes down to
    // trust.
    r.ca_file = server_->foreign_ca_file().c_str();
    EXPECT_EQ(fetch(r).status, 0) << "a server the CA did not sign";
    r.ca_file = nullptr;
    EXPECT_EQ(fetch(r).status, 0) << "the system store does not know the test CA";
    auto ok = request("/bytes/10", 100);
    EXPECT_EQ(fetch(ok).status, 200);
    // The same server is also accepted under the name localhost.
    std::string by_name = "https://localhost:" + std::to_string(server_->https_port()) + "/bytes/3";
    EXPECT_EQ(fetch(request(by_name, 100)).status, 200);
}

TEST_F(UpdateTransferHttps, SendsTheUserAgentAndKeepsNoCookies) {
    Outcome o = fetch(request("/ua", 100));
    ASSERT_EQ(o.status, 200);
    EXPECT_EQ(std::string(o.body.begin(), o.body.end()), "MarlowaveTest/1.0 (7)");
    o = fetch(request("/cookie", 100));
    ASSERT_EQ(o.status, 200);
    EXPECT_EQ(std::string(o.body.begin(), o.body.end()), "none");
}

TEST_F(UpdateTransferHttps, SlowAndSilentServersEndOnTheirBounds) {
    auto r = request("/stall", 1000);
    // Two seconds without data is far below the total bound of 40, so the low-speed rule is the
    // one that ends this transfer.
    r.low_speed_time_s = 2;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(r).status, 0) << "a body that stops coming";
    r = request("/hang", 1000);
    // Here the low-speed bound is moved out of the way, leaving the total bound of 2 seconds to
    // act.
    r.low_speed_time_s = 60;
    r.total_timeout_s = 2;
    EXPECT_EQ(fetch(r).status, 0) << "no answer within the whole bound";
    // Both transfers together have to take less than 30 seconds, so the first cannot have waited
    // for its 40 second total.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

// Does not use fetch, which frees the transfer only after its wait for the completion; here the
// free comes first and is itself the cancel.
TEST_F(UpdateTransferHttps, CancellingStillEndsOnce) {
    auto r = request("/hang", 1000);
    Outcome o;
    mw_https_transfer *t =
        mw_https_get(&r, mw_https_post_main(queue_), [&](int status, std::vector<uint8_t>) {
            o.calls++;
            o.status = status;
        });
    ASSERT_NE(t, nullptr);
    // Gives the request time to get under way, so that a running transfer is cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mw_https_transfer_free(t);
    // The completion still arrives through the queue after the free, and it writes to the local o,
    // so the test has to wait for it.
    pump_until([&] { return o.calls > 0; }, 5000);
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.status, 0);
}

TEST_F(UpdateTransferHttps, APosterThatRunsAtOnceMayFreeTheTransferFromItsCompletion) {
    auto r = request("/bytes/10", 100);
    // The completion can run before mw_https_get has returned its pointer, so the pointer is
    // handed over through this atomic.
    std::atomic<mw_https_transfer *> slot{nullptr};
    std::atomic<int> calls{0}, status{-1};
    mw_https_transfer *t = mw_https_get(
        &r, [](std::function<void()> work) { work(); },
        [&](int s, std::vector<uint8_t>) {
            // Waits until the test has stored the pointer; without this a quick transfer would
            // free null.
            while (!slot.load())
                std::this_thread::yield();
            mw_https_transfer_free(slot.load());
            // Status is set before calls, because the test reads status as soon as it sees calls
            // change.
            status = s;
            calls++;
        });
    ASSERT_NE(t, nullptr);
    slot = t;
    // Nothing is posted to queue_ in this test, so the pump serves only as a wait with a bound.
    pump_until([&] { return calls.load() > 0; }, 10000);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(status.load(), 200);
    // The worker frees the transfer as it ends; give it that moment before the leak check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST_F(UpdateTransferHttps, APostSendsItsBodyAndTypeAndFollowsNoRedirect) {
    std::string report = "{\"consent\":true,\"report\":{}}";
    auto r = request("/echo", 1000);
    // The request holds a pointer and a length, so report has to stay alive and unchanged while
    // the transfer runs.
    r.post_body = report.data();
    r.post_len = report.size();
    r.content_type = "application/json; charset=utf-8";
    Outcome o = fetch(r);
    ASSERT_EQ(o.status, 200);
    // The echo answers with the content type it received, a newline and then the body, so one
    // comparison covers both.
    EXPECT_EQ(std::string(o.body.begin(), o.body.end()),
              "application/json; charset=utf-8\n" + report);

    // A GET would follow this redirect to https; for a POST the 307 itself is the result.
    r = request("/redirect/307?to=" + server_->url("/echo"), 1000);
    r.post_body = report.data();
    r.post_len = report.size();
    EXPECT_EQ(fetch(r).status, 307) << "a POST ends on a redirect";

    // Plain http only where allowed, and only to localhost.
    std::string local = "http://localhost:" + std::to_string(server_->plain_port()) + "/echo";
    r = request(local, 1000);
    r.post_body = report.data();
    r.post_len = report.size();
    r.content_type = "application/json";
    EXPECT_EQ(fetch(r).status, 0) << "not allowed";
    // The same request is sent again with only this flag changed, so the flag alone makes the
    // difference.
    r.allow_local_http = 1;
    o = fetch(r);
    EXPECT_EQ(o.status, 200);
    std::string by_address = "http://127.0.0.1:" + std::to_string(server_->plain_port()) + "/echo";
    r = request(by_address, 1000);
    r.post_body = report.data();
    r.post_len = report.size();
    r.allow_local_http = 1;
    EXPECT_EQ(fetch(r).status, 0) << "another host over http";

    r = request("/echo", 1000);
    r.post_body = report.data();
    r.post_len = report.size();
    // The CR LF would end the header line and start another. The body still goes out, under
    // application/octet-stream.
    r.content_type = "text/plain\r\nX-Injected: 1";
    o = fetch(r);
    ASSERT_EQ(o.status, 200);
    EXPECT_EQ(std::string(o.body.begin(), o.body.end()), "application/octet-stream\n" + report)
        << "a type that would break the header line is not sent";
}

// Adds a new temporary directory for each test, for the transfers that write to a file.
class UpdateTransferHttpsFile : public UpdateTransferHttps {
  protected:
    void SetUp() override {
        UpdateTransferHttps::SetUp();
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/mw-https-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        UpdateTransferHttps::TearDown();
    }
    // Gives an empty vector when the file cannot be opened.
    std::vector<uint8_t> read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir_;
};

TEST_F(UpdateTransferHttpsFile, ABodyGoesToAPrivateFileWithProgressBeforeTheEnd) {
    std::string path = dir_ + "/update.zip";
    std::ofstream(path) << "an older, larger download left behind";
    // Sets the mode explicitly, whatever the umask did, so the 0600 found later has to come from
    // the transfer.
    chmod(path.c_str(), 0644);
    auto r = request("/bytes/200000", 200000);
    r.file_path = path.c_str();
    Outcome o = fetch(r, true);
    ASSERT_EQ(o.status, 200);
    // With a file path set the bytes go to the file, and the completion's body stays empty.
    EXPECT_TRUE(o.body.empty());
    EXPECT_EQ(read(path), pattern(200000));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_FALSE(o.progress.empty());
    // A step is one hundredth of the body, 200000 / 100 = 2000 bytes, which allows 100 reports and
    // one more.
    EXPECT_LE(o.progress.size(), 101u);
    EXPECT_TRUE(std::is_sorted(o.progress.begin(), o.progress.end()));
    for (size_t i = 1; i < o.progress.size(); i++)
        EXPECT_GE(o.progress[i] - o.progress[i - 1], 2000u) << "no more often than a step";
    EXPECT_EQ(o.progress_after_done, 0);
    EXPECT_TRUE(o.on_main);
}

TEST_F(UpdateTransferHttpsFile, NeverWritesThroughALinkOrIntoAnotherKindOfFile) {
    std::string target = dir_ + "/elsewhere";
    std::ofstream(target) << "keep";
    std::string link = dir_ + "/update.zip";
    // The link points at a file with known content, so a write through it would show as a change
    // to "keep".
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    auto r = request("/bytes/10", 100);
    r.file_path = link.c_str();
    EXPECT_EQ(fetch(r).status, 0);
    EXPECT_EQ(read(target), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));

    std::string fifo = dir_ + "/fifo.zip";
    // Opening a FIFO for writing normally blocks until a reader comes, so the transfer has to end
    // without waiting for one.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    r.file_path = fifo.c_str();
    EXPECT_EQ(fetch(r).status, 0);

    std::string hard = dir_ + "/hard.zip";
    // A hard link is a regular file like any other; only its link count of 2 shows that another
    // name shares the content.
    ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
    r.file_path = hard.c_str();
    EXPECT_EQ(fetch(r).status, 0);
    EXPECT_EQ(read(target), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));

    // The directories on the path do not exist, and the transfer ends with status 0.
    std::string missing_dir = dir_ + "/no/such/update.zip";
    r.file_path = missing_dir.c_str();
    EXPECT_EQ(fetch(r).status, 0);
}

TEST_F(UpdateTransferHttpsFile, ARefusedBodyIsNotCompletedAndAFullDiskStopsIt) {
    std::string path = dir_ + "/update.zip";
    // The length is not declared, so the excess shows only as data arrives, when part of the body
    // may already be in the file.
    auto r = request("/undeclared/5000", 4000);
    r.file_path = path.c_str();
    EXPECT_EQ(fetch(r).status, 0);
    EXPECT_LE(read(path).size(), 4000u) << "nothing past the limit is written";

    // A write that fails (the file-size limit, its signal ignored) ends the transfer.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error the
    // transfer can report.
    auto *was = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the old value can be put back without privileges.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The request's limit of 10000 is above the body's 5000, so the failed write is what ends this
    // transfer.
    r = request("/bytes/5000", 10000);
    r.file_path = path.c_str();
    // The status is kept and checked after the limit is restored, so that test output written to a
    // file does not run into it.
    int status = fetch(r).status;
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, was);
    EXPECT_EQ(status, 0);
}

} // namespace
