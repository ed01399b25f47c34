// The key table under a private X server with a German and a US layout: the family follows the
// layout, and the Mac's key positions posted through XTest type what the same layout types on
// the Mac (y and z swapped, ö, and the ISO key beside the left Shift).
#include "platform/input/poster.h"
#include "receiver/input/keymap.h"
#include "tests/support/xclient/x_window.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

bool setxkbmap(const char *layout) {
    std::vector<std::string> args = {"setxkbmap", "-rules", "evdev", "-model", "pc105", layout};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "setxkbmap", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(KeymapUnderX, TheLayoutChoosesTheFamilyAndTheMacsKeysTypeAsOnTheMac) {
    mwtest::XvfbServer x{640, 480};
    if (!x.started()) GTEST_SKIP() << x.error();
    struct Case {
        const char *layout;
        mw_keyboard_family family;
        std::vector<int> mac; // Mac key codes pressed and let go in turn
        std::string typed;
    };
    const Case cases[] = {
        {"us", MW_KEYS_ANSI, {6, 16, 41, 0}, "zy;a"},
        // Latin-1 from the test window's lookup: ö is 0xF6.
        {"de", MW_KEYS_ISO, {6, 16, 41, 50, 0}, std::string("yz\xF6<a")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.layout);
        if (!setxkbmap(k.layout)) GTEST_SKIP() << "setxkbmap could not set " << k.layout;
        mw_keymap_family_reset(); // the family is read once a run
        mw_keyboard_family family = mw_keymap_family();
        EXPECT_EQ(family, k.family);
        mwtest::XWindow win(getenv("DISPLAY"), 50, 50, 200, 100);
        ASSERT_TRUE(win.open());
        win.focus();
        mw_post_marks marks;
        char err[128] = "";
        mw_x_poster *p = mw_x_poster_open(nullptr, &marks, err, sizeof err);
        ASSERT_NE(p, nullptr) << err;
        mw_poster poster = mw_x_poster_as_poster(p);
        for (int mac : k.mac) {
            int evdev = mw_keymap_evdev_of_mac(mac, family);
            ASSERT_GE(evdev, 0) << mac;
            poster.ops->key(poster.ctx, evdev, true);
            poster.ops->key(poster.ctx, evdev, false);
        }
        win.pump_until([&] { return win.typed().size() >= k.typed.size(); }, 3000);
        EXPECT_EQ(win.typed(), k.typed);
        mw_x_poster_close(p);
    }
    mw_keymap_family_reset(); // later tests read the family afresh
}

} // namespace
