#include "platform/tray/status_item_sni.h"

namespace mw {

struct SniStatusItem::Impl {
    std::string error = "not connected";
};

SniStatusItem::SniStatusItem(SniOptions) : impl_(std::make_unique<Impl>()) {}
SniStatusItem::~SniStatusItem() = default;
const std::string &SniStatusItem::error() const {
    return impl_->error;
}
std::string SniStatusItem::busName() const {
    return {};
}
bool SniStatusItem::settle(int) {
    return true;
}
void SniStatusItem::setIcon(std::vector<TrayPixmap>) {}
void SniStatusItem::setToolTip(std::string, std::string) {}
void SniStatusItem::setTitle(std::string) {}
void SniStatusItem::setStatus(TrayStatus) {}
bool SniStatusItem::hostAvailable() const {
    return false;
}
bool SniStatusItem::hostKnown() const {
    return true;
}
int SniStatusItem::fd() const {
    return -1;
}
short SniStatusItem::events() const {
    return 0;
}
int SniStatusItem::timeoutMs() const {
    return -1;
}
void SniStatusItem::process() {}

} // namespace mw
