/*
 * Checks the clipboard outbox, a slot that keeps the newest packet until a sender takes it, and
 * the pasteboard copy and paste calls. The outbox tests post to a fresh box, wait on it and send
 * through two callbacks, which Conn supplies and which record the bytes written and how the locks
 * stood. Closing the box is what ends a waiting worker, so a test with a worker closes first and
 * joins afterwards. The pasteboard tests put shell scripts in place of the clipboard commands, and
 * the fixture takes them out again because that choice outlasts a single test.
 */
#include "platform/pasteboard/pasteboard.h"
#include "receiver/base/clipboard_outbox.h"
#include "receiver/base/pasteboard_tools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using std::string;

// The connection side of a send: what was written, and whether the send lock was held.
struct Conn {
    int fd = 7;
    int write_result = 0;
    pthread_mutex_t *send_lock = nullptr;
    mw_outbox *box = nullptr;
    std::vector<string> written;
    bool lock_held_while_writing = true;
    // Starts at -2, a value no test expects from a post, so it also marks that the callback has
    // not posted yet and keeps it to one post per Conn.
    int post_from_write = -2;

    static int get_fd(void *u) { return static_cast<Conn *>(u)->fd; }
    static int write(void *u, int fd, const void *bytes, size_t len) {
        auto *c = static_cast<Conn *>(u);
        EXPECT_EQ(fd, c->fd);
        // A trylock that succeeds proves nobody held the lock during the write. It must then be
        // released, or the next send would block on it.
        if (c->send_lock && pthread_mutex_trylock(c->send_lock) == 0) {
            c->lock_held_while_writing = false;
            pthread_mutex_unlock(c->send_lock);
        }
        // The outbox itself is free while the socket is written: posting must not wait.
        if (c->box && c->post_from_write == -2) c->post_from_write = mw_outbox_post(c->box, "n", 1);
        // The bytes are copied, so the checks after the send do not depend on how long the outbox
        // keeps its buffer.
        c->written.emplace_back(static_cast<const char *>(bytes), len);
        return c->write_result;
    }
};

class Outbox : public ::testing::Test {
  protected:
    void SetUp() override { mw_outbox_init(&box); }
    void TearDown() override { mw_outbox_destroy(&box); }
    // Gives 1 when a packet was written, 0 when there was nothing to send or no connection, and -1
    // when the write failed.
    int send(Conn &c) { return mw_outbox_send(&box, &send_lock, Conn::get_fd, Conn::write, &c); }
    mw_outbox box;
    pthread_mutex_t send_lock = PTHREAD_MUTEX_INITIALIZER;
};

TEST_F(Outbox, OnlyTheNewestUnsentPacketGoesOut) {
    EXPECT_EQ(mw_outbox_has_pending(&box), 0);
    ASSERT_EQ(mw_outbox_post(&box, "first", 5), 0);
    ASSERT_EQ(mw_outbox_post(&box, "second", 6), 0);
    // Waiting reports the packet but leaves it in place; the send below still finds it.
    EXPECT_EQ(mw_outbox_wait(&box), 1);
    Conn c;
    EXPECT_EQ(send(c), 1);
    EXPECT_EQ(c.written, std::vector<string>{"second"});
    EXPECT_EQ(send(c), 0); // nothing left
    EXPECT_EQ(c.written.size(), 1u);
}

TEST_F(Outbox, SendHoldsTheSendLockButNotTheOutbox) {
    ASSERT_EQ(mw_outbox_post(&box, "x", 1), 0);
    Conn c;
    c.send_lock = &send_lock;
    c.box = &box;
    EXPECT_EQ(send(c), 1);
    EXPECT_TRUE(c.lock_held_while_writing);
    EXPECT_EQ(c.post_from_write, 0);
    // The packet posted during the write is still pending, so send empties the slot before it
    // writes. Clearing it afterwards would lose the newer packet.
    EXPECT_EQ(mw_outbox_has_pending(&box), 1);
}

TEST_F(Outbox, NoConnectionDropsThePacketAndAFailedWriteReportsIt) {
    ASSERT_EQ(mw_outbox_post(&box, "x", 1), 0);
    Conn none;
    none.fd = -1;
    EXPECT_EQ(send(none), 0);
    EXPECT_TRUE(none.written.empty());
    EXPECT_EQ(mw_outbox_has_pending(&box), 0);

    ASSERT_EQ(mw_outbox_post(&box, "y", 1), 0);
    Conn broken;
    broken.write_result = -1;
    EXPECT_EQ(send(broken), -1);
    // A failed write does not put the packet back, so a caller that wants it sent must post it
    // again.
    EXPECT_EQ(mw_outbox_has_pending(&box), 0);
}

TEST_F(Outbox, TakeHandsOverEvenAnEmptyPacketAndClearDrops) {
    ASSERT_EQ(mw_outbox_post(&box, nullptr, 0), 0);
    unsigned char *bytes = nullptr;
    // Starts at 99 so that the 0 checked below must have been written by the take.
    size_t len = 99;
    ASSERT_EQ(mw_outbox_take(&box, &bytes, &len), 1);
    EXPECT_NE(bytes, nullptr);
    EXPECT_EQ(len, 0u);
    // The taken buffer belongs to the caller, even for a packet of length 0, and is released with
    // free.
    free(bytes);
    EXPECT_EQ(mw_outbox_take(&box, &bytes, &len), 0);
    ASSERT_EQ(mw_outbox_post(&box, "z", 1), 0);
    mw_outbox_clear(&box);
    EXPECT_EQ(mw_outbox_has_pending(&box), 0);
}

TEST_F(Outbox, CloseWakesTheWaiterAndRefusesLaterPosts) {
    int waited = -1;
    std::thread worker([&] { waited = mw_outbox_wait(&box); });
    mw_outbox_close(&box); // whether the worker waits already or not, closing wins
    worker.join();
    // Reading waited is sound only after the join, since the worker writes it without a lock.
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(mw_outbox_post(&box, "late", 4), 1);
    EXPECT_EQ(mw_outbox_has_pending(&box), 0);
    EXPECT_EQ(mw_outbox_wait(&box), 0);
}

TEST_F(Outbox, ConcurrentWritersNeverSendAnOlderPacketAfterANewerOne) {
    constexpr int kWriters = 4;
    constexpr int kPosts = 2000;
    std::mutex order;
    int ticket = 0;
    std::vector<int> sent;
    std::thread worker([&] {
        Conn c;
        // The wait returns 0 once the box is closed, which ends the worker.
        while (mw_outbox_wait(&box)) {
            mw_outbox_send(&box, &send_lock, Conn::get_fd, Conn::write, &c);
            for (const string &w : c.written)
                sent.push_back(std::stoi(w));
            c.written.clear();
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i) {
                // The ticket and the post together, so tickets give the order of the posts.
                std::lock_guard<std::mutex> g(order);
                const string text = std::to_string(++ticket);
                ASSERT_EQ(mw_outbox_post(&box, text.data(), text.size()), 0);
            }
        });
    }
    for (auto &t : writers)
        t.join();
    // The last packet is still sent once the writers have stopped.
    while (true) {
        {
            std::lock_guard<std::mutex> g(order);
            if (!mw_outbox_has_pending(&box)) break;
        }
        // An empty outbox means the worker has taken the last packet, not that it has recorded it.
        // The join after the close covers that gap, so sent is read only when the worker is done.
        std::this_thread::yield();
    }
    mw_outbox_close(&box);
    worker.join();
    ASSERT_FALSE(sent.empty());
    // Gaps between tickets are fine, because a newer post replaces an unsent one; only the order
    // must rise. The last ticket is 4 * 2000 = 8000 and cannot be replaced by anything.
    for (size_t i = 1; i < sent.size(); ++i)
        ASSERT_LT(sent[i - 1], sent[i]) << "at " << i;
    EXPECT_EQ(sent.back(), kWriters * kPosts);
}

// The pasteboard tools with stand-in clipboard commands.
class PasteboardTools : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "mw-pbtools-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in tmpl, so dir can be set only
        // after it.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        mw_pasteboard_use_commands(nullptr);
        fs::remove_all(dir);
    }
    string script(const string &name, const string &body) {
        string path = (dir / name).string();
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    void use(const string &copy, const string &paste) {
        // The paths are kept in members because the command struct holds bare pointers into them,
        // which must stay good for the calls that follow.
        copy_path = copy;
        paste_path = paste;
        mw_pasteboard_commands c;
        c.copy_path = copy_path.c_str();
        c.paste_path = paste_path.c_str();
        mw_pasteboard_use_commands(&c);
    }
    fs::path dir;
    string copy_path, paste_path;
};

TEST_F(PasteboardTools, CopyReportsAToolThatNeverRanAsAFailure) {
    const string store = (dir / "board").string();
    use(script("copy", "cat > '" + store + "'"), script("paste", "cat '" + store + "'"));
    EXPECT_EQ(mw_pb_copy("hello \"world\""), 0);
    char buf[64];
    EXPECT_EQ(mw_pb_paste(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "hello \"world\"");
    EXPECT_EQ(mw_pb_copy(""), 0);
    EXPECT_EQ(mw_pb_paste(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "");

    use(script("copy-fails", "exit 2"), paste_path);
    // The exit status of a copy tool that did run is handed through, here 2, while a tool that
    // cannot be started gives -1.
    EXPECT_EQ(mw_pb_copy("x"), 2);

    use((dir / "missing").string(), (dir / "missing").string());
    EXPECT_EQ(mw_pb_copy("x"), -1);
    // A non-empty start shows that a failed paste clears the buffer.
    buf[0] = 'q';
    EXPECT_EQ(mw_pb_paste(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(PasteboardTools, PasteOfOneByteIsAnEmptyTextAndNullBuffersAreRefused) {
    use(script("copy", "cat >/dev/null"), script("paste", "printf 'abc'"));
    char one[1] = {'x'};
    EXPECT_EQ(mw_pb_paste(one, sizeof one), 1);
    EXPECT_EQ(one[0], '\0');
    // Three bytes leave room for two characters and the zero byte, so 'abc' arrives as "ab" and
    // still counts as a success.
    char buf[3];
    EXPECT_EQ(mw_pb_paste(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(mw_pb_paste(nullptr, 8), 0);
    EXPECT_EQ(mw_pb_paste(buf, 0), 0);
}

} // namespace
