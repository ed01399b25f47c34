/*
 * Runs the wake helper's repeated pass: it reads the clocks, cable, console user and markers,
 * feeds them to the nap rules, and carries out at most one nap or full wake before it writes its
 * files and considers starting the receiver. mw_waked_start must come first, since it copies the
 * environment and seeds the clocks that measure sleep. A nap goes through nap() and nap_issue(),
 * which set an alarm before asking the login manager to suspend. Between passes mw_waked holds the
 * open naps and the alarm still set. The order of the steps matters, because later ones read what
 * earlier ones stored.
 */
#include "waked/waked.h"

#include "platform/power/power.h"
#include "platform/power/power_logind.h"
#include "platform/power/power_rtc.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kActivityName = "Marlowave Display helper: a Mac on the Thunderbolt cable";

int64_t ms_of(const mw_clock *c) {
    return mw_clock_now_ns(c) / MW_NS_PER_MS;
}
int64_t wall_s(const mw_waked *d) {
    return mw_clock_now_ns(d->env.wall) / MW_NS_PER_SEC;
}

void raw_line(const mw_waked_env *env, const char *line) {
    if (env->log)
        env->log(env->log_ctx, line);
    else
        fputs(line, stderr);
}

// A message is cut at 767 characters; with the 31-character prefix and the newline that makes 799,
// so the 900 bytes of line keep the newline.
void vlog(const mw_waked_env *env, const char *fmt, va_list ap) {
    char msg[768];
    vsnprintf(msg, sizeof msg, fmt, ap);
    int64_t ns = mw_clock_now_ns(env->wall);
    time_t sec = static_cast<time_t>(ns / MW_NS_PER_SEC);
    struct tm tm {};
    localtime_r(&sec, &tm);
    char line[900];
    snprintf(line, sizeof line, "[wake] %04d-%02d-%02d %02d:%02d:%02d.%03d %s\n", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             static_cast<int>((ns / MW_NS_PER_MS) % 1000), msg);
    raw_line(env, line);
}

int helper_identity(void *ud, uint32_t uid, mw_console_identity *out) {
    return mw_console_identity_from(static_cast<mw_waked *>(ud)->env.logind, uid, out);
}

// A standby or asked nap is open while plan.wake_due_at is set; a repair nap has its own flag. The
// step functions clear both, so right after a wake this stays true until they have run.
bool plan_or_repair_pending(const mw_waked *d) {
    return d->plan.wake_due_at != 0 || d->repair.pending;
}

// Unreadable idle time counts as a person present, so no nap is taken on a guess. In asked mode a
// minute of quiet is enough while the request is under 30 min old; otherwise it takes 3 min of
// quiet and 10 min since a person last cancelled a nap. With 120 s idle, an asked nap can pass and
// a standby nap can't.
bool person_away(const mw_waked *d, uint64_t hid, int64_t now) {
    if (hid == MW_WAKED_HID_UNKNOWN) return false;
    if (d->asked.mode)
        return hid >= 60000 && d->asked.nap_now_at > 0 && now - d->asked.nap_now_at >= 0 &&
               now - d->asked.nap_now_at < MW_WAKED_ASKED_WINDOW_MS;
    return hid >= 180000 && (d->person_cancel_at == 0 ||
                             (now >= d->person_cancel_at && now - d->person_cancel_at >= 600000));
}

// The asked-naps line: remove the temporary file, create it afresh, write, rename.
bool write_asked(const char *path, const char *line) {
    char tmp[1100];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) >= static_cast<int>(sizeof tmp)) return false;
    if (unlink(tmp) != 0 && errno != ENOENT) return false;
    // O_EXCL and O_NOFOLLOW make the open fail if something has reappeared under the name since
    // the unlink, so existing data isn't written over.
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t len = strlen(line);
    ssize_t n = write(fd, line, len);
    // A short write counts as a failure, and fchmod sets the mode whatever the umask took away.
    // The rename comes only after a good close, so a reader finds the old line or the whole new
    // one.
    bool ok = n == static_cast<ssize_t>(len) && fchmod(fd, 0644) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp, path) == 0) return true;
    unlink(tmp);
    return false;
}

// Issues one nap; true when the iMac was asked to sleep.
bool nap_issue(mw_waked *d, int32_t length, int64_t now, bool repair, uint64_t hid) {
    // scheduled_wake remembers a single alarm, so the old one must be gone before a new one takes
    // its place; otherwise it could no longer be cancelled.
    if (!mw_waked_wake_cancel(d, false, true, false)) {
        mw_waked_log(d, "nap skipped: the last nap's wake is still scheduled");
        return false;
    }
    int64_t wake_at = wall_s(d) + length;
    bool away = person_away(d, hid, now);
    if (away && d->asked.mode && d->asked.last_at != 0) {
        int64_t wait = std::min(mw_waked_asked_backoff_ms(d->asked.count), MW_WAKED_ASKED_CAP_MS);
        away = now >= d->asked.last_at && now - d->asked.last_at >= wait;
    }
    if (!away) {
        if (hid == MW_WAKED_HID_UNKNOWN)
            mw_waked_log(d, "nap skipped: a person's HID idle time is unreadable");
        else
            mw_waked_log(d, "nap skipped: a person used the iMac %llu s ago",
                         static_cast<unsigned long long>(hid / 1000));
        return false;
    }
    // The alarm is set before the suspend; the other way round, the iMac could fall asleep with no
    // wake of this helper's to end the nap.
    if (mw_power_wake_schedule(d->env.rtc_root, wake_at) != 0) {
        mw_waked_log(d, "nap skipped: could not schedule its wake");
        return false;
    }
    d->scheduled_wake = wake_at;
    if (repair)
        mw_waked_log(d,
                     "a Mac is on the cable but its network link is dead for %lld s: a repair "
                     "nap (%d of 2)",
                     static_cast<long long>((now - d->repair.first_dead_at) / 1000),
                     d->repair.issued + 1);
    else
        mw_waked_log(d,
                     "nobody needs the iMac and no Mac is on the cable: a nap (its wake in %d s), "
                     "so its Thunderbolt chip powers off and looks again",
                     length);
    // Another program's sleep blocker vetoes the nap; the suspend's own flag asks the same.
    if (mw_logind_sleep_blocked(d->env.logind) != 1 &&
        mw_logind_suspend(d->env.logind, MW_LOGIND_ROOT_CHECK_INHIBITORS) == 0) {
        // From this moment the following passes look for a person who comes back before the sleep.
        d->in_flight = true;
        d->in_flight_at = now;
        return true;
    }
    mw_waked_log(d, "nap: the iMac would not sleep");
    // The suspend was refused, so the alarm is taken back. If that fails, scheduled_wake stays set
    // and blocks further naps until its time has passed.
    mw_waked_wake_cancel(d, false, true, false);
    return false;
}

// Puts the bookkeeping around nap_issue(). The counts and due times are written only once the
// suspend was accepted, so a skipped nap costs neither back-off nor a repair attempt.
void nap(mw_waked *d, int64_t now, bool repair, uint64_t hid) {
    if (d->asked.mode && d->asked.last_at != 0 &&
        now - d->asked.last_at < mw_waked_asked_backoff_ms(d->asked.count))
        return;
    int32_t length = d->plan.nap_length;
    if (d->watch) {
        d->status.nap_pending = 1;
        // The status file is written before the suspend, so that a daemon started again in the
        // same boot can take the open nap over in mw_waked_start. If the write fails, no nap is
        // issued.
        d->status.wake_due = now + length * 1000;
        if (mw_watch_status_write(d->env.status_path, &d->status) != 1) return;
        char home[512];
        uint32_t uid = mw_waked_console_user(&d->env, home, sizeof home);
        // The lease was judged for the user seen earlier in this pass. If the user or home has
        // changed since, that answer no longer holds for the person at the screen.
        if (!mw_console_user_same(true, uid, home, d->lease_ctx.uid, d->lease_ctx.home)) {
            mw_waked_log(d, "watch: the console user changed during the tick; no nap was issued");
            return;
        }
    }
    int64_t issued_at = now;
    int64_t issued_wall = wall_s(d); // before the sleep moves the wall clock
    if (!nap_issue(d, length, now, repair, hid)) return;
    if (d->asked.mode) {
        d->asked.last_at = issued_at;
        d->asked.last_wall = issued_wall;
        // The count picks the next wait: 1 gives 2 min, 2 gives 4, 3 gives 8, and from 5 on it is
        // 30.
        d->asked.count++;
        if (d->asked.count >= 3)
            mw_waked_log(d, "asked nap %d of this outage: the next one waits %lld min",
                         d->asked.count,
                         static_cast<long long>(mw_waked_asked_backoff_ms(d->asked.count) / 60000));
    }
    if (repair) {
        d->repair.issued++;
        d->repair.pending = 1;
        // This is on the continuous clock, which runs on through the sleep. A 45 s nap issued at
        // 100000 is due at 145000, and the repair step calls it failed from 175000 on if no sleep
        // was counted.
        d->repair.wake_due_at = issued_at + length * 1000;
    } else {
        d->plan.wake_due_at = issued_at + length * 1000;
    }
}

void wake_fully(mw_waked *d) {
    mw_power_assertion_id id = 0;
    if (mw_power_declare_user_activity(kActivityName, &id) == 0)
        mw_waked_log(d, "a Mac is on the cable: waking the iMac fully");
    else
        mw_waked_log(d, "a Mac is on the cable, but user activity was refused");
}

// Publishes the asked-nap count and the wall time of the next try. The line is rewritten when
// either changes and, in asked mode, once 60 s have passed, so that its time stays recent. With a
// count of 2 and the last nap at wall second 1000, next is 1240; once the wait is over it is 0.
void asked_file(mw_waked *d, int64_t now) {
    int32_t asked = d->asked.mode ? d->asked.count : 0;
    int64_t next = 0;
    if (d->asked.mode && d->asked.last_at != 0 && mw_waked_asked_remaining(&d->asked, now) > 0)
        next = d->asked.last_wall + mw_waked_asked_backoff_ms(d->asked.count) / 1000;
    int64_t at = wall_s(d);
    bool due = asked != d->asked.written_asked || next != d->asked.written_next ||
               (d->asked.mode && at - d->asked.written_at >= 60);
    if (!due) return;
    char line[96];
    snprintf(line, sizeof line, "MWW1 asked=%d next=%lld at=%lld\n", asked,
             static_cast<long long>(next), static_cast<long long>(at));
    if (!write_asked(d->env.asked_path, line)) return;
    // Recorded only after a good write, so a failed one is tried again on the next pass.
    d->asked.written_asked = asked;
    d->asked.written_next = next;
    d->asked.written_at = at;
}

void note_refused(void *ctx, const char *app, const char *why) {
    mw_waked_log(static_cast<mw_waked *>(ctx), "passed over %s: %s", app, why);
}

// Finds the user's bundle, checks that it isn't running and hands a launch request to the
// environment's hook. A refused autostart entry ends the search; it doesn't fall through to the
// launch agent.
void consider_launch(mw_waked *d, bool link_up) {
    if (!link_up) return;
    char home[512];
    uint32_t uid = mw_waked_console_user(&d->env, home, sizeof home);
    if (!uid) return;
    // The user's autostart entry names the bundle; a launch agent left by an older version of
    // the receiver counts only when there is no entry.
    char found[1024];
    std::string refused_why;
    int entry = mw_waked_entry_app(home, uid, found, sizeof found, &refused_why);
    if (entry == -2) {
        // This runs on each pass with a link, so a refusal is logged once, and again only when its
        // reason changes or an entry that wasn't refused came between.
        if (!refused_why.empty() && refused_why != d->entry_refused)
            mw_waked_log(d, "autostart entry refused: %s", refused_why.c_str());
        d->entry_refused = refused_why;
        return;
    }
    d->entry_refused.clear();
    std::vector<std::string> args;
    if (entry != 0 && !mw_waked_agent_args(home, uid, &args)) return;
    // With kind 1, found is used as the bundle's path as it stands; with kind 2 it is looked up in
    // the system's and the user's Applications folders.
    int kind = entry == 0 ? 1 : mw_waked_app_from_agent_args(args, found, sizeof found);
    char app[1024];
    // Who besides root may own what is started: the console user, in their own folder or where
    // their own launch agent points; in the system's folder nobody.
    uint32_t user = uid;
    if (kind == 1) {
        snprintf(app, sizeof app, "%s", found);
    } else if (kind == 2) {
        char user_apps[1024];
        snprintf(user_apps, sizeof user_apps, "%s/Applications", home);
        const mw_waked_app_folder folders[] = {{d->env.apps_dir, MW_APP_ROOT_ONLY},
                                               {user_apps, uid}};
        const mw_waked_refusals refused{note_refused, d};
        if (mw_waked_find_app_cached(&d->app_cache, folders, 2, found, wall_s(d), 30, &refused, app,
                                     sizeof app, &user) != 0)
            return;
    } else {
        return;
    }
    struct stat st;
    if (app[0] != '/' || stat(app, &st) != 0 || !S_ISDIR(st.st_mode)) return;
    bool running = mw_waked_app_running(d->env.proc_root, app, uid);
    // The lease was read for the user in lease_ctx. If the console has changed hands since, the
    // windowed choice below would rest on another user's lease.
    if (d->watch && uid != d->lease_ctx.uid) return;
    if (running) return;
    int64_t now = wall_s(d);
    // A last launch in the future (the wall clock was set back) counts as long ago.
    if (d->last_launch != 0 && d->last_launch <= now && now - d->last_launch < 30) return;
    mw_waked_launch_req req;
    bool windowed = d->watch && d->lease_held;
    std::string why;
    bool built =
        mw_waked_launch_build(&d->env, uid, home, app, user, d->watch, windowed, &req, &why);
    if (!built && !why.empty()) note_refused(d, app, why.c_str());
    // A request that could not be built never reaches the launch hook.
    bool ok = built && d->env.launch && d->env.launch(d->env.launch_ctx, &req) == 0;
    if (ok)
        raw_line(
            &d->env,
            "[waked] a Mac is on the cable and Marlowave Display wasn't running: started it\n");
    else
        mw_waked_log(d, "a Mac is on the cable and Marlowave Display isn't running, but the "
                        "helper couldn't start it");
    // Stamped after a failure too, so a receiver that can't be started is tried again after 30 s
    // and not on the very next pass.
    d->last_launch = now;
}

} // namespace

void mw_waked_log(const mw_waked *d, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog(&d->env, fmt, ap);
    va_end(ap);
}

// Returns the uid of the local user session active on seat0, or 0 when there is none. home is
// emptied first, and again when its lookup fails, so callers may test home[0] alone, as the pass
// does.
uint32_t mw_waked_console_user(const mw_waked_env *env, char *home, size_t size) {
    if (size) home[0] = '\0';
    mw_logind_session s{};
    if (mw_logind_active_session(env->logind, "seat0", &s) != 1) return 0;
    // A "greeter" is the login window; a remote session is nobody at this screen.
    if (strcmp(s.cls, "user") != 0 || s.remote || s.uid == 0) return 0;
    if (!env->home_of || env->home_of(env->home_ctx, s.uid, home, size) != 0) {
        if (size) home[0] = '\0';
        return 0;
    }
    return s.uid;
}

// Without an idle hint the iMac is in use now, hence 0. Otherwise the start of the idle time is
// taken from the uptime clock: at 500 s of uptime, idle since 300 s gives 200000 ms. A start later
// than the clock gives unknown, because the unsigned subtraction would wrap to a huge idle time
// and let a nap through.
uint64_t mw_waked_hid_idle_ms(const mw_waked_env *env) {
    mw_logind_session s{};
    if (mw_logind_active_session(env->logind, "seat0", &s) != 1) return MW_WAKED_HID_UNKNOWN;
    if (!s.idle_hint) return 0;
    int64_t now_us = mw_clock_now_ns(env->uptime) / MW_NS_PER_US;
    if (now_us < 0 || static_cast<uint64_t>(now_us) < s.idle_since_monotonic_us)
        return MW_WAKED_HID_UNKNOWN;
    return (static_cast<uint64_t>(now_us) - s.idle_since_monotonic_us) / 1000;
}

// A marker counts by its modification time; its content isn't read. With a window of 6, ages from
// 0 to 5 s are fresh and 6 isn't, nor is a time in the future.
bool mw_waked_marker_fresh(const mw_waked_env *env, const char *home, const char *name,
                           int64_t window_s) {
    if (!home || !*home) return false;
    char path[1200];
    if (snprintf(path, sizeof path, "%s/Library/Application Support/Marlowave Display/%s", home,
                 name) >= static_cast<int>(sizeof path))
        return false;
    struct stat st;
    // lstat doesn't follow links, so a symbolic link under the marker's name doesn't count.
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int64_t age = mw_clock_now_ns(env->wall) / MW_NS_PER_SEC - st.st_mtim.tv_sec;
    return age >= 0 && age < window_s;
}

// Returns 1 when no alarm is left to mind and 0 while one still stands. An alarm whose time has
// passed is simply forgotten; one still ahead is cancelled on force, or when the link came up with
// no nap under way. With all three flags false nothing is cancelled.
int mw_waked_wake_cancel(mw_waked *d, bool link_came_up, bool force, bool nap_under_way) {
    if (!d->scheduled_wake) return 1;
    if (wall_s(d) >= d->scheduled_wake) {
        d->scheduled_wake = 0;
        return 1;
    }
    if (force || (link_came_up && !nap_under_way)) {
        int r = mw_power_wake_cancel(d->env.rtc_root, d->scheduled_wake);
        // -ENOENT is taken to mean that the alarm is already gone, which serves as well as a
        // cancel.
        if (r == 0 || r == -ENOENT) {
            d->scheduled_wake = 0;
            return 1;
        }
        mw_waked_log(d, "nap: the last nap's wake would not cancel; no new nap until it is due");
    }
    return 0;
}

void mw_waked_start(mw_waked *d, const mw_waked_env *env, bool watch) {
    *d = mw_waked{};
    d->env = *env;
    mw_waked_log(d, "started: wakes the iMac fully for a Mac on the cable; naps on the app's dark "
                    "standby");
    d->watch = watch;
    d->status.version = 1;
    mw_boot_session_id(d->status.boot_session);
    if (watch) {
        mw_watch_status old;
        int64_t due = 0;
        // A nap left open by the previous run is taken over as a plan nap, so the first passes
        // wait for its sleep or its deadline before the standby plan can issue another. The boot
        // session goes into the check because a continuous-clock time means nothing after a
        // reboot.
        if (mw_watch_status_read(env->status_path, &old) == 1 &&
            mw_watch_status_pending_wake(&old, d->status.boot_session, &due) == 1)
            d->plan.wake_due_at = due;
    }
    // The first pass needs an earlier reading of both clocks, or it could not tell a sleep just
    // ended from time that passed before the daemon started.
    d->prev_uptime = ms_of(env->uptime);
    d->prev_continuous = ms_of(env->continuous);
}

void mw_waked_pass(mw_waked *d) {
    // 1. The second's sleep, and how much of it the iMac slept.
    if (d->env.sleep_1s) d->env.sleep_1s(d->env.sleep_ctx);
    int64_t up = ms_of(d->env.uptime), now = ms_of(d->env.continuous);
    // The continuous clock runs on during a suspend and the uptime clock doesn't, so the
    // difference is the time asleep: 46000 ms against 1000 ms gives 45000. Less than 500 ms counts
    // as no sleep.
    int64_t asleep = (now - d->prev_continuous) - (up - d->prev_uptime);
    d->prev_uptime = up;
    d->prev_continuous = now;
    int64_t asleep_counted = asleep >= 500 ? asleep : 0;
    uint64_t hid = mw_waked_hid_idle_ms(&d->env);

    // 2. A person back before the sleep.
    if (d->in_flight) {
        int64_t since = now - d->in_flight_at;
        if (since > 0 && hid < static_cast<uint64_t>(since)) {
            d->in_flight = false;
            d->person_cancel_at = now;
            // The cancelled nap gives its count back, so the asked back-off doesn't grow. Outside
            // asked mode the stamp above holds naps off for 10 min through person_away().
            if (d->asked.mode && d->asked.count > 0) d->asked.count--;
            mw_waked_log(d, "a person cancelled the nap: waiting for quiet before another repair");
        } else if (asleep_counted > 0 || !plan_or_repair_pending(d)) {
            d->in_flight = false;
        }
    }

    // 3-5. The cable, the console user and the markers.
    bool present = d->env.link_present && d->env.link_present(d->env.cable_ctx);
    bool bridge = d->env.bridge_active && d->env.bridge_active(d->env.cable_ctx);
    char home[512];
    mw_waked_console_user(&d->env, home, sizeof home);
    bool nap_now = home[0] && mw_waked_marker_fresh(&d->env, home, "nap-now", 6);
    // A cable that is present while the bridge isn't active is the dead link that the repair step
    // answers, so it doesn't count as up.
    bool link_up = present && bridge;
    // This must come before person_away() and the asked check, which depend on the mode set here.
    mw_waked_asked_update(&d->asked, now, link_up, nap_now);
    bool dark = home[0] && mw_waked_marker_fresh(&d->env, home, "standby-dark", 16);

    // 6-9. What changed.
    if (asleep >= 500)
        mw_waked_log(d, "the iMac woke after %.1f s asleep%s", static_cast<double>(asleep) / 1000.0,
                     link_up ? ", a Mac on the cable" : "");
    bool link_changed = d->prev_link_up != (link_up ? 1 : 0);
    if (link_changed)
        mw_waked_log(d, "%s", link_up ? "a Mac's Thunderbolt link is up" : "no Mac on the cable");
    d->prev_link_up = link_up ? 1 : 0;
    // With a Mac there, a leftover alarm has no more use. After a sleep of 500 ms or more the nap
    // counts as over, although its record is cleared only in the steps below; without that test
    // the alarm would be kept.
    if (link_up && (asleep_counted > 0 || link_changed))
        mw_waked_wake_cancel(d, true, false, asleep < 500 && plan_or_repair_pending(d));
    if (d->prev_standby_dark != (dark ? 1 : 0))
        mw_waked_log(d, "%s",
                     dark ? "the app's dark standby: nobody needs the iMac"
                          : "the app needs the iMac (or isn't on its dark standby)");
    d->prev_standby_dark = dark ? 1 : 0;

    // 10. The lease (watch mode).
    d->lease_ctx = mw_lease_pass_ctx{};
    // Cleared on each pass, so a lease doesn't carry over to another user or outlive the pass that
    // found it.
    d->lease_held = false;
    if (d->watch) {
        d->lease_ctx.uid =
            mw_waked_console_user(&d->env, d->lease_ctx.home, sizeof d->lease_ctx.home);
        mw_lease_helper_ops ops{d, helper_identity};
        d->lease_held = mw_watch_status_fill(&d->lease_ctx, &ops, &d->status);
    }
    // The standby step and the asked check read the lease from the plan, so it is copied before
    // either runs.
    d->plan.lease_held = d->lease_held ? 1 : 0;

    // 11-12. The standby plan; a wake whose time has passed is forgotten.
    int standby = mw_waked_standby_step(&d->plan, now, asleep_counted, link_up, dark);
    if (standby == MW_STANDBY_DIDNT_SLEEP) {
        mw_waked_log(d, "the nap didn't sleep the iMac (no sleep of half a second or more within "
                        "its wake time + 30 s, by the uptime clock): unasked standby naps wait "
                        "longer");
        // The answer has been logged and needs no action; turned into nothing, it doesn't keep a
        // repair or asked nap out of this pass.
        standby = MW_STANDBY_NOTHING;
    }
    if (d->scheduled_wake && wall_s(d) >= d->scheduled_wake)
        mw_waked_wake_cancel(d, false, false, false);

    // 13. Repair and asked naps.
    bool watched = home[0] && mw_waked_marker_fresh(&d->env, home, "session-watched", 16);
    // A repair nap has to wait for all of these, but the repair step's timer runs on meanwhile. A
    // repair whose 20 s or 60 s have already passed therefore comes on the first pass where want
    // is true.
    bool want = standby == MW_STANDBY_NOTHING && d->plan.wake_due_at == 0 && !d->lease_held &&
                (!d->scheduled_wake || wall_s(d) >= d->scheduled_wake) &&
                person_away(d, hid, now) && !watched;
    if (present && watched && !bridge) {
        if (!d->watched_note)
            mw_waked_log(d, "a Mac is on the cable with a dead network link, but a picture is "
                            "being watched: no repair nap until it rests");
        d->watched_note = true;
    } else {
        d->watched_note = false;
    }
    int repair = mw_waked_repair_step(&d->repair, present, bridge, now, asleep_counted, want);
    if (repair == MW_REPAIR_DID_NOT_SLEEP)
        mw_waked_log(d, "the repair nap did not sleep the iMac and will be tried again");
    else if (repair == MW_REPAIR_FAILED_TWICE)
        mw_waked_log(d, "repair failed twice: unplug the Thunderbolt cable and plug it back");
    bool asked_due = false;
    // The asked check stands last because a yes stamps the time and closes the check for a minute;
    // asked earlier, that yes could be spent on a pass that can't nap.
    if (standby == MW_STANDBY_NOTHING && d->asked.mode && !d->repair.pending &&
        mw_waked_asked_check(&d->plan, now, link_up) == 2) {
        int64_t remaining = mw_waked_asked_remaining(&d->asked, now);
        if (remaining == 0) {
            mw_waked_log(d, "the Mac on the cable asked over the network (it isn't seen): a nap "
                            "now");
            asked_due = true;
        } else {
            // Rounded up to whole minutes, so 61000 ms left is shown as 2 and a wait that remains
            // never shows as 0.
            mw_waked_log(d,
                         "the Mac on the cable asked over the network (it isn't seen): nap "
                         "skipped, asked naps back off: the next try in %lld min",
                         static_cast<long long>((remaining + 59999) / 60000));
        }
    }

    // 14. The outcome.
    if (d->repair.dead_since < 0) d->dropped_note = false;
    // A repair goes first. Outside asked mode a standby nap is dropped while a dead link is still
    // under repair, but once the repair has given up such naps are allowed again. In asked mode a
    // due standby nap goes to nap(), which holds it to the asked back-off.
    if (repair == MW_REPAIR_WANTED) {
        nap(d, now, true, hid);
    } else if (standby == MW_STANDBY_NAP_DUE && !d->asked.mode &&
               ((d->repair.dead_since >= 0 && !d->repair.gave_up) || d->repair.pending)) {
        if (!d->dropped_note)
            mw_waked_log(d, "a Mac is on the cable but its network link is dead: dropping nap "
                            "(the repair answers it)");
        d->dropped_note = true;
    } else if (standby == MW_STANDBY_NAP_DUE || asked_due) {
        nap(d, now, false, hid);
    } else if (standby == MW_STANDBY_WAKE_FULLY) {
        wake_fully(d);
    }

    // 15. The watch status.
    if (d->watch) {
        // Worked out again after the action, so it also corrects what nap() wrote for a nap that
        // was then not issued.
        d->status.nap_pending = plan_or_repair_pending(d) ? 1 : 0;
        if (d->repair.pending)
            d->status.wake_due = d->repair.wake_due_at;
        else if (d->scheduled_wake)
            d->status.wake_due = now + d->plan.nap_length * 1000;
        else
            d->status.wake_due = d->plan.wake_due_at;
        mw_watch_status_write(d->env.status_path, &d->status);
    }

    // 16-17.
    asked_file(d, now);
    consider_launch(d, link_up);
}

// Needs only the environment, not a started mw_waked, and reads the cable, user and marker afresh.
// A Mac on the cable with a dead network link shows as link 1 with bridge0 inactive.
void mw_waked_status_line(const mw_waked_env *env, char *buf, size_t size) {
    char home[512];
    mw_waked_console_user(env, home, sizeof home);
    bool present = env->link_present && env->link_present(env->cable_ctx);
    bool bridge = env->bridge_active && env->bridge_active(env->cable_ctx);
    bool dark = home[0] && mw_waked_marker_fresh(env, home, "standby-dark", 16);
    snprintf(buf, size, "link %d, bridge0 %s, heartbeat %s, console user home %s\n",
             present ? 1 : 0, bridge ? "active" : "inactive", dark ? "fresh" : "none",
             home[0] ? home : "(none)");
}
