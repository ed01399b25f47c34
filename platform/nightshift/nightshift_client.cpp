/*
 * Creates the system client and hands it out as the protocol.
 */
#include "platform/nightshift/nightshift_client.h"

namespace mw {

std::shared_ptr<NightShiftClientProtocol> NightShiftSystemClient::make() {
    return std::make_shared<NightShiftSystemClient>();
}

} // namespace mw
