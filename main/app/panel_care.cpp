#include "main/app/panel_care.h"

namespace corvex {

struct PanelCare::State {
    Phase phase = Phase::watching;
    double onScreen = 0;
    double away = 600;
    double interval = 2.0;
    int awayReads = 0;
};

PanelCare::PanelCare(mw::ui::WindowServer &, mw_main_queue *, PanelCareOptions)
    : state_(std::make_shared<State>()) {}

PanelCare::~PanelCare() = default;

PanelCare::Phase PanelCare::phase() const {
    return state_->phase;
}

std::optional<int64_t> PanelCare::minutesLeft() const {
    return std::nullopt;
}

int64_t PanelCare::awayMinutes() const {
    return 10;
}

void PanelCare::stop() {}

double PanelCare::onScreenSeconds() const {
    return state_->onScreen;
}

double PanelCare::awaySeconds() const {
    return state_->away;
}

double PanelCare::tickInterval() const {
    return state_->interval;
}

int PanelCare::awayReads() const {
    return state_->awayReads;
}

const mw::ui::Window *PanelCare::restWindow() const {
    return nullptr;
}

} // namespace corvex
