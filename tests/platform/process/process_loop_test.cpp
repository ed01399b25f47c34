// A child watched from a program's own loop: its pidfd polls readable once it has ended and a
// zero wait then reaps it; a child may share the caller's standard streams.
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

TEST(ProcessLoop, ThePidfdTellsTheLoopWhenTheChildEnded) {
    const char *argv[] = {"/bin/sh", "-c", "sleep 0.2; exit 7", nullptr};
    mw_process_options o;
    o.path = "/bin/sh";
    o.argv = argv;
    o.capture_output = false;
    mw_process *p = nullptr;
    ASSERT_EQ(mw_process_spawn(&o, &p), 0);
    const int fd = mw_process_pollfd(p);
    if (fd < 0) {
        mw_process_destroy(p);
        GTEST_SKIP() << "no pidfd on this kernel";
    }
    mw_process_result r;
    int rc = mw_process_wait(p, 0, &r);
    pollfd pfd{fd, POLLIN, 0};
    for (int i = 0; rc == -ETIMEDOUT && i < 100; ++i) {
        ASSERT_GE(poll(&pfd, 1, 1000), 0);
        rc = mw_process_wait(p, 0, &r);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 7);
    mw_process_destroy(p);
    EXPECT_EQ(mw_process_pollfd(nullptr), -1);
}

TEST(ProcessLoop, AChildSharesTheCallersStreams) {
    std::fflush(stdout);
    char path[] = "/tmp/mw-process-out-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    const int saved = dup(1);
    dup2(file, 1);
    const char *argv[] = {"/bin/sh", "-c", "echo shared", nullptr};
    mw_process_options o;
    o.path = "/bin/sh";
    o.argv = argv;
    o.inherit_stdio = true;
    mw_process_result r;
    const int rc = mw_process_run(&o, 60 * MW_NS_PER_SEC, &r);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(r.out, ""); // nothing captured: it went straight to ours
    char buf[64] = {};
    const ssize_t n = pread(file, buf, sizeof buf - 1, 0);
    close(file);
    unlink(path);
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "shared\n");
}

} // namespace
