// Thunderbolt entries in a fake sysfs tree: XDomain services on the Thunderbolt bus, network
// interfaces driven by "thunderbolt-net", and the bridge's carrier and flags.
#pragma once

#include "tests/support/linkfakes/fake_sysfs.h"

#include <string>

namespace linkfake {

class ThunderboltSysfs {
  public:
    explicit ThunderboltSysfs(FakeSysfs &tree) : tree_(tree) {}

    // A service of a Mac on the cable ("0-1.1"); key "network" is the networking protocol.
    void add_service(const std::string &name, const std::string &key = "network");
    void remove_service(const std::string &name);
    // An interface whose device is bound to the thunderbolt-net driver.
    void add_tbnet_interface(const std::string &ifname);
    // The bridge's carrier ("1", "0", or empty: no reading, as for a bridge that is down) and
    // its flags in hex ("0x1043": up and running).
    void set_interface(const std::string &ifname, const std::string &carrier,
                       const std::string &flags);

  private:
    FakeSysfs &tree_;
};

} // namespace linkfake
