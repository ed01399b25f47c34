// The console session: the modelled console, and the login manager's session as its provider.
#include "platform/logind/logind.h"
#include "platform/power/console.h"

#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(Console, ModelledByDefault) {
    mw_console_model_reset();
    EXPECT_FALSE(mw_console_locked());
    EXPECT_EQ(mw_console_idle_seconds(), 0);
    // The arguments are on console, locked and idle milliseconds, with -1 for not known. 61000 ms
    // reads back as 61 seconds.
    mw_console_model_set(1, 1, 61000);
    EXPECT_TRUE(mw_console_locked());
    EXPECT_EQ(mw_console_idle_seconds(), 61);
    // Being off the console is enough to count as locked, even though the lock state itself is not
    // known.
    mw_console_model_set(0, -1, -1);
    EXPECT_TRUE(mw_console_locked()) << "another session on the console";
    EXPECT_EQ(mw_console_idle_seconds(), -1);
    mw_console_model_set(-1, -1, 0);
    EXPECT_FALSE(mw_console_locked()) << "what the session does not say counts as unlocked";
    mw_console_model_reset();
}

TEST(Console, LoginManagerSession) {
    mw_logind_model *m = mw_logind_model_create(nullptr);
    mw_logind_session s{};
    snprintf(s.id, sizeof s.id, "c1");
    // The session must belong to the user running the test, or it would count as somebody else's
    // and read as locked whatever its hint says.
    s.uid = static_cast<uint32_t>(getuid());
    snprintf(s.cls, sizeof s.cls, "user");
    s.locked_hint = true;
    mw_logind_model_put_session(m, "seat0", s, true);
    mw_console_use_logind(mw_logind_model_handle(m));
    const char *display = getenv("DISPLAY");
    // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
    std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    EXPECT_TRUE(mw_console_locked());
    mw_console_state st{};
    ASSERT_EQ(mw_console_read(&st), 0);
    EXPECT_EQ(st.on_console, 1);
    EXPECT_EQ(st.idle_ms, 0);
    s.locked_hint = false;
    mw_logind_model_put_session(m, "seat0", s, true);
    EXPECT_FALSE(mw_console_locked());
    // locked_hint is still false, so the locked answer can come only from the different user.
    s.uid = static_cast<uint32_t>(getuid()) + 1; // somebody else's session is active
    mw_logind_model_put_session(m, "seat0", s, true);
    EXPECT_TRUE(mw_console_locked());
    // The caller sees a plain -1 rather than the -5, and the lock state turns to not known instead
    // of keeping its last value.
    mw_logind_model_fail_sessions(m, -5);
    EXPECT_EQ(mw_console_read(&st), -1);
    EXPECT_EQ(st.locked, -1);
    // The console lets go of the handle before the model behind it is destroyed.
    mw_console_use_logind(nullptr);
    mw_logind_model_destroy(m);
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

} // namespace
