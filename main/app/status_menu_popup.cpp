#include "main/app/panel_placement.h"
#include "main/app/panel_stack.h"
#include "main/app/separator_line.h"
#include "main/app/status_menu.h"

namespace corvex {

using mw::ui::Rect;

StatusMenuPopup::StatusMenuPopup(mw::ui::WindowServer *server, mw::ui::Application *application)
    : server_(server), application_(application) {
    if (!application_) return;
    std::weak_ptr<bool> alive = alive_;
    observer_ = application_->addObserver([this, alive](mw::ui::Application::Notice n) {
        if (!alive.expired() && n == mw::ui::Application::Notice::didResignActive) close();
    });
    monitor_ = application_->addLocalMonitor(
        {mw::ui::Event::Type::leftMouseDown, mw::ui::Event::Type::mouseMoved},
        [this, alive](const mw::ui::Event &e) -> std::optional<mw::ui::Event> {
            if (alive.expired() || !isShown()) return e;
            if (e.type == mw::ui::Event::Type::mouseMoved)
                MenuRow::trackPointer(*window_->contentView(),
                                      e.window == window_.get() ? std::optional(e.locationInWindow)
                                                                : std::nullopt);
            else if (e.window && e.window != window_.get())
                close();
            return e;
        });
}

StatusMenuPopup::~StatusMenuPopup() {
    if (application_) {
        application_->removeObserver(observer_);
        application_->removeMonitor(monitor_);
    }
}

void StatusMenuPopup::popUp(std::vector<StatusMenuItem> items, mw::ui::Point anchor,
                            std::function<void(const std::string &)> chosen) {
    close();
    chosen_ = std::move(chosen);
    rows_.clear();
    auto stack = std::make_shared<PanelStack>(PanelStack::Axis::vertical, 0,
                                              EdgeInsets{padding, padding, padding, padding});
    stack->setFixedWidth(width);
    std::weak_ptr<bool> alive = alive_;
    for (const StatusMenuItem &item : items) {
        if (item.separator) {
            auto line =
                std::make_shared<PanelStack>(PanelStack::Axis::vertical, 0, EdgeInsets{5, 8, 5, 8});
            line->add(std::make_shared<SeparatorLine>());
            stack->add(line);
            continue;
        }
        std::string hint = item.hint();
        auto row =
            std::make_shared<MenuRow>(item.title, hint.empty() ? std::nullopt : std::optional(hint),
                                      [this, alive, action = item.action] {
                                          if (!alive.expired()) choose(action);
                                      });
        row->setEnabled(item.enabled);
        rows_.push_back(row);
        stack->add(row);
    }
    retired_ = std::move(window_);
    window_ = FloatingCard::make(stack, server_, width, {0, 0, 0, 0});
    window_->setLevel(level_);
    std::weak_ptr<bool> escape = alive_;
    window_->onEscape = [this, escape] {
        if (!escape.expired()) close();
    };
    mw::ui::Size size = window_->contentView()->fittingSize();
    std::vector<mw::ui::Screen> screens =
        server_ ? server_->screens() : std::vector<mw::ui::Screen>{};
    window_->setFrame(PanelPlacement::frameFor(anchor, size, screens), true);
    window_->contentView()->layoutSubtreeIfNeeded();
    window_->makeKeyAndOrderFront();
}

void StatusMenuPopup::close() {
    if (window_ && window_->isVisible()) window_->orderOut();
}

void StatusMenuPopup::setLevel(int level) {
    level_ = level;
    if (window_) window_->setLevel(level);
}

bool StatusMenuPopup::isShown() const {
    return window_ && window_->isVisible();
}

void StatusMenuPopup::choose(const std::string &action) {
    close();
    auto chosen = chosen_;
    if (chosen) chosen(action);
}

} // namespace corvex
