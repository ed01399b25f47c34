/*
 * Exercises a GPU self-check that runs once, keeps its JSON record in a file under the home folder
 * and answers from that file afterwards. The fixture hands the runner a callback that counts its
 * calls and returns a passing or a failing record, so the counter tells whether an answer came
 * from the file or from a new run. Tests put a record in the cache first, then call run() and
 * compare verdict, reason text and counter. The parser, the log line and the gate that turns a
 * verdict into a mode are also called directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/gpu/gpu.h"
#include "receiver/intake/self_check.h"
#include "tests/support/scoped_env.h"

namespace {

using nlohmann::json;

// A record as the check writes it; `mutate` bends it into an edge case.
json passing_record(mw_gpu_device *device) {
    // One entry for each known case name, in list order. A passing record needs the full set, each
    // name once, so tests bend single entries by index.
    json checks = json::array();
    for (const auto &n : mw_self_check_case_names())
        checks.push_back({{"alpha_errors", 0}, {"max_code_error", 0}, {"name", n},
                          {"passed", 1}, {"tolerance", 0}});
    // Build and registry id come from the running program and the real device, so this record
    // counts as current when it is put in the cache. The registry id is stored as decimal text,
    // not as a JSON number.
    return {{"build", mw_build_stamp()},
            {"checks", checks},
            {"date", "2026-01-05T08:30:00Z"},
            {"encoders", 12},
            {"gpu_ms", 12.5},
            {"gpu_name", mw_gpu_device_name(device)},
            {"gpu_registry_id", std::to_string(mw_gpu_device_registry_id(device))},
            {"passed", true},
            {"reason", "pass"},
            {"schema", 1}};
}

struct SelfCheck : ::testing::Test {
    SelfCheck() {
        device = mw_gpu_device_create(nullptr);
        // The callback reads `verdict` and `failing` when it is called, not when it is made, so a
        // test can flip `verdict` later and `failing` can be filled in below.
        perform = [this](mw_gpu_device *d, const std::string &) {
            ++runs;
            return verdict ? passing_record(d) : failing;
        };
        // Still a complete record: only entry 3 fails, with an error of 2 against a tolerance of
        // 0. The log test finds that 2 again as the maximum.
        failing = passing_record(device);
        failing["passed"] = false;
        failing["reason"] = "pixels";
        failing["checks"][3]["passed"] = 0;
        failing["checks"][3]["max_code_error"] = 2;
    }
    ~SelfCheck() override { mw_gpu_device_destroy(device); }
    std::filesystem::path cache() const { return home.support() / "gpu-self-check.json"; }
    void write_cache(const json &j) { home.put_support_file("gpu-self-check.json", j.dump(2)); }
    // `perform` is passed as it stands at the time of the call, so a test may replace it between
    // two runs.
    bool run(const char **reason, std::optional<json> *result = nullptr) {
        return mw_gpu_self_check_run(device, home.path().c_str(), perform, result, reason);
    }
    mwtest::TempHome home;
    mw_gpu_device *device = nullptr;
    mw_self_check_perform_fn perform;
    std::atomic<int> runs{0};
    bool verdict = true;
    json failing;
};

TEST_F(SelfCheck, BuildStampAndDeviceIdentity) {
    const std::string &s = mw_build_stamp();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(s.rfind("0.1.0/1/", 0), 0u) << s;
    const std::string id = mw_build_image_identity();
    // An ELF build-id as a hyphenated upper-case UUID (the linker writes one here).
    ASSERT_EQ(id.size(), 36u) << id;
    // Index 8 is the first hyphen of the 8-4-4-4-12 layout; the length assertion above keeps the
    // index in range.
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(mw_gpu_device_name(device).rfind("CPU ", 0), 0u);
    // The id must be the same on each call, because a cached record is matched against it.
    EXPECT_EQ(mw_gpu_device_registry_id(device), mw_gpu_device_registry_id(device));
    EXPECT_EQ(mw_self_check_case_names().size(), 60u);
}

TEST_F(SelfCheck, RunsOnceThenUsesTheCache) {
    const char *reason = nullptr;
    EXPECT_TRUE(run(&reason));
    EXPECT_STREQ(reason, "self-check-pass");
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(std::filesystem::exists(cache()));
    // The file from the first run answers here, so the counter stays at 1.
    EXPECT_TRUE(run(&reason));
    EXPECT_EQ(runs, 1);
    // Another build or another GPU: the check runs again and rewrites the file.
    json other = passing_record(device);
    other["build"] = "0.0.9/1/OTHER";
    write_cache(other);
    EXPECT_TRUE(run(&reason));
    EXPECT_EQ(runs, 2);
    // Starts from a fresh record, so the registry id is the only difference and the build cannot
    // be what causes the new run.
    other = passing_record(device);
    other["gpu_registry_id"] = "12345";
    write_cache(other);
    EXPECT_TRUE(run(&reason));
    EXPECT_EQ(runs, 3);
}

TEST_F(SelfCheck, ACachedFailureIsUsedUnchanged) {
    // `verdict` is still true, so a new run would pass. The false answer can only come from the
    // file.
    write_cache(failing);
    const char *reason = nullptr;
    std::optional<json> result;
    EXPECT_FALSE(run(&reason, &result));
    EXPECT_STREQ(reason, "self-check-failed");
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["reason"], "pixels");
}

struct Bend {
    const char *name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*apply)(json &);
    bool valid;
};

TEST_F(SelfCheck, ValidityRules) {
    // Each case changes one thing. Limits worth knowing: minus zero is accepted although -1 is
    // not, 18446744073709551616 is one more than 64 unsigned bits hold, and 1 and true are
    // interchangeable in the "passed" fields.
    const std::vector<Bend> cases = {
        {"as written", [](json &) {}, true},
        {"gpu_ms 900", [](json &j) { j["gpu_ms"] = 900; }, false},
        {"gpu_ms negative", [](json &j) { j["gpu_ms"] = -1; }, false},
        {"gpu_ms minus zero", [](json &j) { j["gpu_ms"] = -0.0; }, true},
        {"59 entries", [](json &j) { j["checks"].erase(j["checks"].begin()); }, false},
        {"tolerance 0.5", [](json &j) { j["checks"][5]["tolerance"] = 0.5; }, false},
        {"repeated name", [](json &j) { j["checks"][5]["name"] = j["checks"][4]["name"]; }, false},
        {"unknown name", [](json &j) { j["checks"][5]["name"] = "raw-src9"; }, false},
        {"leading zero", [](json &j) { j["gpu_registry_id"] = "0" + j["gpu_registry_id"].get<std::string>(); }, false},
        {"registry with a sign", [](json &j) { j["gpu_registry_id"] = "+1"; }, false},
        {"registry too big", [](json &j) { j["gpu_registry_id"] = "18446744073709551616"; }, false},
        {"schema 2", [](json &j) { j["schema"] = 2; }, false},
        {"passed as a number", [](json &j) { j["passed"] = 1; }, true},
        {"entry passed as a boolean", [](json &j) { j["checks"][0]["passed"] = true; }, true},
        {"passed entry with an error", [](json &j) { j["checks"][0]["max_code_error"] = 1; }, false},
        {"failed with 10 entries", [](json &j) {
             // A failed record may stop early: 10 entries are valid here, while 59 are refused
             // when the record says it passed.
             j["passed"] = false;
             // The ten entries are copied into a vector before the assignment replaces the array
             // that the iterators point into.
             j["checks"] = json(std::vector<json>(j["checks"].begin(), j["checks"].begin() + 10));
         }, true},
        {"name not a string", [](json &j) { j["gpu_name"] = 3; }, false},
        {"not an object", [](json &j) { j = json::array(); }, false},
    };
    for (const auto &c : cases) {
        json j = passing_record(device);
        c.apply(j);
        const mw_self_check_record r = mw_gpu_self_check_parse(&j);
        EXPECT_EQ(r.valid, c.valid) << c.name;
    }
    EXPECT_FALSE(mw_gpu_self_check_parse(nullptr).valid);
}

TEST_F(SelfCheck, InvalidCacheRunsTheCheckAgain) {
    json bad = passing_record(device);
    // Build and GPU still match, so only the validity rules can reject this file.
    bad["checks"][7]["tolerance"] = 0.5;
    write_cache(bad);
    const char *reason = nullptr;
    EXPECT_TRUE(run(&reason));
    EXPECT_EQ(runs, 1);
    home.put_support_file("gpu-self-check.json", "not json");
    EXPECT_TRUE(run(&reason));
    EXPECT_EQ(runs, 2);
}

TEST_F(SelfCheck, NoHomeAndUnwritableCache) {
    const char *reason = nullptr;
    EXPECT_FALSE(mw_gpu_self_check_run(device, nullptr, perform, nullptr, &reason));
    EXPECT_STREQ(reason, "self-check-cache");
    EXPECT_FALSE(mw_gpu_self_check_run(device, "", perform, nullptr, &reason));
    // Without a home the runner gives up before the check, so the GPU work is not done for a
    // result that could not be kept.
    EXPECT_EQ(runs, 0);
    // The support folder is a file: nothing can be written, a passing GPU still fails.
    std::filesystem::create_directories(home.support().parent_path());
    // The temporary stream closes at the end of the statement, so the file is in place before the
    // run. Its parent folder has to exist first, or the open would fail silently.
    std::ofstream(home.support()) << "in the way";
    EXPECT_FALSE(run(&reason));
    EXPECT_STREQ(reason, "self-check-cache-write");
    // The check did run; the failure comes afterwards, when its result is written.
    EXPECT_EQ(runs, 1);
}

TEST_F(SelfCheck, AFailingCheckIsCachedAndAThrowIsAnException) {
    verdict = false;
    const char *reason = nullptr;
    EXPECT_FALSE(run(&reason));
    EXPECT_STREQ(reason, "self-check-failed");
    EXPECT_FALSE(run(&reason));
    EXPECT_EQ(runs, 1);
    // Without this the cached failure would answer and the throwing callback would never be
    // called.
    std::filesystem::remove(cache());
    // Throws an int, so a handler for std::exception alone would not catch it.
    perform = [](mw_gpu_device *, const std::string &) -> json { throw 1; };
    std::optional<json> result;
    EXPECT_FALSE(run(&reason, &result));
    EXPECT_STREQ(reason, "self-check-failed");
    EXPECT_EQ((*result)["reason"], "exception");
}

TEST_F(SelfCheck, LogLines) {
    mwtest::StderrCapture err;
    // With neither record nor reason each field falls back to a default, but the build is still
    // the program's own stamp.
    mw_gpu_self_check_log(std::nullopt, nullptr);
    EXPECT_EQ(err.finish(), "[tile] gpu self-check: fail reason=self-check-failed build=" +
                                mw_build_stamp() +
                                " gpu=\"unknown\" registry=unknown checks=0 max=0 gpu_ms=0.000 "
                                "date=unknown\n");
    mwtest::StderrCapture err2;
    mw_gpu_self_check_log(failing, "self-check-failed");
    const std::string line = err2.finish();
    EXPECT_NE(line.find("fail reason=self-check-failed"), std::string::npos);
    // Here 60 is the number of entries, 2 the largest error among them, and 12.5 is printed with
    // three decimals.
    EXPECT_NE(line.find(" checks=60 max=2 gpu_ms=12.500 date=2026-01-05T08:30:00Z\n"),
              std::string::npos)
        << line;
}

TEST_F(SelfCheck, Gate) {
    const char *fs_reason = "kept";
    mwtest::StderrCapture err;
    // Modes 0 and 1 pass through even though the check failed, and the reason already stored is
    // left alone.
    EXPECT_EQ(mw_gpu_self_check_gate(0, false, "x", &fs_reason), 0);
    EXPECT_EQ(mw_gpu_self_check_gate(1, false, "x", &fs_reason), 1);
    EXPECT_STREQ(fs_reason, "kept");
    // A higher mode with a failed check drops to 0 and takes over the check's reason.
    EXPECT_EQ(mw_gpu_self_check_gate(5, false, "self-check-cache", &fs_reason), 0);
    EXPECT_STREQ(fs_reason, "self-check-cache");
    // Even with a pass, mode 4 comes back as 3, while 6 is kept.
    EXPECT_EQ(mw_gpu_self_check_gate(4, true, "self-check-pass", &fs_reason), 3);
    EXPECT_EQ(mw_gpu_self_check_gate(6, true, "self-check-pass", &fs_reason), 6);
    EXPECT_EQ(err.finish(), "[tile] frame-store: legacy reason=self-check-cache\n"
                            "[tile] pool-check-offline-only\n");
}

} // namespace
