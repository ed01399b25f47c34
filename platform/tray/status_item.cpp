/*
 * Turns a status into the word a tray reads; a value outside the enum yields "Active".
 */
#include "platform/tray/status_item.h"

namespace mw {

const char *trayStatusName(TrayStatus status) {
    switch (status) {
    case TrayStatus::passive:
        return "Passive";
    case TrayStatus::needsAttention:
        return "NeedsAttention";
    case TrayStatus::active:
        break;
    }
    return "Active";
}

} // namespace mw
