/*
 * Decides whether the GPU has passed a set of exactness checks for this build and keeps the
 * verdict in a JSON file under the support folder. A stored record is reused when it parses under
 * strict rules and names the same build stamp and GPU registry id; otherwise the supplied check
 * runs on its own thread with a time limit. The new record is written, read back and parsed like a
 * cached one, so the answer rests on what the file holds. The gate then turns that answer into the
 * frame-store kind to use, and the log prints the record.
 */
#include "receiver/intake/self_check.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <link.h>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/gpu/gpu.h"
#include "receiver/base/atomic_write.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

namespace {

constexpr const char *kVersion = "0.1.0";
constexpr const char *kBuildNumber = "1";

// Callback for dl_iterate_phdr: 0 goes on to the next loaded object, 1 ends the walk. It steps
// through the notes of the program's own image and leaves the output empty when no build id is
// found.
int find_build_id(struct dl_phdr_info *info, size_t, void *data) {
    auto *out = static_cast<std::string *>(data);
    if (info->dlpi_name && info->dlpi_name[0]) return 0; // the main program only
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const auto *p = reinterpret_cast<const uint8_t *>(info->dlpi_addr + ph.p_vaddr);
        size_t at = 0;
        while (at + sizeof(ElfW(Nhdr)) <= ph.p_memsz) {
            ElfW(Nhdr) n;
            // Copied out rather than read through a cast pointer, so the header's alignment does
            // not matter.
            std::memcpy(&n, p + at, sizeof n);
            const size_t name_at = at + sizeof n;
            // Name and descriptor are each padded to four bytes: a size of 5 takes 8, a size of 4
            // stays 4.
            const size_t desc_at = name_at + ((n.n_namesz + 3) & ~size_t(3));
            const size_t next = desc_at + ((n.n_descsz + 3) & ~size_t(3));
            // A note reaching past its segment ends the walk before its name or descriptor is
            // read.
            if (next > ph.p_memsz) break;
            if (n.n_type == NT_GNU_BUILD_ID && n.n_namesz == 4 &&
                std::memcmp(p + name_at, "GNU", 4) == 0 && n.n_descsz >= 16) {
                // Sixteen bytes make 32 hex digits, and with four dashes and the terminator that
                // is 37 characters. A longer id is cut to its first 16 bytes.
                char text[40];
                const uint8_t *d = p + desc_at;
                std::snprintf(text, sizeof text,
                              "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                              d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10],
                              d[11], d[12], d[13], d[14], d[15]);
                *out = text;
                return 1;
            }
            at = next;
        }
    }
    return 0;
}

std::string iso_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

bool is_number(const nlohmann::json &j) {
    return j.is_number() || j.is_boolean(); // the writer writes "passed" as a boolean
}

// Call only after is_number has accepted the value; get<double> throws on a string or an object.
double number(const nlohmann::json &j) {
    return j.is_boolean() ? (j.get<bool>() ? 1.0 : 0.0) : j.get<double>();
}

std::optional<nlohmann::json> load(const std::string &path) {
    std::string text;
    if (mw_support_read_all(path.c_str(), 0, 16u << 20, &text) != 0) return std::nullopt;
    // The false turns parse exceptions off, so malformed text comes back as a discarded value.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// The record of a check that stopped before its cases: failed with the reason.
nlohmann::json failure_record(mw_gpu_device *device, const std::string &stamp, uint64_t registry,
                              const char *why) {
    return nlohmann::json{{"build", stamp},
                          {"checks", nlohmann::json::array()},
                          {"date", iso_now()},
                          {"encoders", 0},
                          {"gpu_ms", 0.0},
                          {"gpu_name", mw_gpu_device_name(device)},
                          {"gpu_registry_id", std::to_string(registry)},
                          {"passed", false},
                          {"reason", why},
                          {"schema", 1}};
}

// Asks only whether the record belongs to this build and GPU, not whether it passed. A stored
// failure is therefore reused too, and the check is not repeated until the build stamp, the GPU or
// the file changes.
bool usable(const mw_self_check_record &r, uint64_t registry) {
    return r.valid && r.build == mw_build_stamp() && r.registry_id == registry;
}

} // namespace

std::string mw_build_image_identity(void) {
    std::string id;
    dl_iterate_phdr(find_build_id, &id);
    if (!id.empty()) return id;
    // Without a build id the compile time of this source file stands in, which can change only
    // when this file is compiled again.
    return __DATE__ " " __TIME__;
}

const std::string &mw_build_stamp(void) {
    static const std::string stamp =
        std::string(kVersion) + "/" + kBuildNumber + "/" + mw_build_image_identity();
    return stamp;
}

const std::vector<std::string> &mw_self_check_case_names(void) {
    // Each source depth gives 1 raw case and 5 x 2 x 2 = 20 output cases, so 42 for both; the pool
    // cases add 2 x 3 x 3 = 18. The total of 60 is the number the parser demands of a passing
    // record, so the two must change together.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        char buf[64];
        for (unsigned b : {8u, 10u}) {
            std::snprintf(buf, sizeof buf, "raw-src%u", b);
            n.push_back(buf);
            for (unsigned map = 0; map <= 4; ++map)
                for (unsigned warm = 0; warm <= 1; ++warm)
                    for (unsigned d : {8u, 10u}) {
                        std::snprintf(buf, sizeof buf, "output-src%u-dst%u-map%u-warm%u", b, d,
                                      map, warm);
                        n.push_back(buf);
                    }
        }
        for (unsigned b : {8u, 10u})
            for (const char *layout : {"slide", "caret", "fragmented"})
                for (const char *copy : {"compute", "blit", "hybrid"}) {
                    std::snprintf(buf, sizeof buf, "pool-src%u-%s-%s", b, layout, copy);
                    n.push_back(buf);
                }
        return n;
    }();
    return names;
}

// Any broken rule returns a record with valid false. A failed check can still be a valid record:
// one with an empty list of checks, as failure_record makes, parses and keeps passed false.
mw_self_check_record mw_gpu_self_check_parse(const nlohmann::json *object) {
    mw_self_check_record none;
    if (!object || !object->is_object()) return none;
    const nlohmann::json &j = *object;
    auto has = [&](const char *k) { return j.contains(k); };
    if (!has("schema") || !is_number(j["schema"]) || number(j["schema"]) != 1) return none;
    for (const char *k : {"build", "gpu_registry_id", "date", "gpu_name"})
        if (!has(k) || !j[k].is_string()) return none;
    if (!has("passed") || !is_number(j["passed"]) || !has("gpu_ms") || !is_number(j["gpu_ms"]) ||
        !has("checks") || !j["checks"].is_array())
        return none;
    const std::string reg = j["gpu_registry_id"].get<std::string>();
    // The largest 64-bit value has 20 digits, so a longer string cannot be an id.
    if (reg.empty() || reg.size() > 20) return none;
    uint64_t id = 0;
    for (char c : reg) {
        if (c < '0' || c > '9') return none;
        const uint64_t digit = uint64_t(c - '0');
        // Tests id * 10 + digit against the limit without computing it. For UINT64_MAX, which ends
        // in 5, the last digit 5 is accepted, while 6 lowers the quotient by one and is refused.
        if (id > (UINT64_MAX - digit) / 10) return none;
        id = id * 10 + digit;
    }
    char printed[32];
    std::snprintf(printed, sizeof printed, "%" PRIu64, id);
    // Printing the number back refuses other spellings of the same id, such as 007 for 7.
    if (reg != printed) return none;
    const double gpu_ms = number(j["gpu_ms"]);
    if (!std::isfinite(gpu_ms) || gpu_ms < 0) return none;
    const bool passed = number(j["passed"]) != 0;
    const auto &checks = j["checks"];
    // With the name test below, which refuses unknown and repeated names, 60 entries mean that
    // every case is present exactly once.
    if (passed && (!(gpu_ms < 900) || checks.size() != 60)) return none;
    const auto &names = mw_self_check_case_names();
    std::set<std::string> seen;
    for (const auto &e : checks) {
        if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) return none;
        for (const char *k : {"max_code_error", "tolerance", "passed", "alpha_errors"})
            if (!e.contains(k) || !is_number(e[k])) return none;
        const std::string name = e["name"].get<std::string>();
        if (std::find(names.begin(), names.end(), name) == names.end() ||
            !seen.insert(name).second)
            return none;
        const double max = number(e["max_code_error"]);
        // A nonzero tolerance is refused in failed records as well; the demands on single results
        // below hold only for a record that claims to have passed.
        if (!std::isfinite(max) || max < 0 || number(e["tolerance"]) != 0) return none;
        if (passed && (number(e["passed"]) == 0 || max != 0 || number(e["alpha_errors"]) != 0))
            return none;
    }
    mw_self_check_record r;
    r.build = j["build"].get<std::string>();
    r.registry_id = id;
    r.valid = true;
    r.passed = passed;
    return r;
}

bool mw_gpu_self_check_run(mw_gpu_device *device, const char *home,
                           const mw_self_check_perform_fn &perform,
                           std::optional<nlohmann::json> *result, const char **reason,
                           int64_t wait_ms) {
    std::optional<nlohmann::json> dummy_result;
    const char *dummy_reason = nullptr;
    if (!result) result = &dummy_result;
    if (!reason) reason = &dummy_reason;
    result->reset();
    *reason = "self-check-cache";
    char path[4096];
    // Without a home or a usable path no check runs, and the caller gets false with an empty
    // result.
    if (!home || !*home ||
        mw_cfg_support_path(home, "gpu-self-check.json", path, sizeof path) != 0)
        return false;
    const uint64_t registry = mw_gpu_device_registry_id(device);
    if (auto cached = load(path)) {
        const mw_self_check_record r = mw_gpu_self_check_parse(&*cached);
        if (usable(r, registry)) {
            *result = std::move(cached);
            *reason = r.passed ? "self-check-pass" : "self-check-failed";
            return r.passed;
        }
    }
    // The check runs on a thread of its own while this one waits; a check that does not end
    // in time is left to finish on its own and counts as a failed command.
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        nlohmann::json out;
    };
    // Owned by both this call and the thread, because after a timeout the call returns while the
    // thread may still have to store its result.
    auto shared = std::make_shared<Shared>();
    const std::string stamp = mw_build_stamp();
    // The callback and stamp are copied into the thread, but the device is only a pointer, so it
    // has to stay valid until the check ends, even past the time limit.
    std::thread([shared, perform, device, stamp, registry] {
        nlohmann::json out;
        // An exception leaving a thread's function would end the process, so a throw from the
        // check becomes a failed record.
        try {
            out = perform ? perform(device, stamp) : nlohmann::json();
        } catch (...) {
            out = failure_record(device, stamp, registry, "exception");
        }
        std::lock_guard<std::mutex> g(shared->m);
        shared->out = std::move(out);
        shared->done = true;
        shared->cv.notify_all();
    }).detach();
    nlohmann::json produced;
    {
        std::unique_lock<std::mutex> g(shared->m);
        // The predicate covers a check that finishes before the wait begins, as well as wakeups
        // without a result.
        if (shared->cv.wait_for(g, std::chrono::milliseconds(wait_ms), [&] { return shared->done; }))
            produced = shared->out;
    }
    // The record is null after a timeout, without a perform function, or when the check itself
    // returned null; all three count as a failed command.
    if (produced.is_null()) produced = failure_record(device, stamp, registry, "command");
    *result = produced;
    *reason = "self-check-failed";
    const std::string text = produced.dump(2) + "\n";
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // A verdict that cannot be stored counts as not passed, even if the checks succeeded; the
    // result still holds the record.
    if (ec || mw_atomic_write(path, text.data(), text.size(), 0644, 0) != 0) {
        *reason = "self-check-cache-write";
        return false;
    }
    // A record the parser refuses, or one with a foreign stamp or registry id, ends as a cache
    // failure here, whatever its passed field says.
    auto back = load(path);
    const mw_self_check_record r = mw_gpu_self_check_parse(back ? &*back : nullptr);
    if (!usable(r, registry)) {
        *reason = "self-check-cache";
        return false;
    }
    *reason = r.passed ? "self-check-pass" : "self-check-failed";
    return r.passed;
}

void mw_gpu_self_check_log(const std::optional<nlohmann::json> &result, const char *reason) {
    const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json &j = result && result->is_object() ? *result : empty;
    auto text = [&](const char *k, const std::string &fallback) {
        return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : fallback;
    };
    const bool passed = j.contains("passed") && is_number(j["passed"]) && number(j["passed"]) != 0;
    // Both the record and the reason must agree, so a passing record that could not be written is
    // logged as a failure.
    const bool pass = passed && reason && std::strcmp(reason, "self-check-pass") == 0;
    unsigned long checks = 0;
    unsigned max = 0;
    if (j.contains("checks") && j["checks"].is_array()) {
        checks = (unsigned long)j["checks"].size();
        for (const auto &e : j["checks"])
            if (e.is_object() && e.contains("max_code_error") && is_number(e["max_code_error"])) {
                const double m = number(e["max_code_error"]);
                // The bound is 2^32, which keeps the conversion to unsigned in range; larger
                // values are ignored and fractions are cut off.
                if (m > max && m < 4294967296.0) max = unsigned(m);
            }
    }
    const double gpu_ms = j.contains("gpu_ms") && is_number(j["gpu_ms"]) ? number(j["gpu_ms"]) : 0;
    std::fprintf(stderr,
                 "[tile] gpu self-check: %s reason=%s build=%s gpu=\"%s\" registry=%s checks=%lu "
                 "max=%u gpu_ms=%.3f date=%s\n",
                 pass ? "pass" : "fail", reason ? reason : "self-check-failed",
                 text("build", mw_build_stamp()).c_str(), text("gpu_name", "unknown").c_str(),
                 text("gpu_registry_id", "unknown").c_str(), checks, max, gpu_ms,
                 text("date", "unknown").c_str());
}

int mw_gpu_self_check_gate(int kind, bool consulted_pass, const char *reason,
                           const char **fs_reason) {
    // Only kinds 2 to 6 depend on the self-check; others go through unchanged, without a log line.
    if (kind < 2 || kind > 6) return kind;
    if (!consulted_pass) {
        if (fs_reason) *fs_reason = reason;
        std::fprintf(stderr, "[tile] frame-store: legacy reason=%s\n", reason ? reason : "");
        return 0;
    }
    // Kind 4 becomes 3 even after a pass, while 2, 3, 5 and 6 are returned as they came. fs_reason
    // is written only on refusal.
    if (kind == 4) {
        std::fprintf(stderr, "[tile] pool-check-offline-only\n");
        return 3;
    }
    return kind;
}
