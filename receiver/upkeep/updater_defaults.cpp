/*
 * Fills a mw_updater_ops from the real machine: network fetches, the wall clock, the defaults
 * domain and system facts. Copies of the fetch closure share one TransferSet; a started transfer
 * is put in it, and its completion takes it out and frees it. When the last copy of the closure
 * goes, so does the set, with whatever is still under way. The windows, the log and the
 * installation steps stay empty here.
 */
#include "receiver/upkeep/updater_defaults.h"

#include "platform/defaults/defaults_api.h"
#include "platform/sysinfo/sysinfo.h"
#include "receiver/base/receiver_domain.h"
#include "receiver/upkeep/update_fetch.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

namespace {

// The transfers under way; each is freed once its completion has run, the rest when the set
// goes (cancelled and joined).
struct TransferSet {
    std::mutex lock;
    std::set<mw_https_transfer *> live;
    ~TransferSet() {
        for (mw_https_transfer *t : live)
            mw_https_transfer_free(t);
    }
    void forget(mw_https_transfer *t) {
        {
            std::lock_guard<std::mutex> g(lock);
            // Only the caller whose erase succeeds frees the handle, so none is freed twice. The
            // free comes after the lock is released, so a join holds up no other user of the set.
            if (!live.erase(t)) return;
        }
        mw_https_transfer_free(t);
    }
};

const mw_updater_store_ops kDefaultsStore = {
    [](void *, const char *key) {
        double v = 0;
        return mw_defaults_read_real(MW_RECEIVER_DOMAIN, key, &v) == 0 ? v : 0.0;
    },
    [](void *, const char *key, double v) { mw_defaults_write_real(MW_RECEIVER_DOMAIN, key, v); },
    [](void *, const char *key, char *out, size_t cap) {
        if (mw_defaults_read_text(MW_RECEIVER_DOMAIN, key, out, cap) != 0 && cap) out[0] = 0;
    },
    [](void *, const char *key, const char *v) {
        mw_defaults_write_text(MW_RECEIVER_DOMAIN, key, v);
    },
};

} // namespace

std::string mw_updater_system_version(void) {
    char text[64];
    // A short version keeps its zeros: "14.5" reads 14, steps over the dot, reads 5 and stops,
    // giving "14.5.0".
    long part[3] = {0, 0, 0};
    if (mw_sysctl_text("kern.osproductversion", text, sizeof text) == 0) {
        const char *p = text;
        for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; i++) {
            char *end;
            part[i] = strtol(p, &end, 10);
            p = *end == '.' ? end + 1 : end;
        }
    }
    char out[72];
    snprintf(out, sizeof out, "%ld.%ld.%ld", part[0], part[1], part[2]);
    return out;
}

mw_updater_ops mw_updater_default_ops(mw_https_post post, const char *ca_file,
                                      const char *user_agent) {
    mw_updater_ops ops;
    auto set = std::make_shared<TransferSet>();
    std::string ca = ca_file ? ca_file : "";
    std::string ua = user_agent ? user_agent : "";
    ops.fetch = [set, post, ca, ua](const char *url, const char *file, uint64_t limit,
                                    mw_https_done done, mw_https_progress progress) {
        // The completion needs the transfer's handle, which is known only once mw_update_fetch has
        // returned; slot carries it over.
        auto slot = std::make_shared<mw_https_transfer *>(nullptr);
        // The set owns the transfers, so a completion holding it strongly would keep the set alive
        // through its own contents.
        std::weak_ptr<TransferSet> weak = set;
        mw_https_transfer *t = mw_update_fetch(
            url, file, limit, ua.c_str(), ca.empty() ? nullptr : ca.c_str(), post,
            [done, slot, weak](int status, std::vector<uint8_t> body) {
                if (done) done(status, std::move(body));
                if (auto s = weak.lock()) s->forget(*slot);
            },
            std::move(progress));
        if (!t) {
            // A fetch that cannot start still answers, with status 0 and an empty body, through
            // the poster.
            post([done] {
                if (done) done(0, {});
            });
            return;
        }
        std::lock_guard<std::mutex> g(set->lock);
        set->live.insert(t);
        *slot = t;
    };
    ops.now = [] {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return (double)ts.tv_sec + ts.tv_nsec / 1e9;
    };
    ops.system_version = [] { return mw_updater_system_version(); };
    ops.arm64 = [] {
        int64_t v = 0;
        return mw_sysctl_number("hw.optional.arm64", &v) == 0 && v != 0 ? 1 : 0;
    };
    ops.store = kDefaultsStore;
    return ops;
}
