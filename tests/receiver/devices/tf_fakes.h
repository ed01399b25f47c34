// A Bluetooth stack on a virtual clock for the trackpad-follows rules, and a harness that plays
// the worker and the main queue by hand.
#pragma once

#include "receiver/devices/bt_address.h"
#include "receiver/devices/bt_moves.h"
#include "receiver/devices/trackpad_follows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Holds both the state a real device would have and switches that decide how the next operation on
// it ends, so a test can script a failed connect, a failed pairing or a link that survives a
// close.
struct FakeDevice {
    std::string address, name;
    int kind = MW_BT_KIND_TRACKPAD;
    bool paired = true, connected = true;
    uint16_t product = 0x0265;
    bool plugged = false; // its product is on USB
    bool connects = true; // a connect attempt succeeds
    bool pairs = true;    // a pairing succeeds
    bool drops = true;    // a close really drops the link
};

// Nothing here sleeps: connect, pair and wait move now forward instead. Calls to close, remove,
// connect and pair are recorded in order before their outcome is decided, so failed attempts
// appear in calls as well.
struct FakeBt {
    int64_t now = 1000000;
    int power = 1;
    bool has_remove = true;
    std::vector<FakeDevice> devices;
    std::vector<std::string> calls;

    // The result points into the devices vector and is no longer valid once a device is added or
    // removed.
    FakeDevice *find(const char *address) {
        for (auto &d : devices)
            if (mw_bt_address_equal(d.address.c_str(), address)) return &d;
        return nullptr;
    }
    static FakeBt *of(void *ctx) { return static_cast<FakeBt *>(ctx); }
    static void record(const FakeDevice &d, mw_bt_device *out) {
        *out = mw_bt_device{};
        mw_bt_copy_cut(out->address, 31, d.address.c_str());
        mw_bt_copy_cut(out->name, 127, d.name.c_str());
        snprintf(out->model, sizeof out->model, "0x%04x", d.product);
        out->kind = d.kind;
        out->connected = d.connected;
        out->paired = d.paired;
        out->product_id = d.product;
    }
    // The operations carry this object's address as ctx, so it must not move while they are in
    // use.
    mw_bt_ops ops() {
        mw_bt_ops o{};
        o.ctx = this;
        o.power = [](void *c) { return of(c)->power; };
        // Lists paired devices with a nonzero kind and stops writing at max. The device lookup
        // below has no such filter and also finds unpaired ones.
        o.list = [](void *c, mw_bt_device *out, int max) {
            int n = 0;
            for (auto &d : of(c)->devices)
                if (d.paired && d.kind && n < max) record(d, &out[n++]);
            return n;
        };
        o.device = [](void *c, const char *a, mw_bt_device *out) {
            FakeDevice *d = of(c)->find(a);
            if (!d) return -1;
            record(*d, out);
            return 0;
        };
        o.is_connected = [](void *c, const char *a) {
            FakeDevice *d = of(c)->find(a);
            return d && d->connected ? 1 : 0;
        };
        // Returns 0 even when drops is false and the link stays up, so the result alone does not
        // prove that the device is gone; is_connected tells.
        o.close = [](void *c, const char *a) {
            of(c)->calls.push_back(std::string("close ") + a);
            FakeDevice *d = of(c)->find(a);
            if (!d || !d->paired) return -1;
            if (d->drops) d->connected = false;
            return 0;
        };
        o.remove = [](void *c, const char *a) {
            FakeBt *bt = of(c);
            bt->calls.push_back(std::string("remove ") + a);
            // A stack without remove answers -2, distinct from the -1 for an unknown or unpaired
            // device.
            if (!bt->has_remove) return -2;
            FakeDevice *d = bt->find(a);
            if (!d || !d->paired) return -1;
            d->paired = false;
            d->connected = false;
            return 0;
        };
        // Success costs 100 ms of virtual time and failure the whole timeout: a failed connect
        // with 5000 ms moves now from 1000000 to 1005000. Pairing is not checked here.
        o.connect = [](void *c, const char *a, int ms) {
            FakeBt *bt = of(c);
            bt->calls.push_back(std::string("connect ") + a + " " + std::to_string(ms));
            FakeDevice *d = bt->find(a);
            if (d && d->connects && bt->power == 1) {
                bt->now += 100;
                d->connected = true;
                return 0;
            }
            bt->now += ms;
            return -1;
        };
        o.pair = [](void *c, const char *a, int ms) {
            FakeBt *bt = of(c);
            bt->calls.push_back(std::string("pair ") + a);
            FakeDevice *d = bt->find(a);
            if (d && d->pairs) {
                bt->now += 500;
                // Pairing does not connect the device; that takes a separate connect.
                d->paired = true;
                return 0;
            }
            bt->now += ms;
            return -1;
        };
        // Matches by product and not by address, so two devices of the same product cannot be told
        // apart.
        o.cable = [](void *c, uint16_t pid) {
            for (auto &d : of(c)->devices)
                if (d.plugged && d.product == pid) return 1;
            return 0;
        };
        o.now = [](void *c) { return of(c)->now; };
        // Moves the clock but fires no timers. Those that fall due meanwhile run later, from
        // advance_to.
        o.wait = [](void *c, int ms) {
            of(c)->now += ms;
            return 0;
        };
        return o;
    }
};

// The trackpad-follows record with its worker and main queue played step by step.
struct TfHarness {
    FakeBt bt;
    mw_bt_ops bt_ops{};
    mw_trackpad_follows tf;
    std::deque<std::unique_ptr<mw_tf_job>> queued;
    // The due time is absolute on the virtual clock: a delay of 2000 set at 1000000 is due at
    // 1002000. The token goes back to fn unchanged.
    struct Timer {
        int64_t at, delay;
        void (*fn)(void *, uint64_t);
        void *arg;
        uint64_t token;
    };
    std::vector<Timer> timers;
    std::vector<int64_t> delays; // every `after`, in order
    std::vector<std::string> answers, logs;
    int auth = MW_TF_AUTH_GO;
    int step_asides = 0;
    int ring_free = 1000; // jobs the worker's ring still takes

    // The record is given pointers to this harness and to bt_ops, so a harness must not be copied
    // or moved after construction.
    explicit TfHarness(const char *switch_text = "on") {
        bt_ops = bt.ops();
        tf.bt = &bt_ops;
        tf.ops.ctx = this;
        tf.ops.enqueue = [](void *c, std::unique_ptr<mw_tf_job> &job) {
            auto *h = static_cast<TfHarness *>(c);
            // On refusal the job is not moved out, so it still belongs to the caller.
            if (h->ring_free == 0) return -1;
            h->ring_free--;
            h->queued.push_back(std::move(job));
            return 0;
        };
        tf.ops.after = [](void *c, int64_t ms, void (*fn)(void *, uint64_t), void *arg,
                          uint64_t token) {
            auto *h = static_cast<TfHarness *>(c);
            h->delays.push_back(ms);
            h->timers.push_back({h->bt.now + ms, ms, fn, arg, token});
        };
        tf.ops.now_ms = [](void *c) { return static_cast<TfHarness *>(c)->bt.now; };
        tf.authorization = [](void *c) { return static_cast<TfHarness *>(c)->auth; };
        tf.auth_ctx = this;
        tf.log = [](void *c, const char *line) {
            static_cast<TfHarness *>(c)->logs.push_back(line);
        };
        tf.log_ctx = this;
        mw_trackpad_follows_set_step_aside(
            &tf, [](void *c) { static_cast<TfHarness *>(c)->step_asides++; }, this);
        set_switch(switch_text);
    }
    ~TfHarness() {
        if (!dir.empty()) {
            // The file has to go first, because rmdir removes only an empty directory.
            unlink(tf.switch_path);
            rmdir(dir.c_str());
        }
    }
    std::string dir;
    // Null leaves no switch file at all, which differs from an empty one. The directory is made
    // once, so later calls replace the file under the same path.
    void set_switch(const char *text) {
        if (dir.empty()) {
            char tmpl[] = "/tmp/tf-switch-XXXXXX";
            dir = mkdtemp(tmpl);
            snprintf(tf.switch_path, sizeof tf.switch_path, "%s/trackpad-follows", dir.c_str());
        }
        unlink(tf.switch_path);
        if (!text) return;
        FILE *f = fopen(tf.switch_path, "wb");
        fputs(text, f);
        fclose(f);
    }
    // The profile is handed over in a 256-byte buffer that can be rewritten in place, and the
    // returned length says how much of it to keep.
    std::string hello(const char *profile = "{\"a\":1}") {
        char buf[256];
        snprintf(buf, sizeof buf, "%s", profile);
        size_t n = mw_trackpad_follows_hello(&tf, buf, sizeof buf, strlen(buf));
        return std::string(buf, n);
    }
    // Drops the five bytes of length and type before the JSON, so n must be at least 5.
    static int send(void *c, const uint8_t *p, size_t n) {
        static_cast<TfHarness *>(c)->answers.emplace_back(reinterpret_cast<const char *>(p) + 5,
                                                          n - 5);
        return 0;
    }
    int request(const std::string &json, bool ready = true, const char *mac = "Ada's MacBook") {
        return mw_trackpad_follows_request(&tf, reinterpret_cast<const uint8_t *>(json.data()),
                                           json.size(), ready, mac, send, this);
    }
    // Runs the queued jobs as the worker would, then their completions on the main thread.
    void run_jobs() {
        // The queue is looked at again after each job, since a completion may queue another one.
        while (!queued.empty()) {
            auto job = std::move(queued.front());
            queued.pop_front();
            // The slot is given back before the job runs, so a completion finds room to enqueue
            // even if the ring was full.
            ring_free++;
            mw_bt_run_job(job->bt, job.get(), mw_trackpad_follows_superseded, &tf, &job->result);
            mw_trackpad_follows_job_done(&tf, std::move(job));
        }
    }
    // Lets virtual time pass to `until`, firing timers and running the jobs they start.
    void advance_to(int64_t until) {
        for (;;) {
            // Jobs run before a timer is chosen, because they can set new timers and move the
            // clock.
            run_jobs();
            auto next = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->at <= until && (next == timers.end() || it->at < next->at)) next = it;
            if (next == timers.end()) break;
            // Copied and erased before the call, because fn may add timers, which would invalidate
            // the iterator.
            Timer t = *next;
            timers.erase(next);
            // The clock only moves forward. If a job has already taken it to 1005000, a timer due
            // at 1002000 fires at 1005000.
            if (bt.now < t.at) bt.now = t.at;
            t.fn(t.arg, t.token);
        }
        if (bt.now < until) bt.now = until;
    }
    bool logged(const std::string &part) const {
        for (auto &l : logs)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string last() const { return answers.empty() ? "" : answers.back(); }
};
