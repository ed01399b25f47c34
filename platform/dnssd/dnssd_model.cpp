// The modelled registry: registrations kept in memory as the daemon would hold them.
#include "platform/dnssd/dnssd.h"
#include "platform/memory/never_destroyed.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace {

// What a registration reference stands for here.
struct ModelRef {
    // Looked up among the model's records at each use, so a reference whose record a reset has
    // dropped finds nothing instead of dangling.
    uint64_t id;
};

// One instance serves the process, and lock guards every field; registered is waited on with that
// same lock.
struct Model {
    std::mutex lock;
    std::condition_variable registered; // a browse waits on it for what it looks for
    std::string host = "modelled.local.", address = "127.0.0.1";
    uint64_t next = 1;
    std::vector<std::pair<uint64_t, mw_dnssd_model_record>> records;
    // Names a registration must step past. Registering a name does not add it here; only
    // mw_dnssd_model_take_name does.
    std::set<std::string> taken;
    int registrations = 0, releases = 0;
    int fail_left = 0, fail_code = 0;
};

// Never destroyed: a browse may still wait on it while exit() runs the static destructors.
Model &model() {
    static mw::NeverDestroyed<Model> m;
    return m.get();
}

int model_register(void *, const mw_dnssd_service *svc, mw_dnssd_ref **out) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    // Counted before the failure check, so a refused attempt counts too.
    m.registrations++;
    // A refused call uses up one planned failure and leaves both the records and *out untouched.
    if (m.fail_left > 0) {
        m.fail_left--;
        return m.fail_code;
    }
    mw_dnssd_model_record rec;
    rec.ifindex = svc->ifindex;
    // The record keeps the name finally settled on, which model_name then reports; it differs from
    // the requested one when that was taken.
    rec.name = svc->name;
    while (m.taken.count(rec.name)) rec.name = mw_dnssd_alternative_name(rec.name);
    rec.type = svc->type;
    rec.domain = svc->domain ? svc->domain : "local.";
    rec.port = svc->port;
    // Copied by length, not as a C string, since TXT data is length-prefixed and may hold zero
    // bytes.
    rec.txt.assign(svc->txt, svc->txt + svc->txt_len);
    auto ref = std::make_unique<ModelRef>(ModelRef{m.next++});
    m.records.emplace_back(ref->id, std::move(rec));
    // Each waiting browse rechecks its own condition once this call lets go of the lock.
    m.registered.notify_all();
    *out = reinterpret_cast<mw_dnssd_ref *>(ref.release()); // the caller's until released
    return MW_DNSSD_OK;
}

// Frees the reference in every case. The release is counted even when no record carries its id any
// more, as after a reset.
void model_release(void *, mw_dnssd_ref *handle) {
    std::unique_ptr<ModelRef> own(reinterpret_cast<ModelRef *>(handle));
    const ModelRef *ref = own.get();
    Model &m = model();
    {
        std::lock_guard<std::mutex> g(m.lock);
        m.releases++;
        m.records.erase(std::remove_if(m.records.begin(), m.records.end(),
                                       [&](const auto &r) { return r.first == ref->id; }),
                        m.records.end());
    }
}

std::string model_name(void *, const mw_dnssd_ref *handle) {
    const auto *ref = reinterpret_cast<const ModelRef *>(handle);
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    for (const auto &r : m.records)
        if (r.first == ref->id) return r.second.name;
    // No record left for this reference: the name is empty.
    return {};
}

// The records of a type as a browse resolves them.
std::vector<mw_dnssd_found> found_locked(const Model &m, const std::string &type) {
    // The caller holds the lock. Host and address are the model's present ones, so a later
    // mw_dnssd_model_set_host also changes what older records resolve to.
    std::vector<mw_dnssd_found> out;
    for (const auto &[id, r] : m.records)
        if (r.type == type)
            out.push_back({r.ifindex, r.name, r.type, r.domain, m.host, m.address, r.port, r.txt});
    return out;
}

// The model knows at once all there is; what is not there yet may still be registered (by
// another thread) before the bound.
int model_browse(void *, const char *type, const char *name, int bound_ms,
                 std::vector<mw_dnssd_found> *out) {
    Model &m = model();
    std::unique_lock<std::mutex> g(m.lock);
    const std::string want = name;
    // Evaluated with the lock held. An empty name is satisfied by whatever record has the type;
    // otherwise the exact name must be there.
    auto enough = [&] {
        auto found = found_locked(m, type);
        return want.empty() ? !found.empty()
                            : std::any_of(found.begin(), found.end(),
                                          [&](const auto &f) { return f.name == want; });
    };
    // The condition is tested before sleeping, so a match already present returns at once. The
    // lock is released during the wait, which lets model_register in. Running out of time is no
    // error: the result is then what exists, perhaps nothing.
    m.registered.wait_for(g, std::chrono::milliseconds(bound_ms), enough);
    *out = found_locked(m, type);
    return MW_DNSSD_OK;
}

// The null after model_name is the shutdown slot: there is no connection or thread here to stop.
const mw_dnssd_backend kModel = {model_register, model_release, model_name, nullptr, model_browse,
                                 nullptr};

} // namespace

const mw_dnssd_backend *mw_dnssd_model(void) {
    return &kModel;
}

std::vector<mw_dnssd_model_record> mw_dnssd_model_records(void) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    std::vector<mw_dnssd_model_record> out;
    for (const auto &r : m.records) out.push_back(r.second);
    return out;
}

int mw_dnssd_model_registrations(void) {
    std::lock_guard<std::mutex> g(model().lock);
    return model().registrations;
}

int mw_dnssd_model_releases(void) {
    std::lock_guard<std::mutex> g(model().lock);
    return model().releases;
}

// Replaces what was left of an earlier setting: with n = 2 the next two registrations return code
// and the third succeeds.
void mw_dnssd_model_fail_next(int n, int code) {
    std::lock_guard<std::mutex> g(model().lock);
    model().fail_left = n;
    model().fail_code = code;
}

void mw_dnssd_model_take_name(const std::string &name) {
    std::lock_guard<std::mutex> g(model().lock);
    model().taken.insert(name);
}

void mw_dnssd_model_set_host(const std::string &host, const std::string &address) {
    std::lock_guard<std::mutex> g(model().lock);
    model().host = host;
    model().address = address;
}

// The id counter is deliberately absent here: after ids 1 and 2 the next registration still gets
// 3, so an old reference released late cannot remove a new record.
void mw_dnssd_model_reset(void) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.lock);
    m.host = "modelled.local.";
    m.address = "127.0.0.1";
    m.records.clear();
    m.taken.clear();
    m.registrations = m.releases = 0;
    m.fail_left = m.fail_code = 0;
}
