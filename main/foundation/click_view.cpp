#include "main/foundation/click_view.h"

#include "platform/ui/event.h"

namespace corvex {

ClickView::ClickView(const mw::ui::Rect &frame) : View(frame, "click") {}

void ClickView::mouseDown(const mw::ui::Event &) {
    // A copy: the callback may replace itself or close the window that holds this view.
    auto run = onClick;
    if (run) run();
}

} // namespace corvex
