/*
 * Runs real shell scripts as children and checks how they are started, fed, read, timed out,
 * signalled and reaped. The fixture gives each test a fresh temporary folder, where its scripts
 * are written and which is removed afterwards. Most tests make one bounded mw_process_run call;
 * those that need a child still alive spawn it, wait on it or signal it, and then destroy the
 * handle. When a script starts a helper of its own, the helper's pid comes back through a file in
 * that folder, and the test polls until that process is gone. The pid and descriptor checks read
 * /proc.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Generous bound for children that should end promptly; it only keeps a broken test from hanging.
constexpr int64_t k_bound_ns = 20 * MW_NS_PER_SEC;

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a string of our own that it
        // can write to.
        std::string tmpl = (fs::temp_directory_path() / "mw-process-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // A fake command: a shell script in the test's folder.
    std::string script(const std::string &name, const std::string &body, mode_t mode = 0755) {
        std::string path = (dir / name).string();
        // The temporary stream closes the file at the end of this statement. A script still open
        // for writing could fail to start with ETXTBSY.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        // Set explicitly, because the mode a stream creates a file with has no execute bit.
        chmod(path.c_str(), mode);
        return path;
    }

    // A missing file reads as an empty string, just like an empty one, so pollers need no separate
    // check for existence.
    std::string read_file(const std::string &name) {
        std::ifstream in(dir / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Waits (bounded) until a file the child writes has content.
    std::string await_file(const std::string &name) {
        // 2000 rounds of 10 ms give the child about 20 seconds.
        for (int i = 0; i < 2000; ++i) {
            std::string s = read_file(name);
            // The final newline shows that the whole line has arrived, so a half-written pid is
            // never parsed.
            if (!s.empty() && s.back() == '\n') return s;
            usleep(10 * 1000);
        }
        return {};
    }

    // A fake that starts a long-lived helper and writes the helper's pid to a file, which the
    // script gets as $1. The record points into itself: fill it where it stays.
    struct HelperFake {
        std::string path, pidfile;
        // helper_fake fills the first two slots; the third stays null and ends the list.
        const char *argv[3] = {};
        mw_process_options opts;
    };
    void helper_fake(HelperFake &f, const std::string &body) {
        f.path = script("fake", body);
        f.pidfile = (dir / "helper.pid").string();
        f.argv[0] = "fake";
        f.argv[1] = f.pidfile.c_str();
        f.opts.path = f.path.c_str();
        f.opts.argv = f.argv;
    }

    // A started child that sleeps until it is ended.
    mw_process *spawn_sleeper() {
        // With exec the shell becomes the sleep, so the child's pid is the sleeper's own and a
        // signal reaches it directly.
        std::string sleeper = script("sleeper", "exec sleep 1000");
        mw_process_options o;
        o.path = sleeper.c_str();
        mw_process *p = nullptr;
        // A function that returns a value cannot use ASSERT, so a failed spawn is handed back as
        // null and the callers check for it. The path and options end with this function while the
        // child lives on.
        EXPECT_EQ(mw_process_spawn(&o, &p), 0);
        return p;
    }

    fs::path dir;
};

// Dead, or a zombie nobody has reaped yet.
bool process_gone(pid_t pid) {
    // Signal 0 only asks whether the pid exists. Any error other than ESRCH, such as EPERM, means
    // there is still a process.
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The line reads "pid (name) state ...", and the name may hold a ')' itself, so the search
    // runs from the end. In "12 (a) b) Z 1" the last ')' is followed by a space and then the
    // state, Z.
    size_t close_paren = line.rfind(')');
    // If the process vanishes between kill and this read, the line is empty and the answer is
    // false; a polling caller gets ESRCH on its next round.
    return close_paren != std::string::npos && line.size() > close_paren + 2 &&
           line[close_paren + 2] == 'Z';
}

// Polls for up to about 20 seconds, since a signalled process needs a moment to die. A helper is
// not our child, so it cannot be waited for.
bool await_gone(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        if (process_gone(pid)) return true;
        usleep(10 * 1000);
    }
    return false;
}

size_t open_fd_count() {
    size_t n = 0;
    // The iterator's own descriptor is counted too. It adds the same to each call, so two counts
    // can still be compared.
    for (auto &e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST_F(ProcessTest, ArgumentsReachTheProgramVerbatim) {
    std::string echo = script("echo-args", R"(for a in "$@"; do printf '[%s]' "$a"; done)");
    // Each entry would change if a shell parsed it: split at spaces, expanded, run as a command,
    // or dropped because it is empty.
    std::vector<std::string> args = {
        "two words",   "it's \"quoted\"", "a;b", "$(touch pwned)", "`touch pwned`", "*", "",
        "back\\slash", "new\nline",       "|&>"};
    std::vector<const char *> argv = {"echo-args"};
    std::string expected;
    for (auto &a : args) {
        // These pointers stay valid because args is not changed after this loop.
        argv.push_back(a.c_str());
        // The brackets make the boundaries visible: the empty argument must show up as "[]", and
        // "two words" as one pair.
        expected += "[" + a + "]";
    }
    argv.push_back(nullptr);

    mw_process_options o;
    o.path = echo.c_str();
    o.argv = argv.data();
    // If a "touch pwned" were run, its file would land in this folder, where the last check looks
    // for it.
    o.cwd = dir.c_str();
    mw_process_result res;
    ASSERT_EQ(mw_process_run(&o, k_bound_ns, &res), 0);
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(res.out, expected);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(ProcessTest, ArgvZeroIsTheCallersAndPathIsNotSearched) {
    // With -c and no further operands, the shell's $0 is the argv[0] it was started with.
    const char *argv[] = {"custom-name", "-c", "printf %s \"$0\"", nullptr};
    mw_process_options o;
    o.path = "/bin/sh";
    o.argv = argv;
    mw_process_result res;
    ASSERT_EQ(mw_process_run(&o, k_bound_ns, &res), 0);
    EXPECT_EQ(res.out, "custom-name");

    o.path = "sh"; // a bare name is a path relative to the working folder, not a PATH lookup
    o.argv = nullptr;
    o.cwd = dir.c_str();
    EXPECT_EQ(mw_process_run(&o, k_bound_ns, &res), -ENOENT);
}

TEST_F(ProcessTest, InputIsPipedAndOutputCollected) {
    std::string cat = script("cat", "exec cat");
    // Larger than a pipe's buffer both ways: feeding and reading must interleave.
    std::string input;
    for (int i = 0; input.size() < (1u << 20); ++i)
        input += "line " + std::to_string(i) + "\n";

    mw_process_options o;
    o.path = cat.c_str();
    o.stdin_data = input.data();
    o.stdin_len = input.size();
    // Twice the size of the input, so the cap plays no part here.
    o.output_cap = 2u << 20;
    mw_process_result res;
    ASSERT_EQ(mw_process_run(&o, k_bound_ns, &res), 0);
    EXPECT_EQ(res.out.size(), input.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of a megabyte
    // each.
    EXPECT_TRUE(res.out == input);
    EXPECT_FALSE(res.out_truncated);

    // Empty input is an empty, closed stdin; no input at all is /dev/null.
    o.stdin_len = 0;
    ASSERT_EQ(mw_process_run(&o, k_bound_ns, &res), 0);
    EXPECT_EQ(res.out, "");
    o.stdin_data = nullptr;
    ASSERT_EQ(mw_process_run(&o, k_bound_ns, &res), 0);
    EXPECT_EQ(res.out, "");
}

TEST_F(ProcessTest, ChildThatIgnoresItsInputDoesNotBreakTheCaller) {
    std::string quick = script("quick", "echo ok");
    std::string input(4u << 20, 'x'); // more than it will ever read: the write hits a closed pipe
    mw_process_options o;
    o.path = quick.c_str();
    o.stdin_data = input.data();
    o.stdin_len = input.size();
    mw_process_result res;
    // Writing to a pipe nobody reads raises SIGPIPE, which by default would end the test program
    // itself. The failed write must not turn into an error from the run either.
    ASSERT_EQ(mw_process_run(&o, k_bound_ns, &res), 0);
    EXPECT_EQ(res.out, "ok\n");
    EXPECT_EQ(res.exit_code, 0);
}

TEST_F(ProcessTest, OutputIsCappedButTheChildRunsToTheEnd) {
    // 300000 bytes are more than a pipe normally holds, so the script reaches its exit only if the
    // caller keeps reading after the cap is full.
    std::string chatty = script("chatty", "head -c 300000 /dev/zero | tr '\\0' x\n"
                                          "head -c 5000 /dev/zero | tr '\\0' y >&2\n"
                                          "exit 7");
    mw_process_options o;
    o.path = chatty.c_str();
    // The cap counts for each stream separately: 1000 of the 300000 x's and 1000 of the 5000 y's
    // are kept.
    o.output_cap = 1000;
    mw_process_result res;
    ASSERT_EQ(mw_process_run(&o, k_bound_ns, &res), 0);
    EXPECT_EQ(res.out, std::string(1000, 'x'));
    EXPECT_TRUE(res.out_truncated);
    EXPECT_EQ(res.err, std::string(1000, 'y'));
    EXPECT_TRUE(res.err_truncated);
    EXPECT_EQ(res.exit_code, 7); // it was not stopped by a full pipe
}

TEST_F(ProcessTest, StandardErrorModes) {
    std::string both = script("both", "echo out; echo err >&2");
    // In the third row both streams go to one place, so the text appears in the order it was
    // written. In the last row nothing is captured, whatever the stderr mode says.
    struct Case {
        mw_process_stderr mode;
        bool capture;
        const char *out;
        const char *err;
    } cases[] = {
        {MW_PROCESS_STDERR_CAPTURE, true, "out\n", "err\n"},
        {MW_PROCESS_STDERR_DISCARD, true, "out\n", ""},
        {MW_PROCESS_STDERR_TO_STDOUT, true, "out\nerr\n", ""},
        {MW_PROCESS_STDERR_CAPTURE, false, "", ""},
    };
    for (const Case &c : cases) {
        mw_process_options o;
        o.path = both.c_str();
        o.stderr_mode = c.mode;
        o.capture_output = c.capture;
        mw_process_result res;
        ASSERT_EQ(mw_process_run(&o, k_bound_ns, &res), 0);
        EXPECT_EQ(res.out, c.out) << c.mode << " " << c.capture;
        EXPECT_EQ(res.err, c.err) << c.mode << " " << c.capture;
    }
}

TEST_F(ProcessTest, ExitStatusAndSignalAreReported) {
    // Code and signal exclude each other: a child that exits has signal 0, and one ended by a
    // signal has exit code -1. $$ is the shell's own pid, so the script ends itself.
    struct Case {
        const char *body;
        bool exited;
        int code;
        int sig;
    } cases[] = {
        {"exit 0", true, 0, 0},
        {"exit 3", true, 3, 0},
        {"exit 255", true, 255, 0},
        {"kill -TERM $$", false, -1, SIGTERM},
        {"kill -KILL $$", false, -1, SIGKILL},
    };
    for (const Case &c : cases) {
        std::string path = script("status", c.body);
        mw_process_options o;
        o.path = path.c_str();
        mw_process_result res;
        ASSERT_EQ(mw_process_run(&o, k_bound_ns, &res), 0) << c.body;
        EXPECT_EQ(res.exited, c.exited) << c.body;
        EXPECT_EQ(res.exit_code, c.code) << c.body;
        EXPECT_EQ(res.signal, c.sig) << c.body;
        EXPECT_FALSE(res.timed_out) << c.body;
    }
}

TEST_F(ProcessTest, LostStatusIsNotReportedAsSuccess) {
    // With SIGCHLD ignored the kernel reaps children itself and their status is gone.
    std::string fails = script("fails", "exit 3");
    mw_process_options o;
    o.path = fails.c_str();
    mw_process_result res;
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    // The disposition belongs to the whole process, so the old one is put back right after the
    // run, before any check.
    sigaction(SIGCHLD, &ignore, &old);
    int r = mw_process_run(&o, k_bound_ns, &res);
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(r, -ECHILD);
    EXPECT_FALSE(res.exited);
    EXPECT_EQ(res.exit_code, -1);
}

TEST_F(ProcessTest, EnvironmentAndWorkingFolder) {
    std::string show = script("show", "printf '%s|%s' \"$GREETING\" \"$(pwd)\"");
    const char *envp[] = {"GREETING=hello there", "PATH=/usr/bin:/bin", nullptr};
    mw_process_options o;
    o.path = show.c_str();
    o.envp = envp;
    o.cwd = dir.c_str();
    mw_process_result res;
    ASSERT_EQ(mw_process_run(&o, k_bound_ns, &res), 0);
    // The temporary folder may be reached through a symbolic link, which the shell's pwd can print
    // resolved.
    EXPECT_EQ(res.out, "hello there|" + fs::canonical(dir).string());
}

TEST_F(ProcessTest, StartFailuresAreReported) {
    mw_process_result res;
    mw_process_options o;
    std::string missing = (dir / "no-such-program").string();
    o.path = missing.c_str();
    EXPECT_EQ(mw_process_run(&o, k_bound_ns, &res), -ENOENT);

    // Without any execute bit even root is refused, so the answer does not depend on who runs the
    // test.
    std::string plain = script("not-executable", "exit 0", 0644);
    o.path = plain.c_str();
    EXPECT_EQ(mw_process_run(&o, k_bound_ns, &res), -EACCES);

    o.path = nullptr;
    EXPECT_EQ(mw_process_run(&o, k_bound_ns, &res), -EINVAL);
    o.path = "";
    EXPECT_EQ(mw_process_run(&o, k_bound_ns, &res), -EINVAL);
    // A list that is there but has no argument zero is refused, unlike a null argv, which the last
    // case below uses.
    const char *empty_argv[] = {nullptr};
    o.path = "/bin/true";
    o.argv = empty_argv;
    EXPECT_EQ(mw_process_run(&o, k_bound_ns, &res), -EINVAL);

    // The path is still /bin/true and argv goes back to null, so the folder is what is left to
    // fail.
    o.cwd = "/no/such/folder";
    o.argv = nullptr;
    EXPECT_EQ(mw_process_run(&o, k_bound_ns, &res), -ENOENT);
}

TEST_F(ProcessTest, TimeoutEndsTheWholeProcessGroup) {
    // The child starts a helper of its own, then waits forever.
    HelperFake f;
    // The shell's wait keeps the child alive for as long as its helper sleeps.
    helper_fake(f, "sleep 1000 &\necho $! > \"$1\"\nwait");
    mw_process *p = nullptr;
    ASSERT_EQ(mw_process_spawn(&f.opts, &p), 0);
    std::string helper = await_file("helper.pid");
    ASSERT_FALSE(helper.empty());
    pid_t helper_pid = std::stoi(helper);

    mw_process_result res;
    // A wait that runs out of time leaves the child running, and the handle can still be used to
    // end it.
    EXPECT_EQ(mw_process_wait(p, 50 * MW_NS_PER_MS, &res), -ETIMEDOUT);
    EXPECT_FALSE(process_gone(mw_process_pid(p)));
    ASSERT_EQ(mw_process_terminate(p, &res), 0);
    EXPECT_FALSE(res.exited);
    EXPECT_EQ(res.signal, SIGTERM);
    // The test never signals the helper, so its end shows that terminating the child reached the
    // rest of its group.
    EXPECT_TRUE(await_gone(helper_pid));
    mw_process_destroy(p);
}

TEST_F(ProcessTest, RunEndsAChildThatOutlivesItsTime) {
    HelperFake f;
    helper_fake(f, "sleep 1000 &\necho $! > \"$1\"\nwait");
    mw_process_result res;
    EXPECT_EQ(mw_process_run(&f.opts, 300 * MW_NS_PER_MS, &res), -ETIMEDOUT);
    EXPECT_TRUE(res.timed_out);
    EXPECT_FALSE(res.exited);
    // Either SIGTERM or SIGKILL may have ended it, so only the presence of a signal is checked.
    EXPECT_NE(res.signal, 0);
    std::string helper = read_file("helper.pid");
    // The 300 ms may have passed before the script wrote the pid; then there is no helper to look
    // for.
    if (!helper.empty()) {
        EXPECT_TRUE(await_gone(std::stoi(helper)));
    }
}

TEST_F(ProcessTest, IgnoredTerminationEscalatesToKill) {
    // Both the child and its helper ignore SIGTERM; only SIGKILL ends them.
    HelperFake f;
    // An ignored signal stays ignored across fork and exec, so the sleep ignores SIGTERM as well.
    // "started" is echoed before the pid is written, so once the pid can be read that output has
    // already been sent.
    helper_fake(f, "trap '' TERM\nsleep 1000 &\necho started\necho $! > \"$1\"\nwait");
    // How long SIGTERM is given before SIGKILL follows; a short time keeps the test quick.
    f.opts.kill_grace_ns = 50 * MW_NS_PER_MS;
    mw_process *p = nullptr;
    ASSERT_EQ(mw_process_spawn(&f.opts, &p), 0);
    std::string helper = await_file("helper.pid");
    ASSERT_FALSE(helper.empty());

    mw_process_result res;
    ASSERT_EQ(mw_process_terminate(p, &res), 0);
    EXPECT_FALSE(res.exited);
    EXPECT_EQ(res.signal, SIGKILL);
    // The end was asked for, not caused by a time limit, so this stays false even though the child
    // had to be killed.
    EXPECT_FALSE(res.timed_out);
    EXPECT_EQ(res.out, "started\n"); // output from before the end is kept
    EXPECT_TRUE(await_gone(std::stoi(helper)));
    mw_process_destroy(p);
}

TEST_F(ProcessTest, HelperHoldingTheOutputDoesNotStallTheCaller) {
    // The child exits at once but leaves a helper that keeps its standard output open.
    HelperFake f;
    helper_fake(f, "sleep 1000 &\necho $! > \"$1\"\necho done");
    mw_process_result res;
    // The pipe gives no end-of-file while the helper holds it, so a caller that waited for one
    // would run into the 20-second bound.
    ASSERT_EQ(mw_process_run(&f.opts, k_bound_ns, &res), 0);
    EXPECT_EQ(res.out, "done\n");
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_FALSE(res.timed_out);
    // Needs no polling: the script writes the file before its last echo, and the run returned
    // after the script had ended.
    pid_t helper = std::stoi(read_file("helper.pid"));
    // The helper outlives the child here, so the test ends it to leave no sleeper behind.
    kill(helper, SIGKILL);
    EXPECT_TRUE(await_gone(helper));
}

TEST_F(ProcessTest, SignalFromAnotherThreadEndsAWait) {
    mw_process *p = spawn_sleeper();
    ASSERT_NE(p, nullptr);
    mw_process_result res;
    // Neither 0 nor a negative error, so a value that was never set would fail the check below.
    int waited = 1;
    std::thread waiter([&] { waited = mw_process_wait(p, k_bound_ns, &res); });
    // The signal may come before or after the other thread starts waiting; the outcome is the
    // same. Both waited and res are read only after the join.
    EXPECT_EQ(mw_process_signal(p, SIGTERM), 0);
    waiter.join();
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(res.signal, SIGTERM);
    EXPECT_EQ(mw_process_signal(p, SIGTERM), -ESRCH); // reaped: nothing is signalled
    mw_process_destroy(p);
}

TEST_F(ProcessTest, DestroyEndsARunningChild) {
    mw_process *p = spawn_sleeper();
    ASSERT_NE(p, nullptr);
    // Taken now because the handle is gone after destroy.
    pid_t pid = mw_process_pid(p);
    mw_process_destroy(p);
    // Checked once, without polling, so destroy may return only when the child has ended.
    EXPECT_TRUE(process_gone(pid));
}

TEST_F(ProcessTest, NoDescriptorLeaksEitherWay) {
    // A descriptor opened without O_CLOEXEC by other code must not reach the child.
    int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // $$ is the script's shell and $1 the descriptor's number, so the script looks for the stray
    // in its own descriptor table.
    std::string check = script("check-fd", "[ -e /proc/$$/fd/$1 ] && echo leaked || echo clean");
    std::string fd_arg = std::to_string(stray);
    const char *argv[] = {"check-fd", fd_arg.c_str(), nullptr};
    mw_process_options o;
    o.path = check.c_str();
    o.argv = argv;
    mw_process_result res;
    // Counted with the stray already open, and compared before it is closed, so it cancels out.
    size_t before = open_fd_count();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(mw_process_run(&o, k_bound_ns, &res), 0);
        EXPECT_EQ(res.out, "clean\n");
    }
    std::string missing = (dir / "missing").string();
    o.path = missing.c_str();
    // A start that fails must give back its descriptors too, so it runs before the final count.
    EXPECT_EQ(mw_process_run(&o, k_bound_ns, &res), -ENOENT);
    EXPECT_EQ(open_fd_count(), before); // nothing of ours left open
    close(stray);
}

TEST_F(ProcessTest, ConcurrentChildrenKeepTheirOwnStreams) {
    std::string cat = script("cat", "exec cat");
    constexpr int k_threads = 8;
    // Each thread writes only its own slot, and neither vector changes size while threads run, so
    // no lock is needed.
    std::vector<std::string> outs(k_threads);
    std::vector<int> rcs(k_threads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                // Length and letter both depend on the thread: thread 2 sends 10002 c's. Bytes
                // that strayed from another child would show.
                std::string input(10000 + t, static_cast<char>('a' + t));
                mw_process_options o;
                o.path = cat.c_str();
                o.stdin_data = input.data();
                o.stdin_len = input.size();
                mw_process_result res;
                rcs[t] = mw_process_run(&o, k_bound_ns, &res);
                if (rcs[t] != 0 || res.out != input) return;
                outs[t] = res.out;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < k_threads; ++t) {
        EXPECT_EQ(rcs[t], 0);
        EXPECT_EQ(outs[t], std::string(10000 + t, static_cast<char>('a' + t)));
    }
}

} // namespace
