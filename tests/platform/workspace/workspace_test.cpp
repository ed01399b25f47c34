// The workspace with fake commands in a folder of the test's own, a fake /proc, and a recording
// backend.
#include "platform/workspace/workspace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A temporary folder for fake commands or fake process entries. Its destructor clears the command
// folder override before deleting, so later tests do not look for commands in a folder that is
// gone.
struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/mw-workspace-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Folder() {
        mw_workspace_use_command_folder(nullptr);
        // With an error code remove_all reports failure instead of throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // The temporary stream closes at the end of its statement, so the script is complete before it
    // becomes runnable. Calling again with the same name replaces the script.
    void script(const std::string &name, const std::string &body) {
        fs::path p = path / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
};

TEST(Workspace, PanesAreSettingsPanelsOrNone) {
    EXPECT_STREQ(mw_workspace_pane_panel(MW_PANE_FILE_SHARING), "sharing");
    EXPECT_STREQ(mw_workspace_pane_panel(MW_PANE_CAMERA), "camera");
    EXPECT_EQ(mw_workspace_pane_panel(MW_PANE_ACCESSIBILITY), nullptr);
    EXPECT_EQ(mw_workspace_pane_panel(MW_PANE_INPUT_MONITORING), nullptr);
    EXPECT_FALSE(mw_workspace()->open_pane(nullptr, MW_PANE_ACCESSIBILITY));
}

TEST(Workspace, LinksGoThroughTheOpenerAndItsStatus) {
    Folder f;
    mw_workspace_use_command_folder(f.path.c_str());
    const mw_workspace_ops *ws = mw_workspace();
    // The folder is still empty, so this has to fail even on a machine with a real opener
    // installed.
    EXPECT_FALSE(ws->open_url(ws->ctx, "https://example.com/")); // no opener at all
    // The fake stores its first argument beside itself. The address with a space shows that it
    // arrives as one argument, not split by a shell.
    f.script("xdg-open", "echo \"$1\" > \"$(dirname \"$0\")/seen\"");
    EXPECT_TRUE(ws->open_url(ws->ctx, "https://example.com/a b"));
    std::string seen;
    std::getline(std::ifstream(f.path / "seen"), seen);
    EXPECT_EQ(seen, "https://example.com/a b");
    f.script("xdg-open", "exit 4");
    EXPECT_FALSE(ws->open_url(ws->ctx, "file:///tmp"));
    EXPECT_FALSE(ws->open_url(ws->ctx, ""));
}

TEST(Workspace, AChildProgramFindsItsFakeCommandsByTheEnvironment) {
    Folder f;
    f.script("xdg-open", "exit 0");
    setenv("MW_WORKSPACE_COMMAND_FOLDER", f.path.c_str(), 1);
    const mw_workspace_ops *ws = mw_workspace();
    EXPECT_TRUE(ws->open_url(ws->ctx, "https://example.com/"));
    mw_workspace_use_command_folder("/nonexistent-folder"); // the caller's own folder wins
    EXPECT_FALSE(ws->open_url(ws->ctx, "https://example.com/"));
    // The destructor of Folder does not touch the environment, so without this later tests would
    // inherit a variable naming a deleted folder.
    unsetenv("MW_WORKSPACE_COMMAND_FOLDER");
}

TEST(Workspace, ASettingsPanelThatFailsAtOnceIsNotOpened) {
    Folder f;
    mw_workspace_use_command_folder(f.path.c_str());
    const mw_workspace_ops *ws = mw_workspace();
    EXPECT_FALSE(ws->open_pane(ws->ctx, MW_PANE_CAMERA)); // missing
    f.script("gnome-control-center", "echo \"$1\" > \"$(dirname \"$0\")/panel\"; exit 1");
    EXPECT_FALSE(ws->open_pane(ws->ctx, MW_PANE_CAMERA));
    // The name is written before the sleep because the test reads it while the script may still be
    // running. Unlike the one that exits with 1 at once, this script counts as opened.
    f.script("gnome-control-center", "echo \"$1\" > \"$(dirname \"$0\")/panel\"; sleep 1");
    EXPECT_TRUE(ws->open_pane(ws->ctx, MW_PANE_FILE_SHARING));
    std::string panel;
    std::getline(std::ifstream(f.path / "panel"), panel);
    EXPECT_EQ(panel, "sharing");
    // Let the settings stand-in end before the folder goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
}

TEST(Workspace, RunningIsAProcessOfThisUserByItsExecutable) {
    Folder f;
    // Fakes one /proc entry, a folder named by the process number with an exe link in it. The link
    // may dangle, since creating it does not need the target to exist.
    auto proc = [&](const std::string &pid, const std::string &exe) {
        fs::create_directories(f.path / pid);
        fs::create_symlink(exe, f.path / pid / "exe");
    };
    proc("12", "/usr/bin/bash");
    proc("self", "/usr/bin/gnome-control-center"); // not a process number
    EXPECT_FALSE(mw_workspace_process_running("gnome-control-center", f.path.c_str()));
    // Linux adds " (deleted)" to the link when the executable was removed while the program ran,
    // so the suffix must not spoil the match.
    proc("345", "/usr/bin/gnome-control-center (deleted)");
    EXPECT_TRUE(mw_workspace_process_running("gnome-control-center", f.path.c_str()));
    // The whole file name has to match; a leading part of it is not enough.
    EXPECT_FALSE(mw_workspace_process_running("gnome-control", f.path.c_str()));
    EXPECT_FALSE(mw_workspace_process_running("", f.path.c_str()));
    // This process is one of this user's in the real /proc.
    char exe[4096];
    // readlink adds no terminating zero, so one byte is kept free for it and set by hand.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    EXPECT_TRUE(mw_workspace_process_running(fs::path(exe).filename().c_str(), nullptr));
}

TEST(Workspace, ATestBackendStandsInForTheSystem) {
    struct Rec {
        int panes = 0;
    } rec;
    // Lambdas without captures convert to plain function pointers, so the recorder is reached
    // through the context pointer instead.
    mw_workspace_ops ops{&rec, [](void *, const char *) { return true; },
                         [](void *c, int) {
                             static_cast<Rec *>(c)->panes++;
                             return true;
                         },
                         [](void *) { return true; }};
    const mw_workspace_ops *system = mw_workspace();
    // The pointer itself is kept, not a copy, and ops lives on this stack. Passing null before the
    // test returns puts the system backend back and leaves no dangling pointer.
    mw_workspace_use(&ops);
    EXPECT_EQ(mw_workspace(), &ops);
    EXPECT_TRUE(mw_workspace()->open_pane(mw_workspace()->ctx, MW_PANE_CAMERA));
    EXPECT_EQ(rec.panes, 1);
    mw_workspace_use(nullptr);
    EXPECT_EQ(mw_workspace(), system);
}

} // namespace
