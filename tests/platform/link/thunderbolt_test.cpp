// Thunderbolt facts from a fake sysfs tree: XDomain links and the bridge's state.
#include "platform/link/thunderbolt.h"
#include "tests/support/linkfakes/thunderbolt_sysfs.h"

#include <gtest/gtest.h>

namespace {

// The steps share one tree, so each expected count builds on what was added or removed before it.
TEST(ThunderboltFacts, CountsNetworkingServicesOrThunderboltNetInterfaces) {
    linkfake::FakeSysfs tree;
    linkfake::ThunderboltSysfs tb(tree);
    EXPECT_EQ(mw_tb_xdomain_links(), 0); // no Thunderbolt bus at all
    // A service with the "dma_test" key sits on the bus but adds nothing to the count.
    tb.add_service("0-1.2", "dma_test");
    EXPECT_EQ(mw_tb_xdomain_links(), 0);
    tb.add_service("0-1.1");
    EXPECT_EQ(mw_tb_xdomain_links(), 1);
    tb.add_service("1-1.1");
    EXPECT_EQ(mw_tb_xdomain_links(), 2);
    // Both services go first, so the final count of 1 can come only from thunderbolt0; eth0, an
    // ordinary PCI interface, must not raise it.
    tb.remove_service("0-1.1");
    tb.remove_service("1-1.1");
    EXPECT_EQ(mw_tb_xdomain_links(), 0);
    tb.add_tbnet_interface("thunderbolt0");
    tree.add_pci_ethernet("eth0");
    EXPECT_EQ(mw_tb_xdomain_links(), 1);
}

TEST(ThunderboltFacts, BridgeMediaStateAndFlags) {
    linkfake::FakeSysfs tree;
    linkfake::ThunderboltSysfs tb(tree);
    // An interface that does not exist gives -1, which stays distinct from 0, a carrier known to
    // be off.
    EXPECT_EQ(mw_if_media_active("bridge0"), -1);
    EXPECT_FALSE(mw_if_up_and_running("bridge0"));
    struct Case {
        std::string carrier, flags;
        int media;
        bool up_running;
    };
    // Carrier and flags are judged apart: carrier "0" with 0x1043 is still up and running. Against
    // 0x1043, the value 0x1003 lacks bit 0x40 and 0x1040 lacks bits 0x1 and 0x2, and either loss
    // gives false.
    for (const Case &c : {
             Case{"1", "0x1043", 1, true},
             Case{"0", "0x1043", 0, true},
             Case{"", "0x1043", -1, true},
             Case{"", "0x1003", -1, false},
             Case{"", "0x1040", -1, false},
             Case{"", "junk", -1, false},
         }) {
        SCOPED_TRACE(c.carrier + " " + c.flags);
        tb.set_interface("bridge0", c.carrier, c.flags);
        EXPECT_EQ(mw_if_media_active("bridge0"), c.media);
        EXPECT_EQ(mw_if_up_and_running("bridge0"), c.up_running);
    }
    EXPECT_EQ(mw_if_media_active("../bridge0"), -1);
    EXPECT_FALSE(mw_if_up_and_running(nullptr));
}

} // namespace
