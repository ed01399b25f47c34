// Trackpad follows' Bluetooth moves over BlueZ as python3-dbusmock's bluez5 template serves it
// on a private system bus: a trackpad, a mouse and a keyboard with their real class of device
// and modalias; release with either method, take back, pair back through the agent (which
// answers for that device only), power off, no daemon, and a bus policy that denies it.
#include "platform/bluetooth/bluetooth.h"
#include "receiver/devices/bt_moves.h"
#include "receiver/devices/bt_stack.h"
#include "tests/support/dbus/bluez_mock.h"
#include "tests/support/dbus/private_bus.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using dbustest::kKeyboard;
using dbustest::kMouse;
using dbustest::kStranger;
using dbustest::kTrackpad;

// Builds a private bus, the mocked BlueZ on it and then the client stack, in that order because
// each step needs the address or the service of the one before. Tests send jobs through run() and
// change the mocked daemon through python().
class BlueZMoves : public ::testing::Test {
  protected:
    void SetUp() override {
        // missing() answers with a reason, and an empty one means the template can run. Without
        // it, or without dbus-daemon, the test is skipped rather than failed.
        const std::string why = dbustest::MockTemplate::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        bus_ = std::make_unique<dbustest::PrivateBus>();
        if (bus_->address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
        mock_ = std::make_unique<dbustest::MockTemplate>(bus_->address(), "bluez5", "org.bluez");
        ASSERT_TRUE(mock_->ready()) << "dbusmock's bluez5 did not take org.bluez";
        // Set before the client is made, so that whenever it connects it finds the private bus and
        // not the machine's own.
        env_ = std::make_unique<mwtest::ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
        ASSERT_EQ(python(dbustest::kBluezInputDevices), 0);
        bluez_ = mw_bluez_new(2000);
        stack_.stack = mw_bluez_ops(bluez_);
        stack_.sysfs_root = "/nonexistent"; // nothing plugged in by cable
        ops_ = mw_bt_stack_ops(&stack_);
    }
    // Also runs after SetUp has skipped, when bluez_ is still null. The client goes here, before
    // the members below are destroyed, so the bus and the mock are still up.
    void TearDown() override { mw_bluez_free(bluez_); }

    // Puts the shared helpers in front of the snippet, runs it against this bus and returns 0 on
    // success. What the snippet prints lands in out when one is given.
    int python(const std::string &code, std::string *out = nullptr) {
        return dbustest::run_python(bus_->address(), std::string(dbustest::kBluezMethods) + code,
                                    out);
    }

    // Fills one job as a caller would and runs it to its result. away says that this receiver
    // released the device earlier, which decides whether an unpaired one may be paired back.
    mw_bt_result run(int op, const char *address, const char *method = "A", bool away = false) {
        mw_tf_job job{};
        job.op = op;
        snprintf(job.method, sizeof job.method, "%s", method);
        snprintf(job.address, sizeof job.address, "%s", address ? address : "");
        job.away = away;
        // The deadline is counted from the stack's own clock, not from a separate one: a job that
        // starts at 5000 ends at 15000.
        job.start = ops_.now(ops_.ctx);
        job.deadline = job.start + 10000;
        job.attempt_ms = op == MW_TF_GET_BACK ? 2000 : 2500;
        job.want_list = true;
        job.bt = &ops_;
        mw_bt_result r{};
        mw_bt_run_job(&ops_, &job, nullptr, nullptr, &r);
        return r;
    }

    // Uses EXPECT because a gtest ASSERT cannot return from a function with a value. After a
    // failed lookup the test goes on with a record that started zeroed.
    mw_bt_device record(const char *address) {
        mw_bt_device d{};
        EXPECT_EQ(ops_.device(ops_.ctx, address, &d), 0) << address;
        return d;
    }

    // Destroyed in reverse order: the environment is restored first, then the mock stops, and the
    // bus it lives on goes last.
    std::unique_ptr<dbustest::PrivateBus> bus_;
    std::unique_ptr<dbustest::MockTemplate> mock_;
    std::unique_ptr<mwtest::ScopedEnv> env_;
    mw_bluez *bluez_ = nullptr;
    // ops_ is built from the address of this member, so the two have to live and stay together.
    mw_bt_stack stack_;
    mw_bt_ops ops_{};
};

TEST_F(BlueZMoves, ListsTheInputDevicesWithKindAndModel) {
    const mw_bt_result r = run(MW_TF_LIST, "");
    EXPECT_TRUE(r.ok);
    EXPECT_STREQ(r.reason, "");
    ASSERT_EQ(r.count, 3); // the unpaired stranger is not listed
    struct Want {
        const char *address, *name, *model;
        int kind;
    } want[] = {{kTrackpad, "Magic Trackpad", "0x0265", MW_BT_KIND_TRACKPAD},
                {kMouse, "Magic Mouse", "0x030d", MW_BT_KIND_MOUSE},
                {kKeyboard, "Magic Keyboard", "0x0267", MW_BT_KIND_KEYBOARD}};
    for (const auto &w : want) {
        SCOPED_TRACE(w.address);
        const mw_bt_device *found = nullptr;
        // Looked up by address, ignoring case, so neither the order of the list nor the spelling
        // of an address matters.
        for (int i = 0; i < r.count; ++i)
            if (strcasecmp(r.devices[i].address, w.address) == 0) found = &r.devices[i];
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->name, w.name);
        EXPECT_STREQ(found->model, w.model);
        EXPECT_EQ(found->kind, w.kind);
        EXPECT_EQ(found->connected, 1);
        EXPECT_EQ(found->cable, 0);
    }
}

TEST_F(BlueZMoves, ReleaseWithEitherMethodThenTakeBackAndPairBack) {
    // Method A closes the connection and keeps the pairing.
    mw_bt_result r = run(MW_TF_RELEASE, "aa-bb-cc-00-00-01", "A");
    // The address went in as lower case with dashes, while the record below is read with
    // kTrackpad, so both spellings must reach the same device.
    EXPECT_TRUE(r.ok);
    EXPECT_STREQ(r.reason, "closed");
    EXPECT_EQ(record(kTrackpad).connected, 0);
    r = run(MW_TF_TAKE_BACK, kTrackpad);
    EXPECT_STREQ(r.reason, "connected");
    EXPECT_EQ(record(kTrackpad).connected, 1);

    // Method B forgets it; BlueZ drops the object until the device is seen again.
    r = run(MW_TF_RELEASE, kMouse, "B");
    EXPECT_TRUE(r.ok);
    EXPECT_STREQ(r.reason, "removed");
    mw_bt_device gone{};
    // -1 means no record at all, which differs from a record with paired at 0 as seen after the
    // device is added again.
    EXPECT_EQ(ops_.device(ops_.ctx, kMouse, &gone), -1);
    // Stands for the mouse being seen again: the object returns, but without its pairing.
    ASSERT_EQ(python("methods(mock.AddDevice('hci0', 'AA:BB:CC:00:00:02', 'Magic Mouse'))\n"), 0);
    EXPECT_EQ(record(kMouse).paired, 0);

    // Not released by this receiver: not ours to pair.
    r = run(MW_TF_TAKE_BACK, kMouse, "A", false);
    EXPECT_STREQ(r.reason, "not ours");
    // Released by it: paired back through the agent, then connected.
    r = run(MW_TF_TAKE_BACK, kMouse, "A", true);
    EXPECT_TRUE(r.ok);
    EXPECT_STREQ(r.reason, "connected");
    const mw_bt_device back = record(kMouse);
    EXPECT_EQ(back.paired, 1);
    EXPECT_EQ(back.connected, 1);
    std::string notes;
    // The mock leaves its notes on the pairing in the device's Icon property. The second print
    // asks how many agents are registered now that the job is over.
    ASSERT_EQ(python("print(bus.get_object('org.bluez', '/org/bluez/hci0/dev_AA_BB_CC_00_00_02')"
                     ".Get('org.bluez.Device1', 'Icon', dbus_interface=dbus.PROPERTIES_IFACE))\n"
                     "print(mock.AgentCount())\n",
                     &notes),
              0);
    // One agent was registered during the pairing and none is left after it. The request for
    // another device was rejected, while the mouse got its pin and its confirmation.
    EXPECT_EQ(notes, "pin 4719, confirmed, other org.bluez.Error.Rejected, agents 1\n0\n");
}

// Each refusal has its own reason. The unpaired stranger gives "not found" on release but "not
// ours" on take back, and a method other than A or B is refused even for a paired, connected
// trackpad.
TEST_F(BlueZMoves, KeyboardsStayAndStrangersAreNotOurs) {
    EXPECT_STREQ(run(MW_TF_RELEASE, kKeyboard, "A").reason, "keyboard");
    EXPECT_STREQ(run(MW_TF_RELEASE, kStranger, "A").reason, "not found");
    EXPECT_STREQ(run(MW_TF_TAKE_BACK, kStranger).reason, "not ours");
    EXPECT_STREQ(run(MW_TF_RELEASE, kTrackpad, "C").reason, "bad method");
}

TEST_F(BlueZMoves, PoweredOff) {
    // The adapter is switched off and the trackpad marked disconnected by hand, so that the take
    // back below has a connection to make.
    ASSERT_EQ(python("dbus.Interface(bus.get_object('org.bluez', '/org/bluez/hci0'), "
                     "'org.freedesktop.DBus.Mock').UpdateProperties('org.bluez.Adapter1', "
                     "{'Powered': dbus.Boolean(False)})\n"
                     "bus.get_object('org.bluez', '/org/bluez/hci0/dev_AA_BB_CC_00_00_01')"
                     ".UpdateProperties('org.bluez.Device1', {'Connected': dbus.Boolean(False)}, "
                     "dbus_interface='org.freedesktop.DBus.Mock')\n"),
              0);
    mw_bt_result r = run(MW_TF_LIST, "");
    // Listing still succeeds with the radio off and carries the state in its reason; a move with
    // the same reason fails.
    EXPECT_TRUE(r.ok);
    EXPECT_STREQ(r.reason, "bluetooth off");
    r = run(MW_TF_TAKE_BACK, kTrackpad);
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.reason, "bluetooth off");
}

TEST_F(BlueZMoves, APropertyOfAnotherTypeIsNoBluetooth) {
    // A single device whose Paired is a string instead of a boolean spoils the whole answer: the
    // list is not returned with that device left out.
    ASSERT_EQ(python("bus.get_object('org.bluez', '/org/bluez/hci0/dev_AA_BB_CC_00_00_03')"
                     ".UpdateProperties('org.bluez.Device1', {'Paired': dbus.String('yes')}, "
                     "dbus_interface='org.freedesktop.DBus.Mock')\n"),
              0);
    EXPECT_STREQ(run(MW_TF_LIST, "").reason, "no bluetooth");
}

// No bluez on the bus, or a bus that refuses it.
TEST(BlueZAbsent, NoDaemonIsNoBluetoothAndNoRefusal) {
    // Needs dbus-daemon alone, as no service is put on the bus, so there is no check for the
    // python template.
    dbustest::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    mwtest::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    mw_bluez *bluez = mw_bluez_new(1000);
    mw_bt_stack stack;
    stack.stack = mw_bluez_ops(bluez);
    mw_bt_ops ops = mw_bt_stack_ops(&stack);
    mw_tf_job job{};
    job.op = MW_TF_LIST;
    job.bt = &ops;
    mw_bt_result r{};
    mw_bt_run_job(&ops, &job, nullptr, nullptr, &r);
    EXPECT_STREQ(r.reason, "no bluetooth");
    // The missing daemon must not look like a denied permission, which is the case the next test
    // covers.
    EXPECT_EQ(mw_bt_stack_authorization(&stack), MW_BLUETOOTH_ACCESS_GO);
    mw_bluez_free(bluez);
}

TEST(BlueZAbsent, ABusPolicyDenyingItIsARefusal) {
    const std::string why = dbustest::MockTemplate::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    // The rule blocks messages sent to org.bluez but not the taking of the name, so the mock still
    // becomes ready. That separates a refusal from an absent daemon.
    dbustest::PrivateBus bus("<deny send_destination=\"org.bluez\"/>");
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    dbustest::MockTemplate mock(bus.address(), "bluez5", "org.bluez");
    ASSERT_TRUE(mock.ready());
    mwtest::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    mw_bluez *bluez = mw_bluez_new(1000);
    mw_bt_stack stack;
    stack.stack = mw_bluez_ops(bluez);
    EXPECT_EQ(mw_bt_stack_authorization(&stack), MW_BLUETOOTH_ACCESS_REFUSED);
    mw_bluez_free(bluez);
}

} // namespace
