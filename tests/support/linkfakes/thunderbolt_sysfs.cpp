/*
 * Adds Thunderbolt services and network interfaces to the fake sysfs tree behind tree_. Device
 * folders live under devices, and the bus and class folders reach them through relative links, so
 * a reader can follow an interface to its device and on to its driver. A test can change the state
 * later by removing a service or rewriting the carrier and flags.
 */
#include "tests/support/linkfakes/thunderbolt_sysfs.h"

#include <fstream>

namespace fs = std::filesystem;

namespace linkfake {

namespace {

void write_file(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

void ThunderboltSysfs::add_service(const std::string &name, const std::string &key) {
    fs::path dev = tree_.root() / "devices" / "pci0000:00" / "domain0" / "0-0" / name;
    write_file(dev / "key", key + "\n");
    fs::path bus = tree_.root() / "bus" / "thunderbolt" / "devices";
    fs::create_directories(bus);
    // Creating a link that exists throws, so a service must be removed before its name is added
    // again.
    fs::create_symlink(fs::relative(dev, bus), bus / name);
}

void ThunderboltSysfs::remove_service(const std::string &name) {
    // Errors are dropped, so removing an unknown service does nothing.
    std::error_code ec;
    fs::remove(tree_.root() / "bus" / "thunderbolt" / "devices" / name, ec);
    fs::remove_all(tree_.root() / "devices" / "pci0000:00" / "domain0" / "0-0" / name, ec);
}

void ThunderboltSysfs::add_tbnet_interface(const std::string &ifname) {
    fs::path driver = tree_.root() / "bus" / "thunderbolt" / "drivers" / "thunderbolt-net";
    fs::create_directories(driver);
    fs::path dev = tree_.root() / "devices" / "tbnet" / ifname;
    fs::create_directories(dev);
    fs::create_symlink(fs::relative(driver, dev), dev / "driver");
    fs::path net = tree_.root() / "class" / "net" / ifname;
    fs::create_directories(net);
    fs::create_symlink(fs::relative(dev, net), net / "device");
}

void ThunderboltSysfs::set_interface(const std::string &ifname, const std::string &carrier,
                                     const std::string &flags) {
    fs::path net = tree_.root() / "class" / "net" / ifname;
    fs::create_directories(net);
    std::error_code ec;
    // An empty carrier means that the file is absent, so one left by an earlier call is deleted.
    if (carrier.empty())
        fs::remove(net / "carrier", ec);
    else
        write_file(net / "carrier", carrier + "\n");
    write_file(net / "flags", flags + "\n");
}

} // namespace linkfake
