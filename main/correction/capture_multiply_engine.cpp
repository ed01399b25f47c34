/*
 * Passes the overlay's port calls straight on to one shared CaptureMultiply, and builds such a
 * port for a given screen through a factory. The port keeps no state beyond that pointer, so
 * activity and failure are asked of the engine on each call.
 */
#include "main/correction/capture_multiply_engine.h"

namespace corvex {

// engine() hands out shared references, so dropping this one need not end the engine; the explicit
// stop does not wait for the last of them.
CaptureMultiplyEngine::~CaptureMultiplyEngine() {
    // The bands and their streams go with the overlay that owned them.
    if (engine_) engine_->stop();
}

void CaptureMultiplyEngine::apply(const CorrectionField &field,
                                  const std::optional<CorrectionField> &coverage,
                                  const std::set<std::uint32_t> &excluded) {
    engine_->apply(field, coverage, excluded);
}

void CaptureMultiplyEngine::stop() {
    engine_->stop();
}

bool CaptureMultiplyEngine::isActive() const {
    return engine_->isActive();
}

bool CaptureMultiplyEngine::failed() const {
    // One failed edge is enough to report failure.
    return !engine_->failedEdges().empty();
}

CaptureMultiplyFactory captureMultiplyFactory(std::shared_ptr<CaptureStreamSource> source,
                                              mw_dispatch *dispatch, mw_main_queue *mainQueue,
                                              mw_gpu_device *device) {
    return [source = std::move(source), dispatch, mainQueue,
            device](const mw::ui::Screen &screen) -> std::unique_ptr<CaptureMultiplyPort> {
        if (!source) return nullptr;
        std::shared_ptr<CaptureMultiply> engine =
            CaptureMultiply::create(screen, source, dispatch, mainQueue, device);
        if (!engine) return nullptr;
        return std::make_unique<CaptureMultiplyEngine>(std::move(engine));
    };
}

} // namespace corvex
