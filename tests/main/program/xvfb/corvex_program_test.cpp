// `corvex` without an option on a private X server: it reads an enabled record, says which route
// it draws with, keeps its clear overlay off a screen no compositing manager composes (a clear
// full-screen window would black it out), redraws the screen's edge bands multiplied by the
// gains, and ends with status 0 on SIGTERM, taking the bands with it.
#include "main/correction/settings.h"
#include "platform/display/window_list.h"
#include "platform/screencapture/screen_capture.h"
#include "tests/platform/screencapture/painted_window.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitForText(const fs::path &p, const std::string &text, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (slurp(p).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

pid_t start(const std::vector<std::string> &env, const fs::path &err) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    FILE *f = std::freopen(err.c_str(), "w", stderr);
    (void)f;
    for (const std::string &e : env)
        putenv(const_cast<char *>(e.c_str()));
    execl(MW_CORVEX_PATH, "corvex", static_cast<char *>(nullptr));
    _exit(127);
}

// The exit status, or -1 when the child did not end in time.
int waitExit(pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Windows of the process shown over the whole screen.
int fullScreenWindowsOf(pid_t pid, int width, int height) {
    std::vector<mw_window_info> list(256);
    int n = mw_window_list(list.data(), int(list.size()), nullptr, nullptr);
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const mw_window_info &w = list[size_t(i)];
        count += w.pid == pid && w.viewable && w.width >= width && w.height >= height;
    }
    return count;
}

// The screen's colour at a point, as 0xRRGGBB; 0 when it cannot be read.
uint32_t screenAt(const std::string &display, int x, int y) {
    mw_screen_image img;
    if (!mw_screen_image_read(display.c_str(), x, y, 1, 1, &img)) return 0;
    return img.at(0, 0) & 0xffffffu;
}

// Polls until the colour at a point passes `ok`, for at most `ms`.
template <class Ok>
uint32_t waitForColour(const std::string &display, int x, int y, int ms, Ok ok) {
    uint32_t c = screenAt(display, x, y);
    for (int waited = 0; waited < ms && !ok(c); waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c = screenAt(display, x, y);
    }
    return c;
}

// `corvex` on `display` with an enabled record in a home of its own; -1 when the record could
// not be written.
pid_t startEnabled(const std::string &display, const fs::path &home, const fs::path &err) {
    mw::DefaultsStore store((home / "Library" / "Preferences").string());
    corvex::Settings s;
    s.enabled = true;
    if (!s.save(mw::DefaultsDomain(store, std::string(corvex::kAppDomain)))) return -1;
    std::ofstream(home / "lsan.supp")
        << "leak:libfontconfig\nleak:libdbus\nleak:libX11\nleak:libXi\nleak:libSDL2\n";
    // A runtime folder of its own: no other start is this one's running app.
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    return start(
        {"HOME=" + home.string(), "DISPLAY=" + display,
         "XDG_RUNTIME_DIR=" + (home / "run").string(),
         "XDG_CONFIG_HOME=" + (home / "config").string(), "DBUS_SESSION_BUS_ADDRESS=",
         "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (home / "lsan.supp").string()},
        err);
}

TEST(CorvexProgram, RunsTheOverlayAndEndsOnSigterm) {
    mwtest::XvfbServer x(640, 480);
    if (!x.started()) GTEST_SKIP() << x.error();
    char t[] = "/tmp/mw-corvex-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    const fs::path home = t;
    const fs::path err = home / "corvex.err";
    pid_t pid = startEnabled(x.display(), home, err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForText(err, "[corvex] native black:", 30000)) << slurp(err);
    // Give it a few of its one-second looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(fullScreenWindowsOf(pid, 640, 480), 0)
        << "a clear window without a compositing manager";
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 10000), 0) << slurp(err);
    fs::remove_all(home);
}

// The default record takes a tenth of the red at the very edge: over a white window the left
// edge turns cyan-white while the middle stays white, and the bands go when corvex does.
TEST(CorvexProgram, ShowsTheEdgeBandsOverAWhiteWindow) {
    mwtest::XvfbServer x(640, 480);
    if (!x.started()) GTEST_SKIP() << x.error();
    mwtest::PaintedWindow white(x.display(), 0, 0, 640, 480, 0xffffff);
    ASSERT_TRUE(white.open());
    char t[] = "/tmp/mw-corvex-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    const fs::path home = t;
    const fs::path err = home / "corvex.err";
    pid_t pid = startEnabled(x.display(), home, err);
    ASSERT_GT(pid, 0);
    auto red = [](uint32_t c) { return int(c >> 16 & 0xff); };
    auto green = [](uint32_t c) { return int(c >> 8 & 0xff); };
    const uint32_t edge =
        waitForColour(x.display(), 0, 240, 30000, [&](uint32_t c) { return red(c) < 240; });
    EXPECT_LT(red(edge), 240) << std::hex << edge << "\n" << slurp(err);
    EXPECT_GE(green(edge), 250) << std::hex << edge;
    EXPECT_EQ(screenAt(x.display(), 320, 240), 0xffffffu) << "the middle is left alone";

    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 10000), 0) << slurp(err);
    const uint32_t after =
        waitForColour(x.display(), 0, 240, 5000, [](uint32_t c) { return c == 0xffffffu; });
    EXPECT_EQ(after, 0xffffffu) << "the bands outlived corvex";
    fs::remove_all(home);
}

} // namespace
