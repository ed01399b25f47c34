/*
 * Runs the receiver's half of the link measurement around one shared job. Control JSON enters
 * through mw_pair_probe_on_control, filler traffic is added up by mw_pair_probe_count_bytes, and
 * the presenter's figures reach the job through mw_pair_probe_on_result. The caller polls
 * mw_pair_probe_take_reply, which builds the result once the traffic has ended and both the link
 * rate and the median are there. A later "complete" is compared with those same figures before the
 * profile goes to disk, after which a poll yields a "stored" reply.
 */
#include "receiver/link/pair_probe.h"

#include "receiver/base/atomic_write.h"
#include "receiver/link/sha256.h"
#include "shared/support_paths.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>

using nlohmann::json;

namespace {

// The process's probe state: the current job and the pending stored id. Main thread only.
struct ProbeState {
    std::shared_ptr<PairProbeJob> job;
    // Copied out of the job, because complete() forgets the job before this reply is sent.
    std::string stored_id;
    // Set once a profile is on disk; cleared when the reply has fitted into the caller's buffer,
    // or by a reset.
    bool has_stored = false;
    std::atomic<const mw_clock *> clock{nullptr};
    std::string gpu_name;
};

// A function-local static is built at the first call, so the order of static initialisation across
// files does not matter.
ProbeState &state() {
    static ProbeState s;
    return s;
}

// Jobs lent to measurements, by a number the measurement hands back with its completion. The
// entries are weak: a measurement that never calls back (no presenter to run it, a format it
// refuses) keeps no job alive, and a completion for a job already forgotten fills nothing. An
// entry whose job is gone is dropped at the next lending. The completion runs on the
// presenter's worker, hence the lock.
struct LentJobs {
    std::mutex lock;
    // Counting from 1 keeps the first token from being a null pointer.
    uintptr_t next = 1;
    std::map<uintptr_t, std::weak_ptr<PairProbeJob>> jobs;
};

LentJobs &lent() {
    static LentJobs l;
    return l;
}

// Registers the job under a fresh number and returns that number dressed as a pointer. It points
// at nothing and must not be dereferenced; take_lent turns it back into the map key.
void *lend(const std::shared_ptr<PairProbeJob> &job) {
    LentJobs &l = lent();
    std::lock_guard<std::mutex> g(l.lock);
    std::erase_if(l.jobs, [](const auto &entry) { return entry.second.expired(); });
    // A number is not used twice, so a late completion of probe 1 cannot land in probe 2, which
    // was lent under another one.
    uintptr_t token = l.next++;
    l.jobs.emplace(token, job);
    return reinterpret_cast<void *>(token);
}

// Redeems a token at most once: the entry goes whether or not its job still lives, so a second
// completion with the same number gets null. The caller receives its own strong reference.
std::shared_ptr<PairProbeJob> take_lent(void *token) {
    LentJobs &l = lent();
    std::lock_guard<std::mutex> g(l.lock);
    auto it = l.jobs.find(reinterpret_cast<uintptr_t>(token));
    if (it == l.jobs.end()) return nullptr;
    std::shared_ptr<PairProbeJob> job = it->second.lock();
    l.jobs.erase(it);
    return job;
}

// Media clock in seconds: 2,500,000,000 ns become 2.5. The start time, the limit checks and the
// runner's deadline are all on this scale.
double now_s() {
    return static_cast<double>(mw_clock_now_ns(state().clock.load())) / 1e9;
}

// Logs the reason and changes no state; a call site that also wants the job gone calls forget()
// itself.
void skipped(const char *why) {
    fprintf(stderr, "[pair] probe: skipped: %s\n", why);
}

// Characters of a UTF-8 text (the parser has checked the encoding).
size_t chars(const std::string &s) {
    size_t n = 0;
    // Continuation bytes look like 10xxxxxx, so counting the others counts code points: the bytes
    // C3 A9 are one character.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) n++;
    return n;
}

bool has_control(const std::string &s) {
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // C1 controls: U+0080 to U+009F.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// Accepts exactly four string members: the size check turns away extra keys and the loop missing
// ones. The dump of this object later names the profile file, so a stray key would name a
// different file for the same pair.
bool valid_identity(const json &id) {
    if (!id.is_object() || id.size() != 4) return false;
    for (const char *key : {"macModel", "imacModel", "macVersion", "imacVersion"}) {
        auto it = id.find(key);
        if (it == id.end() || !it->is_string()) return false;
        const std::string &v = it->get_ref<const std::string &>();
        if (v.empty() || chars(v) > 128 || has_control(v)) return false;
    }
    return true;
}

// A number's integer value, or a value out of every accepted range.
int int_of(const json &v) {
    double d = v.get<double>();
    // The range is tested before the cast, because converting a double that int cannot hold is
    // undefined. 1e300 and NaN give -1000000, which the ranges in begin() refuse, while 2.9
    // truncates to 2.
    if (!std::isfinite(d) || d < -1e6 || d > 1e6) return -1000000;
    return static_cast<int>(std::trunc(d));
}

// A missing or non-numeric member reads as 0.0, so a job with an empty timing object gives zeros
// and no exception.
double num(const json &o, const char *key) {
    auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
}

void forget() {
    state().job.reset();
}

// Starts a probe unless a live one stands in the way. The request is checked in full before the
// old job is replaced, so an invalid "begin" leaves the current job as it was.
void begin(const mw_probe_runner *runner, const json &msg, const std::string &id) {
    ProbeState &st = state();
    double now = now_s();
    // A job blocks a new one while it is within the limit and has not sent its result. A "begin"
    // 1.5 s after the start is refused; one at 2.1 s replaces the job.
    if (st.job && now - st.job->started.load() <= MW_PROBE_LIMIT_S && !st.job->replied.load()) {
        skipped("probe already running");
        return;
    }
    auto identity = msg.find("identity");
    auto deep = msg.find("deepFormat");
    auto copy = msg.find("copyMode");
    // Each iterator is compared with end() before it is dereferenced, so the order inside this
    // condition matters.
    if (identity == msg.end() || !valid_identity(*identity) || id.empty() || deep == msg.end() ||
        !deep->is_number() || copy == msg.end() || !copy->is_number()) {
        skipped("invalid begin fields");
        return;
    }
    int format = int_of(*deep), mode = int_of(*copy);
    if (format < 1 || format > 4 || mode < 0 || mode > 2) {
        skipped("unsupported tile format or copy mode");
        return;
    }
    auto job = std::make_shared<PairProbeJob>();
    job->identity = *identity;
    job->identifier = id;
    // Sampled here, so the GPU state sent with the result is that of the probe's start.
    job->gpuState = mw_gpu_state_snapshot();
    job->started = now;
    // Holds the time of the "begin" message. Counting bytes does not move it, so the link rate
    // covers the whole span from "begin" to "end".
    job->firstByte = now;
    st.job = job;
    fprintf(stderr, "[pair] probe: begin received\n");
    // Without a runner the job still counts traffic, but its median stays 0, so no result is sent
    // and the time limit ends the job.
    if (runner && runner->run)
        runner->run(runner->presenter, format, mode, mw_pair_probe_on_result, lend(job),
                    now + MW_PROBE_LIMIT_S);
}

// Last step of a probe. A profile that fails a check leaves the job current, so another "complete"
// may follow within the limit; running late ends the job, and so does a storage attempt,
// successful or not.
void complete(PairProbeJob &job, const json &msg) {
    if (now_s() - job.started.load() > MW_PROBE_LIMIT_S) {
        skipped("completion exceeded 2 s");
        forget();
        return;
    }
    auto profile = msg.find("profile");
    // contains() comes first because operator[] on a const object needs a key that exists.
    if (profile == msg.end() || !profile->is_object() || !profile->contains("identity") ||
        (*profile)["identity"] != job.identity) {
        skipped("completion identity mismatch");
        return;
    }
    // macEncodeMs has no counterpart on this side, so being finite and above zero is all that is
    // asked of it. The link rate and the full-frame time are also compared with the job's own
    // figures below.
    for (const char *key : {"linkGbps", "imacFullFrameMs", "macEncodeMs", "probeSeconds"}) {
        auto it = profile->find(key);
        if (it == profile->end() || !it->is_number()) {
            skipped("missing completion measurement");
            return;
        }
        double v = it->get<double>();
        if (!std::isfinite(v) || v <= 0) {
            skipped("invalid completion measurement");
            return;
        }
    }
    if ((*profile)["probeSeconds"].get<double>() > MW_PROBE_LIMIT_S ||
        !mw_pair_probe_check_completion(job, *profile)) {
        skipped("completion measurement/timing mismatch or over budget");
        return;
    }
    json stored = *profile;
    {
        std::lock_guard<std::mutex> g(job.lock);
        stored["imacTiming"] = job.timing;
    }
    std::string where = mw_pair_profile_url(job.identity);
    // The "stored" reply is queued only after the write has succeeded.
    if (!where.empty() && mw_pair_profile_store(stored, where)) {
        fprintf(stderr, "%s\n", mw_pair_profile_summary(stored).c_str());
        state().stored_id = job.identifier;
        state().has_stored = true;
    } else {
        skipped("profile storage failed");
    }
    forget();
}

// All or nothing: the text and its terminating null must both fit, otherwise buf is left untouched
// and 0 is returned. With a capacity of 1024, 1023 bytes fit and 1024 do not.
size_t copy_out(const std::string &text, char *buf, size_t capacity) {
    if (text.size() >= capacity) return 0;
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = 0;
    return text.size();
}

} // namespace

void mw_pair_probe_set_clock(const mw_clock *clock) {
    state().clock.store(clock);
}

void mw_pair_probe_set_gpu_name(const char *name) {
    // Assigning a null pointer to a std::string is undefined, so null is taken as the empty name.
    state().gpu_name = name ? name : "";
}

// Checks one control message and routes it by kind. Size is tested before parsing, the version
// before the kind, and the id against the current job for everything but "begin", so each step can
// rely on those before it.
void mw_pair_probe_on_control(const mw_probe_runner *runner, const uint8_t *payload, size_t len,
                              bool picture_ready) {
    if (!picture_ready) {
        skipped("picture not presented");
        return;
    }
    if (len > MW_PROBE_CONTROL_MAX) {
        skipped("oversized control packet");
        return;
    }
    // With exceptions off, bad JSON yields a discarded value and a null payload yields a JSON
    // null; neither is an object, so both end at the check below.
    json msg = payload ? json::parse(payload, payload + len, nullptr, false) : json();
    auto version = msg.is_object() ? msg.find("version") : msg.end();
    if (!msg.is_object() || version == msg.end() || !version->is_number() ||
        version->get<double>() != 1.0) {
        skipped("invalid control packet or version");
        return;
    }
    auto kind = msg.find("kind");
    auto id = msg.find("id");
    if (kind == msg.end() || !kind->is_string() || id == msg.end() || !id->is_string() ||
        chars(id->get_ref<const std::string &>()) > 64) {
        skipped("invalid kind or job ID");
        return;
    }
    const std::string &k = kind->get_ref<const std::string &>();
    const std::string &ident = id->get_ref<const std::string &>();
    if (k == "begin") {
        begin(runner, msg, ident);
        return;
    }
    // A local reference is needed here: complete() and the cancel branch drop the one in state(),
    // and complete() works on the job by reference.
    std::shared_ptr<PairProbeJob> job = state().job;
    if (!job || job->identifier != ident) {
        skipped("job ID mismatch or no running probe");
        return;
    }
    // The first "end" fixes the rate; a second one falls through to the log line at the bottom.
    if (k == "end" && !job->ended.load()) {
        job->ended = true;
        double dt = now_s() - job->firstByte.load();
        uint64_t bytes = job->bytes.load();
        // Bytes to gigabits per second: 125,000,000 bytes in 0.5 s are 1e9 bits, so 2 Gb/s. With
        // no bytes or no elapsed time the rate stays 0, which holds the result back.
        if (bytes > 0 && dt > 0) job->linkGbps = static_cast<double>(bytes) * 8.0 / 1e9 / dt;
        return;
    }
    if (k == "cancel") {
        skipped("sender cancelled");
        forget();
        return;
    }
    // The profile echoes figures from the result, so it is taken only once that result has been
    // sent.
    if (k == "complete" && job->replied.load()) {
        complete(*job, msg);
        return;
    }
    skipped("unexpected control step");
}

// Adds one filler packet to the open probe. Traffic without a job, after "end" or past the limit
// is ignored without a log line, while going over the cap ends the probe.
void mw_pair_probe_count_bytes(size_t len) {
    std::shared_ptr<PairProbeJob> job = state().job;
    if (!job || job->ended.load() || now_s() - job->started.load() > MW_PROBE_LIMIT_S) return;
    uint64_t bytes = job->bytes.load();
    // Testing len alone first keeps the sum from wrapping, as both terms are then at most
    // 256,000,000. A total of exactly that is still accepted.
    if (len <= MW_PROBE_TRAFFIC_MAX && bytes + len <= MW_PROBE_TRAFFIC_MAX) {
        job->bytes = bytes + len;
        return;
    }
    skipped("traffic exceeded 256 MB");
    forget();
}

// Gives the next message for the sender, with a pending "stored" going first. A reply too large
// for buf returns 0 and stays pending, so a later call can try again.
size_t mw_pair_probe_take_reply(char *buf, size_t capacity) {
    ProbeState &st = state();
    if (st.has_stored) {
        json m = {{"version", 1}, {"kind", "stored"}, {"id", st.stored_id}};
        size_t n = copy_out(m.dump(), buf, capacity);
        if (n) st.has_stored = false;
        return n;
    }
    std::shared_ptr<PairProbeJob> job = st.job;
    if (!job) return 0;
    // This poll also clears a job whose measurement never came back. The test stands before the
    // replied check, so it covers the wait for "complete" too: that must arrive within the same 2
    // s.
    if (now_s() - job->started.load() > MW_PROBE_LIMIT_S) {
        skipped("incomplete within 2 s");
        forget();
        return 0;
    }
    if (job->replied.load()) return 0;
    json timing, gpu;
    double median, p90;
    int32_t warmup;
    uint32_t allocs, first;
    {
        // Copied in one go under the lock the worker writes under, so the median, p90 and timing
        // belong to the same measurement.
        std::lock_guard<std::mutex> g(job->lock);
        median = job->imacMs;
        p90 = job->imacP90Ms;
        warmup = job->warmupPasses;
        timing = job->timing;
        gpu = job->gpuState;
        allocs = job->resourceAllocations;
        first = job->firstPassAllocations;
    }
    double link = job->linkGbps.load();
    // Written as a negation so that a NaN median counts as no measurement.
    if (!job->ended.load() || link == 0 || !(median > 0)) return 0;
    // mw_pair_probe_check_completion recomputes this sum and compares it exactly, so both
    // expressions must stay alike. Decode 3.5 and upload 1.25 give 4.75.
    double submit = num(timing, "decodeMs") + num(timing, "uploadMs");
    json result = {{"version", 2},
                   {"kind", "result"},
                   {"id", job->identifier},
                   {"linkGbps", link},
                   {"imacReadyMs", median},
                   {"imacReadyP90Ms", p90},
                   {"imacDecodeSubmitMs", submit},
                   {"imacWarmupPasses", warmup},
                   {"imacTiming", timing},
                   {"imacGPUState", gpu},
                   {"imacResourceAllocations", allocs},
                   {"imacFirstPassAllocations", first}};
    size_t n = copy_out(result.dump(), buf, capacity);
    if (!n) return 0;
    // Set only after the reply has fitted. From here a "complete" is accepted and a new "begin"
    // may replace the job.
    job->replied = true;
    fprintf(stderr,
            "[pair] probe: result v2 iMac ready median %.2f ms, p90 %.2f ms (decode/submit %.2f "
            "ms), warm-up %d, link %.2f Gb/s\n",
            median, p90, submit, warmup, link);
    fprintf(stderr,
            "[pair] probe: split (median pass) decode %.2f / upload %.2f / GPU %.2f / present "
            "%.2f ms (GPU queue %.2f ms included in ready, completion %.2f ms excluded; "
            "offscreen, allocations %u \xe2\x86\x92 %u)\n",
            num(timing, "decodeMs"), num(timing, "uploadMs"), num(timing, "gpuMs"),
            num(timing, "presentMs"), num(timing, "gpuWaitMs"), num(timing, "completionMs"),
            first, allocs);
    return n;
}

// Drops the job and an unsent "stored" reply but keeps the clock and the GPU name, which belong to
// the process and not to a session.
void mw_pair_probe_reset(void) {
    state().job.reset();
    state().has_stored = false;
    state().stored_id.clear();
}

// Redeems the token before looking at the result, so a null result also clears its entry.
void mw_pair_probe_on_result(void *token, const mw_tile_probe_result *result) {
    // Held here while the fields are written, even when the main thread forgets it meanwhile.
    std::shared_ptr<PairProbeJob> held = take_lent(token);
    if (!result) return;
    // A failed measurement is logged yet still written to the job; its median is what keeps the
    // result from being sent.
    if (!(result->median_ms > 0))
        skipped("offscreen tile worker failed or exceeded budget");
    if (!held) return;
    PairProbeJob &job = *held;
    std::lock_guard<std::mutex> g(job.lock);
    job.imacMs = result->median_ms;
    job.imacP90Ms = result->p90_ms;
    job.warmupPasses = result->warmup_passes;
    job.timing = {{"decodeMs", result->split.decode_ms},
                  {"uploadMs", result->split.upload_ms},
                  {"gpuMs", result->split.gpu_ms},
                  {"gpuWaitMs", result->split.gpu_wait_ms},
                  {"completionMs", result->split.completion_ms},
                  {"presentMs", result->split.present_ms}};
    job.resourceAllocations = result->resource_allocations;
    job.firstPassAllocations = result->first_pass_allocations;
}

std::shared_ptr<PairProbeJob> mw_pair_probe_current(void) {
    return state().job;
}

bool mw_pair_probe_check_completion(PairProbeJob &job, const json &profile) {
    json timing;
    double median;
    {
        std::lock_guard<std::mutex> g(job.lock);
        timing = job.timing;
        median = job.imacMs;
    }
    auto link = profile.find("linkGbps");
    auto full = profile.find("imacFullFrameMs");
    auto ready = profile.find("imacReadyMs");
    auto echoed = profile.find("imacTiming");
    if (link == profile.end() || !link->is_number() || full == profile.end() ||
        !full->is_number() || ready == profile.end() || !ready->is_number() ||
        echoed == profile.end())
        return false;
    // Exact comparison of doubles works when the sender echoes the figures unchanged, because the
    // JSON library writes enough digits to read the same value back.
    return link->get<double>() == job.linkGbps.load() &&
           full->get<double>() == num(timing, "decodeMs") + num(timing, "uploadMs") &&
           ready->get<double>() == median && *echoed == timing;
}

std::string mw_base64(const std::string &bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes form a 24-bit number that is cut into four 6-bit indexes from the top: "Man"
        // is 0x4D616E and gives "TWFu".
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                     static_cast<uint8_t>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    // One or two bytes are left over and padding fills the group: "M" gives "TQ==" and "Ma" gives
    // "TWE=".
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string mw_pair_profile_url(const json &identity) {
    const char *home = getenv("HOME");
    char dir[1024];
    if (!home || mw_cfg_support_path(home, "pair-profiles", dir, sizeof dir) != 0) return {};
    // Keys sorted, slashes not escaped: the same identity always names the same file.
    std::string text = "pairProbe.v1." + mw_base64(identity.dump());
    uint8_t digest[MW_SHA256_BYTES];
    mw_sha256(text.data(), text.size(), digest);
    char hex[2 * MW_SHA256_BYTES + 1];
    // Each call writes two digits and a null that the next call overwrites; the last null needs
    // the extra byte in hex.
    for (size_t i = 0; i < MW_SHA256_BYTES; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(dir) + "/" + hex + ".json";
}

bool mw_pair_profile_store(const json &profile, const std::string &location) {
    size_t slash = location.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    // The folder and its parents, owner only: the first folder made here may be the support
    // folder that also holds the pairing key store.
    std::string dir = location.substr(0, slash);
    // Makes a folder at each slash and at the end, so "/a/b" makes "/a" and then "/a/b". Starting
    // at 1 steps over the leading slash, and a folder that already exists is accepted.
    for (size_t at = 1; at <= dir.size(); at++) {
        if (at != dir.size() && dir[at] != '/') continue;
        std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    std::string text = profile.dump();
    return mw_atomic_write(location.c_str(), text.data(), text.size(), 0644,
                           MW_ATOMIC_SYNC_DIR) == 0;
}

std::string mw_pair_profile_summary(const json &profile) {
    auto text = [](const json &o, const char *key) {
        auto it = o.find(key);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    json identity = profile.contains("identity") ? profile["identity"] : json::object();
    char part[160];
    // The wording follows the keys that are present, so a profile without imacReadyMs can still be
    // summed up; imacTiming then decides what the full-frame figure is called.
    if (profile.contains("imacReadyMs"))
        snprintf(part, sizeof part, "iMac ready %.2f ms (decode/submit %.2f ms)",
                 num(profile, "imacReadyMs"), num(profile, "imacFullFrameMs"));
    else
        snprintf(part, sizeof part, "%s %.2f ms",
                 profile.contains("imacTiming") ? "iMac decode/submit" : "iMac full frame",
                 num(profile, "imacFullFrameMs"));
    char line[1024];
    // The strings behind c_str() are temporaries that live until this statement ends, long enough
    // for the call. A line over 1023 bytes is cut.
    snprintf(line, sizeof line,
             "[pair] profile %s \xe2\x86\x92 %s: link %.2f Gb/s, %s, Mac encode %.2f ms (probe "
             "%.1f s)",
             text(identity, "macModel").c_str(), text(identity, "imacModel").c_str(),
             num(profile, "linkGbps"), part, num(profile, "macEncodeMs"),
             num(profile, "probeSeconds"));
    return line;
}

// Takes the device name from the process state, so mw_pair_probe_set_gpu_name has to run before
// "begin" for the name to appear in the result.
json mw_gpu_state_snapshot(void) {
    json snap = json::object();
    snap["sampledAtUnixMs"] =
        static_cast<double>(mw_clock_wall_ns()) / 1e6; // wall clock, with its fraction
    if (!state().gpu_name.empty()) snap["device"] = state().gpu_name;
    return snap;
}
