/*
 * Decides at start whether this process becomes the app or passes its request on, then serves
 * later starts from the run loop. Instance::start tries to lock a file in a private folder: the
 * winner binds a socket beside it, a loser sends its lines there one by one. The listener, the
 * timer and the open connections share one epoll descriptor, so the run loop watches a single
 * number and calls step(). Each step accepts and reads, then settles pauses and deadlines, rearms
 * the timer and runs the callbacks last.
 */
#include "main/app/instance.h"

#include "main/correction/corvex_log.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <poll.h>
#include <string_view>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvex {

namespace {

constexpr const char *kFolder = "corvex";
constexpr const char *kLockName = "instance.lock";
constexpr const char *kSocketName = "instance.sock";
constexpr const char *kAnswer = "ok\n";

// Owns one descriptor, with -1 for none. A move leaves -1 behind and there is no copying, so two
// owners never close the same number, which the kernel may have given to something else by then.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&o) noexcept : fd_(o.release()) {}
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Monotonic, so setting the wall clock neither shortens nor stretches a deadline. The holder's
// timer runs on the same clock, which lets arm() use these values as absolute times.
std::int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// One line of pieces, joined by appending (no chains of "+").
void logLine(std::initializer_list<std::string_view> pieces) {
    std::string line = "instance: ";
    for (std::string_view p : pieces)
        line.append(p);
    corvexLog(line);
}

bool validText(const std::string &text) {
    return text.find('\0') == std::string::npos &&
           g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The folder that holds the lock and the socket: made 0700 when missing; used only when it is a
// real folder (no link) of this user that nobody else may enter.
Fd openFolder(const std::string &runtimeDir) {
    std::string path = runtimeDir;
    path.append("/");
    path.append(kFolder);
    // A folder that exists already is fine at this point; the checks below decide whether it may
    // be used.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        logLine({path, ": ", std::strerror(errno), "; every start runs on its own"});
        return {};
    }
    // Owner and mode are read from the opened descriptor, not from the path, so the folder that
    // was checked is the one the lock is opened in. O_NOFOLLOW makes the open fail when the last
    // component is a link.
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) {
        logLine({path, " is not a folder this app can use (", std::strerror(errno),
                 "); every start runs on its own"});
        return {};
    }
    // 077 covers all permission bits of group and others: 0700 passes, while 0750 leaves 0050 and
    // is refused.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        char why[96];
        std::snprintf(why, sizeof why, " (owner %u, mode %03o)", unsigned(st.st_uid),
                      unsigned(st.st_mode & 0777));
        logLine({path, " is not this user's private folder", why, "; every start runs on its own"});
        return {};
    }
    return dir;
}

// The path must fit with its closing NUL. On Linux sun_path has 108 bytes, so 107 characters pass
// and 108 are refused.
bool socketAddress(const std::string &path, sockaddr_un &addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The uid comes from the kernel, not from anything the peer sends. On failure the zeroed struct
// yields uid 0, which is root's, so a caller must look at *known as well.
uid_t peerUid(int fd, bool *known) {
    ucred cred{};
    socklen_t len = sizeof cred;
    *known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    return cred.uid;
}

// Waits until fd is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, std::int64_t deadline) {
    for (;;) {
        // Worked out anew each round, so signals that interrupt poll do not lengthen the wait. A
        // hang-up or an error on the socket also counts as ready; the send or recv that follows
        // reports it.
        const std::int64_t left = deadline - nowMs();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// start() tries again after noHolder, when no request was sent. It gives up after noAnswer, since
// the holder may have taken the request already and a second try could run it twice.
enum class HandOver { answered, noHolder, noAnswer };

// One request to the holder over a fresh connection: the line, then "ok".
HandOver handOver(const std::string &path, const std::string &line, int answerWaitMs) {
    sockaddr_un addr;
    if (!socketAddress(path, addr)) return HandOver::noHolder;
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.get() < 0) return HandOver::noHolder;
    if (::connect(s.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return HandOver::noHolder; // none listening yet, or its queue is full: try again
    bool known = false;
    // The other end must belong to this user before a URL is written to it. The left side of ||
    // runs first, so `known` is set by the time it is read.
    if (peerUid(s.get(), &known) != ::geteuid() || !known) return HandOver::noAnswer;
    // One deadline spans the sending and the answer together.
    const std::int64_t deadline = nowMs() + answerWaitMs;
    std::size_t sent = 0;
    while (sent < line.size()) {
        if (!waitFor(s.get(), POLLOUT, deadline)) return HandOver::noAnswer;
        const ssize_t n =
            ::send(s.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return HandOver::noAnswer;
        // A short send moves on by what went out, and the next round sends the rest.
        if (n > 0) sent += std::size_t(n);
    }
    std::string answer;
    // Ends at a newline, at the end of the stream or once 16 bytes have come, so a peer that sends
    // no newline cannot make the answer grow on.
    while (answer.find('\n') == std::string::npos && answer.size() < 16) {
        if (!waitFor(s.get(), POLLIN, deadline)) return HandOver::noAnswer;
        char buf[16];
        const ssize_t n = ::recv(s.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) break;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return HandOver::noAnswer;
        if (n > 0) answer.append(buf, std::size_t(n));
    }
    return answer == kAnswer ? HandOver::answered : HandOver::noAnswer;
}

// The lines a later start sends: one for each URL that can travel as a line, else "reopen".
std::vector<std::string> requestLines(const std::vector<std::string> &urls) {
    std::vector<std::string> lines;
    for (const std::string &url : urls) {
        std::string line = "url ";
        line.append(url);
        // The limit counts the verb: "url " takes 4 of the 2048 bytes, so a URL of 2044 bytes goes
        // and one of 2045 is dropped. A line break inside a URL would end the request early.
        if (url.empty() || line.size() > kInstanceLineMax || !validText(url) ||
            url.find_first_of("\r\n") != std::string::npos) {
            logLine({"an argument that cannot be a URL was not handed over"});
            continue;
        }
        line.push_back('\n');
        lines.push_back(std::move(line));
    }
    // Looks at `urls`, not at `lines`: when every URL was dropped, nothing is sent and the running
    // app is not asked to reopen either.
    if (urls.empty()) lines.emplace_back("reopen\n");
    return lines;
}

} // namespace

struct Instance::Holder {
    InstanceOptions options;
    std::string socketPath;
    // The order matters. Members are destroyed in reverse, so the timer, poller and listener close
    // before the lock is let go.
    Fd folder, lock, listener, poller, timer;
    struct Connection {
        Fd fd;
        std::string bytes;
        // Set when the connection is taken and not moved by bytes that arrive, so a peer sending
        // one byte at a time is still cut off.
        std::int64_t deadline = 0;
    };
    // Keyed by the descriptor number that epoll hands back with an event.
    std::map<int, Connection> connections;
    // Out of descriptors, the waiting connection cannot be taken and would keep the socket
    // readable: it is left out of the watch for a while instead of spinning the run loop.
    std::int64_t pausedUntil = 0;
    bool pauseLogged = false; // once until a connection is taken again

    // A start that never got the lock has no listener, so it leaves the running app's socket in
    // place.
    ~Holder() {
        // The socket goes before the lock does, so the next holder never meets a live one.
        if (folder.get() >= 0 && listener.get() >= 0) ::unlinkat(folder.get(), kSocketName, 0);
    }
    // Listens on the socket, replacing one a killed holder left; false (logged) when it cannot.
    bool listen();
    void accept();
    // Reads what came; a whole good line is answered and joins `requests`, a bad one is closed.
    void read(int fd, std::vector<std::string> &requests);
    void close(int fd, const char *why);
    void pause(int error);
    void resume();
    void expire();
    void arm();
};

bool Instance::Holder::listen() {
    sockaddr_un addr;
    if (!socketAddress(socketPath, addr)) {
        logLine({socketPath, ": the path is too long for a socket; every start runs on its own"});
        return false;
    }
    // Holding the lock, this start alone may replace the socket.
    ::unlinkat(folder.get(), kSocketName, 0);
    listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    poller.reset(::epoll_create1(EPOLL_CLOEXEC));
    timer.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (listener.get() < 0 || poller.get() < 0 || timer.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 16) != 0) {
        logLine({socketPath, ": ", std::strerror(errno), "; every start runs on its own"});
        return false;
    }
    // Both are watched level-triggered: whatever one step leaves waiting makes the poller readable
    // again.
    for (int fd : {listener.get(), timer.get()}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (::epoll_ctl(poller.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
            logLine({socketPath, ": ", std::strerror(errno), "; every start runs on its own"});
            return false;
        }
    }
    return true;
}

// Takes the descriptor out of the watch while its number is still valid; erasing the entry then
// closes it through Fd. Any reference into that entry is dead afterwards. A null `why` closes
// without a log line.
void Instance::Holder::close(int fd, const char *why) {
    if (why) logLine({"closed a connection: ", why});
    ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, fd, nullptr);
    connections.erase(fd);
}

void Instance::Holder::accept() {
    // Takes all that wait in the queue. A refused connection needs no explicit close, since `c`
    // closes it on every `continue`.
    for (;;) {
        Fd c(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (c.get() < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pause(errno);
            return; // EAGAIN: none left; anything else: the next step tries again
        }
        // The shortage is over, so the next one is logged again.
        pauseLogged = false;
        bool known = false;
        const uid_t uid = peerUid(c.get(), &known);
        if (!known || uid != ::geteuid()) {
            if (known)
                logLine({"closed a connection: from uid ", std::to_string(uid), ", not this user"});
            else
                logLine({"closed a connection: its user cannot be told"});
            continue;
        }
        // With the default of 16, a 17th connection is closed at once instead of waiting for a
        // place.
        if (connections.size() >= options.maxConnections) {
            logLine({"closed a connection: too many open at once"});
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = c.get();
        if (::epoll_ctl(poller.get(), EPOLL_CTL_ADD, c.get(), &ev) != 0) continue;
        // Copied before the move. The right side of an assignment runs first, so
        // connections[c.get()] would see the emptied `c` and use -1 as the key.
        const int fd = c.get();
        connections[fd] = Connection{std::move(c), {}, nowMs() + options.lineWaitMs};
    }
}

void Instance::Holder::read(int fd, std::vector<std::string> &requests) {
    auto it = connections.find(fd);
    if (it == connections.end()) return;
    Connection &c = it->second;
    char buf[512];
    // Reads until the line is whole, the peer ends or EAGAIN says that the rest must wait for a
    // later step.
    for (;;) {
        // Never more than one byte past the longest line.
        const std::size_t room = kInstanceLineMax + 1 - c.bytes.size();
        // `room` is never 0 here: a connection that goes round again holds at most 2048 bytes,
        // which leaves 1. So a result of 0 means that the peer ended, not that the buffer was
        // empty.
        const ssize_t n = ::recv(fd, buf, std::min(room, sizeof buf), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return;
            close(fd, "it failed");
            return;
        }
        const std::size_t before = c.bytes.size();
        c.bytes.append(buf, std::size_t(n));
        // Only the new bytes are searched, since a newline in the earlier ones would have closed
        // the connection already.
        const std::size_t end = c.bytes.find('\n', before);
        if (end != std::string::npos) {
            // A copy, because close() destroys `c` and its bytes before the line is queued.
            const std::string line = c.bytes.substr(0, end);
            const char *bad = nullptr;
            if (line.size() > kInstanceLineMax)
                bad = "a line over 2048 bytes";
            else if (!validText(line))
                bad = "a line that is not UTF-8";
            else if (line != "reopen" && (line.rfind("url ", 0) != 0 || line.size() == 4))
                bad = "a request this app does not know";
            if (bad) {
                close(fd, bad);
                return;
            }
            ::send(fd, kAnswer, std::strlen(kAnswer), MSG_NOSIGNAL | MSG_DONTWAIT);
            // One request for each connection: bytes after the newline are dropped. The "ok" says
            // the request was taken, not carried out, as its callback runs only at the end of
            // step().
            close(fd, nullptr);
            requests.push_back(line);
            return;
        }
        // With exactly 2048 bytes and no newline the line may still be good, as the newline can be
        // the next byte. At 2049 it cannot.
        if (c.bytes.size() > kInstanceLineMax) {
            close(fd, "a line over 2048 bytes");
            return;
        }
        if (n == 0) {
            close(fd, "it ended before its line did");
            return;
        }
    }
}

void Instance::Holder::pause(int error) {
    // A pause already running keeps its end time.
    if (pausedUntil != 0) return;
    if (!pauseLogged)
        logLine({"cannot take connections now (", std::strerror(error), "); trying every second"});
    pauseLogged = true;
    ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, listener.get(), nullptr);
    pausedUntil = nowMs() + 1000;
}

// Does nothing until the second is over. As the watch is level-triggered, a connection still in
// the queue is then reported by the next epoll_wait.
void Instance::Holder::resume() {
    if (pausedUntil == 0 || nowMs() < pausedUntil) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener.get();
    ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, listener.get(), &ev);
    pausedUntil = 0;
}

void Instance::Holder::expire() {
    const std::int64_t now = nowMs();
    // Collected first, because close() erases from the map and would invalidate the iterator of
    // the loop over it.
    std::vector<int> late;
    for (const auto &[fd, c] : connections)
        if (c.deadline <= now) late.push_back(fd);
    for (int fd : late)
        close(fd, "no whole line in time");
}

void Instance::Holder::arm() {
    // Left all zero, this disarms the timer, which is right when no connection is open and no
    // pause runs.
    itimerspec when{};
    if (!connections.empty() || pausedUntil != 0) {
        std::int64_t first = pausedUntil != 0 ? pausedUntil : connections.begin()->second.deadline;
        for (const auto &[fd, c] : connections)
            first = std::min(first, c.deadline);
        // The earliest time in milliseconds is split for the kernel: 5250 becomes 5 s and
        // 250,000,000 ns. A time already past fires at once.
        when.it_value.tv_sec = first / 1000;
        when.it_value.tv_nsec = (first % 1000) * 1'000'000;
        // An all-zero time would disarm the timer instead of firing it.
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &when, nullptr);
}

// Given -v, a, -- and -b, the result is a and -b. A second "--" is kept as an argument, and so is
// an empty one, which requestLines drops later.
std::vector<std::string> instanceURLs(const std::vector<std::string> &arguments) {
    std::vector<std::string> urls;
    bool optionsEnded = false;
    for (const std::string &a : arguments) {
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || a.empty() || a[0] != '-') urls.push_back(a);
    }
    return urls;
}

Instance::Instance(Role role) : role_(role) {}
Instance::Instance(Instance &&) noexcept = default;
Instance &Instance::operator=(Instance &&) noexcept = default;

// Defined here because unique_ptr needs the whole of Holder to destroy it, and the header only
// declares it.
Instance::~Instance() = default;

Instance Instance::start(const std::vector<std::string> &urls, const InstanceOptions &options) {
    std::string runtimeDir = options.runtimeDir;
    if (runtimeDir.empty()) {
        const char *env = std::getenv("XDG_RUNTIME_DIR");
        runtimeDir = env ? env : "";
    }
    // A relative folder would depend on the working directory, and two starts could then miss each
    // other.
    if (runtimeDir.empty() || runtimeDir[0] != '/') {
        logLine({"no XDG_RUNTIME_DIR; every start runs on its own"});
        return Instance(Role::alone);
    }
    auto holder = std::make_unique<Holder>();
    holder->options = options;
    holder->folder = openFolder(runtimeDir);
    if (holder->folder.get() < 0) return Instance(Role::alone);
    holder->socketPath = runtimeDir;
    holder->socketPath.append("/").append(kFolder).append("/").append(kSocketName);
    // The lock file stays behind when the app ends. Were it removed, one start could hold the old
    // file while another locks a new one of the same name.
    holder->lock.reset(
        ::openat(holder->folder.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (holder->lock.get() < 0) {
        logLine({kLockName, ": ", std::strerror(errno), "; every start runs on its own"});
        return Instance(Role::alone);
    }

    const std::vector<std::string> lines = requestLines(urls);
    // Kept across the rounds below, so a request that was answered is not sent again when a later
    // one has to be retried.
    std::size_t next = 0;
    const std::int64_t giveUp = nowMs() + options.handOverWaitMs;
    for (;;) {
        // Does not wait, since a start that finds the lock taken has requests to hand over. The
        // kernel frees the lock when the holder's descriptor closes, even if it was killed, so a
        // later round may turn this start into the app.
        if (::flock(holder->lock.get(), LOCK_EX | LOCK_NB) == 0) {
            if (!holder->listen()) return Instance(Role::alone); // the lock goes with holder
            Instance self(Role::holder);
            self.holder_ = std::move(holder);
            return self;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            logLine({kLockName, ": ", std::strerror(errno), "; every start runs on its own"});
            return Instance(Role::alone);
        }
        // Another start holds the lock: hand it each request in turn.
        while (next < lines.size()) {
            const HandOver h = handOver(holder->socketPath, lines[next], options.answerWaitMs);
            if (h == HandOver::noAnswer) {
                logLine({"the running app did not take the request; this start ends"});
                return Instance(Role::failed);
            }
            if (h == HandOver::noHolder) break;
            ++next;
        }
        if (next == lines.size()) return Instance(Role::handedOver);
        // Checked after an attempt, so the holder is tried at least once even with a wait of 0.
        if (nowMs() >= giveUp) {
            logLine({"the running app holds the lock but does not listen; this start ends"});
            return Instance(Role::failed);
        }
        ::usleep(20'000); // it is still starting, or it just ended: look again
    }
}

const std::string &Instance::socketPath() const {
    static const std::string none;
    return holder_ ? holder_->socketPath : none;
}

// An epoll descriptor can itself be polled: it is readable while one of those it watches is ready.
int Instance::fd() const {
    return holder_ ? holder_->poller.get() : -1;
}

void Instance::step() {
    if (!holder_) return;
    Holder &h = *holder_;
    std::vector<std::string> requests;
    epoll_event events[32];
    // The timeout of 0 keeps this from blocking. Events beyond 32 are reported at the next call,
    // and a failure gives -1, which skips the loop but not the upkeep after it.
    const int n = ::epoll_wait(h.poller.get(), events, 32, 0);
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == h.listener.get()) {
            h.accept();
        } else if (fd == h.timer.get()) {
            // Reading clears the expiry. The count does not matter, because resume() and expire()
            // go by the clock.
            std::uint64_t expirations = 0;
            [[maybe_unused]] ssize_t r = ::read(fd, &expirations, sizeof expirations);
        } else {
            h.read(fd, requests);
        }
    }
    // arm() comes last of the three, so that the timer is set from the pause and the connections
    // that remain.
    h.resume();
    h.expire();
    h.arm();
    // Callbacks last: one may well open windows, and the connections are settled by then.
    for (const std::string &line : requests) {
        // read() lets through only "reopen" and "url " with at least one byte after it, so
        // substr(4) is never empty.
        if (line == "reopen")
            onReopen();
        else
            onOpenURL(line.substr(4));
    }
}

} // namespace corvex
