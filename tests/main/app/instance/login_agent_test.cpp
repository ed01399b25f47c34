#include "main/app/login_agent.h"

#include "tests/main/app/instance/test_tools.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using corvex::LoginAgent;
using mwtest::onPath;
using mwtest::readFile;
using mwtest::TempDir;

TEST(LoginAgent, EntryPathFollowsTheXdgConfigFolder) {
    TempDir home;
    mwtest::ScopedEnv h("HOME", home.path().string());
    {
        mwtest::ScopedEnv c("XDG_CONFIG_HOME", "/cfg/here");
        EXPECT_EQ(LoginAgent::standard().path(), "/cfg/here/autostart/app.corvex.CorVex.desktop");
    }
    for (std::optional<std::string> unusable :
         {std::optional<std::string>(), std::optional<std::string>("relative/cfg"),
          std::optional<std::string>("")}) {
        mwtest::ScopedEnv c("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(LoginAgent::standard().path(),
                  (home.path() / ".config/autostart/app.corvex.CorVex.desktop").string());
    }
    mwtest::ScopedEnv c("XDG_CONFIG_HOME", std::nullopt);
    mwtest::ScopedEnv noHome("HOME", std::nullopt);
    const LoginAgent nowhere = LoginAgent::standard();
    EXPECT_EQ(nowhere.path(), "");
    nowhere.write(true); // nothing to write to, and nothing said
    EXPECT_FALSE(nowhere.isInstalled());
    EXPECT_FALSE(LoginAgent::standard().program().empty()); // this test program
}

TEST(LoginAgent, WritingIsTheSettingAndRemovingUndoesIt) {
    TempDir config;
    const fs::path entry = config.path() / "autostart" / "app.corvex.CorVex.desktop";
    const LoginAgent agent(entry.string(), "/opt/CorVex.app/Contents/MacOS/corvex");
    EXPECT_FALSE(agent.isInstalled());
    agent.write(false); // no file: nothing changes, nothing said
    EXPECT_FALSE(agent.isInstalled());

    agent.write(true); // the autostart folder is made on the way
    ASSERT_TRUE(agent.isInstalled());
    const std::string first = readFile(entry);
    EXPECT_EQ(first, agent.contents());
    EXPECT_NE(first.find("Exec=/opt/CorVex.app/Contents/MacOS/corvex\n"), std::string::npos);
    agent.write(true);
    EXPECT_EQ(readFile(entry), first);
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), {}), 1);

    // A copy of the app somewhere else rewrites the entry to itself.
    const LoginAgent moved(entry.string(), "/home/x/CorVex.app/Contents/MacOS/corvex");
    moved.write(true);
    EXPECT_NE(readFile(entry).find("Exec=/home/x/CorVex.app/Contents/MacOS/corvex\n"),
              std::string::npos);

    agent.write(false);
    EXPECT_FALSE(agent.isInstalled());
    EXPECT_FALSE(fs::exists(entry));
}

TEST(LoginAgent, AnEntryThatCannotBeWrittenLeavesThingsAsTheyAre) {
    TempDir config;
    const fs::path entry = config.path() / "autostart" / "app.corvex.CorVex.desktop";
    fs::create_directories(entry); // a folder where the file would go
    const LoginAgent agent(entry.string(), "/opt/corvex");
    agent.write(true);
    agent.write(false);
    EXPECT_TRUE(fs::is_directory(entry));
    EXPECT_FALSE(agent.isInstalled());

    // A program path that is no text cannot go into an entry; it is not cut or repaired.
    const fs::path other = config.path() / "other" / "app.corvex.CorVex.desktop";
    mwtest::StderrCapture err;
    LoginAgent(other.string(), "/opt/bad\xff/corvex").write(true);
    EXPECT_FALSE(fs::exists(other));
    EXPECT_NE(err.finish().find("[corvex] login:"), std::string::npos);
}

// Folder names that each need the entry's quoting: white space, both quotes, "$", backslash,
// "%" with and without a field code after it, a backquote.
const char *const kAwkwardNames[] = {
    "with space",  "double\"quote",  "single'quote", "dollar$HOME",
    "back\\slash", "per%cent %u %%", "back`tick`",   "all of \"it' $x \\y %f `z`",
};

TEST(LoginAgent, GLibReadsTheExactProgramPathBack) {
    TempDir root;
    for (const char *name : kAwkwardNames) {
        const fs::path program = root.path() / name / "corvex";
        const LoginAgent agent((root.path() / "entry.desktop").string(), program.string());
        GKeyFile *kf = g_key_file_new();
        const std::string text = agent.contents();
        ASSERT_TRUE(
            g_key_file_load_from_data(kf, text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
        gchar *exec = g_key_file_get_string(kf, G_KEY_FILE_DESKTOP_GROUP, "Exec", nullptr);
        ASSERT_NE(exec, nullptr);
        // Field codes first ("%%" is one "%"), then the quoting, as a desktop reads it.
        std::string expanded;
        for (const char *p = exec; *p; ++p) {
            if (*p == '%') {
                ASSERT_EQ(p[1], '%') << exec; // no field code may stand in the path
                ++p;
            }
            expanded.push_back(*p);
        }
        gint argc = 0;
        gchar **argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) << exec;
        // GLib checks for the program before the "%" are undone: such a path goes through env.
        const bool throughEnv = program.string().find('%') != std::string::npos;
        ASSERT_EQ(argc, throughEnv ? 2 : 1) << exec;
        if (throughEnv) {
            EXPECT_EQ(std::string(argv[0]), "/usr/bin/env");
        }
        EXPECT_EQ(std::string(argv[argc - 1]), program.string());
        g_strfreev(argv);
        g_free(exec);
        g_key_file_free(kf);
    }
}

TEST(LoginAgent, ADesktopStartsTheExactProgramPath) {
    if (!onPath("gio")) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    TempDir root;
    const fs::path out = root.path() / "argv";
    for (const char *name : kAwkwardNames) {
        const fs::path folder = root.path() / name;
        fs::create_directories(folder);
        const fs::path stub = folder / "corvex";
        // Records its own path and arguments, each ended by a NUL.
        std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" << out.string()
                            << ".tmp' && mv '" << out.string() << ".tmp' '" << out.string()
                            << "'\n";
        fs::permissions(stub, fs::perms::owner_all);
        fs::remove(out);

        const fs::path entry = root.path() / "autostart" / "app.corvex.CorVex.desktop";
        LoginAgent(entry.string(), stub.string()).write(true);
        if (onPath("desktop-file-validate")) {
            std::string said;
            EXPECT_EQ(
                mwtest::runTool({"desktop-file-validate", entry.string()}, std::nullopt, &said), 0)
                << said;
        }
        std::string said;
        ASSERT_EQ(mwtest::runTool({"gio", "launch", entry.string()}, std::nullopt, &said), 0)
            << name << ": " << said;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(out) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(readFile(out), stub.string() + std::string(1, '\0')) << name;
    }
}

} // namespace
