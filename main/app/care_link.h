// The App's panel care over the real one.
#pragma once

#include "main/app/app_ports.h"
#include "main/app/panel_care.h"

#include <memory>

namespace corvex {

class CareLink final : public PanelCarePort {
  public:
    // `care` must not be null: every method here dereferences it without a check.
    explicit CareLink(std::unique_ptr<PanelCare> care) : care_(std::move(care)) {}

    void setHoldOff(std::function<bool()> holdOff) override { care_->holdOff = std::move(holdOff); }
    // The port's callback takes no phase, so the wrapper drops it and a listener asks refreshing()
    // instead. `onChange` must hold a target, because the wrapper stored in care_ is never empty
    // itself.
    void setOnChange(std::function<void()> onChange) override {
        care_->onChange = [onChange = std::move(onChange)](PanelCarePhase) { onChange(); };
    }
    void setEnabled(bool enabled) override { care_->enabled = enabled; }
    bool refreshing() const override { return care_->phase() == PanelCarePhase::refreshing; }
    std::optional<int64_t> minutesLeft() const override { return care_->minutesLeft(); }
    int64_t awayMinutes() const override { return care_->awayMinutes(); }
    void stop() override { care_->stop(); }

    // The reference is valid only while this link lives.
    PanelCare &care() const { return *care_; }

  private:
    std::unique_ptr<PanelCare> care_;
};

} // namespace corvex
