/*
 * Draws a rounded track and, over it, either a fill from the left edge or a moving band. The
 * setters store state and request a redraw. The band's place is read from the media clock at
 * drawing time, so the timer only requests redraws and a late tick does not slow the sweep.
 */
#include "platform/ui/progress_bar.h"

#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/canvas.h"
#include "platform/ui/path.h"

#include <algorithm>
#include <cmath>

namespace mw::ui {

namespace {

constexpr double kSweepSeconds = 1.5;
constexpr double kBandShare = 0.3;
constexpr double kFrameSeconds = 1.0 / 30;

Colour track(Appearance a) {
    return a == Appearance::dark ? Colour::grey(1, 0.16) : Colour::grey(0, 0.1);
}
Colour fill() {
    return Colour::hex(0x0A84FF);
}

} // namespace

ProgressBar::ProgressBar(const Rect &frame, std::string name) : View(frame, std::move(name)) {}

ProgressBar::~ProgressBar() {
    stopAnimation();
}

void ProgressBar::setIndeterminate(bool on) {
    if (on == indeterminate_) return;
    indeterminate_ = on;
    setNeedsDisplay(true);
}

void ProgressBar::setValue(double v) {
    // NaN and both infinities become 0, so even positive infinity shows an empty bar.
    v = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
    if (v == value_) return;
    value_ = v;
    setNeedsDisplay(true);
}

void ProgressBar::startAnimation(Application &app) {
    // Otherwise a second start would overwrite the first timer's id and leave it running.
    stopAnimation();
    app_ = &app;
    // The timer's callback must not keep the view alive.
    std::weak_ptr<View> weak = weak_from_this();
    timer_ = app.addTimer(kFrameSeconds, kFrameSeconds, [weak] {
        if (auto v = weak.lock()) v->setNeedsDisplay(true);
    });
}

void ProgressBar::stopAnimation() {
    if (app_ && timer_) app_->invalidateTimer(timer_);
    app_ = nullptr;
    timer_ = 0;
}

// At 0.75 s the phase is 0.5, giving -0.15 + 0.5 * 1.3 = 0.5, the track's middle.
double ProgressBar::bandPlace(double t) {
    if (!std::isfinite(t)) return 0;
    double phase = std::fmod(t, kSweepSeconds) / kSweepSeconds;
    // fmod keeps the sign of a negative time.
    if (phase < 0) phase += 1;
    // From just before the track's start to just past its end.
    return -kBandShare / 2 + phase * (1 + kBandShare);
}

void ProgressBar::drawRect(Canvas &canvas, const Rect &) {
    const Rect b = bounds();
    const double h = std::min(b.height(), 6.0);
    const Rect bar = Rect::make(b.minX(), b.midY() - h / 2, b.width(), h);
    const double r = h / 2;
    canvas.fill(Path::roundedRect(bar, r), track(effectiveAppearance()));
    canvas.save();
    // The band overhangs the track at both ends of its sweep.
    canvas.clip(Path::roundedRect(bar, r));
    if (indeterminate_) {
        const double mid = bandPlace(mediaTime());
        const double w = bar.width() * kBandShare;
        canvas.fillRect(Rect::make(bar.minX() + mid * bar.width() - w / 2, bar.minY(), w, h),
                        fill());
    } else if (value_ > 0) {
        canvas.fillRect(Rect::make(bar.minX(), bar.minY(), bar.width() * value_, h), fill());
    }
    canvas.restore();
}

} // namespace mw::ui
