// UDisks2's hint read from a fake daemon on a private bus: block devices as objects under an
// object manager, one hidden, one shown, one whose HintIgnore has the wrong type.
#include "platform/mounts/mounts.h"
#include "tests/support/dbus/private_bus.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The hint travels in the userdata pointer itself: 1 or 0 cast to a pointer at registration and
// back here. It is passed on as an int because sd-bus reads a "b" argument from varargs as an int.
int p_hint(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply,
           void *userdata, sd_bus_error *) {
    return sd_bus_message_append(reply, "b",
                                 static_cast<int>(reinterpret_cast<intptr_t>(userdata)));
}

// The string agrees with the "s" declared in kWrongBlock, so the daemon sends a well-formed reply
// and the type mismatch shows up only at the reader.
int p_wrong(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply, void *,
            sd_bus_error *) {
    return sd_bus_message_append(reply, "s", "yes");
}

const sd_bus_vtable kBlock[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("HintIgnore", "b", p_hint, 0, 0), SD_BUS_VTABLE_END};
const sd_bus_vtable kWrongBlock[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("HintIgnore", "s", p_wrong, 0, 0), SD_BUS_VTABLE_END};

// Serves the block objects from its own thread. The bus connection is opened, used and closed
// inside run(); the two sides share only the atomics state_ and stop_.
class FakeUDisks {
  public:
    // Waits up to 500 times 10 ms, about five seconds, for run() to report success or failure.
    // After a timeout state_ is still 0, so ready() is false just as after a failure.
    explicit FakeUDisks(const std::string &address) : address_(address) {
        thread_ = std::thread([this] { run(); });
        for (int i = 0; i < 500 && state_ == 0; ++i)
            usleep(10000);
    }
    ~FakeUDisks() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ready() const { return state_ == 1; }

  private:
    void run() {
        sd_bus *b = nullptr;
        const char *base = "/org/freedesktop/UDisks2/block_devices/";
        const char *block = "org.freedesktop.UDisks2.Block";
        // The chain stops at the first failing call. The name is requested last, so a client that
        // finds the name also finds the objects. In dm_2d0 the "_2d" is the escaped "-" of dm-0,
        // since an object path element allows only letters, digits and underscores.
        if (sd_bus_new(&b) < 0 || sd_bus_set_address(b, address_.c_str()) < 0 ||
            sd_bus_set_bus_client(b, 1) < 0 || sd_bus_start(b) < 0 ||
            sd_bus_add_object_manager(b, nullptr, "/org/freedesktop/UDisks2") < 0 ||
            sd_bus_add_object_vtable(b, nullptr, (std::string(base) + "sdb1").c_str(), block,
                                     kBlock, reinterpret_cast<void *>(1)) < 0 ||
            sd_bus_add_object_vtable(b, nullptr, (std::string(base) + "sdc1").c_str(), block,
                                     kBlock, reinterpret_cast<void *>(0)) < 0 ||
            sd_bus_add_object_vtable(b, nullptr, (std::string(base) + "dm_2d0").c_str(), block,
                                     kBlock, reinterpret_cast<void *>(1)) < 0 ||
            sd_bus_add_object_vtable(b, nullptr, (std::string(base) + "sdd1").c_str(), block,
                                     kWrongBlock, nullptr) < 0 ||
            sd_bus_request_name(b, "org.freedesktop.UDisks2", 0) < 0) {
            if (b) sd_bus_flush_close_unref(b);
            state_ = -1;
            return;
        }
        state_ = 1;
        while (!stop_) {
            const int r = sd_bus_process(b, nullptr);
            if (r < 0) break;
            // A positive result means something was processed and more may be queued, so it
            // processes again before it waits.
            if (r > 0) continue;
            // The limit is in microseconds: an idle loop looks at stop_ again after at most 0.1 s,
            // which keeps the join in the destructor short.
            sd_bus_wait(b, 100000);
        }
        sd_bus_flush_close_unref(b);
    }
    std::string address_;
    // 0 while starting, 1 once the name is owned, -1 when the setup failed.
    std::atomic<int> state_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Points the system bus address at the given bus for one scope. had tells an unset variable from
// an empty one, so the destructor restores exactly what was there.
struct SystemBus {
    std::string before;
    bool had = false;
    explicit SystemBus(const std::string &address) {
        if (const char *v = getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
            had = true;
            before = v;
        }
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SystemBus() {
        if (had)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", before.c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
};

TEST(MountsUDisks, HintIgnoreOfEachBlockDevice) {
    dbustest::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    FakeUDisks udisks(bus.address());
    ASSERT_TRUE(udisks.ready());
    // Declared last and so destroyed first: the environment is restored, then the daemon thread is
    // joined, and only then does the private bus go.
    SystemBus system(bus.address());
    struct Case {
        const char *source;
        int hint;
    } cases[] = {
        {"/dev/sdb1", 1},  {"/dev/sdc1", 0},       {"/dev/dm-0", 1}, {"/dev/sdz9", -1},
        {"/dev/sdd1", -1}, {"server:/export", -1}, {"/dev/", -1},
    };
    // The answer is 1 or 0 only for a readable boolean. It is -1 for sdz9, which has no object,
    // for sdd1, whose property is a string, and for sources that name no device.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(mw_mounts_udisks_hint_ignore(c.source), c.hint);
    }
    // The system table asks the same.
    const mw_mounts_ops ops = mw_mounts_system(nullptr);
    ASSERT_NE(ops.hint_ignore, nullptr);
    EXPECT_EQ(ops.hint_ignore(ops.ctx, "/dev/sdb1"), 1);
}

TEST(MountsUDisks, NoDaemonOrNoBusIsNotKnown) {
    dbustest::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    {
        // The bus is up here but nobody owns the UDisks2 name; the block ends before the next case
        // replaces the address.
        SystemBus system(bus.address());
        EXPECT_EQ(mw_mounts_udisks_hint_ignore("/dev/sdb1"), -1);
    }
    SystemBus none("unix:path=/nonexistent/system_bus_socket");
    EXPECT_EQ(mw_mounts_udisks_hint_ignore("/dev/sdb1"), -1);
}

} // namespace
