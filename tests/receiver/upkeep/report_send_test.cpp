// The support report's hand-over: the endpoint rules, the clipboard copy, and uploads to a local
// HTTPS server, with and without the person's consent.
#include "receiver/upkeep/report_send.h"

#include "receiver/base/bundle_paths.h"
#include "receiver/base/lang.h"
#include "tests/support/httpsserver/https_server.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

TEST(ReportEndpoint, Choice) {
    const char *site = "https://maker.example/support/page";
    struct Case {
        const char *env, *site, *want; // want null: none
    } cases[] = {
        {"http://localhost:8080/r", site, "http://localhost:8080/r"},
        {"HTTP://LocalHost/r", site, "HTTP://LocalHost/r"},
        {"HTTPS://svc.example:444/up", site, "HTTPS://svc.example:444/up"},
        {"http://127.0.0.1:8080/r", site, "https://maker.example/api/report"},
        {"http://example.com/r", site, "https://maker.example/api/report"},
        {"https:///r", site, "https://maker.example/api/report"},
        {"ftp://localhost/r", site, "https://maker.example/api/report"},
        {"https://svc.example/a b", site, "https://maker.example/api/report"},
        {"", site, "https://maker.example/api/report"},
        {nullptr, "https://maker.example:8443", "https://maker.example:8443/api/report"},
        {nullptr, "https://user:pw@maker.example", nullptr},
        {nullptr, "http://maker.example", nullptr},
        {nullptr, "", nullptr},
        {nullptr, "https://marlowave.invalid/", nullptr},
        {nullptr, "https://Maker.INVALID", nullptr},
    };
    for (const Case &c : cases) {
        std::string out;
        int rc = mw_beta_report_endpoint_of(c.env, c.site, &out);
        if (c.want) {
            EXPECT_EQ(rc, 0) << (c.env ? c.env : "(none)");
            EXPECT_EQ(out, c.want) << (c.env ? c.env : "(none)");
        } else {
            EXPECT_EQ(rc, -1) << c.site;
        }
    }
}

std::string url_escape(const std::string &s) {
    std::ostringstream o;
    for (unsigned char c : s) {
        if (isalnum(c))
            o << c;
        else
            o << '%' << "0123456789ABCDEF"[c >> 4] << "0123456789ABCDEF"[c & 15];
    }
    return o.str();
}

class ReportSend : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(server_.error(), "");
        queue_ = mw_main_queue_create(nullptr);
        mw_bundle_set_resources_dir(
            (std::string(MW_SOURCE_DIR) + "/resources/receiver/Resources").c_str());
        mw_lang_set("en");
        ASSERT_EQ(mw_lang_load(), 0);
        std::filesystem::create_directories(home_.path() / "Library" / "Logs");
        std::ofstream(home_.path() / "Library" / "Logs" / "MarlowaveDisplay.stats.log")
            << "[start] ready\n";
    }
    void TearDown() override {
        mw_main_queue_run(queue_);
        mw_main_queue_destroy(queue_);
        mw_lang_set("auto");
        mw_lang_unload();
        mw_bundle_set_resources_dir(nullptr);
    }

    mw_report_ops ops(std::optional<bool> consent) {
        mw_report_ops o;
        o.ask = [this, consent](const mw_report_alert &a, std::function<void(bool)> answer) {
            asked_ = a;
            if (!consent) return false;
            answer(*consent);
            return true;
        };
        o.show = [this](const mw_report_alert &a) { shown_.push_back(a); };
        o.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
        o.post = mw_https_post_main(queue_);
        o.log = [this](const char *line) { log_ += line; };
        o.clipboard = [this](const char *text, size_t len) {
            clipboard_ = std::string(text, len);
            return 0;
        };
        o.home = home_.path().string();
        o.ca_file = server_.ca_file();
        o.timeout_s = 3;
        return o;
    }

    // Runs the main queue until an alert was shown or the time is up.
    void pump(int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (shown_.empty() && std::chrono::steady_clock::now() < until) {
            mw_main_queue_run(queue_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // What the server says at a GET path.
    std::string server_text(const std::string &path) {
        mw_https_request req{};
        std::string url = server_.url(path);
        req.url = url.c_str();
        req.limit = 4096;
        req.total_timeout_s = 10;
        req.ca_file = server_.ca_file().c_str();
        std::string got;
        bool done = false;
        mw_https_transfer *t =
            mw_https_get(&req, mw_https_post_main(queue_), [&](int, std::vector<uint8_t> body) {
                got.assign(body.begin(), body.end());
                done = true;
            });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < until) {
            mw_main_queue_run(queue_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        mw_https_transfer_free(t);
        return got;
    }

    std::string reply_url(int status, const std::string &body) {
        return server_.url("/reply/" + std::to_string(status) + "?body=" + url_escape(body));
    }

    mwtest::LocalHttpsServer server_;
    mwtest::TempHome home_;
    mw_main_queue *queue_ = nullptr;
    std::optional<mw_report_alert> asked_;
    std::vector<mw_report_alert> shown_;
    std::string log_;
    std::optional<std::string> clipboard_;
};

TEST_F(ReportSend, AnswersDecideTheAlert) {
    struct Case {
        std::string url;
        const char *id; // null: the failed alert
    } cases[] = {
        {reply_url(200, "{\"id\":\"x\"}"), "x"},
        {reply_url(200, "{\"id\":\"R-2041\",\"more\":1}"), "R-2041"},
        {reply_url(200, "{\"id\":\"\"}"), nullptr},
        {reply_url(200, "{\"id\":7}"), nullptr},
        {reply_url(200, "[\"x\"]"), nullptr},
        {reply_url(500, "{\"id\":\"x\"}"), nullptr},
        {server_.url("/hang"), nullptr}, // too late
        // a developer's service on this machine, over plain http
        {"http://localhost:" + std::to_string(server_.plain_port()) +
             "/reply/200?body=" + url_escape("{\"id\":\"local\"}"),
         "local"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        mwtest::ScopedEnv url("MW_REPORT_URL", c.url);
        shown_.clear();
        clipboard_.reset();
        mw_report_ops o = ops(true);
        mw_beta_report_send(&o);
        ASSERT_TRUE(asked_);
        EXPECT_EQ(asked_->title, mw_lang_tr("receiver.report.consent_title"));
        EXPECT_EQ(asked_->first_button, "Send");
        EXPECT_EQ(asked_->second_button, "Cancel");
        pump(20);
        ASSERT_EQ(shown_.size(), 1u);
        if (c.id) {
            EXPECT_EQ(shown_[0].title, mw_lang_tr("receiver.report.sent_title"));
            EXPECT_NE(shown_[0].message.find(c.id), std::string::npos);
            EXPECT_EQ(shown_[0].message.find("{id}"), std::string::npos);
            EXPECT_EQ(clipboard_, std::string(c.id)) << "the clipboard holds exactly the id";
        } else {
            EXPECT_EQ(shown_[0].title, mw_lang_tr("receiver.report.failed_title"));
            EXPECT_EQ(shown_[0].message, mw_lang_tr("receiver.report.failed_message"));
            EXPECT_FALSE(clipboard_);
        }
    }
}

TEST_F(ReportSend, TheBodyIsTheReportWithConsent) {
    mwtest::ScopedEnv url("MW_REPORT_URL", reply_url(200, "{\"id\":\"x\"}"));
    mw_report_ops o = ops(true);
    mw_beta_report_send(&o);
    pump(20);
    std::ifstream in(server_.files_dir() + "/last-post");
    nlohmann::json body = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["consent"], true);
    EXPECT_EQ(body["report"]["source"], "receiver");
    EXPECT_EQ(body["report"]["logs"], nlohmann::json({"[start] ready"}));
}

TEST_F(ReportSend, WithoutConsentNothingIsSent) {
    mwtest::ScopedEnv url("MW_REPORT_URL", reply_url(200, "{\"id\":\"x\"}"));
    mw_report_ops declined = ops(false);
    mw_beta_report_send(&declined);
    mw_report_ops no_window = ops(std::nullopt);
    mw_beta_report_send(&no_window);
    pump(2);
    EXPECT_TRUE(shown_.empty());
    EXPECT_FALSE(clipboard_);
    EXPECT_EQ(server_text("/posts"), "0");
}

TEST_F(ReportSend, NoServiceFails) {
    mwtest::ScopedEnv url("MW_REPORT_URL", "http://example.com/api/report");
    std::string endpoint;
    if (mw_beta_report_endpoint(&endpoint) == 0)
        GTEST_SKIP() << "this build names a report service";
    mw_report_ops o = ops(true);
    mw_beta_report_send(&o);
    pump(10);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].title, mw_lang_tr("receiver.report.failed_title"));
    EXPECT_EQ(server_text("/posts"), "0");
}

TEST_F(ReportSend, CopyPutsTheReportOnTheClipboard) {
    mw_report_ops o = ops(true);
    ASSERT_EQ(mw_beta_report_copy(&o), 0);
    ASSERT_TRUE(clipboard_);
    nlohmann::json r = nlohmann::json::parse(*clipboard_, nullptr, false);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["source"], "receiver");
    EXPECT_EQ(log_, "[beta] report copied to pasteboard (" + std::to_string(clipboard_->size()) +
                        " bytes)\n");

    clipboard_.reset();
    log_.clear();
    o.clipboard = [](const char *, size_t) { return 1; };
    EXPECT_EQ(mw_beta_report_copy(&o), -1);
    EXPECT_EQ(log_, "");
}

} // namespace
