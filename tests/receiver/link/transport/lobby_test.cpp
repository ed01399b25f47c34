// The lobby with real loopback connections from several source addresses (127.0.0.x stand for
// machines): whose turn is next, who goes when the room is full, and who waited too long.
#include "receiver/link/lobby.h"

#include "tests/receiver/link/transport/transport_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace transport;

namespace {

uint32_t addr(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// A listener and clients from chosen source addresses; accepted connections are handed to the
// lobby by the test.
class Room : public ::testing::Test {
  protected:
    void SetUp() override {
        listener = mw_net_listen_addr(0, 0, "127.0.0.1");
        ASSERT_GE(listener, 0);
    }
    void TearDown() override {
        mw_lobby_close_all(&lobby);
        for (int c : clients)
            close(c);
        close(listener);
    }
    // Connects from `from` and returns the receiver's end; the client end is kept.
    int arrive(const char *from) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        src.sin_addr.s_addr = addr(from);
        if (bind(c, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0) return -1;
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(local_port(listener));
        dst.sin_addr.s_addr = addr("127.0.0.1");
        if (connect(c, reinterpret_cast<sockaddr *>(&dst), sizeof dst) != 0) return -1;
        clients.push_back(c);
        if (!wait_readable(listener)) return -1;
        int fd = mw_net_accept(listener);
        client_of[fd] = c;
        return fd;
    }
    // Whether the receiver's end was closed: the client reads the end of the stream.
    bool closed_by_receiver(int fd) {
        int c = client_of[fd];
        pollfd pf = {c, POLLIN, 0};
        if (poll(&pf, 1, 5000) != 1) return false;
        char b;
        return recv(c, &b, 1, MSG_DONTWAIT) == 0;
    }

    int listener = -1;
    mw_lobby lobby{};
    std::vector<int> clients;
    std::map<int, int> client_of;
};

TEST_F(Room, EveryAddressTakesItsTurnNewestFirst) {
    int a1 = arrive("127.0.0.2"), a2 = arrive("127.0.0.2"), b1 = arrive("127.0.0.3");
    ASSERT_TRUE(a1 >= 0 && a2 >= 0 && b1 >= 0);
    for (int fd : {a1, a2, b1})
        EXPECT_EQ(mw_lobby_admit(&lobby, fd, 100, nullptr), 0);
    uint32_t peer = 0;
    // Nobody served yet: the address with fewer waiting.
    int first = mw_lobby_next(&lobby, 200, &peer);
    EXPECT_EQ(first, b1);
    EXPECT_EQ(peer, addr("127.0.0.3"));
    // .3 comes back at once: .2, never served, goes before it, its newest first.
    int b2 = arrive("127.0.0.3");
    mw_lobby_admit(&lobby, b2, 300, nullptr);
    EXPECT_EQ(mw_lobby_next(&lobby, 400, &peer), a2);
    EXPECT_EQ(peer, addr("127.0.0.2"));
    // Now .3 was served longest ago.
    EXPECT_EQ(mw_lobby_next(&lobby, 500, nullptr), b2);
    EXPECT_EQ(mw_lobby_next(&lobby, 600, nullptr), a1);
    EXPECT_EQ(mw_lobby_next(&lobby, 700, nullptr), -1);
    for (int fd : {first, a2, b2, a1})
        close(fd);
}

// A flood from one address fills the room; a sender from another keeps its place, the flood's
// oldest go.
TEST_F(Room, AFullRoomDropsTheOldestOfTheAddressHoldingTheMost) {
    int sender = arrive("127.0.0.1");
    ASSERT_GE(sender, 0);
    mw_lobby_admit(&lobby, sender, 0, nullptr);
    std::vector<int> flood;
    for (int i = 0; i < MW_LOBBY_MAX + 4; ++i) {
        int fd = arrive("127.0.0.9");
        ASSERT_GE(fd, 0);
        uint32_t dropped = 0;
        int closed = mw_lobby_admit(&lobby, fd, 10 + i, &dropped);
        EXPECT_EQ(closed, i >= MW_LOBBY_MAX - 1 ? 1 : 0) << i;
        if (closed) {
            EXPECT_EQ(dropped, addr("127.0.0.9"));
        }
        flood.push_back(fd);
    }
    EXPECT_EQ(lobby.count, MW_LOBBY_MAX);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(closed_by_receiver(flood[static_cast<size_t>(i)])) << i;
    // The sender is still there, and its turn comes first: neither address was served, and it
    // has fewer waiting than the flood, though the flood's are newer.
    int next = mw_lobby_next(&lobby, 1000, nullptr);
    EXPECT_EQ(next, sender);
    close(next);
    next = mw_lobby_next(&lobby, 1001, nullptr);
    EXPECT_EQ(next, flood.back());
    close(next);
}

TEST_F(Room, LateOnesAndGoneOnesAreClosed) {
    int late = arrive("127.0.0.2"), gone = arrive("127.0.0.3"), fresh = arrive("127.0.0.4");
    ASSERT_TRUE(late >= 0 && gone >= 0 && fresh >= 0);
    mw_lobby_admit(&lobby, late, 1000, nullptr);
    mw_lobby_admit(&lobby, gone, 5000, nullptr);
    mw_lobby_admit(&lobby, fresh, 5000, nullptr);
    close(client_of[gone]);
    clients.erase(std::find(clients.begin(), clients.end(), client_of[gone]));
    // Its end of the stream reaches the receiver's socket before the check.
    pollfd pf = {gone, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 5000), 1);
    EXPECT_EQ(mw_lobby_expire(&lobby, 6001, 5000), 1); // only the late one counts
    EXPECT_TRUE(closed_by_receiver(late));
    EXPECT_EQ(lobby.count, 1);
    EXPECT_EQ(mw_lobby_next(&lobby, 6002, nullptr), fresh);
    close(fresh);
    EXPECT_EQ(mw_lobby_expire(&lobby, 6003, 5000), 0);
    EXPECT_EQ(mw_lobby_expire(nullptr, 1, 1), 0);
    EXPECT_EQ(mw_lobby_next(nullptr, 1, nullptr), -1);
    EXPECT_EQ(mw_lobby_admit(&lobby, -1, 1, nullptr), 0);
}

} // namespace
