/*
 * Two processes agree through two small files that a console user holds a lease. On the receiver's
 * side a call builds a client, and mw_watch_lease_update_with reads the lease record, changes it,
 * writes it back and asks whether the status record echoes it. On the helper's side
 * mw_watch_status_fill reads the same lease and puts its counter and holder into the status that
 * mw_watch_status_write stores. The counter ties a status to the one lease write it answers. The
 * ops tables keep this logic apart from the files, so it works over other storage with the same
 * return codes.
 */
#include "shared/watch_lease.h"

#include "platform/sysinfo/sysinfo.h"
#include "shared/support_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MW_WAKED_INSTALLED_PATH
#define MW_WAKED_INSTALLED_PATH "/usr/local/sbin/marlowave-waked"
#endif

// Records go to disk as the raw bytes of their structs, so the byte order of the machine is the
// byte order of the file.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are little-endian");

namespace {

// Room for the longest lease path and its temporary name: 1023 characters of folder, a slash, 11
// of name and 4 of ".tmp" make 1039.
constexpr size_t kMaxPath = 1200;

// Reads exactly len bytes from an open descriptor after its checks; see mw_record_read.
int read_checked(int fd, uint32_t owner, void *buf, size_t len) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    // The checks use the open descriptor, so they describe the very file that is read. A refused
    // file answers 1 with buf untouched; both callers zeroed it, so it looks like an absent record
    // with version 0.
    if (!S_ISREG(st.st_mode) || st.st_uid != owner || static_cast<size_t>(st.st_size) != len)
        return 1;
    size_t got = 0;
    auto *out = static_cast<unsigned char *>(buf);
    while (got < len) {
        ssize_t n = read(fd, out + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        // An end of file here means the file shrank after fstat. The part already read is wiped so
        // that no half record gets out.
        if (n <= 0) {
            memset(buf, 0, len);
            return 0;
        }
        got += static_cast<size_t>(n);
    }
    return 1;
}

// A missing file, a folder in the way or a link count as absent.
bool absent_error(int err) {
    return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

// The login time keeps a second login of the same user in one boot from inheriting the first one's
// lease. All 40 bytes of the boot session are compared, so the text has to be zero-filled behind
// its end.
bool identity_owns(const mw_watch_lease &rec, const mw_console_identity &id) {
    return rec.version == 1 && rec.holder.uid == id.uid && rec.holder.login_time == id.login_time &&
           memcmp(rec.holder.boot_session, id.boot_session, 40) == 0;
}

int file_read_lease(void *ud, mw_watch_lease *out) {
    auto *f = static_cast<mw_lease_files *>(ud);
    char path[kMaxPath];
    if (snprintf(path, sizeof path, "%s/%s", f->support_dir, MW_WATCH_LEASE_NAME) >=
        static_cast<int>(sizeof path))
        return 0;
    return mw_record_read(path, f->uid, out, sizeof *out);
}

int file_write_lease(void *ud, const mw_watch_lease *rec) {
    auto *f = static_cast<mw_lease_files *>(ud);
    // The receiver folder's parents, mode 0755, and the folder itself owner-only (it holds the
    // pairing key store), as the receiver makes it; folders already there are fine.
    char dir[kMaxPath];
    if (snprintf(dir, sizeof dir, "%s", f->support_dir) >= static_cast<int>(sizeof dir)) return 0;
    // Starting behind the first slash avoids mkdir on an empty string. For "/a/b/c" the loop makes
    // "/a" and "/a/b"; the last folder is left to the owner-only mkdir below.
    for (char *p = dir + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        if (mkdir(dir, 0755) != 0 && errno != EEXIST) return 0;
        *p = '/';
    }
    if (mkdir(dir, 0700) != 0 && errno != EEXIST) return 0;
    char path[kMaxPath];
    if (snprintf(path, sizeof path, "%s/%s", f->support_dir, MW_WATCH_LEASE_NAME) >=
        static_cast<int>(sizeof path))
        return 0;
    return mw_record_write(path, rec, sizeof *rec);
}

int file_read_status(void *ud, mw_watch_status *out) {
    return mw_watch_status_read(static_cast<mw_lease_files *>(ud)->status_path, out);
}

int file_helper_present(void *ud) {
    if (access(static_cast<mw_lease_files *>(ud)->helper_path, F_OK) == 0) return 1;
    // Only ENOENT proves that no helper is installed. Other errors give -1, and the caller then
    // still asks for a status echo.
    return errno == ENOENT ? 0 : -1;
}

} // namespace

const mw_lease_ops mw_lease_file_ops = {file_read_lease, file_write_lease, file_read_status,
                                        file_helper_present};

const char *mw_waked_installed_path(void) {
    return MW_WAKED_INSTALLED_PATH;
}

// A UUID of 36 characters leaves four zero bytes, but a text of 40 or more fills buf without a
// terminator. Code that needs a C string copies it into 41 bytes first.
int mw_boot_session_id(char buf[40]) {
    memset(buf, 0, 40);
    char text[64];
    if (mw_sysctl_text("kern.bootsessionuuid", text, sizeof text) != 0 || !text[0]) {
        memset(buf, 0, 40);
        return 0;
    }
    // The same bytes strncpy gave (buf is already zeroed), without its truncation warning.
    memcpy(buf, text, strnlen(text, 40));
    return 1;
}

// The fields are filled as the checks go on, so out is a whole identity only when the result is 1.
int mw_console_identity_from(mw_logind *l, uint32_t uid, mw_console_identity *out) {
    memset(out, 0, sizeof *out);
    out->uid = uid;
    if (!mw_boot_session_id(out->boot_session)) return 0;
    mw_logind_session s{};
    if (mw_logind_active_session(l, "seat0", &s) != 1) return 0;
    if (s.uid != uid || s.remote || strcmp(s.cls, "user") != 0) return 0;
    // The division cuts to whole seconds: 12345678 microseconds give 12. Identities are compared
    // for equality, so both sides need the same cut.
    out->login_time = static_cast<int64_t>(s.timestamp_us / 1000000);
    return 1;
}

int mw_console_identity_get(uint32_t uid, mw_console_identity *out) {
    return mw_console_identity_from(mw_logind_current(), uid, out);
}

int mw_record_read(const char *path, uint32_t owner, void *buf, size_t len) {
    memset(buf, 0, len);
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; read_checked then turns it
    // down as not regular.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return absent_error(errno) ? 1 : 0;
    int r = read_checked(fd, owner, buf, len);
    close(fd);
    return r;
}

int mw_record_read_under(const char *dir, const char *rel, uint32_t owner, void *buf, size_t len) {
    memset(buf, 0, len);
    // The starting folder may itself be reached through a link; the ban on links covers the
    // components below it.
    int at = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return absent_error(errno) ? 1 : 0;
    char part[256];
    const char *p = rel;
    for (;;) {
        const char *slash = strchr(p, '/');
        size_t n = slash ? static_cast<size_t>(slash - p) : strlen(p);
        // A leading, doubled or trailing slash gives an empty component, which ends the walk with
        // 0, as does a name of 256 bytes or more.
        if (n == 0 || n >= sizeof part) {
            close(at);
            return 0;
        }
        memcpy(part, p, n);
        part[n] = '\0';
        int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (slash ? O_DIRECTORY : O_NONBLOCK);
        int next = openat(at, part, flags);
        // errno is saved because close may change it. Closing each parent once its child has been
        // tried keeps at most two descriptors open.
        int err = errno;
        close(at);
        if (next < 0) return absent_error(err) ? 1 : 0;
        if (!slash) {
            int r = read_checked(next, owner, buf, len);
            close(next);
            return r;
        }
        at = next;
        p = slash + 1;
    }
}

// Readers see the old record or the whole new one, since rename swaps the name in one step. The
// temporary file lies beside the target because rename cannot cross file systems.
int mw_record_write(const char *path, const void *data, size_t len) {
    char tmp[kMaxPath];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) >= static_cast<int>(sizeof tmp)) return 0;
    // A temporary file left by an interrupted write would make the O_EXCL open fail.
    if (unlink(tmp) != 0 && errno != ENOENT) return 0;
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    size_t put = 0;
    auto *in = static_cast<const unsigned char *>(data);
    while (put < len) {
        ssize_t n = write(fd, in + put, len - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    // The umask must not narrow what the reader needs.
    bool ok = put == len && fchmod(fd, 0644) == 0;
    // close comes first in the expression so that the descriptor is closed even when an earlier
    // step failed.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp, path) == 0) return 1;
    unlink(tmp);
    return 0;
}

int mw_watch_lease_confirmed(const mw_lease_client *c, const mw_watch_lease *rec) {
    if (!identity_owns(*rec, c->identity) || !rec->held) return 0;
    int present = c->ops->helper_present(c->ud);
    // With no helper there is nobody to echo, so the held record is enough. A result of -1 goes on
    // to the status check.
    if (present == 0) return 1;
    mw_watch_status st;
    if (c->ops->read_status(c->ud, &st) != 1 || st.version != 1) return 0;
    const mw_console_identity &id = c->identity;
    // The counter must match exactly, so the echo of an earlier hold does not confirm this one. A
    // status with a nap pending does not confirm either.
    return memcmp(st.boot_session, id.boot_session, 40) == 0 && st.holder.uid == id.uid &&
           st.holder.login_time == id.login_time &&
           memcmp(st.holder.boot_session, id.boot_session, 40) == 0 &&
           st.lease_counter == rec->counter && st.nap_pending == 0;
}

int mw_watch_lease_update_with(const mw_lease_client *c, int action) {
    if (!c->watch) return 0;
    if (!c->have_identity) return 2;
    mw_watch_lease rec;
    if (c->ops->read_lease(c->ud, &rec) != 1) return 2;
    if (!identity_owns(rec, c->identity)) {
        // A record of another login is replaced in memory, but its counter goes on. If it stood at
        // 7, a new hold writes 8, and a status still echoing 7 cannot pass for an answer.
        uint64_t counter = rec.version == 1 ? rec.counter : 0;
        memset(&rec, 0, sizeof rec);
        rec.version = 1;
        rec.counter = counter;
        rec.holder = c->identity;
    }
    if (action > 0) {
        if (rec.counter == UINT64_MAX) return 2;
        // A repeated hold raises the counter too and so needs a fresh echo.
        rec.counter++;
        rec.held = 1;
        if (c->ops->write_lease(c->ud, &rec) != 1) return 2;
    } else if (action < 0) {
        // Also reached when the file belongs to another identity: the fresh record is not held, so
        // a release leaves that file alone.
        if (!rec.held) return 0;
        if (rec.counter == UINT64_MAX) return 2;
        rec.counter++;
        rec.held = 0;
        return c->ops->write_lease(c->ud, &rec) == 1 ? 0 : 2;
    }
    return mw_watch_lease_confirmed(c, &rec) ? 0 : 1;
}

namespace {

// The receiver's default client for a home folder; false when the folder cannot be formed.
bool default_client(const char *home, mw_lease_files *files, mw_lease_client *c) {
    if (!home) home = getenv("HOME");
    if (!home || !*home) return false;
    memset(files, 0, sizeof *files);
    if (mw_cfg_app_support_dir(home, files->support_dir, sizeof files->support_dir) != 0)
        return false;
    files->uid = getuid();
    snprintf(files->status_path, sizeof files->status_path, "%s", MW_WATCH_STATUS_PATH);
    snprintf(files->helper_path, sizeof files->helper_path, "%s", mw_waked_installed_path());
    memset(c, 0, sizeof *c);
    c->ops = &mw_lease_file_ops;
    // The client points into files, so both must live equally long; the callers keep them side by
    // side on the stack.
    c->ud = files;
    c->watch = mw_watch_env_on(getenv("MW_WATCH_ON_IMAC"));
    if (c->watch) c->have_identity = mw_console_identity_get(files->uid, &c->identity) == 1;
    return true;
}

} // namespace

int mw_watch_lease_update(const char *home, int action) {
    mw_lease_files files;
    mw_lease_client c;
    if (!default_client(home, &files, &c)) return 2;
    return mw_watch_lease_update_with(&c, action);
}

int mw_watch_nap_guard_set_with(const mw_lease_client *c, bool on) {
    if (!on) return mw_watch_lease_update_with(c, -1) == 0 ? 0 : -1;
    int r = mw_watch_lease_update_with(c, +1);
    if (r == 0 || r == 1) return r; // written: the helper echoes it within a pass
    // The hold failed, but an earlier one may still stand in the file, so a release is tried
    // before reporting failure.
    mw_watch_lease_update_with(c, -1);
    return -1;
}

int mw_watch_nap_guard_set(const char *home, bool on) {
    mw_lease_files files;
    mw_lease_client c;
    if (!default_client(home, &files, &c)) return -1;
    return mw_watch_nap_guard_set_with(&c, on);
}

bool mw_watch_nap_guard_held_with(const mw_lease_client *c) {
    // Outside watch mode the query answers 0, which makes this true without any lease.
    return mw_watch_lease_update_with(c, 0) == 0;
}

bool mw_watch_nap_guard_held(const char *home) {
    mw_lease_files files;
    mw_lease_client c;
    if (!default_client(home, &files, &c)) return false;
    return mw_watch_nap_guard_held_with(&c);
}

int mw_watch_lease_read_for(const char *home, uint32_t owner, const mw_console_identity *identity,
                            const char *boot_session, uint64_t *counter) {
    if (!home || !*home) return 0;
    char rel[kMaxPath];
    // The fixed part is 57 characters long, so a home of up to 1141 fits the limit of 1199. It
    // stays apart from home because each of its folders is opened without following links.
    if (snprintf(rel, sizeof rel, "Library/Application Support/Marlowave Display/%s",
                 MW_WATCH_LEASE_NAME) >= static_cast<int>(sizeof rel) ||
        strlen(home) + 1 + strlen(rel) > 1199)
        return 2;
    mw_watch_lease rec;
    if (mw_record_read_under(home, rel, owner, &rec, sizeof rec) != 1) return 2;
    if (rec.version != 1) return 0;
    if (identity) {
        if (!identity_owns(rec, *identity)) return 0;
    } else if (!boot_session || !boot_session[0] ||
               memcmp(boot_session, rec.holder.boot_session, 40) != 0) {
        return 0;
    }
    // The counter is passed on for a released lease too, so the status can echo a release. A zero
    // counter leaves the caller's value as it was.
    if (counter && rec.counter != 0) *counter = rec.counter;
    return rec.held ? 1 : 0;
}

bool mw_watch_status_fill(const mw_lease_pass_ctx *ctx, const mw_lease_helper_ops *ops,
                          mw_watch_status *status) {
    // Cleared first, so a pass that finds no lease does not repeat the last pass's echo.
    status->lease_counter = 0;
    memset(&status->holder, 0, sizeof status->holder);
    bool have_home = ctx->home[0] != '\0';
    mw_console_identity id;
    int r;
    if (ctx->uid != 0 && ops->identity(ops->ud, ctx->uid, &id) == 1) {
        memcpy(status->boot_session, id.boot_session, 40);
        if (!have_home) return false;
        r = mw_watch_lease_read_for(ctx->home, ctx->uid, &id, nullptr, &status->lease_counter);
        if (status->lease_counter != 0) status->holder = id;
    } else {
        if (!have_home) return false;
        char boot[41] = {};
        memcpy(boot, status->boot_session, 40);
        // Without an identity the lease is matched by boot session alone, and no counter is asked
        // for: the result may be true while the status echoes nothing.
        r = mw_watch_lease_read_for(ctx->home, ctx->uid, nullptr, boot, nullptr);
    }
    return r == 1 || r == 2;
}

int mw_watch_status_read(const char *path, mw_watch_status *out) {
    // Owner 0: a status file that does not belong to root reads as zeros.
    return mw_record_read(path, 0, out, sizeof *out);
}

int mw_watch_status_write(const char *path, const mw_watch_status *status) {
    mw_watch_status now;
    // An unchanged status is not written again, which spares a file replacement on each pass.
    if (mw_record_read(path, 0, &now, sizeof now) == 1 && memcmp(&now, status, sizeof now) == 0)
        return 1;
    return mw_record_write(path, status, sizeof *status);
}

int mw_watch_status_pending_wake(const mw_watch_status *status, const char boot_session[40],
                                 int64_t *wake_due) {
    // The due time counts on a clock that belongs to one boot, so a status from another boot has
    // no pending wake. wake_due is set only when the result is 1.
    if (status->version != 1 || !status->nap_pending ||
        memcmp(status->boot_session, boot_session, 40) != 0)
        return 0;
    if (wake_due) *wake_due = status->wake_due;
    return 1;
}

bool mw_console_user_same(bool check, uint32_t uid_a, const char *home_a, uint32_t uid_b,
                          const char *home_b) {
    if (!check) return true;
    return uid_a == uid_b && strcmp(home_a ? home_a : "", home_b ? home_b : "") == 0;
}

bool mw_watch_env_on(const char *value) {
    return value && strcmp(value, "1") == 0;
}
