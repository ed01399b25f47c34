// What the overlay needs of a capture-multiply engine: redraw the edge bands multiplied by a
// field's gains, keeping some windows out of the capture, and take the bands away again. The
// engine itself lives elsewhere; the overlay holds it only through this port, and tests give
// their own.
#pragma once

#include "main/correction/correction_types.h"
#include "platform/ui/window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace corvex {

class CaptureMultiplyPort {
  public:
    virtual ~CaptureMultiplyPort() = default;
    // Lays out the bands from the coverage (the field when none) and shows the field's gains
    // over them; the windows numbered in `excluded` stay out of what is captured.
    virtual void apply(const CorrectionField &field, const std::optional<CorrectionField> &coverage,
                       const std::set<std::uint32_t> &excluded) = 0;
    // Removes every band and its stream.
    virtual void stop() = 0;
    // Bands are up and frames are accepted.
    virtual bool isActive() const = 0;
    // A band's stream stopped on its own.
    virtual bool failed() const = 0;
};

// Makes the engine for a screen; none where there is no engine.
using CaptureMultiplyFactory =
    std::function<std::unique_ptr<CaptureMultiplyPort>(const mw::ui::Screen &)>;

} // namespace corvex
