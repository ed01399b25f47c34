// The wake helper finds the receiver through the user's autostart entry: the bundle from its Exec
// program, the identifier checked, the entry's owner, size and form; and a pass that starts it.
#include "tests/waked/waked_rig.h"

#include "shared/desktop_exec.h"

namespace {

using wakedtest::Rig;
namespace fs = std::filesystem;

// A bundle with the given identifier and a program "marlowave", modes as an installer gives.
fs::path bundle(const fs::path &folder, const std::string &name, const std::string &id) {
    fs::path app = folder / name;
    fs::create_directories(app / "Contents" / "MacOS");
    std::ofstream(app / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>"
        << id
        << "</string><key>CFBundleExecutable</key><string>marlowave</string></dict></plist>\n";
    std::ofstream(app / "Contents" / "MacOS" / "marlowave") << "#!/bin/sh\n";
    // Modes are set explicitly because the umask of the test run would otherwise decide them, for
    // the enclosing folder too.
    for (const fs::path &p : {folder, app, app / "Contents", app / "Contents" / "MacOS",
                              app / "Contents" / "MacOS" / "marlowave"})
        chmod(p.c_str(), 0755);
    chmod((app / "Contents" / "Info.plist").c_str(), 0644);
    return app;
}

fs::path entry_path(const Rig &r) {
    return r.home / ".config" / "autostart" / "app.marlowave.MarlowaveDisplay.desktop";
}

// Opening the stream truncates the file, so each call replaces the entry before it. The comment
// and the Type key ahead of the body make the reader look past lines it has no use for.
void entry(const Rig &r, const std::string &body) {
    fs::create_directories(entry_path(r).parent_path());
    std::ofstream(entry_path(r)) << "[Desktop Entry]\n# the user's own\nType=Application\n" << body;
}

// The Exec line as a key file holds it (its own escape doubles each backslash).
std::string exec_of(const fs::path &app) {
    std::string line = "Exec=";
    // Two layers of escaping: the quoting for Exec comes first, then each backslash it produced is
    // doubled for the key file. Where quoting gives \$ the file holds \\$, and a reader has to
    // undo them in the reverse order.
    for (char c : mw_desktop_exec_quote((app / "Contents" / "MacOS" / "marlowave").string()))
        line += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return line + "\n";
}

TEST(AutostartEntry, TheBundleFromItsProgram) {
    Rig r;
    // Quotes, a space, a dollar sign, backticks and a percent sign all mean something in an Exec
    // line, yet the folder must come back letter for letter.
    fs::path hostile =
        bundle(r.dir / "it's \"a\" $(x) `y` 100%", "Marlowave Display.app", MW_WAKED_BUNDLE_ID);
    fs::path other = bundle(r.dir / "o", "Other.app", "com.example.other");
    struct Case {
        const char *what;
        std::string body;
        int rc;
        std::string why; // the start of the reason
    } cases[] = {
        {"hostile folder", exec_of(hostile), 0, ""},
        {"arguments after", exec_of(hostile).substr(0, exec_of(hostile).size() - 1) + " -x\n", 0,
         ""},
        {"hidden", exec_of(hostile) + "Hidden=true\n", -2, entry_path(r).string() + " is hidden"},
        {"another identifier", exec_of(other), -2, (other.string() + " is not")},
        {"no bundle's program", "Exec=/usr/bin/env x\n", -2, entry_path(r).string() + " starts"},
        {"no Exec", "Name=x\n", -2, entry_path(r).string() + " starts"},
        {"relative", "Exec=M.app/Contents/MacOS/marlowave\n", -2, entry_path(r).string()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        entry(r, c.body);
        char app[1024] = "";
        std::string why;
        // Returns 0 with the bundle's path in app, -2 with a reason for an entry that is there but
        // refused, and -1 when there is no entry.
        EXPECT_EQ(mw_waked_entry_app(r.home.c_str(), r.uid, app, sizeof app, &why), c.rc) << why;
        if (c.rc == 0)
            EXPECT_EQ(app, hostile.string());
        else
            EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
    char app[1024];
    fs::remove(entry_path(r));
    // The reason is optional; a null pointer is accepted here.
    EXPECT_EQ(mw_waked_entry_app(r.home.c_str(), r.uid, app, sizeof app, nullptr), -1);
}

TEST(AutostartEntry, OnlyTheUsersOrRootsPlainFileWithinItsSize) {
    Rig r;
    fs::path app = bundle(r.home / "Applications", "Marlowave Display.app", MW_WAKED_BUNDLE_ID);
    char out[1024];
    std::string why;
    // A link to a good entry elsewhere.
    fs::create_directories(entry_path(r).parent_path());
    std::ofstream(r.dir / "elsewhere") << "[Desktop Entry]\n" << exec_of(app);
    // The target's content is good, so the link itself is the only ground for refusal.
    fs::create_symlink(r.dir / "elsewhere", entry_path(r));
    EXPECT_EQ(mw_waked_entry_app(r.home.c_str(), r.uid, out, sizeof out, &why), -2);
    EXPECT_NE(why.find("a symbolic link"), std::string::npos) << why;
    // The link has to go first, or writing the next entry would follow it and change the file
    // elsewhere.
    fs::remove(entry_path(r));
    // Too large.
    entry(r, exec_of(app) + "# " + std::string(70 * 1024, 'x') + "\n");
    // The 71680 filler bytes sit in a comment line, so the entry is well formed and only its size
    // counts against it.
    EXPECT_EQ(mw_waked_entry_app(r.home.c_str(), r.uid, out, sizeof out, &why), -2);
    // Giving a file to another uid takes root, so an ordinary run ends here.
    if (getuid() != 0) return;
    // Another user's.
    entry(r, exec_of(app));
    ASSERT_EQ(chown(entry_path(r).c_str(), 4242, 4242), 0);
    EXPECT_EQ(mw_waked_entry_app(r.home.c_str(), r.uid, out, sizeof out, &why), -2);
    EXPECT_EQ(why, entry_path(r).string() + " belongs to uid 4242");
    // The same file, handed back to its user, is accepted, which shows that the owner was the
    // whole reason.
    ASSERT_EQ(chown(entry_path(r).c_str(), r.uid, r.uid), 0);
    EXPECT_EQ(mw_waked_entry_app(r.home.c_str(), r.uid, out, sizeof out, &why), 0);
}

TEST(AutostartEntry, APassStartsTheBundleTheEntryNames) {
    Rig r;
    fs::path app = bundle(r.home / "Applications", "Marlowave Display.app", MW_WAKED_BUNDLE_ID);
    // NoDisplay, unlike Hidden, leaves the entry in force.
    entry(r, exec_of(app) + "NoDisplay=true\n");
    r.mac_on_cable(true);
    r.start();
    r.pass();
    ASSERT_EQ(r.launches.size(), 1u);
    EXPECT_EQ(r.launches[0].exe, (app / "Contents" / "MacOS" / "marlowave").string());
    // The receiver is started under the user's uid, whatever uid the helper itself runs under.
    EXPECT_EQ(r.launches[0].uid, r.uid);
}

TEST(AutostartEntry, ARefusedEntryIsLoggedOnceAndStartsNothing) {
    Rig r;
    fs::path app = bundle(r.home / "Applications", "Marlowave Display.app", MW_WAKED_BUNDLE_ID);
    entry(r, exec_of(app) + "Hidden=true\n");
    r.mac_on_cable(true);
    r.start();
    // The refusal holds on every one of the 40 passes, yet the log line is counted once.
    r.passes(40);
    EXPECT_TRUE(r.launches.empty());
    EXPECT_EQ(r.count("autostart entry refused: " + entry_path(r).string() + " is hidden"), 1);
}

} // namespace
