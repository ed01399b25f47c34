// `corvex --screen-capture-check` on a private X server: it answers through its status alone,
// 0 where the display opens and the double does not deny, 1 otherwise, and says nothing.
#include "platform/process/process.h"
#include "platform/screencapture/screen_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Runs the built program once for each row of a table and compares its exit status, standard
// output and standard error with what the row expects. The parent process sets the conditions in
// its own environment before each run, and the child takes them over. The scoped variables live
// inside the loop body, so one row's double or display does not reach the next.
TEST(ScreenCaptureCheck, TheProgramAnswersThroughItsStatus) {
    mwtest::XvfbServer x(320, 240);
    if (!x.started()) GTEST_SKIP() << x.error();
    char t[] = "/tmp/mw-corvex-check-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    const fs::path folder = t;
    // A leak report would add text to standard error and could change the exit status, the two
    // things each row compares, so known library leaks are suppressed.
    std::ofstream(folder / "lsan.supp") << "leak:libX11\nleak:libxcb\n";
    mwtest::ScopedEnv lsan("LSAN_OPTIONS",
                           "print_suppressions=0:suppressions=" + (folder / "lsan.supp").string());
    const fs::path access = folder / "access";

    struct Case {
        const char *what;
        std::optional<std::string> doubleSays; // none: no double
        bool display;
        int status;
    };
    const Case cases[] = {
        {"the display opens", std::nullopt, true, 0},
        {"the double denies", "denied", true, 1},
        {"the double grants", "granted", true, 0},
        {"no display", std::nullopt, false, 1},
    };
    for (const Case &c : cases) {
        std::optional<mwtest::ScopedEnv> file;
        if (c.doubleSays) {
            std::ofstream(access) << *c.doubleSays << "\n";
            file.emplace(MW_SCREEN_CAPTURE_ACCESS_ENV, access.string());
        } else {
            // Named here as well, so that a value already in the test's environment does not
            // decide a row without a double.
            file.emplace(MW_SCREEN_CAPTURE_ACCESS_ENV, std::nullopt);
        }
        std::optional<mwtest::ScopedEnv> display;
        // Rows with a display keep DISPLAY as it stands; this one points to a number where no
        // server is expected.
        if (!c.display) display.emplace("DISPLAY", ":999999");
        const char *argv[] = {MW_CORVEX_PATH, "--screen-capture-check", nullptr};
        mw_process_options o;
        o.path = MW_CORVEX_PATH;
        o.argv = argv;
        mw_process_result r;
        // The result is only worth reading once the run itself succeeded, hence the assertion.
        ASSERT_EQ(mw_process_run(&o, 60 * MW_NS_PER_SEC, &r), 0) << c.what;
        EXPECT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.exit_code, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
    fs::remove_all(folder);
}

} // namespace
