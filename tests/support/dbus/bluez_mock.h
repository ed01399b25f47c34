// python3-dbusmock's bluez5 template made to behave as BlueZ does for input devices, and three
// of them paired on hci0, for run_python (tests/support/dbus/private_bus.h).
#pragma once

namespace dbustest {

inline constexpr const char *kTrackpad = "AA:BB:CC:00:00:01";
inline constexpr const char *kMouse = "AA:BB:CC:00:00:02";
inline constexpr const char *kKeyboard = "AA:BB:CC:00:00:03";
inline constexpr const char *kStranger = "AA:BB:CC:00:00:04"; // seen, never paired

// Connect, Disconnect and Pair that keep the properties the object manager reports; Pair plays
// the daemon's part of the dialogue with every agent on the bus: the PIN, a confirmation for
// this device, one for another device (which must be refused), and the number of registered
// agents at that moment, all written into the device's Icon.
inline constexpr const char *kBluezMethods = R"PY(
CONNECT = '''
if getattr(self, 'unreachable', False):
    raise dbus.exceptions.DBusException('page timeout', name='org.bluez.Error.Failed')
self.UpdateProperties('org.bluez.Device1', {'Connected': dbus.Boolean(True)})
'''
DISCONNECT = '''
if not self.props['org.bluez.Device1']['Connected']:
    raise dbus.exceptions.DBusException('Not Connected', name='org.bluez.Error.NotConnected')
self.UpdateProperties('org.bluez.Device1', {'Connected': dbus.Boolean(False)})
'''
PAIR = '''
conn = self.connection
mine = dbus.ObjectPath(self.__dbus_object_path__)
other = dbus.ObjectPath('/org/bluez/hci0/dev_AA_BB_CC_00_00_09')
notes = []
for n in conn.list_names():
    if not n.startswith(':') or n == conn.get_unique_name():
        continue
    try:
        a = dbus.Interface(conn.get_object(n, '/app/marlowave/display/agent', introspect=False), 'org.bluez.Agent1')
        notes.append('pin ' + str(a.RequestPinCode(mine, timeout=5)))
        a.RequestConfirmation(mine, dbus.UInt32(123456), timeout=5)
        notes.append('confirmed')
        try:
            a.RequestConfirmation(other, dbus.UInt32(123456), timeout=5)
            notes.append('other confirmed')
        except dbus.exceptions.DBusException as e:
            notes.append('other ' + e.get_dbus_name())
        notes.append('agents %d' % len(objects['/org/bluez'].agent_paths))
    except dbus.exceptions.DBusException:
        pass
self.props['org.bluez.Device1']['Icon'] = dbus.String(', '.join(notes))
if not notes:
    raise dbus.exceptions.DBusException('no agent', name='org.bluez.Error.AuthenticationFailed')
self.UpdateProperties('org.bluez.Device1', {'Paired': dbus.Boolean(True)})
'''
def methods(path):
    m = dbus.Interface(bus.get_object('org.bluez', path), 'org.freedesktop.DBus.Mock')
    m.AddMethod('org.bluez.Device1', 'Connect', '', '', CONNECT)
    m.AddMethod('org.bluez.Device1', 'Disconnect', '', '', DISCONNECT)
    m.AddMethod('org.bluez.Device1', 'Pair', '', '', PAIR)
    return m
mock = dbus.Interface(bus.get_object('org.bluez', '/'), 'org.bluez.Mock')
)PY";

inline constexpr const char *kBluezInputDevices = R"PY(
mock.AddAdapter('hci0', 'iMac')
root = dbus.Interface(bus.get_object('org.bluez', '/'), 'org.freedesktop.DBus.Mock')
root.AddMethod('org.bluez.Mock', 'AgentCount', '', 'i', "ret = len(objects['/org/bluez'].agent_paths)")
for addr, name, cls, alias, connected in [
        ('AA:BB:CC:00:00:01', 'Magic Trackpad', 0x002594, 'bluetooth:v004Cp0265d0100', True),
        ('AA:BB:CC:00:00:02', 'Magic Mouse', 0x002580, 'usb:v05ACp030Dd0100', True),
        ('AA:BB:CC:00:00:03', 'Magic Keyboard', 0x002540, 'bluetooth:v004Cp0267d0100', True)]:
    path = mock.AddDevice('hci0', addr, name)
    mock.PairDevice('hci0', addr, dbus.Int32(cls))
    m = methods(path)
    m.UpdateProperties('org.bluez.Device1', {'Class': dbus.UInt32(cls), 'Modalias': alias,
                                             'Connected': dbus.Boolean(connected)})
mock.AddDevice('hci0', 'AA:BB:CC:00:00:04', 'Somebody Else')
)PY";
// Prefix kBluezMethods: the mouse's and the trackpad's Connected, one per line ("True").
inline constexpr const char *kBluezConnected = R"PY(
for a in ('AA_BB_CC_00_00_01', 'AA_BB_CC_00_00_02'):
    print(bus.get_object('org.bluez', '/org/bluez/hci0/dev_' + a).Get('org.bluez.Device1', 'Connected', dbus_interface=dbus.PROPERTIES_IFACE))
)PY";

} // namespace dbustest
