// A wake helper on virtual clocks: the modelled login manager (which moves the continuous and
// wall clocks when it sleeps), the power layer on it, a fake Thunderbolt sysfs tree, an RTC
// folder, the status and asked-naps files and a temporary home folder, with the log and the
// launches recorded.
#pragma once

#include "platform/power/power_logind.h"
#include "platform/power/power_rtc.h"
#include "tests/support/linkfakes/thunderbolt_sysfs.h"
#include "waked/waked.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace wakedtest {

namespace fs = std::filesystem;

// mkdtemp fills in the X's inside tmpl, so the returned path is the folder it made. The caller
// removes it; a Rig does so in its destructor.
inline fs::path make_temp(const char *name) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) abort();
    return tmpl;
}

// Fields are built in the order they stand, and later ones use earlier ones: home and rtc need
// dir, and logind needs clocks, which needs the virtual clocks. env holds pointers to this object
// and its strings, so a Rig must stay where it was built.
struct Rig {
    linkfake::FakeSysfs tree;
    linkfake::ThunderboltSysfs tb{tree};
    fs::path dir = make_temp("mw-waked");
    fs::path home = dir / "home";
    fs::path rtc = dir / "rtc";
    // The console user: a user of its own when the tests run as root.
    uint32_t uid = getuid() == 0 ? 65534 : getuid();
    mw_vclock *uptime = mw_vclock_create(100000 * MW_NS_PER_SEC);
    mw_vclock *continuous = mw_vclock_create(5000 * MW_NS_PER_SEC);
    mw_vclock *wall = mw_vclock_create(1700000000 * MW_NS_PER_SEC);
    mw_clock up_src = mw_vclock_source(uptime), cont_src = mw_vclock_source(continuous),
             wall_src = mw_vclock_source(wall);
    // The model gets no uptime clock, so a modelled sleep moves the other two and leaves uptime
    // behind; that difference is how a sleep shows.
    mw_logind_model_clocks clocks{continuous, wall};
    mw_logind_model *logind = mw_logind_model_create(&clocks);
    std::string status_path = (dir / "watch-status").string();
    std::string asked_path = (dir / "asked-naps").string();
    std::string apps = (dir / "Applications").string();
    std::string rtc_root = rtc.string();
    std::string proc_root = (dir / "proc").string();
    std::vector<std::string> lines;
    std::vector<int64_t> line_times; // continuous ms at each line
    int home_switch_in = -1;         // home lookups until the console home changes
    int user_switch_in = -1;         // home lookups until another user is at the console
    fs::path other_home = dir / "other";
    std::vector<mw_waked_launch_req> launches;
    int launch_result = 0;
    int64_t extra_sleep_ms = 0; // slept during the next one-second wait
    mw_waked_env env{};
    std::unique_ptr<mw_waked> d = std::make_unique<mw_waked>();

    Rig() {
        fs::create_directories(home);
        fs::create_directories(rtc);
        fs::create_directories(apps);
        fs::create_directories(proc_root);
        std::ofstream(rtc / "wakealarm") << "";
        tb.set_interface("bridge0", "0", "0x1003");
        mw_logind_model_set_delay_wait(logind, 50);
        put_user(uid, "c1", "user");
        idle_for(3600 * 1000); // nobody at the iMac for an hour
        // The power layer and env.logind get the same model. This setting takes no Rig, so it
        // holds for the whole process: keep one Rig alive at a time.
        mw_power_use_logind(mw_logind_model_handle(logind));
        mw_waked_env_default(&env);
        env.uptime = &up_src;
        env.continuous = &cont_src;
        env.wall = &wall_src;
        env.sleep_1s = sleep_1s;
        env.sleep_ctx = this;
        env.logind = mw_logind_model_handle(logind);
        env.home_of = home_of;
        env.home_ctx = this;
        env.launch = launch;
        env.launch_ctx = this;
        // These are bare pointers into the Rig's strings, so the strings must not change after
        // this.
        env.rtc_root = rtc_root.c_str();
        env.proc_root = proc_root.c_str();
        env.status_path = status_path.c_str();
        env.asked_path = asked_path.c_str();
        env.apps_dir = apps.c_str();
        env.log = log;
        env.log_ctx = this;
    }
    ~Rig() {
        // The helper goes first, as its env points at the rest. The power layer lets go of the
        // model before it is destroyed, and the model goes before the clocks it moves.
        d.reset();
        mw_power_use_logind(nullptr);
        mw_logind_model_destroy(logind);
        mw_vclock_destroy(uptime);
        mw_vclock_destroy(continuous);
        mw_vclock_destroy(wall);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void put_user(uint32_t u, const char *id, const char *cls, bool active = true) {
        mw_logind_session s{};
        snprintf(s.id, sizeof s.id, "%s", id);
        s.uid = u;
        snprintf(s.cls, sizeof s.cls, "%s", cls);
        snprintf(s.type, sizeof s.type, "x11");
        snprintf(s.display, sizeof s.display, ":0");
        s.timestamp_us = 1699990000ull * 1000000ull;
        mw_logind_model_put_session(logind, "seat0", s, active);
    }
    // The desktop reports no input for this long (0: a person right now).
    void idle_for(int64_t ms) {
        // The hint holds the uptime moment the idling began, in microseconds: at uptime 100000 s,
        // idle_for(100000) stores 99900 s. ms must not exceed the uptime, or the cast wraps to a
        // huge moment.
        int64_t now_us = mw_vclock_now_ns(uptime) / 1000;
        if (ms <= 0)
            mw_logind_model_set_idle(logind, "c1", false, 0);
        else
            mw_logind_model_set_idle(logind, "c1", true, static_cast<uint64_t>(now_us - ms * 1000));
    }

    // With extra_sleep_ms at 500, uptime moves 1 s and the other two clocks 1.5 s, which looks
    // like half a second asleep. The extra is then cleared, so it applies to one wait.
    static void sleep_1s(void *ctx) {
        auto *r = static_cast<Rig *>(ctx);
        mw_vclock_advance(r->uptime, MW_NS_PER_SEC);
        mw_vclock_advance(r->continuous, MW_NS_PER_SEC + r->extra_sleep_ms * MW_NS_PER_MS);
        mw_vclock_advance(r->wall, MW_NS_PER_SEC + r->extra_sleep_ms * MW_NS_PER_MS);
        r->extra_sleep_ms = 0;
    }
    static int home_of(void *ctx, uint32_t, char *buf, size_t size) {
        auto *r = static_cast<Rig *>(ctx);
        // Set to 1, a switch happens in the next lookup; at -1 or 0 it stays off. The swap changes
        // home itself, so support() and touch() then work in the new home too.
        if (r->home_switch_in > 0 && --r->home_switch_in == 0) std::swap(r->home, r->other_home);
        if (r->user_switch_in > 0 && --r->user_switch_in == 0)
            r->put_user(r->uid + 1, "c9", "user");
        snprintf(buf, size, "%s", r->home.c_str());
        return 0;
    }
    static int launch(void *ctx, const mw_waked_launch_req *req) {
        auto *r = static_cast<Rig *>(ctx);
        r->launches.push_back(*req);
        return r->launch_result;
    }
    static void log(void *ctx, const char *line) {
        // The part cut off is 31 characters: 7 for the tag and its space, 10 for the date, a
        // space, 12 for the time and a space. A line of 31 or fewer stays whole.
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // "[wake] YYYY-MM-DD HH:MM:SS.mmm message": the time is local, so it is left out.
        if (text.rfind("[wake] ", 0) == 0 && text.size() > 31) text = text.substr(31);
        auto *r = static_cast<Rig *>(ctx);
        r->lines.push_back(text);
        // One time per line, at the same index: take() clears both lists together, and times_of()
        // relies on it.
        r->line_times.push_back(r->now_ms());
    }

    void start(bool watch = false) { mw_waked_start(d.get(), &env, watch); }
    void pass() { mw_waked_pass(d.get()); }
    void passes(int n) {
        for (int i = 0; i < n; ++i)
            pass();
    }
    // Empties the log, so logged(), count() and times_of() see just the lines since the last
    // take().
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(lines);
        line_times.clear();
        return out;
    }
    // The continuous times of the lines that start with `prefix`.
    std::vector<int64_t> times_of(const std::string &prefix) const {
        std::vector<int64_t> out;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) out.push_back(line_times[i]);
        return out;
    }
    bool logged(const std::string &text) const {
        for (auto &l : lines)
            if (l == text) return true;
        return false;
    }
    int count(const std::string &text) const {
        int n = 0;
        for (auto &l : lines)
            n += l == text;
        return n;
    }
    int64_t wall_s() const { return mw_vclock_now_ns(wall) / MW_NS_PER_SEC; }
    int64_t now_ms() const { return mw_vclock_now_ns(continuous) / MW_NS_PER_MS; }

    fs::path support() const {
        return home / "Library" / "Application Support" / "Marlowave Display";
    }
    // A marker touched `age_s` seconds ago by the wall clock (negative: in the future).
    void touch(const char *name, int64_t age_s = 0) {
        fs::create_directories(support());
        fs::path p = support() / name;
        if (!fs::exists(p)) std::ofstream(p) << "";
        // Set from the virtual wall clock, as a new file would carry the real time. An age of 15
        // at 1700000000 gives 1699999985, and -2 gives 1700000002.
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = wall_s() - age_s;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    void untouch(const char *name) { fs::remove(support() / name); }
    // The Thunderbolt service is added either way; bridge_up picks a live network link or a dead
    // one, the case for repair naps.
    void mac_on_cable(bool bridge_up) {
        tb.add_service("0-1.1");
        tb.set_interface("bridge0", bridge_up ? "1" : "0", bridge_up ? "0x1043" : "0x1003");
    }
    void mac_gone() {
        tb.remove_service("0-1.1");
        tb.set_interface("bridge0", "0", "0x1003");
    }
    std::string read(const std::string &path) const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    int64_t rtc_alarm() const { return mw_power_wake_read(rtc_root.c_str()); }
    std::vector<std::string> calls() const { return mw_logind_model_calls(logind); }
    // Clearing the idle hint of session c1 is how a full wake shows in the model. take() does not
    // empty calls(), so the count runs from the Rig's start.
    int idle_hint_calls() const {
        int n = 0;
        for (auto &c : calls())
            n += c == "idle-hint c1 0";
        return n;
    }
};

} // namespace wakedtest
