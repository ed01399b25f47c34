// The system's Night Shift, as the correction app follows it: whether it is supported, whether
// it is on, its strength, and a notification when any of that changes.
#pragma once

#include <functional>
#include <memory>

namespace mw {

class NightShiftClientProtocol {
  public:
    virtual ~NightShiftClientProtocol() = default;
    virtual bool supported() = 0;
    virtual bool isEnabled() = 0;
    // 0…1; 0 whenever the strength cannot be read.
    virtual double strength() = 0;
    // Stores block, to be called on the main thread whenever the system's status changes. A
    // client that cannot watch the system keeps the block and never calls it.
    virtual void setNotificationBlock(std::function<void()> block) = 0;
};

// The client of the running system. There is no Night Shift here to read: it answers "not
// supported", off, strength 0, and never notifies.
class NightShiftSystemClient : public NightShiftClientProtocol {
  public:
    static std::shared_ptr<NightShiftClientProtocol> make();

    bool supported() override { return false; }
    bool isEnabled() override { return false; }
    double strength() override { return 0; }
    void setNotificationBlock(std::function<void()> block) override {
        notificationBlock_ = std::move(block);
    }

  private:
    std::function<void()> notificationBlock_;
};

} // namespace mw
