// The host name as the receiver shows it: in its own name, and in the ready screen's host line
// with or without this machine's address.
#include "receiver/base/host_name.h"

#include "receiver/base/lang.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostName, TheReceiverNameTakesThePartBeforeTheFirstDot) {
    const std::string long_host(120, 'h');
    struct Case {
        const char *host;
        std::string name;
    } cases[] = {
        {"imac", "Marlowave imac"},
        {"imac.example.org", "Marlowave imac"},
        {"studio.local", "Marlowave studio"},
        {"", "Marlowave Receiver"},
        {nullptr, "Marlowave Receiver"},
        {".local", "Marlowave Receiver"}, // nothing left before the dot
        {long_host.c_str(), "Marlowave " + std::string(95, 'h')},
    };
    for (const Case &c : cases) {
        char name[128];
        mw_receiver_name_of(c.host, name, sizeof name);
        EXPECT_EQ(name, c.name) << (c.host ? c.host : "(none)");
    }
    // This machine's own name reads the same way.
    char name[128];
    mw_receiver_name(name, sizeof name);
    EXPECT_EQ(std::string(name).rfind("Marlowave ", 0), 0u);
    EXPECT_EQ(std::string(name).find('.'), std::string::npos) << name;
}

TEST(HostName, TheHostLineAddsTheOwnAddressWhenThereIsOne) {
    // Localised where the tables are; whatever the lookup gives here.
    const std::string not_detected = mw_lang_tr("receiver.network.not_detected");
    struct Case {
        const char *host;
        const char *text;
        bool use_text;
        std::string line;
    } cases[] = {
        {"imac.example.org", "169.254.7.1", true, "imac (169.254.7.1)"},
        {"imac", "169.254.7.1", false, "imac"},
        {"imac", "", true, "imac"},
        {"imac", nullptr, true, "imac"},
        {"localhost", "10.0.0.7", true, "10.0.0.7"},
        {"", "10.0.0.7", true, "10.0.0.7"},
        {"localhost", "10.0.0.7", false, not_detected},
        {nullptr, "", true, not_detected},
    };
    for (const Case &c : cases) {
        char line[160];
        mw_status_host_name_of(c.host, c.text, c.use_text, line, sizeof line);
        EXPECT_EQ(line, c.line) << (c.host ? c.host : "(none)") << " " << (c.text ? c.text : "");
    }
}

} // namespace
