// The pair probe: a sender measures the link and both machines in at most two seconds over a
// session. It announces the probe ("begin"), sends filler traffic (0x40), ends it ("end"),
// takes the receiver's measurement ("result"), and sends back its profile ("complete"), which
// the receiver checks against what it told and stores as a JSON file named after the pair.
//
// Everything runs on the main thread except mw_pair_probe_on_result, which the presenter calls
// on its worker; the fields it writes are guarded by the job's lock, and the job lives while the
// completion writes them even when the main thread forgot it. The measurement holds only a
// number for its job, so one that never calls back keeps nothing alive.
#pragma once

#include "platform/clock/clock.h"
#include "receiver/base/neighbour_ops.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#define MW_PROBE_LIMIT_S 2.0
#define MW_PROBE_TRAFFIC_MAX 256000000ull
#define MW_PROBE_CONTROL_MAX 4096u
#define MW_PROBE_REPLY_MAX 1024u

// One probe; at most one is current in the process.
class PairProbeJob {
  public:
    nlohmann::json identity;
    std::string identifier;
    std::mutex lock; // guards the measurement fields
    std::atomic<double> started{0};
    std::atomic<double> firstByte{0};
    std::atomic<double> linkGbps{0};
    // The measurement, under lock.
    double imacMs = 0;
    double imacP90Ms = 0;
    int32_t warmupPasses = 0;
    nlohmann::json timing = nlohmann::json::object();
    nlohmann::json gpuState = nlohmann::json::object();
    uint32_t resourceAllocations = 0;
    uint32_t firstPassAllocations = 0;
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> replied{false};
};

// What starts the presenter's offscreen measurement (mw_tile_probe_run); null run: none.
struct mw_probe_runner {
    void (*run)(void *p, int tile_format, int copy_mode, mw_tile_probe_done_fn done, void *job,
                double deadline_s);
    void *presenter;
};

// The media clock (seconds, monotonic) the limits are measured on; null: the real one.
void mw_pair_probe_set_clock(const mw_clock *clock);
// The GPU's name for the snapshot (empty: left out).
void mw_pair_probe_set_gpu_name(const char *name);

void mw_pair_probe_on_control(const mw_probe_runner *runner, const uint8_t *payload, size_t len,
                              bool picture_ready);
void mw_pair_probe_count_bytes(size_t len);
// The next reply as JSON into buf; its length, or 0.
size_t mw_pair_probe_take_reply(char *buf, size_t capacity);
void mw_pair_probe_reset(void);
// The presenter's completion; job is the number mw_pair_probe_on_control handed to the runner
// (a job forgotten meanwhile is not filled).
void mw_pair_probe_on_result(void *job, const mw_tile_probe_result *result);

// The current job (tests), or null.
std::shared_ptr<PairProbeJob> mw_pair_probe_current(void);

bool mw_pair_probe_check_completion(PairProbeJob &job, const nlohmann::json &profile);
// "<support>/pair-profiles/<sha256 hex of "pairProbe.v1." + Base64(sorted identity)>.json";
// empty when the support folder cannot be named.
std::string mw_pair_profile_url(const nlohmann::json &identity);
bool mw_pair_profile_store(const nlohmann::json &profile, const std::string &location);
std::string mw_pair_profile_summary(const nlohmann::json &profile);
nlohmann::json mw_gpu_state_snapshot(void);
// Standard Base64 without line breaks.
std::string mw_base64(const std::string &bytes);
