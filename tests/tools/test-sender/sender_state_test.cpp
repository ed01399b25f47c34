// The sender's key file: kept only in a folder of the user's own under HOME, never read or
// written where another user could plant or read it.
#include "tools/test-sender/sender_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets its own HOME. dir is where load is expected to keep its folder; it is not created
// here, so that load or a test's own setup makes it.
class SenderState : public ::testing::Test {
  protected:
    void SetUp() override {
        char t[] = "/tmp/mw-sender-state-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        home = t;
        dir = home / ".local/state/marlowave-test-sender";
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full access again so that the folder can be emptied. Errors are ignored,
        // since a test may never have created it.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(home, ec);
    }
    // Uses lstat, so a link reports its own mode and not its target's. A path that does not exist
    // gives 0.
    static mode_t mode_of(const fs::path &p) {
        struct stat st {};
        lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    fs::path home, dir;
};

TEST_F(SenderState, KeysComeBackFromA0600FileInA0700Folder) {
    sender_state::State s;
    std::string error;
    // The first load creates the folder and succeeds with empty keys: having no key file yet is
    // not an error.
    ASSERT_TRUE(sender_state::load(home.c_str(), &s, &error)) << error;
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_TRUE(s.priv.empty());
    s.priv.assign(32, 0xab);
    s.receiver.assign(32, 0x01);
    // With no umask to strip bits, the 0600 checked below must come from save itself.
    const mode_t old_mask = umask(0);
    ASSERT_TRUE(sender_state::save(s, &error)) << error;
    umask(old_mask);
    EXPECT_EQ(mode_of(dir / "state"), 0600u);
    for (const auto &e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename(), "state") << "no temporary file left";
    sender_state::State again;
    ASSERT_TRUE(sender_state::load(home.c_str(), &again, &error)) << error;
    EXPECT_EQ(again.priv, s.priv);
    EXPECT_EQ(again.receiver, s.receiver);
}

TEST_F(SenderState, NoPrivatePlaceIsAnError) {
    sender_state::State s;
    std::string error;
    EXPECT_FALSE(sender_state::load(nullptr, &s, &error));
    EXPECT_NE(error.find("HOME is not set"), std::string::npos) << error;
    EXPECT_FALSE(sender_state::load("", &s, &error));

    // A folder others may write into, a link in its place, a key file others may read.
    struct Case {
        const char *what;
        void (*plant)(const fs::path &dir);
        const char *reason;
    };
    // The modes are set with chmod after creation because the umask would alter those given at
    // creation. The last two cases make the folder 0700, so that it passes and the key file alone
    // is the reason for refusal.
    const Case cases[] = {
        {"group-writable folder",
         [](const fs::path &d) {
             fs::create_directories(d);
             chmod(d.c_str(), 0770);
         },
         "written by others"},
        {"link to another folder",
         [](const fs::path &d) {
             fs::create_directories(d.parent_path());
             fs::create_directories(d.parent_path() / "elsewhere");
             fs::create_directory_symlink(d.parent_path() / "elsewhere", d);
         },
         "not a folder"},
        {"readable key file",
         [](const fs::path &d) {
             fs::create_directories(d);
             chmod(d.c_str(), 0700);
             std::ofstream(d / "state") << "identity 00\n";
             chmod((d / "state").c_str(), 0644);
         },
         "read by others"},
        {"key file is a link",
         [](const fs::path &d) {
             fs::create_directories(d);
             chmod(d.c_str(), 0700);
             std::ofstream(d / "target") << "identity 00\n";
             fs::create_symlink(d / "target", d / "state");
         },
         "state"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Removes what the previous case planted, so that each case is refused for its own reason.
        fs::remove_all(home / ".local", ec);
        c.plant(dir);
        error.clear();
        EXPECT_FALSE(sender_state::load(home.c_str(), &s, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

} // namespace
