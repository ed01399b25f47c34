/*
 * Drives corvex::Instance through real Unix sockets and checks which start becomes the holder,
 * what later starts pass to it and which requests it refuses. A holder is served by polling its fd
 * and calling step(), so a client that waits for an answer gets one just while somebody does that.
 * The helpers therefore put a later start on another thread, or work a raw connection without
 * blocking, while the holder is stepped. Recorder keeps the callbacks in order, and StderrCapture
 * supplies the log text to compare.
 */
#include "main/app/instance.h"

#include "tests/main/app/instance/test_tools.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to posix_spawn below, so that the child sees the variable that the test has set.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using corvex::Instance;
using corvex::InstanceOptions;
using mwtest::TempDir;

// Generous: these only bound a test that went wrong, on however loaded a machine.
constexpr auto kPatience = std::chrono::seconds(60);

// Gives a test its own runtime folder and sets the three waits to 60,000 ms, as long as kPatience.
// A test that wants a deadline to pass has to lower that wait itself, as
// ASlowClientIsClosedAtItsDeadline does.
InstanceOptions patientOptions(const fs::path &runtime) {
    InstanceOptions o;
    o.runtimeDir = runtime.string();
    o.handOverWaitMs = 60'000;
    o.answerWaitMs = 60'000;
    o.lineWaitMs = 60'000;
    return o;
}

// Returns when the holder has something to do or after ms milliseconds. The result is dropped
// because callers step the holder in either case.
void waitForHolder(const Instance &holder, int ms) {
    pollfd p{holder.fd(), POLLIN, 0};
    poll(&p, 1, ms);
}

// What the holder was asked, in order: "reopen" or the URL.
struct Recorder {
    std::vector<std::string> got;
    // The callbacks keep a pointer to this recorder, so it must stay in place for as long as the
    // holder is stepped.
    void attach(Instance &holder) {
        holder.onReopen = [this] { got.emplace_back("reopen"); };
        holder.onOpenURL = [this](const std::string &url) { got.push_back(url); };
    }
};

// A later start on another thread while this one runs the holder's steps.
Instance::Role startBesideHolder(Instance &holder, const std::vector<std::string> &urls,
                                 const InstanceOptions &options) {
    // Set after role is written, so the loop ends when the other start has its result. role itself
    // is read after the join.
    std::atomic<bool> done{false};
    Instance::Role role = Instance::Role::failed;
    std::thread later([&] {
        role = Instance::start(urls, options).role();
        done = true;
    });
    // The later start blocks until the holder answers, so the holder must be stepped meanwhile.
    // The 20 ms limit makes the loop look at done again even when the fd stays quiet.
    while (!done) {
        waitForHolder(holder, 20);
        holder.step();
    }
    later.join();
    return role;
}

// Returns a connected socket that the caller closes, or -1. It succeeds before the holder accepts,
// because the kernel queues the connection.
int connectTo(const std::string &path) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and the copy leaves out the last byte, so the path stays
    // terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Sends the bytes on a raw connection and runs the holder until the connection ends; what the
// holder answered.
std::string exchange(Instance &holder, const std::string &bytes, bool endWriting) {
    const int s = connectTo(holder.socketPath());
    EXPECT_GE(s, 0);
    // This text differs from the empty answer that the refusal tests expect, so a failed
    // connection cannot pass for a refusal.
    if (s < 0) return "(no connection)";
    if (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the whole test program.
        EXPECT_EQ(send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Closes the writing half alone: the holder sees the end of input, while an answer could still
    // be read here.
    if (endWriting) shutdown(s, SHUT_WR);
    std::string answer;
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < giveUp) {
        holder.step();
        pollfd p[2] = {{s, POLLIN, 0}, {holder.fd(), POLLIN, 0}};
        poll(p, 2, 20);
        // Nothing for the client yet, so go round and step the holder again. Both run on this
        // thread, which is why the recv below must not block either.
        if (p[0].revents == 0) continue;
        char buf[64];
        const ssize_t n = recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            answer.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EAGAIN) continue;
        break; // ended, or reset by a holder that stopped reading
    }
    close(s);
    return answer;
}

TEST(InstanceURLs, OptionsAreNotURLs) {
    using V = std::vector<std::string>;
    // Arguments that begin with a dash are dropped up to a "--", which is dropped too. After it
    // everything counts: {"a", "--", "-b", "--"} gives a, -b and the second "--".
    EXPECT_EQ(corvex::instanceURLs({}), V{});
    EXPECT_EQ(corvex::instanceURLs({"local-corvex://calibrate"}), V{"local-corvex://calibrate"});
    EXPECT_EQ(corvex::instanceURLs({"--verbose", "a", "-x", "b"}), (V{"a", "b"}));
    EXPECT_EQ(corvex::instanceURLs({"a", "--", "-b", "--"}), (V{"a", "-b", "--"}));
}

TEST(Instance, FirstStartHoldsALaterOneHandsOverReopenAndURLs) {
    TempDir runtime;
    const InstanceOptions options = patientOptions(runtime.path());
    Instance holder = Instance::start({}, options);
    ASSERT_EQ(holder.role(), Instance::Role::holder);
    EXPECT_EQ(holder.socketPath(), (runtime.path() / "corvex" / "instance.sock").string());
    EXPECT_GE(holder.fd(), 0);
    struct stat st;
    ASSERT_EQ(stat((runtime.path() / "corvex").c_str(), &st), 0);
    // The mask leaves the nine permission bits, so the folder has to be open to its owner and
    // nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    Recorder r;
    r.attach(holder);

    // A start without URLs reaches the holder as a plain reopen.
    EXPECT_EQ(startBesideHolder(holder, {}, options), Instance::Role::handedOver);
    EXPECT_EQ(r.got, std::vector<std::string>{"reopen"});
    EXPECT_EQ(startBesideHolder(holder, {"local-corvex://calibrate", "other:x y"}, options),
              Instance::Role::handedOver);
    // The two URLs of the second start come after the reopen, in the order given and with the
    // space kept. No further reopen comes with them.
    EXPECT_EQ(r.got, (std::vector<std::string>{"reopen", "local-corvex://calibrate", "other:x y"}));
}

TEST(Instance, AnswersOneLineAConnection) {
    TempDir runtime;
    Instance holder = Instance::start({}, patientOptions(runtime.path()));
    ASSERT_EQ(holder.role(), Instance::Role::holder);
    Recorder r;
    r.attach(holder);
    EXPECT_EQ(exchange(holder, "reopen\n", false), "ok\n");
    // The longest line there may be: 2048 bytes before its line feed.
    const std::string longest = "x:" + std::string(2048 - 6, 'a');
    // The limit counts the "url " in front: 4 + 2 for "x:" + 2042 letters = 2048 bytes.
    EXPECT_EQ(exchange(holder, "url " + longest + "\n", false), "ok\n");
    // What follows the line is never read as a second request.
    EXPECT_EQ(exchange(holder, "url a:b\nreopen\n", false), "ok\n");
    // Three connections leave three entries, so the reopen behind "url a:b" had no effect, and the
    // longest URL arrived whole without its "url ".
    EXPECT_EQ(r.got, (std::vector<std::string>{"reopen", longest, "a:b"}));
}

TEST(Instance, BadLinesAreClosedWithOneLogLineAndDoNothing) {
    struct Case {
        std::string bytes;
        // Whether the client shuts down its writing half after the bytes. Without that, a line
        // that never ends has to be refused for its length, not for its end.
        bool endWriting;
        // A piece of the log line that the holder is expected to write for this case.
        std::string reason;
    };
    const std::string tooLong = "url x:" + std::string(2048 - 5, 'a') + "\n"; // 2049 + "\n"
    // The URL with a NUL is built with its length, 8 bytes, as a literal alone would end at the
    // NUL. The holder is expected to report it under the same reason as malformed UTF-8.
    const Case cases[] = {
        {tooLong, false, "a line over 2048 bytes"},
        {std::string(5000, 'r'), false, "a line over 2048 bytes"}, // and no line feed at all
        {"url local-corvex://calibr\xff\xfe\n", false, "not UTF-8"},
        {"url \xc0\xaf\n", false, "not UTF-8"}, // an overlong form
        {std::string("url a\0b\n", 8), false, "not UTF-8"},
        {"open local-corvex://calibrate\n", false, "does not know"},
        {"REOPEN\n", false, "does not know"},
        {"reopen\r\n", false, "does not know"},
        {"url\n", false, "does not know"},
        {"url \n", false, "does not know"},
        {"\n", false, "does not know"},
        {"reopen", true, "ended before its line did"},
        {"", true, "ended before its line did"},
    };
    TempDir runtime;
    Instance holder = Instance::start({}, patientOptions(runtime.path()));
    ASSERT_EQ(holder.role(), Instance::Role::holder);
    Recorder r;
    r.attach(holder);
    for (const Case &c : cases) {
        // A new capture for each case, so the count of one line below belongs to that case alone.
        mwtest::StderrCapture err;
        EXPECT_EQ(exchange(holder, c.bytes, c.endWriting), "") << c.reason;
        const std::string log = err.finish();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("[corvex] instance: closed a connection: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
    // None of the bad lines reached a callback.
    EXPECT_TRUE(r.got.empty());
    // The holder still serves after all that.
    EXPECT_EQ(exchange(holder, "reopen\n", false), "ok\n");
    EXPECT_EQ(r.got, std::vector<std::string>{"reopen"});
}

TEST(Instance, ASlowClientIsClosedAtItsDeadline) {
    TempDir runtime;
    InstanceOptions options = patientOptions(runtime.path());
    // Just this wait is short. The client neither finishes its line nor ends its writing, so the
    // deadline is what closes the connection.
    options.lineWaitMs = 100;
    Instance holder = Instance::start({}, options);
    ASSERT_EQ(holder.role(), Instance::Role::holder);
    Recorder r;
    r.attach(holder);
    mwtest::StderrCapture err;
    // Half a line, and then nothing: the holder's fd wakes for the deadline by itself.
    EXPECT_EQ(exchange(holder, "reop", false), "");
    EXPECT_NE(err.finish().find("closed a connection: no whole line in time"), std::string::npos);
    EXPECT_TRUE(r.got.empty());
}

TEST(Instance, ConnectionsBeyondTheCapAreClosed) {
    TempDir runtime;
    InstanceOptions options = patientOptions(runtime.path());
    options.maxConnections = 2;
    Instance holder = Instance::start({}, options);
    ASSERT_EQ(holder.role(), Instance::Role::holder);
    // Both stay silent and open, so they fill the cap of 2 before the connection made by exchange
    // has its turn.
    const int first = connectTo(holder.socketPath()), second = connectTo(holder.socketPath());
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    mwtest::StderrCapture err;
    // Two wait for their lines; the third is closed at once.
    EXPECT_EQ(exchange(holder, "reopen\n", false), "");
    EXPECT_NE(err.finish().find("closed a connection: too many open at once"), std::string::npos);
    close(first);
    close(second);
    // Ten rounds of up to 20 ms each give the holder time to notice both closed clients before the
    // next connection needs a place.
    for (int i = 0; i < 10; ++i) { // their ends are seen and their places freed
        waitForHolder(holder, 20);
        holder.step();
    }
    Recorder r;
    r.attach(holder);
    EXPECT_EQ(exchange(holder, "reopen\n", false), "ok\n");
    EXPECT_EQ(r.got, std::vector<std::string>{"reopen"});
}

TEST(Instance, AnArgumentThatCannotTravelAsALineIsNotHandedOver) {
    TempDir runtime;
    const InstanceOptions options = patientOptions(runtime.path());
    Instance holder = Instance::start({}, options);
    ASSERT_EQ(holder.role(), Instance::Role::holder);
    Recorder r;
    r.attach(holder);
    mwtest::StderrCapture err;
    // Sent as it is, the first argument would become two lines, the second of them a reopen. It is
    // left out, the valid b:c still travels, and the start still counts as handed over.
    EXPECT_EQ(startBesideHolder(holder, {"local-corvex://calibrate\nreopen", "b:c"}, options),
              Instance::Role::handedOver);
    EXPECT_NE(err.finish().find("an argument that cannot be a URL was not handed over"),
              std::string::npos);
    EXPECT_EQ(r.got, std::vector<std::string>{"b:c"});
}

TEST(Instance, OutOfDescriptorsTheHolderWaitsRatherThanSpinning) {
    TempDir runtime;
    Instance holder = Instance::start({}, patientOptions(runtime.path()));
    ASSERT_EQ(holder.role(), Instance::Role::holder);
    Recorder r;
    r.attach(holder);
    // Made before the descriptors run out, since connecting later needs no new one on this side.
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    mwtest::StderrCapture err;
    // Every descriptor below a lowered limit taken, so the holder cannot accept.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    int highest = 0;
    // Finds the highest descriptor in use, so that the lowered limit lies above all that are open.
    for (const auto &e : fs::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(e.path().filename().string()));
    rlimit low = old;
    // Descriptors must be below the limit: with 20 as the highest, the limit is 28 and 27 the last
    // that can be opened. Only the soft limit changes, so the old value can be set again
    // afterwards.
    low.rlim_cur = rlim_t(highest) + 8;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    // Duplicates the client until the call fails, which fills every free number, gaps included.
    for (int fd; (fd = fcntl(client, F_DUPFD_CLOEXEC, 0)) >= 0;)
        taken.push_back(fd);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, holder.socketPath().c_str(), sizeof addr.sun_path - 1);
    // The connection goes into the listen queue and its bytes wait there, though the holder cannot
    // accept it yet.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(send(client, "reopen\n", 7, MSG_NOSIGNAL), 7);

    const auto stepped = std::chrono::steady_clock::now();
    holder.step();
    pollfd p{holder.fd(), POLLIN, 0};
    // Looks without waiting. A connection is pending, so a holder that still watched its listening
    // socket would show as ready at once.
    const int ready = poll(&p, 1, 0);
    // The holder tries again after a second, so the quiet fd proves something just while well
    // under that has passed. On a slow machine the check is skipped.
    const bool soon = std::chrono::steady_clock::now() - stepped < std::chrono::milliseconds(500);
    // More steps during the shortage; together they must not add to the log, as the count of one
    // line below requires.
    for (int i = 0; i < 5; ++i)
        holder.step();
    for (int fd : taken)
        close(fd);
    // The limit goes back before the checks that follow, so the holder can accept and the rest of
    // the program has descriptors again.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    // The connection waits; the holder's fd is quiet until it tries again a second later.
    if (soon) {
        EXPECT_EQ(ready, 0);
    }
    std::string answer;
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    // The same client that waited through the shortage now gets its answer, with no new
    // connection.
    while (answer != "ok\n" && std::chrono::steady_clock::now() < giveUp) {
        waitForHolder(holder, 50);
        holder.step();
        char buf[8];
        const ssize_t n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) answer.append(buf, size_t(n));
    }
    close(client);
    EXPECT_EQ(answer, "ok\n");
    EXPECT_EQ(r.got, std::vector<std::string>{"reopen"});
    const std::string log = err.finish();
    // One line for the whole shortage, however often the holder was stepped.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("[corvex] instance: cannot take connections now (Too many open files)"),
              std::string::npos)
        << log;
}

TEST(Instance, AnotherUsersConnectionIsClosed) {
    // Changing to another user ID takes root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    TempDir runtime;
    Instance holder = Instance::start({}, patientOptions(runtime.path()));
    ASSERT_EQ(holder.role(), Instance::Role::holder);
    Recorder r;
    r.attach(holder);
    // Let the other user reach the socket; the holder checked the folder when it started and
    // now goes by the peer's credentials alone.
    chmod(runtime.path().c_str(), 0711);
    chmod((runtime.path() / "corvex").c_str(), 0711);
    // Connecting needs search permission on each folder of the path and write permission on the
    // socket; these modes give the other user both.
    chmod(holder.socketPath().c_str(), 0777);
    // Filled in before the fork, so the child has no string or memory work to do.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, holder.socketPath().c_str(), sizeof addr.sun_path - 1);

    mwtest::StderrCapture err;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Groups go first and the user ID last, because after setuid the child may no longer change
    // the others. Exit code 2 means this failed, 3 that the connection failed, 1 that an answer
    // came, and 0 the expected close.
    if (child == 0) {
        // Plain system calls only, as the child of a process that may have had threads.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) _exit(3);
        // The holder may close before the line goes out: the send may fail, never be answered.
        [[maybe_unused]] ssize_t sent = send(s, "reopen\n", 7, MSG_NOSIGNAL);
        char buf[8];
        const ssize_t n = recv(s, buf, sizeof buf, 0);
        _exit(n <= 0 ? 0 : 1); // closed without an answer
    }
    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    // WNOHANG keeps the parent free to step the holder. Waiting for the child outright would block
    // both, since the child waits for the holder.
    while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < giveUp) {
        waitForHolder(holder, 20);
        holder.step();
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = err.finish();
    EXPECT_NE(log.find("[corvex] instance: closed a connection: from uid 65534, not this user"),
              std::string::npos)
        << log;
    EXPECT_TRUE(r.got.empty());
}

TEST(Instance, SimultaneousStartsLeaveOneHolder) {
    TempDir runtime;
    const InstanceOptions options = patientOptions(runtime.path());
    constexpr int kStarts = 6;
    std::atomic<int> ready{0}, handedOver{0}, holders{0}, others{0};
    // Starts at -1, so a run in which no start became the holder differs from a holder that
    // received nothing.
    std::atomic<int> received{-1};
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i)
        starts.emplace_back([&] {
            ++ready;
            // Holds each thread until all six are running, so that their starts overlap.
            while (ready < kStarts)
                std::this_thread::yield();
            Instance self = Instance::start({"local-corvex://calibrate"}, options);
            if (self.role() != Instance::Role::holder) {
                if (self.role() == Instance::Role::handedOver) ++handedOver;
                // Counts every start that is not the holder, failed ones too, so the holder's loop
                // can end even if a handover goes wrong.
                ++others;
                return;
            }
            ++holders;
            int got = 0;
            self.onOpenURL = [&got](const std::string &) { ++got; };
            const auto giveUp = std::chrono::steady_clock::now() + kPatience;
            // The holder must serve until the other five have returned, because each of them waits
            // for its answer.
            while (others < kStarts - 1 && std::chrono::steady_clock::now() < giveUp) {
                waitForHolder(self, 20);
                self.step();
            }
            received = got;
        });
    for (auto &t : starts)
        t.join();
    EXPECT_EQ(holders, 1);
    EXPECT_EQ(handedOver, kStarts - 1);
    // Six starts give five calls: the URL that the holder itself was started with does not come
    // through onOpenURL.
    EXPECT_EQ(received, kStarts - 1);
}

// The child of KilledHolderIsReplaced: holds, notes each request in a file, waits to be killed.
TEST(InstanceChild, DISABLED_HoldsUntilKilled) {
    // The parent test passes the folder in this variable. Without it, as when someone runs all
    // disabled tests, the endless loop below must not be entered.
    const char *runtime = getenv("MW_TEST_INSTANCE_RUNTIME");
    if (!runtime) GTEST_SKIP() << "run by KilledHolderIsReplaced";
    InstanceOptions options;
    options.runtimeDir = runtime;
    Instance holder = Instance::start({}, options);
    ASSERT_EQ(holder.role(), Instance::Role::holder);
    const fs::path got = fs::path(runtime) / "got";
    // Opens, appends and closes for each request, so the text is in the file before the process is
    // killed.
    holder.onReopen = [&] { std::ofstream(got, std::ios::app) << "reopen\n"; };
    // Written after the start and the callback are in place, so the parent can take it as the sign
    // that this process holds.
    std::ofstream(fs::path(runtime) / "ready") << "ready\n";
    for (;;) {
        waitForHolder(holder, 1000);
        holder.step();
    }
}

// Reads the whole file again each 20 ms until it contains the text. A file that does not exist yet
// reads as empty, so the caller need not wait for it first.
bool waitForFileText(const fs::path &path, const std::string &text) {
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < giveUp) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        if (s.str().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Instance, AKilledHolderIsReplaced) {
    TempDir runtime;
    // Has to be set before the spawn, which passes on the environment of that moment.
    mwtest::ScopedEnv childRuntime("MW_TEST_INSTANCE_RUNTIME", runtime.path().string());
    // The child is this same test program, told by its arguments to run the one disabled test.
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=InstanceChild.DISABLED_HoldsUntilKilled";
    std::string disabled = "--gtest_also_run_disabled_tests";
    // argv wants writable pointers, so the arguments are held in strings that live past the spawn
    // call.
    char *argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Sends the child's standard output away, so its test report does not mix with this one.
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, exe.c_str(), &files, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&files);
    ASSERT_TRUE(waitForFileText(runtime.path() / "ready", "ready"));

    const InstanceOptions options = patientOptions(runtime.path());
    // No second thread is needed here, as the holder runs in a process of its own.
    EXPECT_EQ(Instance::start({}, options).role(), Instance::Role::handedOver);
    EXPECT_TRUE(waitForFileText(runtime.path() / "got", "reopen"));

    // SIGKILL cannot be caught, so no destructor of the holder runs.
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, and its lock with it; a start before that could still
    // find the lock held.
    waitpid(child, &status, 0);
    // It left its socket behind; the next start takes the lock and replaces it.
    EXPECT_TRUE(fs::exists(runtime.path() / "corvex" / "instance.sock"));
    Instance next = Instance::start({}, options);
    ASSERT_EQ(next.role(), Instance::Role::holder);
    Recorder r;
    r.attach(next);
    EXPECT_EQ(startBesideHolder(next, {}, options), Instance::Role::handedOver);
    EXPECT_EQ(r.got, std::vector<std::string>{"reopen"});
}

TEST(Instance, AHolderThatEndsLetsTheNextStartHold) {
    TempDir runtime;
    const InstanceOptions options = patientOptions(runtime.path());
    {
        // The inner block ends the first holder through its destructor, unlike the kill in the
        // test above.
        Instance first = Instance::start({}, options);
        ASSERT_EQ(first.role(), Instance::Role::holder);
    }
    // An orderly end removes the socket.
    EXPECT_FALSE(fs::exists(runtime.path() / "corvex" / "instance.sock"));
    EXPECT_EQ(Instance::start({}, options).role(), Instance::Role::holder);
}

TEST(Instance, WithoutARuntimeFolderEveryStartRunsAlone) {
    // No value, an empty one and a relative path are all treated as having no runtime folder.
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/run")}) {
        mwtest::ScopedEnv env("XDG_RUNTIME_DIR", value);
        mwtest::StderrCapture err;
        // Started without options, so the folder comes from the environment.
        EXPECT_EQ(Instance::start({}).role(), Instance::Role::alone);
        // A start on its own has no socket to watch, so there is no descriptor to poll.
        EXPECT_EQ(Instance::start({}).fd(), -1);
        EXPECT_NE(
            err.finish().find("[corvex] instance: no XDG_RUNTIME_DIR; every start runs on its own"),
            std::string::npos);
    }
}

TEST(Instance, AFolderOthersCouldTouchIsNotUsed) {
    struct Case {
        const char *name;
        // Puts something unacceptable at folder, the place where the instance would keep its
        // files, before the start.
        std::function<void(const fs::path &folder, const fs::path &runtime)> make;
    };
    // The chmod after each mkdir sets the exact mode, since mkdir's is cut by the umask: under
    // 077, 0755 would become 0700, a mode that is accepted.
    const Case cases[] = {
        {"mode 0755", [](const fs::path &f,
                         const fs::path &) { mkdir(f.c_str(), 0755), chmod(f.c_str(), 0755); }},
        {"mode 0770", [](const fs::path &f,
                         const fs::path &) { mkdir(f.c_str(), 0700), chmod(f.c_str(), 0770); }},
        {"a link to a private folder",
         [](const fs::path &f, const fs::path &r) {
             // The target has the right mode itself, so being a link is the one thing wrong with
             // the folder.
             mkdir((r / "elsewhere").c_str(), 0700);
             symlink((r / "elsewhere").c_str(), f.c_str());
         }},
        {"a file", [](const fs::path &f, const fs::path &) { std::ofstream(f) << "x"; }},
    };
    for (const Case &c : cases) {
        TempDir runtime;
        c.make(runtime.path() / "corvex", runtime.path());
        mwtest::StderrCapture err;
        EXPECT_EQ(Instance::start({}, patientOptions(runtime.path())).role(), Instance::Role::alone)
            << c.name;
        EXPECT_NE(err.finish().find("every start runs on its own"), std::string::npos) << c.name;
        // Shows that the link was not followed to create a lock file at its target. In the other
        // cases the path does not exist anyway.
        EXPECT_FALSE(fs::exists(runtime.path() / "elsewhere" / "instance.lock")) << c.name;
    }
}

} // namespace
