/*
 * Each test runs the bundle code on a small signed app that the fixture creates in a temporary
 * folder, with a new key and no installed app involved. The groups follow the path of an update:
 * read the app's identity and signer, verify its manifest, prepare folders, swap the new tree in,
 * and start the program again. The swap tests replace single system calls to force the fallback
 * and rollback paths. The relaunch test uses real processes and so depends on the order of kill
 * and wait.
 */
#include "platform/bundle/bundle_folders.h"
#include "platform/bundle/bundle_info.h"
#include "platform/bundle/bundle_manifest.h"
#include "platform/bundle/bundle_swap.h"
#include "platform/bundle/relaunch.h"

#include "tests/support/updatekit/update_kit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using updatekit::AppRecipe;
using updatekit::Key;

// Holds the app and the key it was signed with. Tests may damage the app freely, because SetUp
// makes another for each test and TearDown removes the whole root.
class Bundle : public ::testing::Test {
  protected:
    void SetUp() override {
        root = updatekit::temp_folder("bundle");
        app = updatekit::make_app(root, "Display", AppRecipe{}, key);
    }
    void TearDown() override { updatekit::remove_all(root); }

    std::string root, app;
    Key key;
};

// One fixture, suites named after what each group tests.
using UpdaterBundleInfo = Bundle;
using BundleManifest = Bundle;
using UpdateInstallFolders = Bundle;
using UpdateInstallRelaunch = Bundle;

TEST_F(UpdaterBundleInfo, ReadsInfoTextsAndTheSigner) {
    EXPECT_EQ(mw_bundle_info_text(app, "CFBundleIdentifier"), "com.example.display");
    EXPECT_EQ(mw_bundle_info_text(app, "Missing"), "");
    uint8_t pub[32];
    ASSERT_TRUE(mw_bundle_signing_key(app, pub));
    EXPECT_EQ(memcmp(pub, key.pub, 32), 0);
    std::string program;
    ASSERT_TRUE(mw_bundle_program(app, &program));
    EXPECT_EQ(program, app + "/Contents/MacOS/display");

    // A wrongly typed value reads as empty; a program name with a slash is none.
    updatekit::write_file(app + "/Contents/Info.plist",
                          "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><integer>4"
                          "</integer><key>CFBundleExecutable</key><string>../x</string>"
                          "</dict></plist>");
    EXPECT_EQ(mw_bundle_info_text(app, "CFBundleIdentifier"), "");
    EXPECT_FALSE(mw_bundle_program(app, &program));
    // The rewritten Info.plist holds just two keys, neither of them the signing key, so there is
    // no signer to read.
    EXPECT_FALSE(mw_bundle_signing_key(app, pub));
}

TEST(UpdaterMainBundle, IsTheAppThreeStepsUp) {
    // A null app means the path is not in a bundle. The folder names Contents and MacOS must both
    // be there, the folder above must end in ".app", and a bare ".app" with nothing before the dot
    // is not accepted.
    struct Row {
        const char *program, *app;
    } rows[] = {
        {"/opt/X.app/Contents/MacOS/x", "/opt/X.app"},
        {"/opt/X.app/Contents/x", nullptr},
        {"/opt/X/Contents/MacOS/x", nullptr},
        {"/opt/X.app/Other/MacOS/x", nullptr},
        {"/usr/bin/x", nullptr},
        {"/.app/Contents/MacOS/x", nullptr},
    };
    for (const Row &r : rows) {
        std::string got;
        bool ok = mw_bundle_of_program(r.program, &got);
        EXPECT_EQ(ok, r.app != nullptr) << r.program;
        // The output is compared only on success; nothing is expected of it after a refusal.
        if (r.app) {
            EXPECT_EQ(got, r.app);
        }
    }
}

TEST_F(BundleManifest, ASignedManifestCoversTheTreeExactly) {
    std::string why;
    EXPECT_EQ(mw_bundle_manifest_verify(app, key.pub, &why), 1) << why;
    // The slash and the macro are neighbouring string literals, which the compiler joins into one
    // before the + is applied.
    std::string text = updatekit::read_file(app + "/" MW_BUNDLE_MANIFEST_PATH);
    // The search text fixes the order of the fields and the four-digit octal mode as well as the
    // values, so a change in how the manifest is written fails here.
    EXPECT_NE(text.find("{\"path\":\"Contents/MacOS/display\",\"type\":\"file\",\"mode\":\"0755\""),
              std::string::npos);
    EXPECT_NE(text.find("\"type\":\"link\",\"mode\":\"0777\""), std::string::npos);
    EXPECT_NE(text.find("\"target\":\"en.lproj/words.txt\""), std::string::npos);
}

TEST_F(BundleManifest, AnyChangeToTheTreeOrTheManifestFailsTheCheck) {
    // A null why means that only the refusal is checked, not its wording.
    struct Row {
        const char *what;
        std::function<void(const std::string &)> change;
        const char *why;
    };
    const Row rows[] = {
        {"a file added",
         [](const std::string &a) { updatekit::write_file(a + "/Contents/extra", "x"); },
         "the files are not the ones the manifest lists"},
        {"a file missing",
         [](const std::string &a) { fs::remove(a + "/Contents/Resources/en.lproj/words.txt"); },
         "the files are not the ones the manifest lists"},
        {"a file changed",
         [](const std::string &a) {
             updatekit::write_file(a + "/Contents/Resources/en.lproj/words.txt", "hellO\n");
         },
         "the files are not the ones the manifest lists"},
        {"a mode changed",
         [](const std::string &a) { chmod((a + "/Contents/MacOS/display").c_str(), 0775); },
         "the files are not the ones the manifest lists"},
        {"a link retargeted",
         [](const std::string &a) {
             // The old link has to go first, because create_symlink fails when the path already
             // exists.
             fs::remove(a + "/Contents/Resources/words.txt");
             fs::create_symlink("en.lproj", a + "/Contents/Resources/words.txt");
         },
         "the files are not the ones the manifest lists"},
        {"a link out",
         [](const std::string &a) { fs::create_symlink("../../..", a + "/Contents/out"); },
         nullptr},
        {"a fifo", [](const std::string &a) { mkfifo((a + "/Contents/fifo").c_str(), 0644); },
         nullptr},
        {"set-id",
         [](const std::string &a) { chmod((a + "/Contents/MacOS/display").c_str(), 04755); },
         nullptr},
        {"unsigned", [](const std::string &a) { fs::remove(a + "/" MW_BUNDLE_MANIFEST_SIG_PATH); },
         "no manifest signature"},
        {"no manifest", [](const std::string &a) { fs::remove(a + "/" MW_BUNDLE_MANIFEST_PATH); },
         "no manifest"},
        {"the manifest edited",
         [](const std::string &a) {
             std::string m = updatekit::read_file(a + "/" MW_BUNDLE_MANIFEST_PATH);
             // Flips the lowest bit of the middle byte: the length stays the same and the
             // signature no longer fits the text.
             m[m.size() / 2] ^= 1;
             updatekit::write_file(a + "/" MW_BUNDLE_MANIFEST_PATH, m);
         },
         "the manifest is not signed by this key"},
        {"signed by another key",
         [](const std::string &a) {
             // Signs the copy again with a second key. The manifest then agrees with the files,
             // and only the comparison with the expected key can refuse it.
             Key other;
             std::string why;
             // A failed ASSERT in here leaves only the lambda; the loop below carries on with its
             // own checks.
             ASSERT_EQ(mw_bundle_manifest_sign(a, other.seed, &why), 0) << why;
         },
         "the manifest is not signed by this key"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string copy = root + "/copy/Display.app";
        // Every row starts from a new copy, so the changes do not add up and the fixture's app
        // stays whole.
        updatekit::remove_all(root + "/copy");
        fs::create_directories(root + "/copy");
        // Without copy_symlinks the copy would hold the files that the links point to, and it
        // would not match the manifest even before the change.
        fs::copy(app, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        std::string why;
        // The unchanged copy must pass first; only then does the refusal below prove something
        // about the change.
        ASSERT_EQ(mw_bundle_manifest_verify(copy, key.pub, &why), 1) << why;
        r.change(copy);
        EXPECT_EQ(mw_bundle_manifest_verify(copy, key.pub, &why), 0);
        if (r.why) {
            EXPECT_EQ(why, r.why);
        }
    }
}

TEST_F(UpdateInstallFolders, TheUnpackFolderIsPrivateAndBesideTheApp) {
    std::string folder, why;
    ASSERT_EQ(mw_bundle_unpack_folder(app, &folder, &why), 0) << why;
    EXPECT_EQ(mw_bundle_parent(folder), root);
    // rfind with position 0 looks only at the start, so this tests for a prefix; what follows it
    // is left open.
    EXPECT_EQ(mw_bundle_leaf(folder).rfind(".Display.app.update-", 0), 0u) << folder;
    struct stat st, at;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    ASSERT_EQ(lstat(app.c_str(), &at), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The same device number means that the new app can later be renamed into place; a rename
    // across file systems fails.
    EXPECT_EQ(st.st_dev, at.st_dev);
}

TEST_F(UpdateInstallFolders, UpdatesGoIntoTheUsersCacheFolder) {
    const char *oldXdg = getenv("XDG_CACHE_HOME");
    const char *oldHome = getenv("HOME");
    // The values are copied before the first setenv, since changing the environment can invalidate
    // the pointers getenv returned.
    std::string keepXdg = oldXdg ? oldXdg : "", keepHome = oldHome ? oldHome : "";
    setenv("XDG_CACHE_HOME", "/x/cache", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(mw_bundle_updates_root("app.corvex.CorVex"), "/x/cache/app.corvex.CorVex/Updates");
    // A relative XDG_CACHE_HOME is ignored, and the path falls back to .cache under HOME.
    setenv("XDG_CACHE_HOME", "relative", 1);
    EXPECT_EQ(mw_bundle_updates_root("id"), "/home/u/.cache/id/Updates");
    // The id becomes one folder name in the path, so an empty one, a dot name or one with a slash
    // gives no path at all.
    for (const char *bad : {"", ".", "..", "a/b"})
        EXPECT_EQ(mw_bundle_updates_root(bad), "") << bad;
    // XDG_CACHE_HOME is still relative here, so without HOME no base folder is left.
    unsetenv("HOME");
    EXPECT_EQ(mw_bundle_updates_root("id"), "");
    // The old pointers serve only to tell "unset" from "set"; the text comes from the copies.
    oldXdg ? setenv("XDG_CACHE_HOME", keepXdg.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
    oldHome ? setenv("HOME", keepHome.c_str(), 1) : unsetenv("HOME");
}

TEST_F(UpdateInstallFolders, AFreshFolderReplacesEverythingUnderTheRoot) {
    std::string work = root + "/cache/id/Updates";
    std::string first = mw_bundle_fresh_folder(work);
    ASSERT_FALSE(first.empty());
    updatekit::write_file(first + "/update.zip", "old");
    // Plants a link to the app among the leftovers, to see whether clearing the folder removes the
    // link or reaches through it.
    ASSERT_EQ(symlink(app.c_str(), (work + "/link").c_str()), 0);
    std::string second = mw_bundle_fresh_folder(work);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(mw_bundle_parent(second), work);
    std::string leaf = mw_bundle_leaf(second);
    // 36 characters is the length of a UUID in text: 32 hex digits and 4 dashes. The loop accepts
    // upper-case digits only.
    ASSERT_EQ(leaf.size(), 36u);
    for (char c : leaf)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-');
    EXPECT_FALSE(fs::exists(first));
    // symlink_status looks at the link itself and not at its target, so a link left behind would
    // be noticed.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(work + "/link")));
    EXPECT_TRUE(fs::exists(app + "/Contents/Info.plist")); // the link was removed, not followed
    struct stat st;
    ASSERT_EQ(stat(second.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(mw_bundle_fresh_folder(""), "");
}

TEST_F(UpdateInstallFolders, RemovingATreeNeverFollowsALinkOut) {
    std::string outside = root + "/outside";
    fs::create_directories(outside);
    updatekit::write_file(outside + "/keep", "x");
    std::string tree = root + "/tree";
    fs::create_directories(tree + "/sub");
    fs::create_symlink(outside, tree + "/sub/link");
    fs::create_directories(tree + "/locked/inner");
    // With mode 0 an ordinary user cannot list or enter this folder, and it is not empty, so the
    // removal has to open it up before it can delete what is inside.
    chmod((tree + "/locked").c_str(), 0);
    EXPECT_EQ(mw_bundle_remove_tree(tree), 0);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(outside + "/keep"));
    // A tree that is not there counts as removed.
    EXPECT_EQ(mw_bundle_remove_tree(root + "/nothing"), 0);
}

// Adds a second, newer app in the unpack folder, signed with the same key. The snapshots are taken
// before any swap, so a test can tell which of the two trees ended up at which path.
class UpdateInstallSwap : public Bundle {
  protected:
    void SetUp() override {
        // Must run first: the lines below use the root, app and key it prepares.
        Bundle::SetUp();
        AppRecipe next;
        // A different build number makes the two snapshots differ; otherwise a swap that did
        // nothing would pass.
        next.build = "101";
        fs::create_directories(root + "/unpack");
        fresh = root + "/unpack/Display.app";
        updatekit::copy_app(app, fresh, next, key);
        before = updatekit::snapshot(app);
        after = updatekit::snapshot(fresh);
    }
    // Nothing beside the app but the app and the unpack folder.
    void expect_nothing_left_beside() {
        for (auto &e : fs::directory_iterator(root)) {
            std::string leaf = e.path().filename();
            EXPECT_TRUE(leaf == "Display.app" || leaf == "unpack") << leaf;
        }
    }
    std::string fresh, before, after;
};

TEST_F(UpdateInstallSwap, ExchangesAndRemovesTheOldTree) {
    std::string why;
    ASSERT_EQ(mw_bundle_swap(app, fresh, &why), 0) << why;
    EXPECT_EQ(updatekit::snapshot(app), after);
    // The exchange puts the old tree at the fresh path, so its absence shows that the old app was
    // deleted afterwards.
    EXPECT_FALSE(fs::exists(fresh));
    expect_nothing_left_beside();
}

TEST_F(UpdateInstallSwap, WithoutExchangeMovesAsideAndIn) {
    // Starts from the real system calls and replaces just one, so everything else still acts on
    // the disk.
    mw_bundle_swap_calls calls = mw_bundle_swap_system_calls();
    calls.exchange = [](const char *, const char *) {
        // EINVAL is what Linux reports when a file system does not support the exchange flag. The
        // swap then needs two renames: the old app aside, the new one in.
        errno = EINVAL;
        return -1;
    };
    std::string why;
    ASSERT_EQ(mw_bundle_swap(app, fresh, &why, calls), 0) << why;
    EXPECT_EQ(updatekit::snapshot(app), after);
    expect_nothing_left_beside();
}

TEST_F(UpdateInstallSwap, AFailingSecondRenameKeepsTheOldBundle) {
    mw_bundle_swap_calls calls = mw_bundle_swap_system_calls();
    calls.exchange = [](const char *, const char *) {
        errno = EINVAL;
        return -1;
    };
    int renames = 0;
    calls.rename = [&renames](const char *from, const char *to) {
        // Rename 1 moves the old app aside, rename 2 should bring the new one in and fails, and
        // rename 3 goes through to put the old app back.
        if (++renames == 2) {
            errno = EIO;
            return -1;
        }
        return ::rename(from, to);
    };
    std::string why;
    EXPECT_EQ(mw_bundle_swap(app, fresh, &why, calls), -1);
    // The reason is that of the failed move, not of the successful rollback after it.
    EXPECT_EQ(why, strerror(EIO));
    EXPECT_EQ(updatekit::snapshot(app), before);
    EXPECT_EQ(updatekit::snapshot(fresh), after);
    expect_nothing_left_beside();
}

TEST_F(UpdateInstallSwap, AFailedRollbackNamesBothPaths) {
    mw_bundle_swap_calls calls = mw_bundle_swap_system_calls();
    calls.exchange = [](const char *, const char *) {
        errno = ENOSYS;
        return -1;
    };
    int renames = 0;
    calls.rename = [&renames](const char *from, const char *to) {
        // Every rename from the second on fails, so the rollback fails too and the old app stays
        // under its temporary name.
        if (++renames >= 2) {
            errno = EIO;
            return -1;
        }
        return ::rename(from, to);
    };
    std::string why;
    EXPECT_EQ(mw_bundle_swap(app, fresh, &why, calls), -1);
    // With nothing at the app's usual path, the message is how a user finds both trees, so it must
    // name the two places.
    EXPECT_NE(why.find("it is at " + root + "/.Display.app.previous-"), std::string::npos) << why;
    EXPECT_NE(why.find("the new app at " + fresh), std::string::npos) << why;
}

TEST_F(UpdateInstallRelaunch, StartsTheProgramOnlyOnceThePidHasEnded) {
    std::string marker = root + "/marker";
    std::string program = root + "/mark.sh";
    // The script appends, so a second start would leave two lines and fail the last check.
    updatekit::write_file(program, "#!/bin/sh\necho ran >> '" + marker + "'\n", 0755);
    pid_t old = fork();
    ASSERT_GE(old, 0);
    // The child stands in for the running app and only waits to be killed. _exit keeps it from
    // running the test program's own exit handlers.
    if (old == 0) {
        pause();
        _exit(0);
    }
    pid_t shell = 0;
    ASSERT_EQ(mw_bundle_relaunch(old, program, &shell), 0);
    // The shell is in a session of its own.
    EXPECT_EQ(getsid(shell), shell);
    // Gives the waiting shell time to start the program too early, if it were going to, while the
    // old process is still alive.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(fs::exists(marker));
    kill(old, SIGKILL);
    int st;
    ASSERT_EQ(waitpid(old, &st, 0), old); // a zombie would still answer kill -0
    // Waiting for the shell before reading the marker means that its work is over by then; waitpid
    // works here because the shell is a child of this process.
    ASSERT_EQ(waitpid(shell, &st, 0), shell);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(updatekit::read_file(marker), "ran\n");
}

} // namespace
