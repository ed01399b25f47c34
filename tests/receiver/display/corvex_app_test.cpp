// The correction app's bundle look-up, version and scheme, and its opening as a real child
// process: a stand-in program in a temporary Applications folder that notes its arguments, and
// the CorVex bundle this build makes.
#include "receiver/display/corvex_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The extra text goes into the dictionary as it stands, so a case can add entries or entries of
// the wrong kind.
std::string plist(const std::string &identifier, const std::string &extra) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleIdentifier</key><string>" +
           identifier + "</string>\n" + extra + "</dict></plist>\n";
}

std::string version_entry(const std::string &v) {
    return "<key>CFBundleShortVersionString</key><string>" + v + "</string>\n";
}

// Takes the value as raw XML so that the tests can put a dictionary where an array belongs.
std::string schemes_entry(const std::string &types) {
    return "<key>CFBundleURLTypes</key>" + types + "\n";
}

// The look-up accepts a bundle by this identifier, not by its folder's name.
constexpr const char *kId = "app.corvex.CorVex";

// A system root and a home, each with an Applications folder, used for the look-up.
struct Roots {
    fs::path root, sys, home;
    Roots() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char t[] = "/tmp/mw-corvex-app-XXXXXX";
        EXPECT_NE(mkdtemp(t), nullptr);
        root = t;
        sys = root / "sys";
        home = root / "home";
        fs::create_directories(sys / "Applications");
        fs::create_directories(home / "Applications");
        // The roots are shared by the whole process, so two Roots alive at once would replace each
        // other's folders. The tests that need several build them one after another.
        mw_corvex_app_use_roots(sys.c_str(), home.c_str());
    }
    ~Roots() {
        mw_corvex_app_end_started();
        mw_corvex_app_use_roots(nullptr, nullptr);
        // With an error code remove_all reports a failure without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A bundle with this Info.plist, with the modes an installer gives it; returns its folder.
    fs::path bundle(const fs::path &apps, const std::string &name, const std::string &info) {
        // apps is the root above the Applications folder, sys or home, and not that folder itself.
        const fs::path b = apps / "Applications" / name;
        fs::create_directories(b / "Contents" / "MacOS");
        std::ofstream(b / "Contents" / "Info.plist") << info;
        // The modes are set outright because the umask of whoever runs the tests could leave a
        // part writable by the group, and the look-up would then pass the bundle over.
        for (const fs::path &p : {b, b / "Contents", b / "Contents" / "MacOS"})
            chmod(p.c_str(), 0755);
        chmod((b / "Contents" / "Info.plist").c_str(), 0644);
        return b;
    }
    // A stand-in program that notes its arguments in ran.txt and stays while "hold" exists.
    void program(const fs::path &bundle, const std::string &name, bool executable = true) {
        const fs::path p = bundle / "Contents" / "MacOS" / name;
        // Each run adds one line with its arguments in brackets, so a start without arguments
        // shows as an empty pair. Because lines are appended, the file also tells how many times
        // the program ran.
        std::ofstream(p) << "#!/bin/sh\necho \"[$*]\" >> '" << (root / "ran.txt").string()
                         << "'\nwhile [ -e '" << (root / "hold").string()
                         << "' ]; do sleep 0.05; done\n";
        chmod(p.c_str(), executable ? 0755 : 0644);
    }
    // Gives an empty string while the file does not exist, which is how a test sees that nothing
    // has run.
    std::string ran() const {
        std::ifstream in(root / "ran.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// A started program writes its line some time after the launch has returned, so the tests poll
// every 20 ms for up to 10 s. One last try follows the deadline, in case the thread was held up in
// its sleep.
bool eventually(const std::function<bool()> &ok) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ok();
}

TEST(CorvexAppLookUp, AnotherIdentifierIsSkippedAndTheHomeSpellingIsFound) {
    if (getuid() != 0) GTEST_SKIP() << "the system's folder takes root's bundles only";
    Roots r;
    // The first candidate has the right name but another app's identifier, so the search has to go
    // on past it.
    r.bundle(r.sys, "CorVex.app", plist("app.other.CorVex", ""));
    const fs::path want = r.bundle(r.home, "Corvex.app", plist(kId, ""));
    EXPECT_EQ(mw_corvex_app_bundle_in(r.sys.c_str(), r.home.c_str()), want.string());
    EXPECT_TRUE(mw_corvex_app_present());
    r.bundle(r.sys, "Corvex.app", plist(kId, ""));
    EXPECT_EQ(mw_corvex_app_bundle_in(r.sys.c_str(), r.home.c_str()),
              (r.sys / "Applications" / "Corvex.app").string())
        << "for one spelling the system's folder comes first";
    // Together the checks fix the order: CorVex.app in the system's folder, CorVex.app in the
    // home, then Corvex.app in the system's folder and Corvex.app in the home. The spelling counts
    // before the folder.
    r.bundle(r.home, "CorVex.app", plist(kId, ""));
    EXPECT_EQ(mw_corvex_app_bundle_in(r.sys.c_str(), r.home.c_str()),
              (r.home / "Applications" / "CorVex.app").string())
        << "CorVex.app in either folder comes before Corvex.app";
}

TEST(CorvexAppLookUp, VersionTextIsHandedOutOnlyWhenPlainAndShortEnough) {
    struct Case {
        std::string version;
        size_t size;
        std::string want;
    };
    // At most 16 plain characters are handed out, so the text ending in f passes and the one
    // ending in g does not. Blanks and brackets are refused. The text also has to fit with its
    // terminator: 1.2.3 needs 6 bytes, so a size of 5 gives an empty string and not 1.2.3 cut
    // short.
    const Case cases[] = {
        {"2.1.0", 24, "2.1.0"},
        {"2.1.0 (45)", 24, ""},
        {"1.2.3-beta+7.x.y.z", 24, ""}, // 18 characters
        {"1234567890abcdef", 24, "1234567890abcdef"},
        {"1234567890abcdefg", 24, ""},
        {"1.2.3", 5, ""},
        {"1.2", 5, "1.2"},
        {"", 24, ""},
    };
    for (const Case &c : cases) {
        Roots r;
        r.bundle(r.home, "CorVex.app", plist(kId, version_entry(c.version)));
        char out[24];
        // Filled beforehand so that an empty result must have been written by the call and is not
        // left over from the array.
        memset(out, 'x', sizeof out);
        mw_corvex_app_version(out, c.size);
        EXPECT_EQ(std::string(out), c.want) << c.version << " into " << c.size;
    }
    mw_corvex_app_version(nullptr, 24); // nothing to write into: nothing happens
    char untouched[4] = "abc";
    // A size of 0 leaves no room even for the terminator, so the buffer must stay as it was.
    mw_corvex_app_version(untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST(CorvexAppLookUp, TheSchemeIsFoundOnlyInAnArrayOfTypes) {
    struct Case {
        const char *what;
        std::string types;
        bool has;
    };
    // The name must match in case and stand as a string in a CFBundleURLSchemes array, inside a
    // dictionary, inside the outer array. Entries of another kind do not end the search: the last
    // row has a string, a scheme outside an array and an integer before the match.
    const Case cases[] = {
        {"a dictionary instead of an array",
         "<dict><key>CFBundleURLSchemes</key><array><string>local-corvex</string></array></dict>",
         false},
        {"the second entry among others",
         "<array><dict><key>CFBundleURLSchemes</key><array><string>other</string></array></dict>"
         "<dict><key>CFBundleURLSchemes</key><array><string>x</string><string>local-corvex"
         "</string></array></dict></array>",
         true},
        {"another case",
         "<array><dict><key>CFBundleURLSchemes</key><array><string>Local-Corvex</string>"
         "</array></dict></array>",
         false},
        {"entries of the wrong kind are skipped",
         "<array><string>x</string><dict><key>CFBundleURLSchemes</key><string>local-corvex"
         "</string></dict><dict><key>CFBundleURLSchemes</key><array><integer>1</integer>"
         "<string>local-corvex</string></array></dict></array>",
         true},
    };
    for (const Case &c : cases) {
        Roots r;
        r.bundle(r.home, "CorVex.app", plist(kId, schemes_entry(c.types)));
        EXPECT_EQ(mw_corvex_app_has_scheme(), c.has) << c.what;
    }
    // The bundles of the loop went with their own Roots, so this look-up finds empty folders.
    Roots none;
    EXPECT_FALSE(mw_corvex_app_has_scheme()) << "no app";
}

TEST(CorvexAppOpen, TheAppsProgramStartsOnceWithTheFixedArguments) {
    Roots r;
    const std::string scheme = schemes_entry(
        "<array><dict><key>CFBundleURLSchemes</key><array><string>local-corvex</string></array>"
        "</dict></array>");
    const fs::path b =
        r.bundle(r.home, "CorVex.app",
                 plist(kId, "<key>CFBundleExecutable</key><string>corvex</string>\n" + scheme));
    r.program(b, "corvex");
    std::ofstream(r.root / "hold") << "";
    std::string detail;
    EXPECT_EQ(mw_corvex_app_launch(false, &detail), MW_CORVEX_STARTED) << detail;
    EXPECT_TRUE(eventually([&] { return r.ran() == "[]\n"; })) << r.ran();
    // A Mac that keeps asking while the app runs starts nothing more.
    EXPECT_EQ(mw_corvex_app_launch(false, &detail), MW_CORVEX_ALREADY_OPEN);
    // An app started plainly does not block the calibration: the program runs a second time, now
    // with the URL. A further calibrate start is refused below, since the one with the URL is
    // still running.
    EXPECT_EQ(mw_corvex_open_calibrate(), 0);
    EXPECT_TRUE(eventually([&] { return r.ran() == "[]\n[local-corvex://calibrate]\n"; }))
        << r.ran();
    EXPECT_EQ(mw_corvex_app_launch(true, &detail), MW_CORVEX_ALREADY_OPEN);
    // Once the app has ended, the next request starts it again.
    fs::remove(r.root / "hold");
    // The two programs need a moment to leave their loop and be noticed as ended. Until then each
    // try answers that the app is open and starts nothing, so the repeated tries add exactly one
    // line to ran.txt.
    EXPECT_TRUE(
        eventually([&] { return mw_corvex_app_launch(false, &detail) == MW_CORVEX_STARTED; }));
    EXPECT_TRUE(eventually([&] { return r.ran() == "[]\n[local-corvex://calibrate]\n[]\n"; }))
        << r.ran();
}

TEST(CorvexAppOpen, WhatCannotBeOpenedSaysWhyAndStartsNothing) {
    struct Case {
        const char *what;
        std::string info;
        const char *program; // written into Contents/MacOS; null none
        bool executable;
        bool calibrate;
        int want;
        const char *line;
    };
    const std::string exe = "<key>CFBundleExecutable</key><string>corvex</string>\n";
    // Each row goes one step further than a missing app: first the scheme, which matters when
    // calibrating, then the program's name, then the file and its mode. A name that leads out of
    // the bundle counts as no name, although a program stands in the usual place.
    const Case cases[] = {
        {"no app", "", nullptr, true, false, MW_CORVEX_ABSENT,
         "[corvex] open: the correction app is not installed"},
        {"no scheme", plist(kId, exe), "corvex", true, true, MW_CORVEX_NO_SCHEME,
         "declares no \"local-corvex\" URL scheme"},
        {"no program named", plist(kId, ""), nullptr, true, false, MW_CORVEX_NO_PROGRAM,
         "names no program"},
        {"a path out of the bundle",
         plist(kId, "<key>CFBundleExecutable</key><string>../../../corvex</string>\n"), "corvex",
         true, false, MW_CORVEX_NO_PROGRAM, "names no program"},
        {"the program missing", plist(kId, exe), nullptr, true, false, MW_CORVEX_NO_PROGRAM,
         "is not executable"},
        {"not executable", plist(kId, exe), "corvex", false, false, MW_CORVEX_NO_PROGRAM,
         "is not executable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Roots r;
        // An empty info stands for no bundle at all.
        if (!c.info.empty()) {
            const fs::path b = r.bundle(r.home, "CorVex.app", c.info);
            if (c.program) r.program(b, c.program, c.executable);
        }
        std::string detail;
        EXPECT_EQ(mw_corvex_app_launch(c.calibrate, &detail), c.want) << detail;
        // The same refusal is checked through three doors: the launch gives the exact code, the
        // upkeep call prints the line captured here, and the open calls below give just -1.
        CaptureStderr();
        if (c.calibrate)
            mw_corvex_upkeep_calibrate();
        else
            mw_corvex_upkeep_open();
        const std::string err = GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(c.calibrate ? mw_corvex_open_calibrate() : mw_corvex_app_open(), -1);
        EXPECT_EQ(r.ran(), "") << "nothing was started";
    }
}

// A CorVex.app that somebody else could have put there or changed is passed over with a line
// saying why, and the next candidate opens; the passed-over program never runs.
TEST(CorvexAppOpen, ABundleSomebodyElseCouldChangeIsPassedOver) {
    // Giving files to another owner takes root, and so does planting a bundle that the system's
    // folder would accept.
    if (getuid() != 0) GTEST_SKIP() << "needs files of other owners";
    struct Case {
        const char *what;
        mode_t folder_mode;
        uid_t owner;         // of every part of the planted bundle
        mode_t program_mode; // of its program
        const char *why;
    };
    // Each row breaks one more subtle rule. In the first the bundle also belongs to uid 4242, but
    // the writable Applications folder is what gets named, so the folder is judged before the
    // bundle. The last has the right owner throughout and fails for the group's write bit on the
    // program alone.
    const Case cases[] = {
        {"another user's, in a folder anybody may write", 01777, 4242, 0755,
         "Applications is writable by others"},
        {"another user's, in root's folder", 0755, 4242, 0755, "CorVex.app belongs to uid 4242"},
        {"root's, with a program its group may write", 0755, 0, 0775,
         "MacOS/corvex is writable by group or others"},
    };
    const std::string exe = "<key>CFBundleExecutable</key><string>corvex</string>\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Roots r;
        // CorVex.app in the system's folder is the first candidate, so without the owner and mode
        // checks this would be the bundle that opens.
        const fs::path planted = r.bundle(r.sys, "CorVex.app", plist(kId, exe));
        const fs::path p = planted / "Contents" / "MacOS" / "corvex";
        std::ofstream(p) << "#!/bin/sh\necho planted >> '" << (r.root / "planted.txt").string()
                         << "'\n";
        ASSERT_EQ(chmod(p.c_str(), c.program_mode), 0);
        // lchown changes the entry itself and would not follow a link. All five parts get the
        // owner, the bundle's folder included, which is the part the second row expects to see
        // named.
        for (const fs::path &part :
             {planted, planted / "Contents", planted / "Contents" / "Info.plist",
              planted / "Contents" / "MacOS", p})
            ASSERT_EQ(lchown(part.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod((r.sys / "Applications").c_str(), c.folder_mode), 0);
        // The last candidate in the search order, and the one that has to open.
        const fs::path right = r.bundle(r.home, "Corvex.app", plist(kId, exe));
        r.program(right, "corvex");
        CaptureStderr();
        EXPECT_EQ(mw_corvex_app_bundle_in(r.sys.c_str(), r.home.c_str()), right.string());
        const std::string err = GetCapturedStderr();
        // rfind from position 0 is a test for how the text begins, so the passed-over line must be
        // the first thing written.
        EXPECT_EQ(err.rfind("[corvex] passed over " + planted.string() + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        std::string detail;
        // The launch searches again and may write the same line; it is captured and dropped to
        // keep the test's output readable.
        CaptureStderr();
        EXPECT_EQ(mw_corvex_app_launch(false, &detail), MW_CORVEX_STARTED) << detail;
        GetCapturedStderr();
        // Waiting for the right program first gives a wrongly started one time to leave its mark
        // before the next check looks for it.
        EXPECT_TRUE(eventually([&] { return r.ran() == "[]\n"; })) << r.ran();
        EXPECT_FALSE(fs::exists(r.root / "planted.txt"));
    }
}

#ifdef MW_CORVEX_BUNDLE
// The bundle this build makes is found as installed, hands out its version, and its program
// runs (it ends at once today). It declares the calibration scheme, so calibrating starts it with
// the URL.
TEST(CorvexAppOpen, TheBuiltCorVexOpens) {
    Roots r;
    // The look-up goes through a link to the bundle where the build left it. Removing the
    // temporary tree later deletes the link and not the bundle.
    fs::create_symlink(MW_CORVEX_BUNDLE, r.home / "Applications" / "CorVex.app");
    char version[24] = "";
    mw_corvex_app_version(version, sizeof version);
    EXPECT_STRNE(version, "");
    std::string detail;
    EXPECT_EQ(mw_corvex_app_launch(false, &detail), MW_CORVEX_STARTED) << detail;
    // On success detail tells what was started: the program's path, followed by the URL when
    // calibrating.
    EXPECT_NE(detail.find("/Contents/MacOS/corvex"), std::string::npos) << detail;
    // It ended by itself: the next request starts it again rather than finding it open.
    EXPECT_TRUE(
        eventually([&] { return mw_corvex_app_launch(false, &detail) == MW_CORVEX_STARTED; }));
    EXPECT_TRUE(mw_corvex_app_has_scheme());
    EXPECT_EQ(mw_corvex_app_launch(true, &detail), MW_CORVEX_STARTED) << detail;
    EXPECT_NE(detail.find("/Contents/MacOS/corvex local-corvex://calibrate"), std::string::npos)
        << detail;
}
#endif

} // namespace
