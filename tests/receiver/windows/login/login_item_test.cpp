// Open at login as the user's autostart entry: on, off, the refused places, and the start-up
// rewrite of entries in other forms (comments and other keys kept, bad entries left alone).
#include "receiver/windows/login_item.h"

#include "shared/desktop_exec.h"
#include "tests/support/scoped_env.h"
#include "tests/support/updatekit/update_kit.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using mwtest::ScopedEnv;
using mwtest::StderrCapture;
using updatekit::read_file;

class LoginEntry : public ::testing::Test {
  protected:
    // The folder name mixes quotes, a dollar sign, backquotes, blanks and a percent sign,
    // characters that the Exec key treats specially, so the tests run against a hard path by
    // default.
    void SetUp() override {
        updatekit::AppRecipe recipe;
        recipe.identifier = "app.marlowave.MarlowaveDisplay";
        recipe.executable = "marlowave-display";
        app_ = updatekit::make_app(dir_ + "/it's \"a\" $(x) `y` 100%", "Marlowave Display", recipe,
                                   key_);
        mw_login_use_bundle(app_.c_str());
    }
    void TearDown() override {
        mw_login_use_bundle(nullptr);
        updatekit::remove_all(dir_);
    }
    // Reads through GLib's own parser, so the key file's escapes are already undone in the result.
    // "(unreadable)" means the file did not load, "(none)" that it loaded without the key.
    std::string value(const char *key) const {
        GKeyFile *kf = g_key_file_new();
        std::string out = "(unreadable)";
        if (g_key_file_load_from_file(kf, entry_.c_str(), G_KEY_FILE_NONE, nullptr)) {
            gchar *v = g_key_file_get_string(kf, "Desktop Entry", key, nullptr);
            out = v ? v : "(none)";
            g_free(v);
        }
        g_key_file_free(kf);
        return out;
    }
    // Creates the autostart folder too, since a test may place an entry before anything else has
    // made it.
    void put(const std::string &text) const {
        fs::create_directories(fs::path(entry_).parent_path());
        updatekit::write_file(entry_, text);
    }
    std::string program() const { return app_ + "/Contents/MacOS/marlowave-display"; }

    std::string dir_ = updatekit::temp_folder("login-entry");
    // Members are initialised in the order they are declared, so dir_ has to stay above this one
    // and entry_. The variable is in force before SetUp and until after TearDown.
    ScopedEnv config_{"XDG_CONFIG_HOME", dir_ + "/config"};
    std::string entry_ = dir_ + "/config/autostart/app.marlowave.MarlowaveDisplay.desktop";
    updatekit::Key key_;
    std::string app_;
};

TEST_F(LoginEntry, OnWritesTheCurrentFormAndOffRemovesIt) {
    EXPECT_EQ(mw_login_entry_path(), entry_);
    EXPECT_FALSE(mw_login_agent_active());
    StderrCapture err;
    ASSERT_TRUE(mw_login_agent_set(true));
    EXPECT_EQ(err.finish(), "[ui] open at login: on (loads at the next login)\n");
    EXPECT_EQ(value("Type"), "Application");
    EXPECT_EQ(value("Name"), "Marlowave Display");
    EXPECT_EQ(value("X-GNOME-Autostart-enabled"), "true");
    EXPECT_EQ(value("NoDisplay"), "true");
    // An entry with Hidden=true counts as absent under the autostart rules, so the written form
    // leaves the key out.
    EXPECT_EQ(value("Hidden"), "(none)");
    // The hostile folder name comes back whole from the Exec rules.
    std::string exec = value("Exec"), back;
    ASSERT_TRUE(mw_desktop_exec_program(exec, &back)) << exec;
    EXPECT_EQ(back, program());
    EXPECT_TRUE(mw_login_agent_active());

    StderrCapture off;
    // The result tells whether the entry is on afterwards and not whether the call worked, so
    // false is the right answer to a successful off.
    EXPECT_FALSE(mw_login_agent_set(false));
    EXPECT_EQ(off.finish(), "[ui] open at login: off\n");
    EXPECT_FALSE(fs::exists(entry_));
    EXPECT_FALSE(mw_login_agent_active());
    // Off with nothing written is no error either.
    EXPECT_FALSE(mw_login_agent_set(false));
}

TEST_F(LoginEntry, OffRemovesALinkNeverWhatItPointsTo) {
    updatekit::write_file(dir_ + "/target", "[Desktop Entry]\nName=x\n");
    fs::create_directories(fs::path(entry_).parent_path());
    fs::create_symlink(dir_ + "/target", entry_);
    EXPECT_FALSE(mw_login_agent_set(false));
    // is_symlink looks at the link itself; exists would follow it and could not tell a removed
    // link from a dangling one.
    EXPECT_FALSE(fs::is_symlink(entry_));
    EXPECT_EQ(read_file(dir_ + "/target"), "[Desktop Entry]\nName=x\n");
}

TEST_F(LoginEntry, PlacesThatDoNotLastAreRefused) {
    // Removable media, a translocated copy, a path with a line break and no bundle at all. Each
    // replaces the bundle chosen in SetUp, and the empty one is logged as "(no bundle)".
    for (const char *app :
         {"/Volumes/Stick/Marlowave Display.app", "/media/u/S/M.app", "/run/media/u/S/M.app",
          "/tmp/AppTranslocation/X/M.app", "/tmp/a\nb/M.app", ""}) {
        SCOPED_TRACE(app);
        mw_login_use_bundle(app);
        EXPECT_FALSE(mw_login_can_register());
        StderrCapture err;
        EXPECT_FALSE(mw_login_agent_set(true));
        EXPECT_EQ(err.finish(), std::string("[ui] open at login: refused, ") +
                                    (*app ? app : "(no bundle)") +
                                    " cannot be opened again after a restart\n");
        EXPECT_FALSE(fs::exists(entry_));
    }
}

TEST_F(LoginEntry, StartUpRewritesOtherFormsAndKeepsTheRest) {
    std::string exec = mw_desktop_exec_quote(program());
    // As a key file holds it: its own escape doubles each backslash.
    std::string held;
    // A $ in the path is \$ in the Exec value and so \\$ in the file. Without this step the
    // "current" case would hold another value and be rewritten.
    for (char c : exec)
        held += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // The first three bodies differ from the current form in one point each: the program, a Hidden
    // key, or the enabled key set to false. The last differs in none and must stay byte for byte
    // the same.
    struct Case {
        const char *what;
        std::string body; // after "[Desktop Entry]\n# kept comment\nComment=mine\n"
        bool rewritten;
    } cases[] = {
        {"another program",
         "Type=Application\nName=Marlowave Display\nExec=/old/place/m\n"
         "X-GNOME-Autostart-enabled=true\nNoDisplay=true\n",
         true},
        {"hidden",
         "Type=Application\nName=Marlowave Display\nExec=" + held +
             "\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\nHidden=true\n",
         true},
        {"turned off",
         "Type=Application\nName=Marlowave Display\nExec=" + held +
             "\nX-GNOME-Autostart-enabled=false\nNoDisplay=true\n",
         true},
        {"current",
         "Type=Application\nName=Marlowave Display\nExec=" + held +
             "\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string before = "[Desktop Entry]\n# kept comment\nComment=mine\n" + c.body;
        put(before);
        StderrCapture err;
        mw_login_agent_rewrite();
        std::string log = err.finish();
        // An entry that is already current is neither written nor logged.
        if (!c.rewritten) {
            EXPECT_EQ(read_file(entry_), before);
            EXPECT_EQ(log, "");
            continue;
        }
        // The line shows the Exec value as parsed, with single backslashes, and not the doubled
        // form in the file.
        EXPECT_EQ(log, "[ui] open at login: " + entry_ + " rewritten to start " + exec + "\n");
        std::string after = read_file(entry_);
        // Searched in the raw text because value() returns keys and cannot see comments.
        EXPECT_NE(after.find("# kept comment"), std::string::npos) << after;
        EXPECT_EQ(value("Comment"), "mine");
        EXPECT_EQ(value("Exec"), exec);
        // The key is taken out altogether, not set to false.
        EXPECT_EQ(value("Hidden"), "(none)");
        EXPECT_EQ(value("X-GNOME-Autostart-enabled"), "true");
        // A second start-up finds it current.
        StderrCapture again;
        // Silence here shows that the rewritten form is recognised as current, so the rewrite does
        // not repeat at each start.
        mw_login_agent_rewrite();
        EXPECT_EQ(again.finish(), "");
    }
}

TEST_F(LoginEntry, EntriesThatCannotBeTakenAreLeftAsTheyAre) {
    // No entry at all: nothing happens.
    {
        StderrCapture err;
        // The rewrite does not create an entry, so open at login stays off for someone who has not
        // turned it on.
        mw_login_agent_rewrite();
        EXPECT_EQ(err.finish(), "");
        EXPECT_FALSE(fs::exists(entry_));
    }
    put("this is not [a key file\n=\n");
    {
        StderrCapture err;
        mw_login_agent_rewrite();
        EXPECT_NE(err.finish().find("is not a readable desktop entry"), std::string::npos);
        EXPECT_EQ(read_file(entry_), "this is not [a key file\n=\n");
        // Turning it on does not overwrite what it cannot read either.
        EXPECT_FALSE(mw_login_agent_set(true));
        EXPECT_EQ(read_file(entry_), "this is not [a key file\n=\n");
    }
    // The old file has to go first, as create_symlink fails on an existing name.
    fs::remove(entry_);
    updatekit::write_file(dir_ + "/elsewhere", "[Desktop Entry]\nExec=/x\n");
    // The target is a readable entry with another program, so following the link would have led to
    // a rewrite.
    fs::create_symlink(dir_ + "/elsewhere", entry_);
    {
        StderrCapture err;
        mw_login_agent_rewrite();
        EXPECT_EQ(err.finish(), "[ui] open at login: cannot read " + entry_ +
                                    " (a symbolic link); left as it is\n");
        EXPECT_EQ(read_file(dir_ + "/elsewhere"), "[Desktop Entry]\nExec=/x\n");
    }
    fs::remove(entry_);
    fs::create_directory(entry_);
    {
        StderrCapture err;
        mw_login_agent_rewrite();
        EXPECT_EQ(err.finish(),
                  "[ui] open at login: cannot read " + entry_ + " (a folder); left as it is\n");
        // An empty folder could be removed by a plain delete, so its survival is checked as well
        // as the log line.
        EXPECT_TRUE(fs::is_directory(entry_));
    }
}

TEST(DesktopExec, QuotingRoundTrips) {
    for (const char *arg :
         {"/usr/bin/plain", "/a b/c", "/it's/\"x\"/$(y)/`z`/a\\b", "/100%/x", "/tab\there"}) {
        std::string quoted = mw_desktop_exec_quote(arg), back;
        // The added flag shows that the program is cut off at the end of the first argument,
        // quoted or not.
        ASSERT_TRUE(mw_desktop_exec_program(quoted + " --flag", &back)) << quoted;
        EXPECT_EQ(back, arg) << quoted;
    }
    // A plain path stays unquoted. A blank brings in the double quotes, and inside them the dollar
    // sign gets a backslash.
    EXPECT_EQ(mw_desktop_exec_quote("/usr/bin/plain"), "/usr/bin/plain");
    EXPECT_EQ(mw_desktop_exec_quote("/a b/$c"), "\"/a b/\\$c\"");
    std::string out;
    // Refused in turn: an empty value, a quote left open, a field code in the program, a backslash
    // before a character that needs none, and text running on after the closing quote.
    for (const char *bad : {"", "\"open", "/x/%f", "\"/a\\qb\"", "\"/a\"b"})
        EXPECT_FALSE(mw_desktop_exec_program(bad, &out)) << bad;
}

} // namespace
