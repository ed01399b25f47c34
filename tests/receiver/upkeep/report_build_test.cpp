#include "receiver/upkeep/report_build.h"

#include "receiver/base/lang_table.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class ReportBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(&facts.info, 0, sizeof facts.info);
        std::strcpy(facts.info.model, "Box1,1");
        std::strcpy(facts.info.os_version, "12.0.0");
        facts.info.cores_physical = 4;
        facts.info.cores_logical = 8;
        facts.info.aes = 1;
        facts.info.avx2 = -1;
        facts.info.mem_bytes = 17179869184ull;
        facts.info.gpu_unified = -1;
        facts.info.hevc_hw = 1;
        facts.panel_width = 5120;
        facts.panel_height = 2880;
        facts.timestamp = "2026-03-04T18:09:05+01:00";
        facts.version = "1.0.2";
        facts.build = "1000299";
        mw_redact_ctx_make_with(&facts.names, "ana", "Ana Lopez", home.path().c_str(), "Den",
                                nullptr);
    }

    fs::path logs() const { return home.path() / "Library" / "Logs"; }
    void write_log(const std::string &name, const std::string &text) const {
        fs::create_directories(logs());
        std::ofstream(logs() / name, std::ios::binary) << text;
    }
    static std::string numbered(const std::string &prefix, int n) {
        std::string s;
        for (int i = 1; i <= n; ++i)
            s += prefix + std::to_string(i) + "\n";
        return s;
    }
    json build(size_t size = MW_REPORT_MAX_BYTES) const {
        std::vector<char> out(size);
        int n = mw_beta_report_build_with(home.path().c_str(), out.data(), out.size(), &facts);
        if (n < 0) return json();
        EXPECT_EQ(static_cast<size_t>(n), std::strlen(out.data()));
        return json::parse(out.data());
    }

    mwtest::TempHome home;
    mw_report_facts facts;
};

TEST_F(ReportBuild, ShapeWithoutLogsOrProbe) {
    json r = build();
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["version"], 1);
    EXPECT_EQ(r["source"], "receiver");
    EXPECT_EQ(r["timestamp"], "2026-03-04T18:09:05+01:00");
    EXPECT_EQ(r["app"],
              (json{{"name", "Marlowave Display"}, {"version", "1.0.2"}, {"build", "1000299"}}));
    EXPECT_FALSE(r.contains("logs"));
    EXPECT_FALSE(r.contains("probe"));
    const json &m = r["imac"];
    EXPECT_EQ(m["model"], "Box1,1");
    EXPECT_EQ(m["os"], "12.0.0");
    EXPECT_FALSE(m.contains("cpu")) << "unknown texts are left out";
    EXPECT_FALSE(m.contains("gpu"));
    EXPECT_EQ(m["coresPhysical"], 4);
    EXPECT_EQ(m["avx2"], -1);
    EXPECT_EQ(m["memBytes"], 17179869184ull);
    EXPECT_EQ(m["gpuMemBytes"], 0);
    EXPECT_EQ(m["gpuUnified"], -1);
    EXPECT_EQ(m["hevcHW"], 1);
    EXPECT_EQ(m["h264HW"], 0);
    EXPECT_EQ(m["panelWidth"], 5120);
    EXPECT_EQ(m["panelRefresh"], 60.0) << "no rate above 0 reads as 60";
    // Pretty-printed with sorted keys.
    std::vector<char> out(MW_REPORT_MAX_BYTES);
    ASSERT_GT(mw_beta_report_build_with(home.path().c_str(), out.data(), out.size(), &facts), 0);
    EXPECT_EQ(std::string(out.data()), json::parse(out.data()).dump(2));
}

TEST_F(ReportBuild, BadArguments) {
    char out[16];
    EXPECT_EQ(mw_beta_report_build_with(nullptr, out, sizeof out, &facts), -1);
    EXPECT_EQ(mw_beta_report_build_with("", out, sizeof out, &facts), -1);
    EXPECT_EQ(mw_beta_report_build_with(home.path().c_str(), nullptr, 16, &facts), -1);
    EXPECT_EQ(mw_beta_report_build_with(home.path().c_str(), out, 0, &facts), -1);
    EXPECT_EQ(mw_beta_report_build_with(home.path().c_str(), out, sizeof out, &facts), -1)
        << "never fits";
}

TEST_F(ReportBuild, StatsLogTakesTheRotatedOneBeforeIt) {
    write_log("MarlowaveDisplay.stats.log", numbered("new ", 10));
    write_log("MarlowaveDisplay.stats.1.log", numbered("old ", 100));
    write_log("MarlowaveDisplay.launchd.err.log", "not used\n");
    json logs = build()["logs"];
    ASSERT_EQ(logs.size(), 60u);
    EXPECT_EQ(logs[0], "old 51");
    EXPECT_EQ(logs[49], "old 100");
    EXPECT_EQ(logs[50], "new 1");
    EXPECT_EQ(logs[59], "new 10");
}

TEST_F(ReportBuild, FirstCandidateWithLinesIsTheOnlyOne) {
    write_log("MarlowaveDisplay.stats.log", " \n\t\n");
    write_log("Marlowave Display.launchd.err.log", "err a\nerr b\n");
    write_log("MarlowaveDisplay.launchd.err.log", "other\n");
    EXPECT_EQ(build()["logs"], (json{"err a", "err b"}));
}

TEST_F(ReportBuild, SecretLineLeftOutAndNamesRedacted) {
    write_log("MarlowaveDisplay.stats.log",
              "before from 10.0.0.2\nthe password is x\nafter by Ana on Den\n");
    EXPECT_EQ(build()["logs"],
              (json{"before from [address removed]", "after by [user] on [computer]"}));
}

TEST_F(ReportBuild, RedactedLinesKeepTheNewestWithinTheirBudget) {
    // 60 lines of 1,500 bytes: only 43 fit in 64 KiB.
    std::string text;
    for (int i = 1; i <= 60; ++i)
        text += std::string(1496, 'a' + static_cast<char>(i % 26)) + " " + (i < 10 ? "0" : "") +
                std::to_string(i) + "\n";
    write_log("MarlowaveDisplay.stats.log", text);
    json logs = build()["logs"];
    ASSERT_EQ(logs.size(), 65536u / 1499u);
    EXPECT_EQ(logs.back().get<std::string>().substr(1497), "60");
    EXPECT_EQ(logs.front().get<std::string>().substr(1497), std::to_string(61 - logs.size()));
}

TEST_F(ReportBuild, ALineTooLongForItsBufferIsLeftOut) {
    write_log("MarlowaveDisplay.stats.log",
              "short 1\n" + std::string(4096, 'x') + "\n" + std::string(4095, 'y') + "\nshort 2\n");
    json logs = build()["logs"];
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0], "short 1");
    EXPECT_EQ(logs[1].get<std::string>().size(), 4095u);
    EXPECT_EQ(logs[2], "short 2");
}

TEST_F(ReportBuild, OldestLinesGoUntilTheReportFits) {
    write_log("MarlowaveDisplay.stats.log", numbered("line ", 20));
    json whole = build();
    size_t full = whole.dump(2).size();
    json cut = build(full - 20);
    ASSERT_TRUE(cut.contains("logs"));
    EXPECT_LT(cut["logs"].size(), 20u);
    EXPECT_EQ(cut["logs"].back(), "line 20");
    json bare = whole;
    bare.erase("logs");
    json none = build(bare.dump(2).size() + 1);
    EXPECT_FALSE(none.contains("logs"));
    EXPECT_TRUE(build(bare.dump(2).size()).is_null());
}

TEST_F(ReportBuild, ProbeIsTheFirstProfileThatIsAnObject) {
    fs::path dir = home.support() / "pair-profiles";
    fs::create_directories(dir);
    std::ofstream(dir / "a.json") << "[1,2]";
    std::ofstream(dir / "b.json") << "{broken";
    std::ofstream(dir / "c.txt") << "{\"no\":1}";
    std::ofstream(dir / "d.json") << "{\"pairProbe\":{\"rtt\":3}}";
    std::ofstream(dir / "e.json") << "{\"later\":1}";
    EXPECT_EQ(build()["probe"], json::parse("{\"pairProbe\":{\"rtt\":3}}"));
}

TEST_F(ReportBuild, LogTailKeepsOnlyWholeLines) {
    // 100 KiB of 100-byte lines, the first of each ending with its number.
    std::string text;
    for (int i = 0; i < 1024; ++i) {
        std::string n = std::to_string(i);
        text += std::string(99 - n.size(), 'x') + n + "\n";
    }
    write_log("big.log", text);
    std::string path = (logs() / "big.log").string();
    std::vector<char> out(MW_REPORT_LOG_TAIL_BYTES + 1);
    int n = mw_beta_report_read_tail(path.c_str(), out.data(), out.size());
    ASSERT_GT(n, 0);
    EXPECT_LE(n, 65536);
    EXPECT_EQ(static_cast<size_t>(n) % 100, 0u) << "starts after the cut line";
    std::vector<std::string> lines = mw_beta_report_read_lines(path.c_str());
    ASSERT_EQ(lines.size(), static_cast<size_t>(n) / 100);
    for (const std::string &l : lines)
        EXPECT_EQ(l.size(), 99u);
    EXPECT_EQ(lines.back().substr(95), "1023");

    char small[8];
    EXPECT_EQ(mw_beta_report_read_tail(path.c_str(), small, sizeof small), -1);
    EXPECT_EQ(mw_beta_report_read_tail((logs() / "none.log").c_str(), out.data(), out.size()), -1);
    EXPECT_TRUE(mw_beta_report_read_lines(logs().c_str()).empty()) << "a folder has no lines";

    // A tail of one endless line leaves nothing.
    write_log("one.log", std::string(70000, 'y'));
    EXPECT_TRUE(mw_beta_report_read_lines((logs() / "one.log").c_str()).empty());
}

TEST_F(ReportBuild, LinesDropBlankAndBrokenOnes) {
    write_log("mixed.log", "kept 1\n\n  \t \r\nbad \xC3\x28\nkept 2\r\nkept 3");
    std::vector<std::string> lines = mw_beta_report_read_lines((logs() / "mixed.log").c_str());
    EXPECT_EQ(lines, (std::vector<std::string>{"kept 1", "kept 2\r", "kept 3"}));
}

TEST_F(ReportBuild, WrapConsent) {
    char out[256];
    int n = mw_beta_report_wrap_consent("{\"source\":\"receiver\",\"a\":[1]}", out, sizeof out);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(out, "{\"consent\":true,\"report\":{\"a\":[1],\"source\":\"receiver\"}}");
    EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
    EXPECT_EQ(mw_beta_report_wrap_consent("[1]", out, sizeof out), -1);
    EXPECT_EQ(mw_beta_report_wrap_consent("{", out, sizeof out), -1);
    EXPECT_EQ(mw_beta_report_wrap_consent("{}", out, 28), -1);
    EXPECT_EQ(mw_beta_report_wrap_consent("{}", out, 29), 28);
}

TEST_F(ReportBuild, UploadSwitch) {
    const std::pair<const char *, int> cases[] = {{"on", 1},  {"on\n", 1}, {"on\r", 1},
                                                  {"on ", 1}, {"ON", 0},   {"on\n\n", 0},
                                                  {"onx", 0}, {"off", 0},  {"", 0}};
    EXPECT_EQ(mw_beta_report_upload_switch(home.path().c_str()), 0) << "no file";
    for (const auto &[text, want] : cases) {
        home.put_support_file("report-upload", text);
        EXPECT_EQ(mw_beta_report_upload_switch(home.path().c_str()), want) << '"' << text << '"';
    }
}

TEST(ReportTimestamp, ZonesAndTheHostsZone) {
    char out[64];
    const double at = 1772644145000.0; // 2026-03-04 17:09:05 UTC
    ASSERT_GT(mw_report_timestamp(at, "UTC", out, sizeof out), 0);
    EXPECT_STREQ(out, "2026-03-04T17:09:05Z");
    ASSERT_GT(mw_report_timestamp(at, "Europe/Paris", out, sizeof out), 0);
    EXPECT_STREQ(out, "2026-03-04T18:09:05+01:00");
    {
        mwtest::ScopedEnv tz("TZ", "UTC");
        ASSERT_GT(mw_report_timestamp(at, nullptr, out, sizeof out), 0);
        EXPECT_STREQ(out, "2026-03-04T17:09:05Z");
    }
    {
        mwtest::ScopedEnv tz("TZ", "Europe/Paris");
        ASSERT_GT(mw_report_timestamp(at + 120 * 86400000.0, nullptr, out, sizeof out), 0);
        EXPECT_STREQ(out, "2026-07-02T19:09:05+02:00");
    }
    EXPECT_EQ(mw_report_timestamp(at, "UTC", out, 20), -1);
}

TEST(ReportTexts, EveryKeyInEveryTable) {
    const char *names[] = {"consent_title", "consent_message", "send_button",
                           "cancel_button", "sent_title",      "sent_message",
                           "failed_title",  "failed_message",  "ok_button"};
    std::string folder = std::string(MW_SOURCE_DIR) + "/resources/receiver/Resources/Languages";
    for (const char *code : {"en", "it", "de", "fr", "zh"}) {
        mw_lang_table table;
        ASSERT_EQ(mw_lang_table_load(folder.c_str(), code, &table), 0) << code;
        for (const char *name : names) {
            std::string key = std::string("receiver.report.") + name;
            const char *text = mw_lang_table_find(&table, key.c_str());
            ASSERT_NE(text, nullptr) << code << " " << key;
            EXPECT_NE(text[0], '\0') << code << " " << key;
        }
        EXPECT_NE(
            std::string(mw_lang_table_find(&table, "receiver.report.sent_message")).find("{id}"),
            std::string::npos)
            << code;
    }
}

} // namespace
