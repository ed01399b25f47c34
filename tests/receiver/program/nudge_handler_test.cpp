// The Mac's nudges with real signed tokens over loopback UDP: a stale nap request gets no
// answer, a session on the Thunderbolt cable answers "session up", a USB session with the iMac
// touched 30 s ago answers "in use" with 30, a written nap touches "nap-now", the Mac's state is
// logged once per change, and an update request says there is no updater.
#include "platform/clock/clock.h"
#include "receiver/link/link_kind.h"
#include "receiver/link/nudge_listener.h"
#include "receiver/link/nudge_token.h"
#include "receiver/program/nudge_handler.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

// Shared by the listener, the token maker and the answer check; a token or answer signed with
// another key would not match.
const uint8_t kKey[MW_NUDGE_KEY_BYTES] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Plays the Mac's side of the exchange. send_token signs a token and sends it over loopback,
// mw_nudge_arrived queues it on the receiver, handle works through the queue on the test's own
// thread, and answer reads the reply from the same socket. The tests therefore call these in the
// order send, handle, answer.
class Nudges : public testing::Test {
  protected:
    void SetUp() override {
        // The nudge code reads this virtual clock, while send_token stamps tokens from
        // mw_clock_wall_ns. It has to start at the current time, or fresh tokens would look too
        // old or too new.
        wall = mw_vclock_create(static_cast<int64_t>(mw_clock_wall_ns()));
        wall_src = mw_vclock_source(wall);
        mw_nudge_set_wall_clock(&wall_src);
        rig = std::make_unique<coretest::Rig>();
        // Port 0 lets the system pick a free port, which send_token asks for later. The listener's
        // callbacks get the bare receiver pointer, so the rig must outlive the listener.
        ASSERT_EQ(mw_nudge_listen_on(0, kKey, nullptr, nullptr, 0, mw_nudge_arrived,
                                     mw_nudge_stamp, rig->r.get()),
                  0);
        rig->r->nudge_on = true;
        mac = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(mac, 0);
    }
    void TearDown() override {
        // The listener stops first because its callbacks use the receiver that rig.reset()
        // destroys. The clock override is likewise removed before the virtual clock behind it is
        // destroyed.
        mw_nudge_stop();
        close(mac);
        rig.reset();
        mw_nudge_set_wall_clock(nullptr);
        mw_vclock_destroy(wall);
    }
    // Sends a token and waits until the listener has queued it.
    void send_token(uint32_t flags, uint8_t first_id_byte) {
        // The remaining id bytes are zero. A copy goes into last_id because answer() checks the
        // reply against the id of the latest token sent.
        uint8_t id[MW_NUDGE_ID_BYTES] = {first_id_byte};
        memcpy(last_id, id, sizeof id);
        uint8_t token[MW_NUDGE_TOKEN_BYTES];
        mw_nudge_token_make(token, kKey, static_cast<uint64_t>(mw_clock_wall_ns() / MW_NS_PER_MS),
                            id, flags);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(mw_nudge_listener_port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(mac, token, sizeof token, 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(sizeof token));
        // Arrival is asynchronous, so this polls for up to 10 s. A non-zero count proves this
        // token arrived only if the count was zero before, so an earlier request must be handled
        // before the next is sent. A failed assertion here leaves this helper, not the calling
        // test.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rig->r->nudge_waiting.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_NE(rig->r->nudge_waiting.load(), 0u);
    }
    // The answer's code and value; code 0 when none came within bound_ms.
    int answer(uint16_t *value, int bound_ms = 2000) {
        // A timeout gives 0 and a reply that fails the signature or id check gives -1, so a test
        // expecting silence also fails on a bad reply.
        pollfd p{mac, POLLIN, 0};
        if (poll(&p, 1, bound_ms) <= 0) return 0;
        uint8_t buf[128];
        ssize_t n = recv(mac, buf, sizeof buf, 0);
        int code = 0;
        if (mw_nudge_answer1_check(buf, static_cast<size_t>(n), kKey, last_id, &code, value) != 0)
            return -1;
        return code;
    }
    // Runs the handler as if the iMac was last touched idle_s seconds ago and returns what it
    // logged to stderr, empty when it logged nothing.
    std::string handle(int64_t idle_s) {
        testing::internal::CaptureStderr();
        mw_nudge_handle(rig->r.get(), idle_s);
        return testing::internal::GetCapturedStderr();
    }

    mw_vclock *wall = nullptr;
    // A member rather than a local, since the nudge code is given its address and uses it until
    // TearDown clears it.
    mw_clock wall_src{};
    std::unique_ptr<coretest::Rig> rig;
    int mac = -1;
    uint8_t last_id[MW_NUDGE_ID_BYTES] = {};
};

TEST_F(Nudges, ANapRequestSixSecondsOldIsNeitherAnsweredNorLogged) {
    send_token(0, 1);
    // send_token has already seen the token queued, so the clock moves between arrival and
    // handling. The age must therefore be judged when the request is handled.
    mw_vclock_advance(wall, 6 * MW_NS_PER_SEC);
    EXPECT_EQ(handle(60), "");
    uint16_t v = 0;
    // Silence can only be shown by waiting it out, so the bound is cut from 2000 ms to 200 ms.
    EXPECT_EQ(answer(&v, 200), 0);
}

TEST_F(Nudges, ASessionOnTheThunderboltCableAnswersSessionUp) {
    rig->open(true);
    rig->r->link_kind = MW_LINK_KIND_THUNDERBOLT;
    send_token(0, 2);
    std::string log = handle(60);
    uint16_t v = 0;
    EXPECT_EQ(answer(&v), MW_NUDGE_ANSWER_SESSION_UP);
    EXPECT_NE(log.find("asked for a nap, but a session is up: no nap"), std::string::npos) << log;
}

TEST_F(Nudges, AUsbSessionTouchedThirtySecondsAgoAnswersInUseWithThirty) {
    rig->open(true);
    rig->r->link_kind = MW_LINK_KIND_USB;
    // The 200 is the Mac's own idle time in seconds. It passes the 120 s limit but the iMac's 30 s
    // does not, so the nap is refused and 30 is the value sent back.
    send_token(mw_nudge_flags_value(0, 200), 3);
    std::string log = handle(30);
    uint16_t v = 0;
    EXPECT_EQ(answer(&v), MW_NUDGE_ANSWER_IN_USE);
    EXPECT_EQ(v, 30);
    EXPECT_NE(log.find("someone is using the iMac or the Mac, or watching the picture: no nap "
                       "(the picture rides the USB cable: untouched 30 s here and 200 s on the "
                       "Mac, the picture's rest unknown; a nap needs 120 s of all three)"),
              std::string::npos)
        << log;
}

// Three requests differ only in the surroundings: no support folder, then folder and helper, then
// folder without helper. No session is open, and 60 s of idle time is enough here.
TEST_F(Nudges, AnIdleIMacWithTheHelperGetsANap) {
    // Without the support folder the request cannot be written.
    send_token(0, 10);
    std::string unwritten = handle(60);
    uint16_t v0 = 0;
    EXPECT_EQ(answer(&v0), MW_NUDGE_ANSWER_NOT_WRITTEN);
    EXPECT_NE(unwritten.find("but the request to the cable helper could not be written: no nap"),
              std::string::npos)
        << unwritten;
    std::filesystem::create_directories(rig->support(""));
    send_token(0, 4);
    std::string log = handle(60);
    uint16_t v = 0;
    EXPECT_EQ(answer(&v), MW_NUDGE_ANSWER_NAP_ASKED);
    EXPECT_TRUE(std::filesystem::exists(rig->support("nap-now")));
    EXPECT_NE(log.find("the Mac is plugged in but not seen: asked the cable helper for a nap now"),
              std::string::npos)
        << log;
    // Without a helper the answer says so and nothing is written.
    std::filesystem::remove(rig->support("nap-now"));
    rig->fakes.helper_state = 0;
    send_token(0, 5);
    log = handle(60);
    EXPECT_EQ(answer(&v), MW_NUDGE_ANSWER_NO_HELPER);
    EXPECT_FALSE(std::filesystem::exists(rig->support("nap-now")));
    EXPECT_NE(log.find("but no cable helper is installed: no nap"), std::string::npos) << log;
}

TEST_F(Nudges, TheMacsStateIsLoggedOncePerChangeAndAnUpdateSaysThereIsNoUpdater) {
    send_token(mw_nudge_flags_state(true, false), 6);
    std::string first = handle(0);
    send_token(mw_nudge_flags_state(true, false), 7);
    std::string second = handle(0);
    EXPECT_NE(first.find("the Mac says it is asleep: the ready window says so"), std::string::npos);
    EXPECT_EQ(second, "");
    // The repeated state still reaches the display, so the count is two; only the log line is held
    // back when nothing changed.
    EXPECT_EQ(rig->fakes.count("display.ready_note_mac_state(1)"), 2);
    uint16_t v = 0;
    // One wait covers both state messages. A reply to the first would carry an id other than
    // last_id and come back as -1, which fails here too.
    EXPECT_EQ(answer(&v, 100), 0) << "the Mac's state is not answered";
    send_token(MW_NUDGE_FLAG_UPDATE, 8);
    std::string log = handle(0);
    EXPECT_EQ(answer(&v), MW_NUDGE_ANSWER_NO_UPDATER);
    EXPECT_NE(log.find("the Mac asked this iMac to update now: this build has no updater"),
              std::string::npos);
}

TEST_F(Nudges, WhileWatchingEveryNudgeIsInUse) {
    rig->watching = true;
    send_token(0, 9);
    testing::internal::CaptureStderr();
    // Goes through the loop step instead of handle(), so stderr is captured by hand. Watching
    // makes the answer "in use" although no session was opened, and the idle time of 75 s comes
    // back as its value.
    mw_nudge_loop_step(rig->r.get(), true, false, 75);
    std::string log = testing::internal::GetCapturedStderr();
    uint16_t v = 0;
    EXPECT_EQ(answer(&v), MW_NUDGE_ANSWER_IN_USE);
    EXPECT_EQ(v, 75);
    EXPECT_NE(log.find("but this iMac is in use: no nap"), std::string::npos);
}

} // namespace
