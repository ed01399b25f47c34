// The clear window that hosts the step-aside scene or the ribbon alone: borderless, screen-sized,
// see-through, without shadow, passed through by the pointer, above the full-screen picture
// (status level) on every Space and out of window cycling; its content view hosts `root`.
#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"

#include <memory>

namespace mw::ui {
class Window;
class WindowServer;
} // namespace mw::ui

std::unique_ptr<mw::ui::Window> mw_aside_clear_window(mw::ui::WindowServer &server,
                                                      const mw::ui::Rect &frame,
                                                      const mw::ui::LayerRef &root);
