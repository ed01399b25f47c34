#include "receiver/base/stats_log.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/memory/never_destroyed.h"
#include "receiver/base/log_names.h"
#include "receiver/base/private_log.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

namespace {

std::atomic<int64_t> g_limit{0};
std::atomic<int> g_redirected{0};
std::atomic<int> g_stderr_useful{-1}; // -1 until the first evaluation

// Writers still copying from their pipe; the exit path waits for this to reach 0.
std::mutex g_writers_lock;
// Never destroyed: the exit path may still wait on it while exit() runs the static destructors.
std::condition_variable &writers_done() {
    static mw::NeverDestroyed<std::condition_variable> cv;
    return cv.get();
}
int g_writers_live = 0;

void writer_ended() {
    std::lock_guard<std::mutex> hold(g_writers_lock);
    g_writers_live--;
    writers_done().notify_all();
}

// Length of the first word of text (after leading blanks); *start is where it begins.
size_t first_word(const char *text, const char **start) {
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    const char *e = p;
    while (*e && *e != ' ' && *e != '\t' && *e != '\n' && *e != '\r')
        ++e;
    *start = p;
    return static_cast<size_t>(e - p);
}

bool word_is(const char *text, const char *word) {
    if (!text) return false;
    const char *start;
    size_t n = first_word(text, &start);
    if (n < 1 || n > 3 || n != std::strlen(word)) return false;
    return strncasecmp(start, word, n) == 0;
}

bool exists(const char *path) {
    return access(path, F_OK) == 0;
}

bool stderr_useful() {
    int useful = g_stderr_useful.load();
    if (useful < 0) {
        struct stat st {};
        useful = (isatty(STDERR_FILENO) || (fstat(STDERR_FILENO, &st) == 0 && S_ISREG(st.st_mode)))
                     ? 1
                     : 0;
        g_stderr_useful.store(useful);
    }
    return useful != 0;
}

bool logs_path(const char *home, const char *name, char *buf, size_t size) {
    int n = std::snprintf(buf, size, "%s/Library/Logs%s%s", home, name[0] ? "/" : "", name);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// The logs folder made (0700) when missing; false when it is not a folder of this user's that
// only this user can write to.
bool make_logs_dir(const char *home) {
    char path[1024];
    return logs_path(home, "", path, sizeof path) && mw_private_dir(path) == 0;
}

// Writes all of data unless an error other than EINTR or a zero-length write stops it.
size_t write_all(int fd, const char *data, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void rotate(mw_stats_writer *w) {
    char rotated[1024];
    if (mw_log_rotated_name(w->path, rotated, sizeof rotated) == 0 &&
        rename(w->path, rotated) == 0) {
        int fd = mw_private_log_open(w->path);
        if (fd >= 0) {
            close(w->log_fd);
            w->log_fd = fd;
            return;
        }
        // Without a new file, keep writing the same one under the log's own name, so a
        // reader of the log still finds it.
        rename(rotated, w->path);
    }
    if (ftruncate(w->log_fd, 0) != 0) {
        // Nothing better to do: the writer keeps appending to the file as it is.
    }
}

void *writer_main(void *arg) {
    std::unique_ptr<mw_stats_writer> w(static_cast<mw_stats_writer *>(arg));
    // A utility thread: copying log lines must never compete with the picture.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    char buf[MW_STATS_WRITER_CHUNK];
    for (;;) {
        ssize_t n = read(w->read_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        mw_stats_writer_put(w.get(), buf, static_cast<size_t>(n));
    }
    close(w->read_fd);
    close(w->log_fd);
    w.reset();
    writer_ended();
    return nullptr;
}

void drop_redirection() {
    std::fflush(stderr);
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    dup2(fd, STDERR_FILENO);
    close(fd);
    g_redirected.store(0);
}

} // namespace

int mw_stats_log_choice(const char *var, const char *sw, int off_marker, int on_marker,
                        int stderr_is_useful) {
    if (word_is(var, "on")) return on_marker ? 2 : 1;
    if (word_is(var, "off")) return 0;
    if (off_marker) return 0;
    if (word_is(sw, "off")) return 0;
    if (on_marker) return 2;
    return stderr_is_useful ? 0 : 1;
}

int mw_stats_log_path(const char *home, char *buf, size_t size) {
    if (!home || !home[0] || !buf || size == 0) return -1;
    return logs_path(home, "MarlowaveDisplay.stats.log", buf, size) ? 0 : -1;
}

void mw_stats_log_set_limit(int64_t limit) {
    g_limit.store(limit < 0 ? 0 : limit);
}
int64_t mw_stats_log_limit(void) {
    return g_limit.load();
}
int mw_stats_log_redirected(void) {
    return g_redirected.load();
}

size_t mw_stats_writer_put(mw_stats_writer *w, const char *chunk, size_t len) {
    size_t written = 0;
    const std::atomic<int64_t> *limit_src = w->limit ? w->limit : &g_limit;
    int64_t limit = limit_src->load();
    if (limit > 0 && w->bytes > 0 && w->bytes + static_cast<int64_t>(len) > limit) {
        // Finish the current file's last line before moving it aside.
        const char *lf = static_cast<const char *>(std::memchr(chunk, '\n', len));
        if (lf) {
            size_t head = static_cast<size_t>(lf - chunk) + 1;
            written += write_all(w->log_fd, chunk, head);
            chunk += head;
            len -= head;
        }
        rotate(w);
        w->bytes = 0;
    }
    size_t n = write_all(w->log_fd, chunk, len);
    w->bytes += static_cast<int64_t>(n);
    return written + n;
}

int mw_stats_writer_start(int read_fd, int log_fd, const char *path, int64_t bytes,
                          const std::atomic<int64_t> *limit) {
    if (read_fd < 0 || log_fd < 0 || !path) return -1;
    auto w = std::make_unique<mw_stats_writer>();
    w->read_fd = read_fd;
    w->log_fd = log_fd;
    w->bytes = bytes < 0 ? 0 : bytes;
    w->limit = limit;
    int n = std::snprintf(w->path, sizeof w->path, "%s", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof w->path) return -1;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    {
        std::lock_guard<std::mutex> hold(g_writers_lock);
        g_writers_live++;
    }
    int rc = pthread_create(&thread, &attr, writer_main, w.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        writer_ended();
        return -1;
    }
    w.release(); // the thread owns it now
    return 0;
}

bool mw_stats_log_finish(int64_t wait_ms) {
    std::fflush(stderr);
    if (g_redirected.load()) {
        // Our end of the pipe goes; the writer copies what is still in it and ends.
        drop_redirection();
    }
    std::unique_lock<std::mutex> hold(g_writers_lock);
    return writers_done().wait_for(hold, std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms),
                                   [] { return g_writers_live == 0; });
}

void mw_stats_log_update(void) {
    const char *home = std::getenv("HOME");
    if (!home || !home[0]) return;
    int useful = stderr_useful() ? 1 : 0;

    char path[1024];
    char off_path[1024];
    char on_path[1024];
    if (mw_stats_log_path(home, path, sizeof path) != 0 ||
        !logs_path(home, "MarlowaveDisplay.stats.off", off_path, sizeof off_path) ||
        !logs_path(home, "MarlowaveDisplay.stats.on", on_path, sizeof on_path))
        return;
    int off_marker = exists(off_path) ? 1 : 0;
    int on_marker = exists(on_path) ? 1 : 0;

    char sw[64] = {0};
    char sw_path[1024];
    if (mw_cfg_support_path(home, "stats-log", sw_path, sizeof sw_path) == 0) {
        mw_support_read(sw_path, sw, sizeof sw);
    }
    int choice = mw_stats_log_choice(std::getenv("MW_RECEIVER_STATS_LOG"), sw, off_marker,
                                     on_marker, useful);

    mw_stats_log_set_limit(choice == 1 ? MW_STATS_LOG_LIMIT : 0);
    if (choice == 0) {
        if (g_redirected.load()) drop_redirection();
        return;
    }
    if (g_redirected.load()) return;

    if (!make_logs_dir(home)) return;
    int64_t open_limit = choice == 2 ? MW_STATS_LOG_LARGE_LIMIT : MW_STATS_LOG_LIMIT;
    bool moved = false;
    struct stat st {};
    if (stat(path, &st) == 0 && st.st_size >= open_limit) {
        char rotated[1024];
        if (mw_log_rotated_name(path, rotated, sizeof rotated) == 0 && rename(path, rotated) == 0)
            moved = true;
    }
    int log_fd = mw_private_log_open(path);
    if (log_fd < 0) return;
    int64_t bytes = (fstat(log_fd, &st) == 0) ? static_cast<int64_t>(st.st_size) : 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        close(log_fd);
        return;
    }
    if (mw_stats_writer_start(fds[0], log_fd, path, bytes, nullptr) != 0) {
        close(fds[0]);
        close(fds[1]);
        close(log_fd);
        return;
    }
    std::fflush(stderr);
    if (dup2(fds[1], STDERR_FILENO) < 0) {
        // The writer ends when its pipe's last write end closes.
        close(fds[1]);
        return;
    }
    close(fds[1]);
    setvbuf(stderr, nullptr, _IOLBF, 0);
    g_redirected.store(1);
    if (moved) {
        std::fprintf(stderr,
                     "[main] stats log was over %lld MB: the old one is "
                     "MarlowaveDisplay.stats.1.log\n",
                     static_cast<long long>(open_limit / (1024 * 1024)));
    }
}

int mw_stats_log_tail(char *buf, size_t size, size_t *len) {
    if (len) *len = 0;
    if (!buf || size == 0) return -1;
    buf[0] = '\0';
    char path[1024];
    if (mw_stats_log_path(std::getenv("HOME"), path, sizeof path) != 0) return -1;
    // The log itself may be large: any size, but only a regular file that is not a link.
    int fd = mw_support_open(path, static_cast<size_t>(-1));
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    size_t want = size - 1;
    size_t file_size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    if (file_size < want) want = file_size;
    if (lseek(fd, static_cast<off_t>(file_size - want), SEEK_SET) < 0) {
        close(fd);
        return -1;
    }
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(fd, buf + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    buf[got] = '\0';
    if (len) *len = got;
    return 0;
}
