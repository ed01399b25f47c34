#include "main/app/outside_clicks.h"

#include "main/correction/corvex_log.h"
#include "platform/dispatch/main_queue.h"
#include "platform/input/tap.h"

#include <atomic>

namespace corvex {
namespace {

// What the tap's thread reads: where to send a press and whether the watch still stands.
struct Shared {
    mw_main_queue *queue = nullptr;
    double rootTop = 0;
    OutsideClicks::Handler handler;
};

class RawTapClicks : public OutsideClicks {
  public:
    RawTapClicks(std::shared_ptr<Shared> shared, mw_input_tap *tap)
        : shared_(std::move(shared)), tap_(tap) {}
    ~RawTapClicks() override {
        // Joins the tap's thread: no callback runs after this, and presses already queued find
        // the watch gone (their weak reference expires with `shared_`).
        mw_input_tap_stop(tap_);
    }

    static void onRaw(void *ctx, const mw_raw_input *ev) {
        if (ev->kind != MW_RAW_BUTTON || !ev->down || (ev->code != 1 && ev->code != 3)) return;
        auto *box = static_cast<std::weak_ptr<Shared> *>(ctx);
        std::shared_ptr<Shared> s = box->lock();
        if (!s) return;
        mw::ui::Point p{ev->x, s->rootTop - ev->y};
        std::weak_ptr<Shared> weak = s;
        mw_main_queue_async(s->queue, [weak, p] {
            if (auto live = weak.lock()) live->handler(p);
        });
    }

    std::shared_ptr<Shared> shared_;
    mw_input_tap *tap_;
    std::unique_ptr<std::weak_ptr<Shared>> box_;
};

} // namespace

std::unique_ptr<OutsideClicks> OutsideClicks::startRawTap(mw_main_queue *queue, double rootTop,
                                                          Handler handler) {
    if (!queue || !handler) return nullptr;
    auto shared = std::make_shared<Shared>(Shared{queue, rootTop, std::move(handler)});
    auto box = std::make_unique<std::weak_ptr<Shared>>(shared);
    char err[256] = {};
    mw_input_tap *tap =
        mw_input_tap_start(nullptr, &RawTapClicks::onRaw, box.get(), nullptr, err, sizeof err);
    if (!tap) {
        corvexLog(std::string("menu panel: no outside-click watch: ") + err);
        return nullptr;
    }
    auto watch = std::make_unique<RawTapClicks>(std::move(shared), tap);
    watch->box_ = std::move(box);
    return watch;
}

} // namespace corvex
