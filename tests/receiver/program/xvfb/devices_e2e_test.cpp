// The Mac borrows this machine's devices through the real receiver: with the trackpad-follows
// switch on and BlueZ played by python3-dbusmock on the receiver's system bus, the test sender
// releases the trackpad (its connection closes on the mock), hears the disks of a mount table
// the test writes and the pattern camera's status, and once it leaves the receiver connects the
// trackpad again by itself.
#include "tests/receiver/program/xvfb/child_process.h"
#include "tests/receiver/program/xvfb/first_run_done.h"
#include "tests/receiver/program/xvfb/free_port.h"
#include "tests/support/dbus/bluez_mock.h"
#include "tests/support/dbus/private_bus.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using mwtest::Child;
using mwtest::kReceiver;
using mwtest::kSender;
using mwtest::slurp;
using mwtest::wait_for_text;

std::string connected(const std::string &bus) {
    std::string out;
    dbustest::run_python(bus, std::string(dbustest::kBluezMethods) + dbustest::kBluezConnected,
                         &out);
    return out;
}

TEST(ReceiverDevices, TheMacBorrowsTheTrackpadAndItComesBack) {
    const std::string why = dbustest::MockTemplate::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    dbustest::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    dbustest::MockTemplate bluez(bus.address(), "bluez5", "org.bluez");
    ASSERT_TRUE(bluez.ready());
    ASSERT_EQ(dbustest::run_python(bus.address(), std::string(dbustest::kBluezMethods) +
                                                      dbustest::kBluezInputDevices),
              0);
    ASSERT_EQ(connected(bus.address()), "1\n1\n");

    mwtest::XvfbServer x;
    if (!x.start(640, 480)) GTEST_SKIP() << x.error();
    char t[] = "/tmp/mw-devices-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    const fs::path home = t;
    mwtest::mark_first_run_done(home);
    fs::create_directories(home / "Library" / "Application Support" / "Marlowave Display");
    std::ofstream(home / "Library" / "Application Support" / "Marlowave Display" /
                  "trackpad-follows")
        << "on\n";
    std::ofstream(home / "lsan.supp") << "leak:libfontconfig\nleak:libdbus\nleak:libX11\n"
                                         "leak:libSDL2\nleak:libGLX_mesa\nleak:swrast_dri\n"
                                         "leak:libLLVM\n";
    const std::string lsan =
        "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (home / "lsan.supp").string();
    // The user's one volume in this table has no folder here, so its space cannot be read and it
    // is left out, like a volume gone between the table and the look; nothing else is the
    // user's: the Mac hears an empty list, whatever this machine has mounted.
    const passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string login = pw->pw_name;
    std::ofstream(home / "mountinfo")
        << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        << "40 22 7:0 / /media/" << login << "/Image ro - iso9660 /dev/loop0 ro\n"
        << "41 22 8:18 / /media/" << login << "/Stick-" << getpid() << " rw - vfat /dev/sdc1 rw\n"
        << "42 22 0:50 / /media/" << login << "/Share rw - cifs //server/share rw\n";
    const std::string port = std::to_string(mwtest::free_port());
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "DISPLAY=" + x.display(),
                                    "MW_RECEIVER_STATS_LOG=off",
                                    "MW_RECEIVER_LISTEN_ANY=1",
                                    "MW_RECEIVER_PORT=" + port,
                                    "MW_RECEIVER_ARRIVAL=off",
                                    "MW_RECEIVER_IMAC_DISKS=1",
                                    "MW_RECEIVER_CAMERA_STATE=1",
                                    "MW_RECEIVER_TEST_CAMERA=pattern",
                                    "MW_RECEIVER_TEST_MOUNTINFO=" + (home / "mountinfo").string(),
                                    "SDL_AUDIODRIVER=dummy",
                                    "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(),
                                    lsan};
    for (const std::string &e : mwtest::gl_driver_kept_env())
        env.push_back(e);
    Child receiver;
    receiver.start({kReceiver}, env, (home / "receiver.err").string());
    ASSERT_TRUE(wait_for_text(home / "receiver.err", "[net] listening on port " + port, 60000))
        << slurp(home / "receiver.err");
    receiver.type("p");

    Child sender;
    sender.start({kSender, "127.0.0.1", "--port", port, "--size", "320x240", "--fps", "10",
                  "--seconds", "8", "--no-tone", "--devices", "--trackpad",
                  std::string("release,") + dbustest::kTrackpad + ",A"},
                 {"HOME=" + home.string(), lsan}, (home / "sender.err").string());
    std::smatch m;
    std::string said = sender.read_until(std::regex("code is ([0-9]{6})"), 30000);
    ASSERT_TRUE(std::regex_search(said, m, std::regex("code is ([0-9]{6})")))
        << said << slurp(home / "sender.err") << slurp(home / "receiver.err");
    receiver.type("y");
    sender.type(m[1].str());
    // The disks and the camera's status come with the session, in either order, the trackpad's
    // answer 1 s into the stream.
    auto hear = [&](const char *line) {
        const std::regex re(line);
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !std::regex_search(said, re) && std::chrono::steady_clock::now() < until;)
            said += sender.read_until(std::regex("\n"), 1000);
    };
    hear("disks \\{.*\\}");
    hear("camera state \\{.*\\}");
    hear("trackpad \\{.*\\}");
    EXPECT_NE(said.find("paired (XX)"), std::string::npos) << said;
    EXPECT_TRUE(std::regex_search(
        said, std::regex("trackpad \\{\"v\":1,\"seq\":1,\"op\":\"release\",\"result\":\"ok\","
                         "\"reason\":\"closed\",\"ms\":[0-9]+,\"devices\":\\[.*\"address\":"
                         "\"AA:BB:CC:00:00:01\",\"name\":\"Magic Trackpad\",\"kind\":"
                         "\"trackpad\",\"model\":\"0x0265\",\"connected\":false")))
        << said << slurp(home / "receiver.err");
    EXPECT_NE(said.find("camera state {\"v\":1,\"camera\":\"allowed\"}"), std::string::npos)
        << said;
    EXPECT_NE(said.find("disks {\"v\":1,\"disks\":[]}"), std::string::npos) << said;
    EXPECT_NE(slurp(home / "receiver.err")
                  .find("[disks] the mount table is read from " + (home / "mountinfo").string()),
              std::string::npos);
    EXPECT_EQ(connected(bus.address()), "0\n1\n");

    // The sender leaves when its seconds are over; the picture stops and the trackpad is
    // connected again.
    EXPECT_EQ(sender.wait(60000), 0) << slurp(home / "sender.err");
    bool back = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !back && std::chrono::steady_clock::now() < until;) {
        back = connected(bus.address()) == "1\n1\n";
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(back) << slurp(home / "receiver.err");
    EXPECT_TRUE(wait_for_text(home / "receiver.err", "is back with this iMac", 30000))
        << slurp(home / "receiver.err");

    kill(receiver.pid, SIGINT);
    EXPECT_EQ(receiver.wait(60000), 0);
    const std::string err = slurp(home / "receiver.err");
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    x.stop();
    std::error_code ec;
    fs::remove_all(home, ec);
}

} // namespace
