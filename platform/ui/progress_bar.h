// A thin progress bar: a track with a fill for a known fraction, or, indeterminate, a band that
// sweeps along the track while it animates. Its animation runs on the application's main-loop
// timers, so it stops when the bar does or goes. Main thread.
#pragma once

#include "platform/ui/view.h"

namespace mw::ui {

class Application;

class ProgressBar : public View {
  public:
    explicit ProgressBar(const Rect &frame, std::string name = "progress bar");
    ~ProgressBar() override;

    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool on);
    // 0 … 1, clamped; shown when the bar is not indeterminate.
    double value() const { return value_; }
    void setValue(double v);

    // Redraws about 30 times a second from the application's timers until stopped.
    void startAnimation(Application &app);
    void stopAnimation();
    bool isAnimating() const { return timer_ != 0; }
    // Where the band's middle lies along the track (0 … 1) at a media time, one sweep a 1.5 s.
    static double bandPlace(double mediaSeconds);

    void drawRect(Canvas &canvas, const Rect &dirty) override;

  private:
    bool indeterminate_ = false;
    double value_ = 0;
    Application *app_ = nullptr;
    int timer_ = 0;
};

} // namespace mw::ui
