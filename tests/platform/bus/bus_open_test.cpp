// A system bus that accepts a connection and never answers costs its caller the bound given, not
// the library's minute and a half; a real bus opens ready.
#include "platform/bus/bus_open.h"

#include "tests/support/dbus/private_bus.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// DBUS_SYSTEM_BUS_ADDRESS set for one test.
class SystemBusAddress {
  public:
    explicit SystemBusAddress(const std::string &address) {
        if (const char *was = getenv("DBUS_SYSTEM_BUS_ADDRESS")) was_ = was;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SystemBusAddress() {
        if (was_.empty())
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        else
            setenv("DBUS_SYSTEM_BUS_ADDRESS", was_.c_str(), 1);
    }

  private:
    std::string was_;
};

TEST(BusOpen, ASilentBusTimesOutWithinItsBound) {
    char dir[] = "/tmp/bus-open-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/silent";
    // Listening, never accepting: the kernel completes the connection and nothing answers.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    path.copy(sa.sun_path, sizeof sa.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    {
        SystemBusAddress address("unix:path=" + path);
        sd_bus *bus = nullptr;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(mw_bus_open_system(&bus, 300 * 1000), -ETIMEDOUT);
        // Far below the library's own 90 s, however loaded the machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(bus, nullptr);
    }
    close(fd);
    std::filesystem::remove_all(dir);
}

TEST(BusOpen, ARealBusOpensReadyWithItsCallTimeout) {
    dbustest::PrivateBus daemon;
    if (daemon.address().empty()) GTEST_SKIP() << "dbus-daemon could not start here";
    SystemBusAddress address(daemon.address());
    sd_bus *bus = nullptr;
    ASSERT_EQ(mw_bus_open_system(&bus, 5 * 1000 * 1000), 0);
    ASSERT_NE(bus, nullptr);
    EXPECT_GT(sd_bus_is_ready(bus), 0);
    uint64_t timeout = 0;
    EXPECT_GE(sd_bus_get_method_call_timeout(bus, &timeout), 0);
    EXPECT_EQ(timeout, 5u * 1000 * 1000);
    const char *unique = nullptr;
    EXPECT_GE(sd_bus_get_unique_name(bus, &unique), 0);
    sd_bus_flush_close_unref(bus);
}

TEST(BusOpen, NoBusAtTheAddressFailsAtOnce) {
    SystemBusAddress address("unix:path=/nonexistent/bus-open-test");
    sd_bus *bus = nullptr;
    EXPECT_LT(mw_bus_open_system(&bus, 5 * 1000 * 1000), 0);
    EXPECT_EQ(bus, nullptr);
}

} // namespace
